/*
 * Checks the improved sky model against a synthetic dataset whose values have a closed form, so
 * expected results can be computed instead of stored. The models come from modelAt, which runs the
 * full init, and the tests then read the public blend weights and record pointers or call single
 * steps directly. The last test goes through SunSkyModel to cover the unit and colour conversion
 * around the model.
 */
#include "renderer/lights/sky_improved.h"

#include <cmath>

#include <gtest/gtest.h>

#include "foundation/color_math.h"
#include "renderer/lights/sky_model.h"
#include "renderer/lights/testing/sky_synthetic_dataset.h"

namespace zedx {
namespace {

using ZUtils::Vector3f;
using Synthetic = testing::SyntheticSkyDataset;
constexpr double kPi = 3.14159265358979323846;

Vector3f direction(double theta, double phi) {
  return {float(std::cos(phi) * std::sin(theta)), float(std::sin(phi) * std::sin(theta)), float(std::cos(theta))};
}
// Azimuth 0 puts the sun in the xz plane, which is why the shadow direction's y is expected to be
// 0.
Vector3f sunAt(double elevation) { return direction(kPi / 2 - elevation, 0.0); }

// One shared instance that lives to the end of the program, because the models keep pointers into
// its dataset.
const Synthetic& synthetic() {
  static const Synthetic s;
  return s;
}

// The default black albedo leaves the albedo weight at 0, so the blend is over elevation alone.
ImprovedSkyModel modelAt(double elevation, Vector3f albedoRgb = {}, int space = ZUtils::kColorSpaceCieRgb) {
  ImprovedSkyModel m;
  m.init(&synthetic().dataset, sunAt(elevation), {0, 0, 1}, albedoRgb, space);
  return m;
}

// The expected value of the synthetic data for the model's blend weights.
double expectedRadiance(const ImprovedSkyModel& m, int channel, double theta, const Vector3f& dir) {
  // Uses the model's own sun direction, not the requested one, since init may have raised it.
  const double gamma = std::acos(std::clamp(double(ZUtils::dot(m.sunDirection, dir)), -1.0, 1.0));
  const double g = m.elevationPosition;
  const ImprovedSkyModel::Block& b = m.channels[channel];
  const double e0 = std::floor(g);
  const double e1 = std::min(e0 + 1, 23.0);
  auto scale = [&](int albedo) {
    double s = Synthetic::recordScale(channel, albedo, int(e0));
    if (b.elevationWeight >= 1e-6) s = (1 - b.elevationWeight) * s + b.elevationWeight * Synthetic::recordScale(channel, albedo, int(e1));
    return s;
  };
  double s = scale(0);
  if (b.albedoWeight >= 1e-6) s = (1 - b.albedoWeight) * s + b.albedoWeight * scale(1);
  // The synthetic sky is a scale per record times one linear function of θ and one of γ; the blend
  // weights therefore act on the scale alone.
  return s * (1 + theta / 2) * (1 + gamma);
}

TEST(ImprovedSkyModel, ElevationPositionsAndWeights) {
  struct Case {
    double elevation, position;
    bool above;
  };
  // Elevation -0.01 lies between entries 1 and 2 at about 1.43, and 0.3 between entries 9 and 10
  // at about 9.62. -0.2 lands on 0 because init raises the sun to the lowest entry.
  for (const Case& c : {Case{0.0, 3.0, true}, Case{-0.01, 1.0 + (-0.01 + 0.017453) / (0.017453 - 0.000175), false},
                        Case{-0.049742, 0.0, false}, Case{-0.2, 0.0, false}, Case{1.570796, 23.0, true},
                        Case{0.3, 9.0 + (0.3 - 0.258134) / (0.325329 - 0.258134), true}}) {
    const ImprovedSkyModel m = modelAt(c.elevation);
    EXPECT_NEAR(m.elevationPosition, c.position, 2e-4) << c.elevation;
    EXPECT_EQ(m.sunAboveHorizon, c.above) << c.elevation;
    // At position 23 there is no next entry to blend with, so the weight is 0.
    EXPECT_NEAR(m.channels[0].elevationWeight, c.position >= 23 ? 0.0 : c.position - std::floor(c.position), 2e-4);
  }
}

TEST(ImprovedSkyModel, RadianceOfTheSyntheticData) {
  for (double elevation : {0.0, 0.3, 1.0}) {
    // Elevation 0 sits on a table entry, while 0.3 and 1.0 fall between two and need the elevation
    // blend.
    const ImprovedSkyModel m = modelAt(elevation, {0.4f, 0.4f, 0.4f});
    for (auto [theta, phi] : {std::pair{0.2, 0.5}, {1.0, 2.0}, {1.5, 3.0}}) {
      const Vector3f d = direction(theta, phi);
      const Vector3f v = m.radiance(float(theta), d);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(v[c], expectedRadiance(m, c, theta, d), 1e-3 * v[c]) << elevation << " " << c;
    }
  }
}

TEST(ImprovedSkyModel, SunAtTheHorizonUsesThetaAndBelowUsesTheShadowDirection) {
  // At elevation 0 the second angle is θ; the synthetic data ignore it (constant in α),
  // so look at the angle chosen through the shadow direction instead.
  const ImprovedSkyModel level = modelAt(0.0);
  EXPECT_TRUE(level.sunAboveHorizon);
  // placeSun returns early for a sun at the horizon or higher, which leaves the shadow direction
  // at zero.
  EXPECT_EQ(ZUtils::dot(level.shadowDirection, level.shadowDirection), 0.0f);
  const ImprovedSkyModel low = modelAt(-0.01);
  EXPECT_FALSE(low.sunAboveHorizon);
  // The shadow direction stands 90° from the sun in its vertical plane, above the horizon.
  EXPECT_NEAR(ZUtils::dot(low.shadowDirection, low.sunDirection), 0.0, 1e-5);
  // The sun is 0.01 rad below the horizon, so a direction 90° from it stands 0.01 rad away from
  // the zenith.
  EXPECT_NEAR(low.shadowDirection.z, std::cos(0.01), 1e-5);
  EXPECT_NEAR(low.shadowDirection.y, 0.0, 1e-6);
}

TEST(ImprovedSkyModel, SunBelowTheLowestElevationIsMovedUpToIt) {
  const ImprovedSkyModel m = modelAt(-0.2);
  EXPECT_NEAR(std::asin(m.sunDirection.z), -0.049742, 1e-5);
  EXPECT_NEAR(ZUtils::dot(m.shadowDirection, m.sunDirection), 0.0, 1e-5);
  const ImprovedSkyModel at = modelAt(-0.049742);
  const Vector3f d = direction(1.0, 1.0);
  // Both models end up with the same sun, shadow direction and records, so their skies have to
  // agree.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(m.radiance(1.0f, d)[c], at.radiance(1.0f, d)[c], 1e-3);
}

TEST(ImprovedSkyModel, AlbedoZeroAndOneUseOnlyTheirRecords) {
  // Elevation 0.5 lies between table entries 12 and 13.
  ImprovedSkyModel m = modelAt(0.5);
  const float* base = synthetic().dataset.coefficients;
  // Floats per record, so a pointer's distance from the base divides into its record index.
  const size_t record = size_t(ImprovedSkyDataset::kRecordPairs) * 2;
  // Called directly to hand over exact XYZ albedos, without the colour conversion init applies.
  m.selectConfigurations({0, 0, 0}, 0.5f);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(m.channels[c].albedoWeight, 0.0f);
    EXPECT_EQ((m.channels[c].record[0] - base) / record, size_t(c * 48 + 0 * 24 + 12));
  }
  m.selectConfigurations({1, 1, 1}, 0.5f);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(m.channels[c].albedoWeight, 0.0f);
    // At albedo 1 the first record already belongs to the second albedo block, hence the extra 24.
    EXPECT_EQ((m.channels[c].record[0] - base) / record, size_t(c * 48 + 24 + 12));
    EXPECT_EQ((m.channels[c].record[3] - base) / record, size_t(c * 48 + 24 + 13));
  }
  m.selectConfigurations({0.25f, 0.5f, 0.75f}, 0.5f);
  EXPECT_FLOAT_EQ(m.channels[1].albedoWeight, 0.5f);
  // Record 2 pairs the upper albedo with the lower elevation: 48 + 24 + 12 = 84.
  EXPECT_EQ((m.channels[1].record[2] - base) / record, size_t(48 + 24 + 12));
}

