// The sun's frame and angles and the environment's colour corrector.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "renderer/lights/environment.h"
#include "renderer/lights/sun.h"

namespace zedx {
namespace {

using ZUtils::Transform;
using ZUtils::Vector;

void expectVector(const Vector& v, float x, float y, float z) {
  EXPECT_NEAR(v.x, x, 1e-6f);
  EXPECT_NEAR(v.y, y, 1e-6f);
  EXPECT_NEAR(v.z, z, 1e-6f);
}

bool finite(const Vector& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

TEST(SunFrame, TheTwoExactAxesTakeTheXAxis) {
  SunFrame z = sunFrameFromUp({0, 0, 1});
  expectVector(z.u, 1, 0, 0);
  expectVector(z.v, 0, 1, 0);
  SunFrame y = sunFrameFromUp({0, 1, 0});
  expectVector(y.u, 1, 0, 0);
  // Both exact axes agree with v being the cross product of up and u: (0, 1, 0) x (1, 0, 0) = (0,
  // 0, -1).
  expectVector(y.v, 0, 0, -1);
  // Any other up: u is perpendicular to it and of unit length.
  SunFrame g = sunFrameFromUp({1, 2, 3});
  // A zero dot product does not depend on length, so the unnormalised (1, 2, 3) can be used
  // directly.
  EXPECT_NEAR(g.u.x * 1 + g.u.y * 2 + g.u.z * 3, 0, 1e-6);
  EXPECT_NEAR(g.u.x * g.u.x + g.u.y * g.u.y + g.u.z * g.u.z, 1, 1e-6);
}

// Dividing such vectors by their length would give NaN, so each must be replaced by (0, 0, 1) as a
// whole, keeping no component.
TEST(SunFrame, AZeroOrNonFiniteUpReadsAsZUp) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (Vector up : {Vector{0, 0, 0}, Vector{nan, 0, 1}, Vector{0, std::numeric_limits<float>::infinity(), 0}}) {
    SunFrame f = sunFrameFromUp(up);
    ASSERT_TRUE(finite(f.u) && finite(f.v) && finite(f.up));
    expectVector(f.up, 0, 0, 1);
    expectVector(f.u, 1, 0, 0);
  }
}

// Sets just the third vector, the one the sun's angles are measured from; the others keep their
// defaults.
Transform sunAlong(Vector axis) {
  Transform t;
  t.m.v[2] = axis;
  return t;
}

// The axis of length 2 shows that length does not matter, and (0, -1, 0) gives 270 because
// azimuths are not negative. Straight overhead, the azimuth is 0.
TEST(SunAngles, ElevationAndAzimuthOfTheThirdAxis) {
  const struct {
    Vector axis;
    float elevation, azimuth;
  } cases[] = {{{1, 0, 0}, 0, 0}, {{0, 1, 0}, 0, 90}, {{0, -1, 0}, 0, 270}, {{0, 0, 2}, 90, 0},
               {{1, 0, 1}, 45, 0}, {{-1, 0, -1}, -45, 180}};
  for (const auto& c : cases) {
    float e = 0, a = 0;
    computeSunAngles(&e, &a, sunAlong(c.axis), {0, 0, 1});
    EXPECT_NEAR(e, c.elevation, 1e-4f);
    EXPECT_NEAR(a, c.azimuth, 1e-4f);
  }
}

TEST(SunAngles, AZeroSunAxisOrUpStandsOverhead) {
  // Starting from -1 makes an output that was never written fail the checks.
  float e = -1, a = -1;
  computeSunAngles(&e, &a, sunAlong({0, 0, 0}), {0, 0, 1});
  EXPECT_EQ(e, 90.0f);
  EXPECT_EQ(a, 0.0f);
  // The zero up is read as Z up, so the result is the one the table above gives for the axis (0,
  // 1, 0).
  computeSunAngles(&e, &a, sunAlong({0, 1, 0}), {0, 0, 0});
  EXPECT_NEAR(e, 0, 1e-4f);
  EXPECT_NEAR(a, 90, 1e-4f);
}

TEST(SunAngles, DirectionFromAnglesComesBackToTheAngles) {
  std::mt19937 random(7);
  // Elevation stops at 85 degrees either way, since near the up axis a tiny change of direction
  // swings the azimuth widely.
  std::uniform_real_distribution<float> el(-85, 85), az(0, 359), c(-1, 1);
  for (int i = 0; i < 200; ++i) {
    const Vector up{c(random), c(random), c(random)};
    const float e = el(random), a = az(random);
    const SunFrame f = sunDirectionFromAngles(e, a, up);
    ASSERT_TRUE(finite(f.up) && finite(f.u) && finite(f.v));
    EXPECT_NEAR(f.up.x * f.u.x + f.up.y * f.u.y + f.up.z * f.u.z, 0, 1e-5);
    float e2 = 0, a2 = 0;
    // The frame's up member holds the sun's direction, so it serves as the third axis on the way
    // back.
    computeSunAngles(&e2, &a2, sunAlong(f.up), up);
    EXPECT_NEAR(e2, e, 2e-2f);
    // Compares around the circle: 359.99 and 0.01 count as 0.02 apart.
    EXPECT_NEAR(std::remainder(a2 - a, 360.0f), 0, 2e-2f);
  }
  const SunFrame zero = sunDirectionFromAngles(30, 40, {0, 0, 0});
  EXPECT_TRUE(finite(zero.up) && finite(zero.u) && finite(zero.v));
}

TEST(ColorCorrector, HslRoundTripsRandomColours) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> c(0, 1);
  for (int i = 0; i < 2000; ++i) {
    const float in[3] = {c(random), c(random), c(random)};
    float out[3];
    hslToRgb(rgbToHsl(in), out);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], in[k], 1e-4f) << in[0] << " " << in[1] << " " << in[2];
  }
  // Above 1 the scale carries the brightness.
  const float bright[3] = {4, 2, 0.5f};
  float out[3];
  hslToRgb(rgbToHsl(bright), out);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], bright[k], 1e-3f);
}

