/*
 * Checks the rotation and interpolation functions against values that can be worked out by hand.
 * The tests build inputs from an axis and an angle or from a diagonal, pass them through the
 * conversions or blends, and compare entry by entry for matrices and up to sign for quaternions.
 * Each test builds its own inputs, so the order in which they run does not matter. Comparisons
 * with zero tolerance mark the places where an input must come back exactly.
 */
#include "foundation/transform_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace ZUtils;

constexpr float kPi = 3.14159265358979f;

// Dividing by the axis length makes the quaternion unit length for an axis of another length, such
// as {1, 2, 3}. A zero axis would divide by zero, so callers must not pass one.
Quaternion axisAngle(Vector3f axis, float angle) {
  const float s = std::sin(angle / 2) / std::sqrt(dot(axis, axis));
  return {std::cos(angle / 2), axis.x * s, axis.y * s, axis.z * s};
}

void expectMatrixNear(const Matrix3f& a, const Matrix3f& b, float tolerance) {
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(a.m(k), b.m(k), tolerance) << "entry " << k;
}

// Equal as rotations: q and -q are the same one.
void expectSameRotation(const Quaternion& a, const Quaternion& b, float tolerance) {
  // For unit quaternions the dot product is 1 for equal ones and -1 for opposite ones, so its
  // absolute value is 1 exactly when the rotations agree.
  const float d = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
  EXPECT_NEAR(std::fabs(d), 1.0f, tolerance);
}

Matrix3f diagonal(float a, float b, float c) {
  Matrix3f m;
  m.v[0] = {a, 0, 0};
  m.v[1] = {0, b, 0};
  m.v[2] = {0, 0, c};
  return m;
}