TEST(ImprovedSkyModel, TransmittanceOfTheSeparablePattern) {
  ImprovedSkyModel m = modelAt(0.5);
  float v[32];
  m.interpolateTransmittanceRow(3, 0.25f, v);
  const double vv = 0.75 * Synthetic::vValue(3) + 0.25 * Synthetic::vValue(4);
  EXPECT_NEAR(v[0], vv, 1e-6);
  EXPECT_EQ(v[5], 0.0f);
  // Row 10 is the last channel, so the fraction 0.5 has no effect.
  m.interpolateTransmittanceRow(10, 0.5f, v);
  EXPECT_NEAR(v[0], Synthetic::vValue(10), 1e-6);
  // Inside the grid the blends are bilinear in the separable pattern, then cubed.
  m.interpolateTransmittanceRow(3, 0.25f, v);
  for (auto [a, b] : {std::pair{0.3, 0.6}, {0.01, 0.95}, {0.5, 0.2}}) {
    // The same scaling as in transmittance: a = 0.3 and b = 0.6 fall at column 25.8 and row 60.6,
    // inside the grid on both axes.
    const double x = 86 * a, y = 101 * b;
    const double value = (1 - x / 170) * (1 - y / 400) * vv;
    EXPECT_NEAR(m.transmittance(float(a), float(b), v), value * value * value, 1e-5) << a << " " << b;
  }
  // At the far edges one row or column alone.
  const double edge = (1 - 85.0 / 170) * (1 - 100.0 / 400) * vv;
  EXPECT_NEAR(m.transmittance(1.0f, 1.0f, v), edge * edge * edge, 1e-5);
}

