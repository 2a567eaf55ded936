// Camera views and their blend: the orientation along the shorter arc, checked against
// Imath's slerp, and the linear parts.
#include <gtest/gtest.h>

#include <Imath/ImathQuat.h>

#include <cmath>
#include <random>

#include "foundation/transform_math.h"
#include "settings/camera_keyframe.h"

namespace {

// Pi in double, so the half angles in turned are rounded to float only once, after the cosine and
// sine.
constexpr double kPi = 3.14159265358979323846;

// A view turned by `degrees` about the world x or z axis.
CameraKeyframe turned(char axis, double degrees) {
  // A quaternion holds the cosine and sine of half the turn: 90 degrees gives c = s = 0.7071, and
  // 180 degrees gives c = 0, s = 1.
  const double a = degrees * kPi / 180.0;
  const float c = float(std::cos(a / 2)), s = float(std::sin(a / 2));
  const ZUtils::Quaternion q =
      axis == 'x' ? ZUtils::Quaternion{c, s, 0.0f, 0.0f} : ZUtils::Quaternion{c, 0.0f, 0.0f, s};
  const ZUtils::Matrix3f m = ZUtils::quaternionToMatrix(q);
  CameraKeyframe keyframe;
  for (int k = 0; k < 9; ++k) keyframe.rotation[k] = m.m(k);
  return keyframe;
}

ZUtils::Quaternion quaternionOf(const CameraKeyframe& keyframe) {
  ZUtils::Matrix3f m;
  // Entry k is component k % 3 of axis k / 3, so rotation[5] is the z component of the y axis.
  for (int k = 0; k < 9; ++k) m.v[k / 3][k % 3] = keyframe.rotation[k];
  return ZUtils::matrixToQuaternion(m);
}

void expectRotationNear(const CameraKeyframe& actual, const CameraKeyframe& expected, double tolerance) {
  for (int k = 0; k < 9; ++k)
    EXPECT_NEAR(actual.rotation[k], expected.rotation[k], tolerance) << "entry " << k;
}

// Each axis of unit length and at right angles to the others.
void expectOrthonormal(const CameraKeyframe& keyframe) {
  const float* r = keyframe.rotation;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // Row i of the nine floats is axis i: the dot product is a squared length when i == j and a
      // cosine otherwise.
      const double dot = r[3 * i] * r[3 * j] + r[3 * i + 1] * r[3 * j + 1] + r[3 * i + 2] * r[3 * j + 2];
      EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-5) << i << ", " << j;
    }
  }
}

// The angle between the two views is 0, where a plain slerp would divide by sin 0, so this covers
// the nearly equal case.
TEST(InterpolateCamera, IdenticalRotationsStayPut) {
  const CameraKeyframe view = turned('z', 37.0);
  const CameraKeyframe half = interpolateCamera(view, view, 0.5);
  expectRotationNear(half, view, 1e-6);
}

// 100 and -100 degrees about x: their quaternions point away from each other, so the
// second is flipped and the blend passes through 180 degrees (160 degrees of arc), not
// through 0 (200 degrees).
TEST(InterpolateCamera, NegativeDotTakesTheShorterArc) {
  const CameraKeyframe from = turned('x', 100.0);
  const CameraKeyframe to = turned('x', -100.0);
  const ZUtils::Quaternion qa = quaternionOf(from), qb = quaternionOf(to);
  // The half angles are 50 and -50 degrees, so the dot product is 0.413 - 0.587 = -0.17. The
  // assertion makes sure the pair really reaches the flipped case; without it the test could pass
  // on the ordinary path.
  ASSERT_LT(qa.w * qb.w + qa.x * qb.x + qa.y * qb.y + qa.z * qb.z, 0.0f);

  const CameraKeyframe half = interpolateCamera(from, to, 0.5);
  expectRotationNear(half, turned('x', 180.0), 1e-5);
  expectOrthonormal(half);
  const ZUtils::Quaternion q = quaternionOf(half);
  EXPECT_NEAR(std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z), 1.0, 1e-6);
}

