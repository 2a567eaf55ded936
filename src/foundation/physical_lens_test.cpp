/*
 * Checks the lens geometry against known fields of view, a closed form and the focal length
 * search. The tests build a lens, most of them with lensMM, and pass it to lensHorizontalFov,
 * which spans the two edge rays, or to focalLengthForFov, which overwrites the lens's focal length
 * as it searches. Angles are written in degrees here and converted at the edges, since the lens
 * code works in radians.
 */
#include "foundation/physical_lens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

constexpr float kPi = 3.1415927f;

float degrees(float radians) { return radians * 180.0f / kPi; }
float radians(float degrees) { return degrees * kPi / 180.0f; }

// A lens given in millimetres at `metersPerUnit`, focused at `focus` scene units.
PhysicalLensParams lensMM(float gateMM, float focalMM, float focus, float metersPerUnit = 1.0f) {
  // At 0.01 m per unit the factor is 0.1, so a 36 mm gate becomes 3.6 units. The focus is not
  // scaled, because callers give it in scene units already.
  const float s = 0.001f / metersPerUnit;
  PhysicalLensParams lens;
  lens.filmGate = gateMM * s;
  lens.focalLength = focalMM * s;
  lens.zoomFactor = 1;
  lens.focusDistance = focus;
  return lens;
}

TEST(PhysicalLensTest, FieldOfViewOfKnownLenses) {
  const struct {
    const char* what;
    PhysicalLensParams lens;
    float degrees;
    float tolerance;
  } cases[] = {
      {"35 mm focused at 10", lensMM(36, 35, 10), 54.27f, 0.01f},
      {"50 mm focused far away", lensMM(36, 50, 1e6f), 39.6f, 0.05f},
      {"focus in scene units at 0.01 m per unit", lensMM(36, 35, 1000, 0.01f), 54.27f, 0.01f},
      {"focused at 10 units of 0.01 m", lensMM(36, 35, 10, 0.01f), 36.97f, 0.01f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(degrees(lensHorizontalFov(c.lens)), c.degrees, c.tolerance) << c.what;
  }
  EXPECT_NEAR(lensHorizontalFov(lensMM(36, 35, 10)), 0.94717f, 1e-5f);
  // With the focus far away the image distance tends to the focal length, so the half-angle
  // tangent is 36 / (2 * 50) = 0.36.
  EXPECT_NEAR(degrees(lensHorizontalFov(lensMM(36, 50, 1e6f))), degrees(2 * std::atan(0.36f)), 0.001f);
}

TEST(PhysicalLensTest, RayLooksDownMinusZAndInvertsTheImage) {
  const PhysicalLensParams lens = lensMM(36, 35, 10);
  const LensDirection centre = lensRayDirection(lens, 0, 0);
  EXPECT_FLOAT_EQ(centre.z, -1.0f);
  const LensDirection right = lensRayDirection(lens, 0.5f, 0.25f);
  EXPECT_LT(right.x, 0);
  EXPECT_LT(right.y, 0);
  EXPECT_NEAR(right.x * right.x + right.y * right.y + right.z * right.z, 1.0f, 1e-6f);
}

// For 60 degrees the last step of about 0.00003 in focal length still moves the view by more than
// the 0.00001 tolerance. A target above the cap makes every trial look too narrow, so the result
// sinks to 0.0001 + 500 / 2^25, about 0.000115.
TEST(PhysicalLensTest, FocalLengthSearchEndsAtTheMidpointsItReaches) {
  const struct {
    const char* what;
    float target;
    float focal;
    float tolerance;
  } cases[] = {
      {"60 degrees, not met within 24 halvings", radians(60), 0.031080f, 2e-6f},
      {"179 degrees, beyond the cap", radians(179), 0.000115f, 2e-6f},
      {"a NaN target gives the first midpoint", std::numeric_limits<float>::quiet_NaN(), 250.00005f, 0},
  };
  for (const auto& c : cases) {
    PhysicalLensParams lens = lensMM(36, 35, 10);
    // A value that no case expects, so a search that left the field alone would be noticed.
    lens.focalLength = 123;
    const float focal = focalLengthForFov(c.target, lens);
    EXPECT_NEAR(focal, c.focal, c.tolerance) << c.what;
    EXPECT_EQ(lens.focalLength, focal) << c.what;
    EXPECT_GT(focal, 0.0001f) << c.what;
    EXPECT_LT(focal, 500.0f) << c.what;
  }
  PhysicalLensParams lens = lensMM(36, 35, 10);
  focalLengthForFov(radians(60), lens);
  EXPECT_GT(std::fabs(lensHorizontalFov(lens) - radians(60)), 0.00001f) << "the 60-degree search stops unmet";
}

// Untilted, unshifted lenses against the closed form 2 atan(gate / (2 v)) in double.
TEST(PhysicalLensTest, RandomPlainLensesMatchTheClosedForm) {
  // The ranges keep the focus well beyond the focal length and the widest view near 168 degrees,
  // below the cap that the closed form does not have.
  std::mt19937 random(91);
  std::uniform_real_distribution<float> gate(0.01f, 0.1f), focal(0.01f, 0.2f), focus(1.0f, 100.0f),
      zoom(0.5f, 4.0f);
  for (int i = 0; i < 500; ++i) {
    PhysicalLensParams lens;
    lens.filmGate = gate(random);
    lens.focalLength = focal(random);
    lens.focusDistance = focus(random);
    lens.zoomFactor = zoom(random);
    const double f = lens.focalLength, d = lens.focusDistance;
    const double v = f * d / (d - f) * lens.zoomFactor;
    const double expected = 2 * std::atan(lens.filmGate / (2 * v));
    EXPECT_NEAR(lensHorizontalFov(lens), expected, 1e-5) << "lens " << i;
  }
}

TEST(PhysicalLensTest, TiltAndShiftMoveTheEdgeRays) {
  // Without tilt the depth of both edge rays is the focus distance, so a shift adds the same
  // amount to both slopes and cancels in their difference.
  PhysicalLensParams lens = lensMM(36, 35, 10);
  const float plain = lensHorizontalFov(lens);
  // A shift alone moves both edge rays alike: the spread stays.
  lens.horShift = 0.2f;
  EXPECT_NEAR(lensHorizontalFov(lens), plain, 1e-6f);
  // A tilt makes the two half-angles unequal, and then the shift counts too.
  lens.horTilt = 0.3f;
  const float tiltedShifted = lensHorizontalFov(lens);
  lens.horShift = 0;
  EXPECT_GT(std::fabs(lensHorizontalFov(lens) - plain), 1e-3f);
  EXPECT_GT(std::fabs(lensHorizontalFov(lens) - tiltedShifted), 1e-3f);
  // The search honours the other fields: its result gives back the wanted view (to the
  // 500 / 2^24 resolution of 24 halvings).
  const float target = radians(40);
  focalLengthForFov(target, lens);
  EXPECT_NEAR(lensHorizontalFov(lens), target, 1e-3f);
}

}  // namespace