TEST(ImprovedSkyModel, NoSunlightFrom760nm) {
  const ImprovedSkyModel m = modelAt(0.5);
  const float wavelengths[] = {310, 330, 500, 759, 760, 800};
  float out[6];
  m.sunSpectrum(0.5f, wavelengths, 6, out);
  EXPECT_EQ(out[0], 0.0f);  // below 320 nm: no transmittance channel
  EXPECT_GT(out[1], 0.0f);
  EXPECT_GT(out[2], 0.0f);
  EXPECT_GT(out[3], 0.0f);
  EXPECT_EQ(out[4], 0.0f);
  EXPECT_EQ(out[5], 0.0f);
  // A zenith sun: the ray leaves straight up at distance 1e5, so a = 1 and b = 0.
  m.sunSpectrum(0.0f, wavelengths + 2, 1, out);
  // 500 nm is channel (500 - 320) / 40 = 4.5, halfway between rows 4 and 5, and solar entry 500 -
  // 310 = 190.
  const double vv = Synthetic::vValue(4) * 0.5 + Synthetic::vValue(5) * 0.5;
  const double t = (1 - 85.0 / 170) * vv;
  EXPECT_NEAR(out[0], t * t * t * synthetic().solar[190], 1e-3);
  // As a float, π/2 meets the cutoff in sunSpectrum, which leaves the output at zero.
  m.sunSpectrum(float(kPi / 2), wavelengths + 2, 1, out);
  EXPECT_EQ(out[0], 0.0f);
}

TEST(ImprovedSkyModel, AsSkyModelFour) {
  SunSkyParams p;
  p.skyModel = kSkyImproved;
  p.sunDirection = sunAt(0.4);
  p.colorSpace = ZUtils::kColorSpaceCieRgb;
  SunSkyModel m;
  // Has to be set before init, which otherwise falls back to the Hosek model and would fail the
  // check on model().
  m.improvedData = &synthetic().dataset;
  m.init(p);
  ASSERT_EQ(m.model(), kSkyImproved);
  const Vector3f d = direction(0.9, 1.3);
  const Vector3f xyz = m.improved.radiance(0.9f, d);
  const Vector3f expected = ZUtils::xyzToColorSpace(xyz, ZUtils::kColorSpaceCieRgb) * 683.0f;
  const Vector3f v = m.radiance(d, kSkyNoSunDisc);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(v[c], std::max(0.0f, expected[c]), 1e-3 * std::fabs(expected[c]));
  EXPECT_GT(m.sunColor.y, 0.0f);
}

}  // namespace
}  // namespace zedx
