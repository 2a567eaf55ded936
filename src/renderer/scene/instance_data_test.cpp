// The shaders' instance record against Imath's double-precision inverse: rotations,
// non-uniform scales, shears and mirrors; the singular and mirrored special cases.
#include "renderer/scene/instance_data.h"

#include <gtest/gtest.h>

#include <Imath/ImathMatrix.h>

#include <cmath>
#include <random>

namespace zedx {
namespace {

// Imath's row-vector convention: row i is axis i, row 3 the offset.
Imath::M44d toImath(const ZUtils::Transform& tm) {
  const ZUtils::Vector* a = tm.m.v;
  return Imath::M44d(a[0].x, a[0].y, a[0].z, 0, a[1].x, a[1].y, a[1].z, 0, a[2].x, a[2].y, a[2].z, 0, tm.offs.x,
                     tm.offs.y, tm.offs.z, 1);
}

void expectNear(double expected, float got, double scale) {
  EXPECT_NEAR(expected, double(got), 1e-5 * std::max(1.0, scale));
}

TEST(InstanceData, InverseAndNormalMatrixMatchImath) {
  std::mt19937 random(77);
  std::uniform_real_distribution<float> value(-3.0f, 3.0f);
  for (int n = 0; n < 200; ++n) {
    TLASInstance instance;
    for (auto& axis : instance.transform.m.v) axis = {value(random), value(random), value(random)};
    instance.transform.offs = {value(random), value(random), value(random)};
    instance.flagWord = 0x4000000u | uint32_t(n);
    instance.movingInstanceIndex = n - 1;
    const Imath::M44d m = toImath(instance.transform);
    const double det = m.determinant();
    if (std::fabs(det) < 1e-2) continue;
    HLSLInstanceData record;
    writeInstanceData(instance, record);
    const Imath::M44d inverse = m.inverse();
    double scale = 0;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 3; ++j) scale = std::max(scale, std::fabs(inverse[i][j]));
    // Column c of the shaders' matrix is axis c: Imath's row c.
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) {
        expectNear(m[c][r], record.objToWorldTm.c[c][r], 1);
        expectNear(inverse[c][r], record.worldToObjTm.c[c][r], scale);
        // Determinant × inverse-transpose, made positive for mirrors.
        expectNear(std::fabs(det) * inverse[r][c], record.normalObjToWorldTm.c[c][r], std::fabs(det) * scale);
      }
    for (int r = 0; r < 3; ++r) expectNear(inverse[3][r], record.worldToObjOffs[r], scale * 4);
    EXPECT_EQ(int32_t(0x4000000u | uint32_t(n)), record.shaderLink);
    EXPECT_EQ(n - 1, record.movingInstanceIdx);
  }
}

TEST(InstanceData, SingularAndMirroredTransforms) {
  TLASInstance flat;
  flat.transform.m.v[2] = {0, 0, 0};
  flat.transform.offs = {1, 2, 3};
  HLSLInstanceData record;
  writeInstanceData(flat, record);
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) EXPECT_EQ(0.0f, record.worldToObjTm.c[c][r]);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(0.0f, record.worldToObjOffs[r]);
  EXPECT_EQ(1.0f, record.normalObjToWorldTm.c[2][2]);  // the cofactor of the zero column

  TLASInstance mirror;
  mirror.transform.m.v[0] = {-2, 0, 0};
  writeInstanceData(mirror, record);
  // Cofactors (1, -2, -2) on the diagonal with determinant -2, negated: a normal keeps
  // its side through the mirror.
  EXPECT_EQ(-1.0f, record.normalObjToWorldTm.c[0][0]);
  EXPECT_EQ(2.0f, record.normalObjToWorldTm.c[1][1]);
  EXPECT_EQ(2.0f, record.normalObjToWorldTm.c[2][2]);
  EXPECT_EQ(-0.5f, record.worldToObjTm.c[0][0]);
}

}  // namespace
}  // namespace zedx
