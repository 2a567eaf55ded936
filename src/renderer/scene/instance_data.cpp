/*
 * Fills one shader record: the transform as given, its inverse for world-to-object, and a normal
 * matrix built from cofactors rather than from that inverse. The flag word and moving slot are
 * carried over.
 */
#include "renderer/scene/instance_data.h"

#include <cstring>

#include "renderer/materials/affine_inverse.h"

namespace zedx {

void writeInstanceData(const TLASInstance& instance, HLSLInstanceData& out) {
  const ZUtils::Transform& tm = instance.transform;
  const ZUtils::Vector* axes = tm.m.v;
  for (int c = 0; c < 3; ++c) out.objToWorldTm.c[c] = {axes[c].x, axes[c].y, axes[c].z};
  out.objToWorldOffs = {tm.offs.x, tm.offs.y, tm.offs.z};

  float inverse[12];
  static_assert(sizeof inverse == sizeof(ZUtils::Transform));
  // The inversion works in place on twelve packed floats, the axes first and the offset last.
  std::memcpy(inverse, &tm, sizeof inverse);
  invertAffineTransform(inverse);
  for (int c = 0; c < 3; ++c) out.worldToObjTm.c[c] = {inverse[3 * c], inverse[3 * c + 1], inverse[3 * c + 2]};
  out.worldToObjOffs = {inverse[9], inverse[10], inverse[11]};

  // a(r, c) = axis c, row r; each cofactor stays at its element's position.
  auto a = [axes](int r, int c) {
    const ZUtils::Vector& v = axes[c];
    return r == 0 ? v.x : r == 1 ? v.y : v.z;
  };
  float cof[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Wrapping the indices builds the cofactor's sign in: row 0, column 1 gives a(1,2)*a(2,0) -
      // a(1,0)*a(2,2).
      const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
      cof[r][c] = a(r1, c1) * a(r2, c2) - a(r1, c2) * a(r2, c1);
    }
  const float det = a(0, 0) * cof[0][0] + a(0, 1) * cof[0][1] + a(0, 2) * cof[0][2];
  // Nothing is divided by the determinant, so a flattened transform keeps finite normals; zero
  // counts as unmirrored.
  const float sign = det < 0.0f ? -1.0f : 1.0f;
  for (int c = 0; c < 3; ++c)
    out.normalObjToWorldTm.c[c] = {sign * cof[0][c], sign * cof[1][c], sign * cof[2][c]};
  out.shaderLink = int32_t(instance.flagWord);
  out.movingInstanceIdx = instance.movingInstanceIndex;
}

}  // namespace zedx