TEST(MatrixToQuaternion, IdentityAndHalfTurns) {
  // A default Matrix3f is the identity, so this expects the quaternion (1, 0, 0, 0).
  const Quaternion id = matrixToQuaternion(Matrix3f{});
  EXPECT_FLOAT_EQ(id.w, 1);
  EXPECT_FLOAT_EQ(id.x, 0);
  EXPECT_FLOAT_EQ(id.y, 0);
  EXPECT_FLOAT_EQ(id.z, 0);
  // Half turns have trace -1 and go through the largest-diagonal branches.
  struct Case {
    Matrix3f m;
    Quaternion q;
  };
  const Case cases[] = {
      {diagonal(1, -1, -1), {0, 1, 0, 0}},
      {diagonal(-1, 1, -1), {0, 0, 1, 0}},
      {diagonal(-1, -1, 1), {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    const Quaternion q = matrixToQuaternion(c.m);
    expectSameRotation(q, c.q, 1e-6f);
  }
}

// Half turns (trace -1) reach the branches of the largest diagonal entry; just short
// of a half turn the trace is barely above -1, and the quaternion must still come back
// at unit length.
TEST(MatrixToQuaternion, InvertsQuaternionToMatrixOnEveryBranch) {
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int i = 0; i < 750; ++i) {
    Vector3f axis{unit(random), unit(random), unit(random)};
    // A very short axis is skipped because axisAngle divides by its length.
    if (dot(axis, axis) < 1e-3f) continue;
    // The gap to a half turn runs from 0.1 (i % 5 == 0) down to 0.00001 (i % 5 == 4).
    const float nearHalfTurn = kPi - std::pow(10.0f, -1.0f - float(i % 5));
    // Three kinds of angle take turns: random within 0.9π either way, exactly π, and just short of
    // π. As 3 and 5 share no factor, each gap size does meet the third kind.
    const float angle = i % 3 == 0 ? 0.9f * kPi * unit(random) : i % 3 == 1 ? kPi : nearHalfTurn;
    const Quaternion q = axisAngle(axis, angle);
    const Quaternion back = matrixToQuaternion(quaternionToMatrix(q));
    ASSERT_NEAR(std::sqrt(back.w * back.w + back.x * back.x + back.y * back.y + back.z * back.z), 1.0f, 1e-6f)
        << "angle " << angle;
    expectSameRotation(back, q, 2e-5f);
  }
}

TEST(Slerp, EndsAndShorterArc) {
  const Quaternion a = axisAngle({0, 0, 1}, 0.2f);
  const Quaternion b = axisAngle({0, 0, 1}, 1.4f);
  const Quaternion start = slerpQuaternion(a, b, 0.0f);
  const Quaternion end = slerpQuaternion(a, b, 1.0f);
  // The ends are compared exactly, since t of 0 and 1 must hand back the inputs and not a rounded
  // blend.
  EXPECT_EQ(start.w, a.w);
  EXPECT_EQ(end.z, b.z);
  expectSameRotation(slerpQuaternion(a, b, 0.5f), axisAngle({0, 0, 1}, 0.8f), 1e-6f);
  // -b is the same rotation; the blend still takes the short way.
  const Quaternion negB{-b.w, -b.x, -b.y, -b.z};
  expectSameRotation(slerpQuaternion(a, negB, 0.5f), axisAngle({0, 0, 1}, 0.8f), 1e-6f);
  // Nearly equal ends blend linearly and stay unit length.
  const Quaternion c = slerpQuaternion(a, axisAngle({0, 0, 1}, 0.2001f), 0.5f);
  EXPECT_NEAR(c.w * c.w + c.x * c.x + c.y * c.y + c.z * c.z, 1.0f, 1e-6f);
}

TEST(InterpolateMatrix, TwoRotationsMeetHalfwayOnTheShorterArc) {
  const Matrix3f a = quaternionToMatrix(axisAngle({0, 1, 0}, 0.3f));
  const Matrix3f b = quaternionToMatrix(axisAngle({0, 1, 0}, 2.9f));
  // The angles are 2.6 apart, less than π, so the midpoint is simply (0.3 + 2.9) / 2 = 1.6.
  expectMatrixNear(interpolateMatrix(a, b, 0.5), quaternionToMatrix(axisAngle({0, 1, 0}, 1.6f)), 1e-5f);
  // From 0.1 to 6.1 radians the short way passes through 0 (6.1 is 2π − 0.183), not through π.
  const Matrix3f c = quaternionToMatrix(axisAngle({1, 0, 0}, 0.1f));
  const Matrix3f d = quaternionToMatrix(axisAngle({1, 0, 0}, 6.1f));
  // This is (6.2 - 6.283) / 2, about -0.042: a small turn to the other side of zero.
  const float middle = (0.1f + 6.1f - 2 * kPi) / 2;
  expectMatrixNear(interpolateMatrix(c, d, 0.5), quaternionToMatrix(axisAngle({1, 0, 0}, middle)), 1e-5f);
}

TEST(InterpolateMatrix, ScaleIsBlendedLinearlyBesideTheRotation) {
  Matrix3f a = diagonal(1, 1, 1);
  Matrix3f b = quaternionToMatrix(axisAngle({0, 0, 1}, kPi / 2));
  // Tripling each stored vector gives a uniform scale of 3 on top of the quarter turn. Blended
  // with scale 1 at one half, that makes (1 + 3) / 2 = 2.
  for (auto& v : b.v) v = v * 3.0f;
  // Halfway: a quarter-turn halved, scale 2.
  Matrix3f expected = quaternionToMatrix(axisAngle({0, 0, 1}, kPi / 4));
  for (auto& v : expected.v) v = v * 2.0f;
  expectMatrixNear(interpolateMatrix(a, b, 0.5), expected, 1e-5f);
}

TEST(InterpolateMatrix, EndsAreReturnedUnchanged) {
  const Matrix3f a = diagonal(2, 3, 4);
  const Matrix3f b = quaternionToMatrix(axisAngle({1, 2, 3}, 1.0f));
  expectMatrixNear(interpolateMatrix(a, b, 0.0), a, 0.0f);
  // 5e-7 lies below the 1e-6 threshold and 0.9999995 above 0.999999, so both must snap to an end
  // with no rounding at all.
  expectMatrixNear(interpolateMatrix(a, b, 5e-7), a, 0.0f);
  expectMatrixNear(interpolateMatrix(a, b, 0.9999995), b, 0.0f);
  expectMatrixNear(interpolateMatrix(a, b, 1.0), b, 0.0f);
}

TEST(InterpolateMatrix, MirrorIsKeptInTheTriangularPart) {
  // The mirrored end contributes -1 to the last diagonal; the rotation parts agree.
  const Matrix3f a = diagonal(1, 1, 1);
  const Matrix3f b = diagonal(1, 1, -1);
  // The last entry is 0.25 · 1 + 0.75 · (-1) = -0.5.
  expectMatrixNear(interpolateMatrix(a, b, 0.75), diagonal(1, 1, -0.5f), 1e-6f);
  const Matrix3f mirroredTurn = [] {
    Matrix3f m = quaternionToMatrix(axisAngle({0, 0, 1}, 1.0f));
    // Flipping one stored vector turns the rotation into a mirror with determinant -1. Blending it
    // with itself must give it back, which fails if the sign is lost when the matrix is split.
    m.v[2] = m.v[2] * -1.0f;
    return m;
  }();
  const Matrix3f r = interpolateMatrix(mirroredTurn, mirroredTurn, 0.5);
  expectMatrixNear(r, mirroredTurn, 1e-5f);
}

TEST(InterpolateMatrix, ADegenerateMatrixIsBlendedEntryByEntry) {
  Matrix3f a = diagonal(1, 1, 1);
  // A zero vector has no direction, so no rotation can be split off.
  a.v[1] = {0, 0, 0};
  const Matrix3f b = quaternionToMatrix(axisAngle({0, 0, 1}, 1.0f));
  const Matrix3f r = interpolateMatrix(a, b, 0.25);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(r.m(k), 0.75f * a.m(k) + 0.25f * b.m(k), 1e-6f);
  // A vector parallel to an earlier one is just as degenerate.
  Matrix3f c = diagonal(1, 1, 1);
  // {2, 0, 0} is a multiple of the first vector {1, 0, 0}, so nothing is left of it once that
  // direction is taken out.
  c.v[1] = {2, 0, 0};
  const Matrix3f s = interpolateMatrix(b, c, 0.5);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(s.m(k), 0.5f * b.m(k) + 0.5f * c.m(k), 1e-6f);
}

TEST(InterpolateTransform, OffsetsBlendEvenAtTheEnds) {
  TransformD a, b;
  a.matrix = diagonal(2, 2, 2);
  b.matrix = quaternionToMatrix(axisAngle({0, 1, 0}, 0.5f));
  // Near 1e9 neighbouring floats are 64 apart, so the step of 1 between the two offsets shows only
  // in double precision.
  a.offset[0] = 1e9;
  a.offset[1] = -4;
  b.offset[0] = 1e9 + 1;
  b.offset[2] = 8;
  const TransformD atStart = interpolateTransform(a, b, 0.0);
  expectMatrixNear(atStart.matrix, a.matrix, 0.0f);
  EXPECT_EQ(atStart.offset[0], 1e9);
  const TransformD nearStart = interpolateTransform(a, b, 1e-7);
  expectMatrixNear(nearStart.matrix, a.matrix, 0.0f);
  // At t = 1e-7 the matrix has already snapped to its start, but the offset still moves: 8 · 1e-7
  // = 8e-7.
  EXPECT_DOUBLE_EQ(nearStart.offset[2], 8e-7);
  TransformD half;
  interpolateTransform(&half, a, b, 0.5);
  EXPECT_DOUBLE_EQ(half.offset[0], 1e9 + 0.5);  // needs the double offsets
  EXPECT_DOUBLE_EQ(half.offset[1], -2);
  EXPECT_DOUBLE_EQ(half.offset[2], 4);
}

}  // namespace
