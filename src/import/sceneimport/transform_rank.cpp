/*
 * Tests the volume spanned by the three columns first, then the largest area spanned by two of
 * them, with limits that grow with the longest column.
 */
#include "import/sceneimport/transform_rank.h"

#include <algorithm>
#include <cmath>

namespace zedx {

int transformRank(const ZUtils::Matrix& m) {
  struct V {
    double x, y, z;
  };
  auto cross = [](const V& a, const V& b) {
    return V{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  };
  auto dot = [](const V& a, const V& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  V c[3];
  double scale = 0;
  for (int k = 0; k < 3; ++k) {
    c[k] = {m.v[k].x, m.v[k].y, m.v[k].z};
    if (!std::isfinite(c[k].x) || !std::isfinite(c[k].y) || !std::isfinite(c[k].z)) return -1;
    scale = std::max(scale, std::sqrt(dot(c[k], c[k])));
  }
  if (!(scale > 0)) return 0;
  if (std::fabs(dot(c[0], cross(c[1], c[2]))) > 1e-9 * scale * scale * scale) return 3;
  double widest = 0;
  for (int k = 0; k < 3; ++k) {
    const V w = cross(c[k], c[(k + 1) % 3]);
    widest = std::max(widest, dot(w, w));
  }
  // The areas are squared, hence the fourth power: two columns count as independent above about
  // 1e-6 of scale squared. Columns x, y and zero give 2.
  return widest > 1e-12 * scale * scale * scale * scale ? 2 : 1;
}

}  // namespace zedx
