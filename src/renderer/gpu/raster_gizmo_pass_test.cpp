// The light markers' cull: the vertex program's own placement of the cube's corners, the
// camera's part found once, keeps and drops the markers that placing every corner through
// post::markerClipPosition keeps and drops.
#include "renderer/gpu/raster_gizmo_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "renderer/shaders/post/raster_gizmo_shaders.h"

namespace zedx {
namespace {

using swd::float3;
using swd::float4;

// The cull as each corner placed by the vertex program's function.
bool mayShowCornerByCorner(const HLSLCameraData& cam, const float3& centre, uint32_t display, uint32_t width,
                           uint32_t height) {
  constexpr float e = RasterGizmoPass::kMarkerHalfExtent;
  if (cam.pxWidth <= 0 || cam.pxHeight <= 0 || width == 0 || height == 0) return false;
  if (!(swd::dot(centre - cam.c2w_offs.xyz(), cam.c2w_z.xyz()) > 1e-6f)) return false;
  const float marginX = 4.0f / float(width), marginY = 4.0f / float(height);
  bool left = true, right = true, below = true, above = true;
  for (int corner = 0; corner < 8; ++corner) {
    const float3 local{corner & 1 ? e : -e, corner & 2 ? e : -e, corner & 4 ? e : -e};
    const float4 p = post::markerClipPosition(cam, centre, display, local);
    const bool placed = !(p.x == post::kMarkerOffScreen[0] && p.y == post::kMarkerOffScreen[1] &&
                          p.z == post::kMarkerOffScreen[2] && p.w == post::kMarkerOffScreen[3]);
    if (!placed || !(p.w > 1e-6f)) return true;
    const float x = p.x / p.w, y = p.y / p.w;
    if (!std::isfinite(x) || !std::isfinite(y)) return true;
    left = left && x < -1.0f - marginX;
    right = right && x > 1.0f + marginX;
    below = below && y < -1.0f - marginY;
    above = above && y > 1.0f + marginY;
  }
  return !(left || right || below || above);
}

float3 normalized(const float3& v) {
  return v / std::sqrt(swd::dot(v, v));
}

// Random cameras (fields of view, widths, display widths) and lights all around the eye:
// in view, beyond each edge, across them, behind, and at the eye's plane, where corners
// are clipped (kept wherever they lie across).
TEST(MarkerCull, KeepsAndDropsTheMarkersTheVertexProgramsCornersDo) {
  uint32_t state = 12345u;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return float(state >> 8) / 16777216.0f;
  };
  int kept = 0, dropped = 0, clipped = 0;
  for (int camera = 0; camera < 200; ++camera) {
    HLSLCameraData cam{};
    const float3 forward = normalized({next() * 2 - 1, next() * 2 - 1, next() * 2 - 1});
    const float3 side = normalized(swd::cross(forward, float3{0, 0, 1}));
    const float3 up = swd::cross(side, forward);
    cam.c2w_x = {side.x, side.y, side.z, 1};
    cam.c2w_y = {up.x, up.y, up.z, 1};
    cam.c2w_z = {forward.x, forward.y, forward.z, 1};
    const float3 eye{next() * 20 - 10, next() * 20 - 10, next() * 20 - 10};
    cam.c2w_offs = {eye.x, eye.y, eye.z, 1};
    cam.hfov = (20 + next() * 120) * 3.14159265f / 180;
    const uint32_t widths[] = {1280, 320, 1001};
    const uint32_t width = widths[camera % 3], height = width * 9 / 16 + uint32_t(camera % 2);
    cam.pxWidth = int32_t(width);
    cam.pxHeight = int32_t(height);
    const uint32_t displays[] = {0, width, width / 2, 2 * width};
    const uint32_t display = displays[camera % 4];
    const MarkerCull cull(cam, display ? display : width, width, height);
    for (int light = 0; light < 500; ++light) {
      // Depth from behind the eye to far ahead, some at the eye's plane; across the view
      // and well beyond its edges.
      const bool atEye = light % 25 == 0;
      // The cube grows with its depth: its corners cross the eye's plane only just past it.
      const float depth = atEye ? 1e-6f * (0.9f + 0.3f * next()) : next() * 60 - 10;
      const float reach = atEye ? 0.01f + 0.5f * float(light % 4) : 2.5f * depth * std::tan(0.5f * cam.hfov);
      const float across = (next() * 2 - 1) * reach;
      const float upward = (next() * 2 - 1) * reach * float(height) / float(width);
      const float3 centre = eye + forward * depth + side * across + up * upward;
      const bool want = mayShowCornerByCorner(cam, centre, display ? display : width, width, height);
      ASSERT_EQ(cull.mayShow(centre), want) << "camera " << camera << " light " << light;
      (want ? kept : dropped) += 1;
      clipped += want && atEye && depth > 0;
    }
  }
  EXPECT_GT(kept, 10000);
  EXPECT_GT(dropped, 10000);
  EXPECT_GT(clipped, 100) << "lights at the eye's plane";
  // No camera: nothing shows.
  EXPECT_FALSE(MarkerCull(HLSLCameraData{}, 100, 100, 100).mayShow({0, 0, 1}));
}

}  // namespace
}  // namespace zedx
