/*
 * Lays out a grid of slanted parallel rays that start above a box and cover it with a margin.
 */
#include "renderer/scene/testing/probe_rays.h"

#include <algorithm>
#include <cmath>

namespace zedx::testing {

std::vector<ProbeRay> probeGrid(const BoundingBox& box, int n) {
  std::vector<ProbeRay> rays;
  if (n <= 0) return rays;
  const float dx = 0.21f, dy = 0.13f;
  // Dividing by this makes the directions unit length, so t is a distance.
  const float length = std::sqrt(dx * dx + dy * dy + 1.0f);
  const float sizeX = box.max.x - box.min.x, sizeY = box.max.y - box.min.y;
  const float height = std::max(box.max.z - box.min.z, 1e-3f) + 1.0f;
  const float top = box.max.z + 1.0f;
  rays.reserve(size_t(n) * size_t(n));
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // Margins of 10 % around the box; the slant is undone at the box's middle height.
      const float fx = (float(x) + 0.37f) / float(n) * 1.2f - 0.1f;
      const float fy = (float(y) + 0.61f) / float(n) * 1.2f - 0.1f;
      // Starting dx * lift back puts each ray over its grid point at middle height. For z from 0
      // to 2, top is 3 and lift 2, so x moves back by 0.42.
      const float lift = top - 0.5f * (box.min.z + box.max.z);
      ProbeRay r{};
      r.origin[0] = box.min.x + fx * sizeX - dx * lift;
      r.origin[1] = box.min.y + fy * sizeY - dy * lift;
      r.origin[2] = top;
      r.direction[0] = dx / length;
      r.direction[1] = dy / length;
      r.direction[2] = -1.0f / length;
      r.tMin = 0.0f;
      r.tMax = 4.0f * (height + sizeX + sizeY) + 10.0f;
      rays.push_back(r);
    }
  return rays;
}

}  // namespace zedx::testing