TEST(ColorCorrector, DefaultsAreTheIdentity) {
  // apply does not consult identity(), so neutral settings still run the whole conversion, hence
  // the tolerance.
  EnvParams env;
  ColorCorrector identity(env);
  EXPECT_TRUE(identity.identity());
  const float in[3] = {0.2f, 0.7f, 0.4f};
  float out[3];
  identity.apply(in, out);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], in[k], 1e-4f);
  env.contrast = 2;
  // The flag is computed in the constructor, so the changed contrast only shows in a new
  // corrector.
  EXPECT_FALSE(ColorCorrector(env).identity());
}

TEST(ColorCorrector, HueShiftSaturationTintAndContrast) {
  EnvParams env;
  env.hueShift = 120;  // red becomes green
  float out[3];
  const float red[3] = {0.8f, 0.1f, 0.1f};
  ColorCorrector(env).apply(red, out);
  EXPECT_NEAR(out[0], 0.1f, 1e-3f);
  EXPECT_NEAR(out[1], 0.8f, 1e-3f);
  EXPECT_NEAR(out[2], 0.1f, 1e-3f);
  env.hueShift = 0;
  // The factor is saturation + 1, so -1 removes the saturation and leaves three equal components.
  env.saturation = -1;  // grey
  ColorCorrector(env).apply(red, out);
  EXPECT_NEAR(out[0], out[1], 1e-4f);
  EXPECT_NEAR(out[1], out[2], 1e-4f);
  env.saturation = 0;
  env.hueTint[2] = 1;  // blue tint, full strength
  env.tintStrength = 1;
  // Pure blue has hue (0 + 4) * 60 = 240, and at strength 1 it replaces red's hue of 0 entirely.
  ColorCorrector blue(env);
  EXPECT_NEAR(blue.tintHue(), 240, 1e-3f);
  blue.apply(red, out);
  EXPECT_GT(out[2], out[0]);
  EnvParams flat;
  flat.contrast = 0;
  flat.brightness = 0.25f;
  ColorCorrector(flat).apply(red, out);
  // With contrast 0 the input cancels out, leaving 0.5 + 0.25.
  for (float v : out) EXPECT_NEAR(v, 0.75f, 1e-6f);
}

}  // namespace
}  // namespace zedx
