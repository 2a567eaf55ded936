/*
 * Checks the camera operations against angles, frames and pixels worked out independently. Most
 * tests start from cameraLookingAlong, which returns a levelled 640 by 360 view with fresh cached
 * values, then apply an operation and compare the axes, position and changed flag. The record
 * tests run update and read the shader fields back. The last test mixes the operations at random
 * and compares the record's inverse matrix with the one Imath computes.
 */
#include "renderer/gpu/view_params.h"

#include <gtest/gtest.h>

#include <Imath/ImathMatrix.h>

#include <cmath>
#include <random>

namespace zedx {
namespace {

using ZUtils::Vector3f;

constexpr double kDeg = 3.14159265358979323846 / 180.0;

float len(Vector3f v) {
  return std::sqrt(ZUtils::dot(v, v));
}

Vector3f vec(const ZUtils::Vector& v) {
  return {v.x, v.y, v.z};
}

// The arguments are evaluated once into locals. Braced vectors need an extra pair of parentheses
// at the call, or the preprocessor would split them at their commas.
#define EXPECT_VEC_NEAR(a, b, tolerance) \
  do {                                   \
    const Vector3f va = (a), vb = (b);   \
    EXPECT_NEAR(va.x, vb.x, tolerance);  \
    EXPECT_NEAR(va.y, vb.y, tolerance);  \
    EXPECT_NEAR(va.z, vb.z, tolerance);  \
  } while (0)

// A camera at `position` looking along `forward`, levelled for its up axis.
ViewParams cameraLookingAlong(Vector3f forward, int upAxis = 1, Vector3f position = {0, 0, 0}) {
  ViewParams view;
  view.width = 640;
  view.height = 360;
  view.upAxis = upAxis;
  view.position = position;
  HLSLCameraData record{};
  // lookAtFrame measures from cachedPosition, so this first update has to bring the position into
  // the cache. The second one refreshes the cache for the turned axes and clears changed.
  view.update(record);
  lookAtFrame(view, position + forward);
  view.update(record);
  return view;
}

// The polar angle of the view direction from the up direction, and its heading.
double polarDegrees(const ViewParams& view) {
  Vector3f f = view.axisZ * -1.0f;
  Vector3f up = view.upAxis == 1 ? Vector3f{0, 0, 1} : Vector3f{0, 1, 0};
  // Dividing by the length keeps a slightly unnormalized axis from shifting the angle.
  return std::acos(double(ZUtils::dot(f, up)) / len(f)) / kDeg;
}
double headingRadians(const ViewParams& view) {
  // Uses the same atan2 arguments as orbitCamera, so the sign of a heading change can be compared
  // directly.
  Vector3f f = view.axisZ * -1.0f;
  return view.upAxis == 1 ? std::atan2(f.y, f.x) : std::atan2(f.z, f.x);
}

TEST(OrbitCamera, ClampsThePolarAngleBetween5And175Degrees) {
  ViewParams view;
  view.upAxis = 1;  // looking straight down the Z axis: F = (0, 0, -1)
  // Even a zero change applies the limits: the default view has a polar angle of 180 degrees and
  // comes out at 175.
  orbitCamera(view, 0, 0);
  EXPECT_NEAR(polarDegrees(view), 175.0, 1e-3);
  // 175 - 200 is -25 degrees, which is clamped to 5 instead of passing over the pole.
  orbitCamera(view, 0, -200);
  EXPECT_NEAR(polarDegrees(view), 5.0, 1e-3);
  EXPECT_EQ(view.changed, 1);
  EXPECT_VEC_NEAR(view.position, (Vector3f{0, 0, 0}), 0);
}

// The up axis value 2 checks that values other than 1 mean Y up for the orbit. The pitched
// directions show that yaw leaves the polar angle alone when it is not 90 degrees.
TEST(OrbitCamera, HeadingTurnsClockwiseWithZUpAndGrowsWithYUp) {
  struct Case {
    int upAxis;
    Vector3f forward;
    double sign;
  } cases[] = {
      {1, {1, 0, 0}, -1.0}, {0, {1, 0, 0}, +1.0}, {1, {0, 1, 0.3f}, -1.0}, {2, {0.2f, 0.4f, 1}, +1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.upAxis);
    ViewParams view = cameraLookingAlong(c.forward, c.upAxis);
    double before = headingRadians(view), polar = polarDegrees(view);
    orbitCamera(view, 10, 0);
    // The remainder brings the difference into -π to π, so a heading that crosses the atan2 seam
    // still reads as a turn of 10 degrees.
    double turned = std::remainder(headingRadians(view) - before, 2 * 3.14159265358979323846);
    EXPECT_NEAR(turned, c.sign * 10 * kDeg, 1e-4);
    EXPECT_NEAR(polarDegrees(view), polar, 1e-3) << "a yaw keeps the pitch";
  }
}

TEST(OrbitCameraBy, KeepsThePivotWhereItWasInTheCamerasFrame) {
  // The pivot lies 2 below the viewing axis, at right 0, up -2, backward -10. An orbit that merely
  // aimed at the pivot would move it to the centre and fail.
  ViewParams view = cameraLookingAlong({0, 1, 0}, 1, {0, -10, 2});
  view.pivot = {0, 0, 0};
  // Captures the view by reference and reads position, not cachedPosition, so the second call
  // measures in the moved frame without an update.
  auto frameOf = [&](Vector3f p) {
    Vector3f d = p - view.position;
    return Vector3f{ZUtils::dot(view.axisX, d), ZUtils::dot(view.axisY, d), ZUtils::dot(view.axisZ, d)};
  };
  Vector3f before = frameOf(view.pivot);
  orbitCameraBy(view, 30, 10);
  EXPECT_VEC_NEAR(frameOf(view.pivot), before, 1e-4);
  EXPECT_NEAR(len(view.position - view.pivot), len(Vector3f{0, -10, 2}), 1e-4) << "an orbit about the pivot";
}

TEST(TurnCamera, SnapsToNoRollNearZero) {
  ViewParams view = cameraLookingAlong({0, 1, 0});
  view.rollSnapAngle = 5;
  const Vector3f x0 = view.axisX, y0 = view.axisY, z0 = view.axisZ;
  // Builds the expected axes from the unrolled ones. The negated angle with swapped sine signs
  // equals the rotation in rotateAxes, X' = cos X + sin Y for a positive roll.
  auto rolledBy = [&](double degrees) {
    double phi = -degrees * kDeg;
    return std::pair{x0 * float(std::cos(phi)) - y0 * float(std::sin(phi)),
                     x0 * float(std::sin(phi)) + y0 * float(std::cos(phi))};
  };

  view.changed = 0;
  turnCamera(view, 3);
  EXPECT_FLOAT_EQ(view.rollAngle, 3);
  EXPECT_VEC_NEAR(view.axisX, x0, 0);
  EXPECT_EQ(view.changed, 0) << "inside the snap zone from inside it: nothing moves";
  // The roll goes from 3 to 7 and leaves the zone. The axes had not moved yet, so they must now
  // show all 7 degrees and not just the 4 added.
  turnCamera(view, 4);
  EXPECT_FLOAT_EQ(view.rollAngle, 7);
  EXPECT_VEC_NEAR(view.axisX, rolledBy(7).first, 1e-6);
  EXPECT_VEC_NEAR(view.axisY, rolledBy(7).second, 1e-6);
  EXPECT_EQ(view.changed, 1);
  // Back at 3 the stored angle stays 3 while the axes return to no roll.
  turnCamera(view, -4);
  EXPECT_FLOAT_EQ(view.rollAngle, 3);
  EXPECT_VEC_NEAR(view.axisX, x0, 1e-6);
  EXPECT_VEC_NEAR(view.axisY, y0, 1e-6);
  EXPECT_VEC_NEAR(view.axisZ, z0, 0);

  // The snap angle is 0 here, so no roll snaps and 370 degrees reach the axes as a turn of 10.
  ViewParams wrapped = cameraLookingAlong({0, 1, 0});
  turnCamera(wrapped, 370);
  EXPECT_FLOAT_EQ(wrapped.rollAngle, 10);
  turnCamera(wrapped, -30);
  EXPECT_FLOAT_EQ(wrapped.rollAngle, -20) << "fmod keeps the sign of the sum";
  // The roll matrix takes the roll back out.
  RowMatrix3 m = rollMatrix(wrapped);
  // The third entry of the row is 0, so the Z axis can be left out of the sum.
  Vector3f x = wrapped.axisX * m.r[0][0] + wrapped.axisY * m.r[0][1];
  EXPECT_VEC_NEAR(x, x0, 1e-5);
}

TEST(ProjectToPixel, FindsThePixelOrRefuses) {
  // The camera stands at y = -5, so points at y = 5 have a depth of 10 and the width of 640 scales
  // an offset of 1 to 64 pixels. Above the centre that gives 180.5 - 64 = 116.5, truncated to 116.
  ViewParams view = cameraLookingAlong({0, 1, 0}, 1, {0, -5, 0});
  struct Case {
    const char* name;
    Vector3f point;
    bool inside;
    int x, y;
  } cases[] = {
      {"the centre", {0, 5, 0}, true, 320, 180},
      // A point 1 to the right at depth 10: x = 320.5 + 0.1 × 640.
      {"right of the centre", {1, 5, 0}, true, 384, 180},
      {"above the centre", {0, 5, 1}, true, 320, 116},
      {"behind the camera", {0, -10, 0}, false, -1, -1},
      {"grazing", {1000, -4.9999f, 0}, false, -1, -1},
      {"outside the picture", {50, 5, 0}, false, -1, -1},
  };
  for (const Case& c : cases) {
    // Starting from 7 shows that a refusal really writes -1 to both outputs.
    int x = 7, y = 7;
    EXPECT_EQ(projectToPixel(view, c.point, &x, &y), c.inside) << c.name;
    EXPECT_EQ(x, c.x) << c.name;
    EXPECT_EQ(y, c.y) << c.name;
  }
}

TEST(LookAtFrame, ATargetAtTheCameraOrStraightUpStaysDefined) {
  ViewParams view = cameraLookingAlong({1, 1, 0}, 1, {1, 2, 3});
  const Vector3f x = view.axisX, y = view.axisY, z = view.axisZ;
  view.changed = 0;
  // The target equals the camera position, so the call must return before it writes anything,
  // including changed.
  lookAtFrame(view, {1, 2, 3});
  EXPECT_VEC_NEAR(view.axisX, x, 0);
  EXPECT_VEC_NEAR(view.axisY, y, 0);
  EXPECT_VEC_NEAR(view.axisZ, z, 0);
  EXPECT_EQ(view.changed, 0);

  // The direction is parallel to up and their cross product is zero. The old right axis is already
  // square to the new view, so removing its part along the view changes nothing.
  lookAtFrame(view, {1, 2, 10});  // along the up axis: the right axis is kept
  EXPECT_VEC_NEAR(view.axisZ, (Vector3f{0, 0, -1}), 1e-6);
  EXPECT_VEC_NEAR(view.axisX, x, 1e-6);
  EXPECT_FALSE(std::isnan(view.axisY.x));
  EXPECT_EQ(view.changed, 1);
}

TEST(MoveCameraByKeys, LevelsTheViewAndKeepsItsHeading) {
  // The view starts with a heading of 45 degrees and looks about 35 degrees below the horizon, so
  // levelling has a real pitch to remove.
  ViewParams view = cameraLookingAlong({1, 1, -1}, 1, {4, 5, 6});
  ZUtils::Transform frame = moveCameraByKeys(view);
  // The third vector points backward like axisZ, hence the sign.
  Vector3f forward = vec(frame.m.v[2]) * -1.0f;
  EXPECT_NEAR(forward.z, 0, 1e-6) << "no pitch";
  EXPECT_NEAR(forward.x, forward.y, 1e-6) << "the same heading";
  EXPECT_NEAR(frame.m.v[0].z, 0, 1e-6) << "no roll";
  EXPECT_VEC_NEAR(vec(frame.offs), (Vector3f{4, 5, 6}), 0);
}

TEST(ViewTransform, IsTheAxesThenThePositionAndMarksTheViewChanged) {
  ViewParams view = cameraLookingAlong({1, 1, -1}, 1, {4, 5, 6});
  const ZUtils::Transform frame = viewTransformOf(view);
  EXPECT_VEC_NEAR(vec(frame.m.v[0]), view.axisX, 0);
  EXPECT_VEC_NEAR(vec(frame.m.v[1]), view.axisY, 0);
  EXPECT_VEC_NEAR(vec(frame.m.v[2]), view.axisZ, 0);
  EXPECT_VEC_NEAR(vec(frame.offs), (Vector3f{4, 5, 6}), 0);

  ViewParams other;
  other.changed = 0;
  setViewTransform(other, frame);
  EXPECT_EQ(other.changed, 1);
  // The values are only copied in both directions, so the round trip can be compared exactly.
  EXPECT_EQ(viewTransformOf(other), frame);
}

TEST(ViewParamsUpdate, FillsTheCameraRecord) {
  ViewParams view = cameraLookingAlong({1, 0, 0}, 5, {1, 2, 3});
  // These settings are changed after the last update without setting changed; the record must show
  // them all the same.
  view.fov = 90;
  view.physical.filmWidth = 36;
  view.physical.zoomFactor = 2;
  view.physical.apertureDist = 50;
  view.physical.sidesRotationDeg = 90;
  view.panoFovX = 1.5f;
  view.panoFovY = 0.5f;
  view.eyeDistance = 6.5f;
  struct Case {
    int type;
    float centerBias, biasPower;
    float panoX, panoY, eye;
  } cases[] = {
      {0, 1.0f, 0.5f, 0.25f, 0.75f, 0.125f},  {2, -2.0f, 3.0f, 0.25f, 0.75f, 3.25f},
      {3, 0.0f, 1.0f, 1.5f, 0.5f, 0.125f},    {4, 3.0f, 0.25f, 1.5f, 0.5f, 3.25f},
      {0x13, 0.0f, 1.0f, 1.5f, 0.5f, 0.125f},  // flags above the type bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    view.physical.cameraTypeAndFlags = c.type;
    view.physical.centerBias = c.centerBias;
    // Marker values: a type that does not override a field must pass its marker through to the
    // record.
    view.physical.horShift_or_panoCamFovX = 0.25f;
    view.physical.vertShift_or_panoCamFovY = 0.75f;
    view.physical.vertTilt_or_eyeDistance = 0.125f;
    HLSLCameraData record{};
    view.update(record);
    EXPECT_FLOAT_EQ(record.precalc, 36.0f / 100.0f);
    EXPECT_FLOAT_EQ(record.hfov, 90 * 3.1415927f / 180);
    EXPECT_EQ(record.pxWidth, 640);
    EXPECT_EQ(record.pxHeight, 360);
    EXPECT_EQ(record.upAxis, 1) << "any non-zero up axis";
    EXPECT_FLOAT_EQ(record.physProp.biasPower, c.biasPower);
    EXPECT_FLOAT_EQ(record.physProp.centerBias, c.centerBias) << "kept as entered";
    EXPECT_FLOAT_EQ(record.physProp.sidesRotationRad, 3.1415927f / 2);
    EXPECT_FLOAT_EQ(record.physProp.horShift_or_panoCamFovX, c.panoX);
    EXPECT_FLOAT_EQ(record.physProp.vertShift_or_panoCamFovY, c.panoY);
    EXPECT_FLOAT_EQ(record.physProp.vertTilt_or_eyeDistance, c.eye);
    EXPECT_EQ(record.c2w_offs.x, 1.0f);
    EXPECT_EQ(record.c2w_offs.w, 1.0f);
    EXPECT_NEAR(record.c2w_z.x, 1.0f, 1e-6) << "c2w_z is the forward direction";
  }
  view.upAxis = 0;
  HLSLCameraData record{};
  view.update(record);
  EXPECT_EQ(record.upAxis, 0);
}

// The camera-to-world matrix in Imath's row-vector form: rows X, Y, forward, position.
Imath::M44d cameraToWorld(const HLSLCameraData& r) {
  // The fourth column is written as 0, 0, 0, 1 because the record holds 1 in each w, which is not
  // the matrix entry.
  return Imath::M44d(r.c2w_x.x, r.c2w_x.y, r.c2w_x.z, 0, r.c2w_y.x, r.c2w_y.y, r.c2w_y.z, 0, r.c2w_z.x,
                     r.c2w_z.y, r.c2w_z.z, 0, r.c2w_offs.x, r.c2w_offs.y, r.c2w_offs.z, 1);
}
Imath::M44d worldToCamera(const HLSLCameraData& r) {
  return Imath::M44d(r.w2c_x.x, r.w2c_x.y, r.w2c_x.z, 0, r.w2c_y.x, r.w2c_y.y, r.w2c_y.z, 0, r.w2c_z.x,
                     r.w2c_z.y, r.w2c_z.z, 0, r.w2c_offs.x, r.w2c_offs.y, r.w2c_offs.z, 1);
}

void expectOrthonormal(const ViewParams& view) {
  const Vector3f x = view.axisX, y = view.axisY, z = view.axisZ;
  EXPECT_NEAR(len(x), 1, 1e-4);
  EXPECT_NEAR(len(y), 1, 1e-4);
  EXPECT_NEAR(len(z), 1, 1e-4);
  EXPECT_NEAR(ZUtils::dot(x, y), 0, 1e-4);
  EXPECT_NEAR(ZUtils::dot(y, z), 0, 1e-4);
  EXPECT_NEAR(ZUtils::dot(x, z), 0, 1e-4);
  // Unit length and right angles alone would also accept a mirrored frame.
  EXPECT_VEC_NEAR(ZUtils::cross(x, y), z, 1e-4);  // right-handed, looking along -Z
}

TEST(ViewCameraProperties, AxesStayOrthonormalAndTheInverseIsExact) {
  for (int upAxis : {1, 0}) {
    // A fixed seed for each up axis makes the generator's sequence repeat, so a failing step can
    // be reached again.
    std::mt19937 random(unsigned(upAxis) + 7);
    std::uniform_real_distribution<float> angle(-180, 180), coordinate(-50, 50);
    ViewParams view = cameraLookingAlong({1, 0.5f, 0.25f}, upAxis, {3, -2, 1});
    view.rollSnapAngle = 5;
    view.pivot = {0, 0, 0};
    for (int step = 0; step < 400; ++step) {
      switch (random() % 5) {
        case 0:
          orbitCamera(view, angle(random), angle(random) * 0.5f);
          break;
        case 1:
          orbitCameraBy(view, angle(random), angle(random) * 0.5f);
          break;
        case 2:
          turnCamera(view, angle(random));
          break;
        case 3: {
          ZUtils::Transform level = moveCameraByKeys(view);
          view.axisX = vec(level.m.v[0]);
          view.axisY = vec(level.m.v[1]);
          view.axisZ = vec(level.m.v[2]);
          // The levelled axes contain no roll, so the stored angle has to be cleared with them.
          // Otherwise the next operation would take out a roll that is not there.
          view.rollAngle = 0;
          view.changed = 1;
          break;
        }
        default:
          lookAtFrame(view, {coordinate(random), coordinate(random), coordinate(random)});
          break;
      }
      HLSLCameraData record{};
      // Also refreshes the cached values that the next random step reads.
      view.update(record);
      expectOrthonormal(view);
      // Imath's general inverse knows nothing of the reciprocal basis in update, so the two
      // results are independent. The tolerance grows with the entry because the offsets can be
      // much larger than 1.
      Imath::M44d expected = cameraToWorld(record).inverse();
      Imath::M44d actual = worldToCamera(record);
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j)
          EXPECT_NEAR(actual[i][j], expected[i][j], 1e-5 * (1 + std::fabs(expected[i][j]))) << i << "," << j;
      // Stops at the first bad step, since the following ones would start from the same broken
      // frame.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace zedx