TEST(InterpolateCamera, PositionRollAndFocalLengthBlendLinearlyAndTimeIsZero) {
  CameraKeyframe from = turned('z', 0.0);
  CameraKeyframe to = turned('z', 90.0);
  from.position[0] = 4.0f;
  to.position[0] = 8.0f;
  to.position[2] = -2.0f;
  from.roll = 10.0f;
  to.roll = 30.0f;
  from.focalLength = 24.0f;
  to.focalLength = 50.0f;
  from.time = 500.0f;
  to.time = 900.0f;
  // A quarter of the way gives 4 + 0.25 * 4 = 5 for x, 0.25 * -2 = -0.5 for z, 10 + 0.25 * 20 = 15
  // for the roll and 24 + 0.25 * 26 = 30.5 for the focal length.
  const CameraKeyframe quarter = interpolateCamera(from, to, 0.25);
  EXPECT_FLOAT_EQ(quarter.position[0], 5.0f);
  EXPECT_FLOAT_EQ(quarter.position[1], 0.0f);
  EXPECT_FLOAT_EQ(quarter.position[2], -0.5f);
  EXPECT_FLOAT_EQ(quarter.roll, 15.0f);
  EXPECT_FLOAT_EQ(quarter.focalLength, 30.5f);
  EXPECT_EQ(quarter.time, 0.0f);
  // The turn advances at constant speed, a quarter of 90 degrees. A normalised linear blend of the
  // quaternions would give about 21.6 degrees and fail here.
  expectRotationNear(quarter, turned('z', 22.5), 1e-6);
  expectRotationNear(interpolateCamera(from, to, 0.0), from, 1e-6);
  expectRotationNear(interpolateCamera(from, to, 1.0), to, 1e-6);
}

// The orientation blend against Imath's shortest-arc slerp on the same quaternions,
// over random pairs (some nearly equal, some nearly opposite) and factors.
TEST(InterpolateCamera, MatchesImathSlerpShortestArc) {
  // The fixed seed repeats the same pairs on each run, so a pair number in a failure message can
  // be looked up again.
  std::mt19937 random(20240817);
  std::normal_distribution<float> normal;
  std::uniform_real_distribution<float> factor(0.0f, 1.0f);
  auto randomQuaternion = [&] {
    // Four independent normal values, normalised, spread evenly over all orientations.
    Imath::Quatf q(normal(random), normal(random), normal(random), normal(random));
    return q.normalize();
  };
  auto keyframeOf = [](const Imath::Quatf& q) {
    // Imath keeps the scalar part in r and the vector part in v; ZUtils::Quaternion takes w first.
    const ZUtils::Matrix3f m = ZUtils::quaternionToMatrix({q.r, q.v.x, q.v.y, q.v.z});
    CameraKeyframe keyframe;
    for (int k = 0; k < 9; ++k) keyframe.rotation[k] = m.m(k);
    return keyframe;
  };
  for (int pair = 0; pair < 3000; ++pair) {
    const Imath::Quatf a = randomQuaternion();
    Imath::Quatf b = randomQuaternion();
    if (pair % 3 == 1)
      b = (a + Imath::Quatf(1e-4f * normal(random), 1e-4f * normal(random), 0, 0)).normalize();
    // -a is the same rotation as a, and a matrix does not keep a quaternion's sign, so these views
    // end up close together although the quaternions are nearly opposite.
    if (pair % 3 == 2) b = (-a + Imath::Quatf(0, 0, 1e-2f * normal(random), 0)).normalize();
    const CameraKeyframe from = keyframeOf(a), to = keyframeOf(b);
    // The reference starts from the quaternions read back from the keyframes, so it sees the same
    // rounding as the stored views.
    const ZUtils::Quaternion qa = quaternionOf(from), qb = quaternionOf(to);
    const float t = factor(random);

    Imath::Quatf reference = Imath::slerpShortestArc(Imath::Quatf(qa.w, qa.x, qa.y, qa.z),
                                                     Imath::Quatf(qb.w, qb.x, qb.y, qb.z), t);
    reference.normalize();
    // Comparing matrices rather than quaternions makes the sign of the reference irrelevant.
    const CameraKeyframe expected = keyframeOf(reference);
    const CameraKeyframe actual = interpolateCamera(from, to, t);
    for (int k = 0; k < 9; ++k) {
      ASSERT_NEAR(actual.rotation[k], expected.rotation[k], 1e-5)
          << "pair " << pair << " t " << t << " entry " << k;
    }
  }
}

TEST(CameraKeyframe, TransformRoundTripKeepsTheAxesThenThePosition) {
  ZUtils::Transform transform;
  // A quarter turn about z. Its matrix differs from its transpose, so swapping rows and columns on
  // the way would show up.
  transform.m.v[0] = {0, 1, 0};
  transform.m.v[1] = {-1, 0, 0};
  transform.m.v[2] = {0, 0, 1};
  transform.offs = {3, 4, 5};
  const CameraKeyframe keyframe = makeCameraKeyframe(transform, 12.0f, 35.0f, 250.0f);
  const float rotation[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(keyframe.rotation[k], rotation[k]) << k;
  EXPECT_EQ(keyframe.position[0], 3.0f);
  EXPECT_EQ(keyframe.position[1], 4.0f);
  EXPECT_EQ(keyframe.position[2], 5.0f);
  EXPECT_EQ(keyframe.roll, 12.0f);
  EXPECT_EQ(keyframe.focalLength, 35.0f);
  EXPECT_EQ(keyframe.time, 250.0f);
  EXPECT_EQ(transformOf(keyframe), transform);
}

}  // namespace
