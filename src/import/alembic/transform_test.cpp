/*
 * Checks when two samples of a transform may be interpolated and how an Alembic matrix becomes a
 * MeshTransformKey. matrixSample makes a sample with a single matrix operation, opsSample one with
 * a stack of typed operations. A table of such pairs goes through transformsBlendable, and the
 * second test follows a rotation and offsets through transformOfSample and composeTransforms.
 */
#include "import/alembic/alembic_transform.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace Alembic::AbcGeom;
using ZUtils::transformsBlendable;

XformSample matrixSample(double angleDegrees, V3d move) {
  XformSample sample;
  XformOp op(kMatrixOperation, kMatrixHint);
  const double a = angleDegrees * M_PI / 180;
  // Stored row by row for row vectors, with the move in the last row. At 90 degrees the first row
  // is (0, 1, 0): the x axis turns onto y.
  const double m[16] = {std::cos(a), std::sin(a), 0, 0, -std::sin(a), std::cos(a), 0, 0, 0, 0, 1, 0,
                        move.x,      move.y,      move.z, 1};
  for (int i = 0; i < 16; ++i) op.setChannelValue(static_cast<std::size_t>(i), m[i]);
  sample.addOp(op);
  return sample;
}

// Channel values are not set, so these samples differ in the type, hint, order and number of their
// operations alone.
XformSample opsSample(std::initializer_list<std::pair<XformOperationType, uint8_t>> ops) {
  XformSample sample;
  for (const auto& [type, hint] : ops) sample.addOp(XformOp(type, hint));
  return sample;
}

TEST(TransformsBlendable, StacksInOrderBlendAndOthersDoNot) {
  // Two rows pair identical stacks and still expect false: the kind of stack decides, not just
  // whether a and b agree. For matrices, a change of rotation or of move alone blends, but a
  // change of both does not.
  struct Case {
    const char* what;
    XformSample a, b;
    bool blendable;
  } cases[] = {
      {"no operations", XformSample(), XformSample(), true},
      {"translate rotate scale", opsSample({{kTranslateOperation, 0}, {kRotateOperation, 0}, {kScaleOperation, 0}}),
       opsSample({{kTranslateOperation, 0}, {kRotateOperation, 0}, {kScaleOperation, 0}}), true},
      {"scale before rotate", opsSample({{kScaleOperation, 0}, {kRotateZOperation, 0}}),
       opsSample({{kScaleOperation, 0}, {kRotateZOperation, 0}}), false},
      {"pivot translation", opsSample({{kTranslateOperation, 2}}), opsSample({{kTranslateOperation, 2}}), false},
      {"different counts", opsSample({{kTranslateOperation, 0}}), XformSample(), false},
      {"different types", opsSample({{kTranslateOperation, 0}}), opsSample({{kScaleOperation, 0}}), false},
      {"matrix, same move, new rotation", matrixSample(0, {1, 2, 3}), matrixSample(90, {1, 2, 3}), true},
      {"matrix, new move and rotation", matrixSample(0, {0, 0, 0}), matrixSample(90, {5, 0, 0}), false},
      {"matrix, new move, same rotation", matrixSample(30, {0, 0, 0}), matrixSample(30, {5, 0, 0}), true},
  };
  for (const Case& c : cases) EXPECT_EQ(transformsBlendable(c.a, c.b), c.blendable) << c.what;
}

TEST(TransformOfSample, RowsBecomeColumnsAndTheLastRowTheOffset) {
  const ZUtils::MeshTransformKey key = ZUtils::transformOfSample(matrixSample(90, {1, 2, 3}));
  // The tolerance absorbs the rounding of sine and cosine, as cos(90 degrees) comes out near 6e-17
  // instead of 0.
  EXPECT_NEAR(key.columns[0][1], 1.0f, 1e-7);
  EXPECT_NEAR(key.columns[1][0], -1.0f, 1e-7);
  EXPECT_DOUBLE_EQ(key.offset[0], 1.0);
  EXPECT_DOUBLE_EQ(key.offset[2], 3.0);
  // Composing the parent after the child: (1, 0, 0) then (0, 10, 0) gives (1, 10, 0).
  ZUtils::MeshTransformKey child, parent;
  // Just the offsets are set. The expected x of 1 needs the parent's columns to start as the
  // identity, because they carry the child's offset.
  child.offset[0] = 1;
  parent.offset[1] = 10;
  const ZUtils::MeshTransformKey both = ZUtils::composeTransforms(parent, child);
  EXPECT_DOUBLE_EQ(both.offset[0], 1.0);
  EXPECT_DOUBLE_EQ(both.offset[1], 10.0);
}

}  // namespace
