/*
 * Evaluates a tabulated sky: init places the sun and picks the table records around its elevation
 * and the ground albedo, and radiance then blends those records for a view direction. The records
 * are raw pointers into the caller's dataset, which must outlive the model. placeSun has to run
 * before radiance, because it may move the sun and sets the second direction used when the sun is
 * below the horizon. sunSpectrum takes a separate path through the transmittance grid and depends
 * on the dataset alone, not on the chosen records.
 */
#include "renderer/lights/sky_improved.h"

#include <algorithm>
#include <cmath>

#include "foundation/color_math.h"

namespace zedx {
namespace {

using ZUtils::Vector3f;
constexpr float kHalfPi = 1.5707964f;

Vector3f normalized(Vector3f v) {
  const float length = std::sqrt(ZUtils::dot(v, v));
  return length > 0 ? v * (1.0f / length) : v;
}

// From a toward b by the fraction of their angle (beyond 1 it goes past b).
Vector3f slerp(Vector3f a, Vector3f b, float fraction) {
  const float omega = std::acos(std::clamp(ZUtils::dot(a, b), -1.0f, 1.0f));
  const float s = std::sin(omega);
  // Parallel or opposite vectors leave no usable plane to turn in and would divide by almost zero.
  if (s < 1e-6f) return a;
  return normalized(a * (std::sin((1 - fraction) * omega) / s) + b * (std::sin(fraction * omega) / s));
}

// The segment of a sorted table holding the angle: the number of breakpoints <= angle,
// minus one, kept to a real segment; t is the distance from its start.
int segmentOf(const float* breaks, int count, float angle, float* t) {
  const int above = int(std::upper_bound(breaks, breaks + count, angle) - breaks);
  // An angle equal to breaks[3] gives above = 4, so segment 3 with t = 0. Angles outside the table
  // extend the first or last segment in a straight line, with a negative t below the first
  // breakpoint.
  const int index = std::clamp(above - 1, 0, count - 2);
  *t = angle - breaks[index];
  return index;
}

// Pairs are stored slope first, then the value at the segment's start.
float segmentValue(const float* record, int pair, float t) {
  return record[2 * pair + 1] + record[2 * pair] * t;
}

}  // namespace

// Sun elevations in radians, ascending. Entry 3 is the horizon, which selectConfigurations relies
// on for sunAboveHorizon, and entry 0 has to agree with kImprovedLowestElevation.
const float kImprovedElevationTable[kImprovedElevations] = {
    -0.049742f, -0.017453f, -0.000175f, 0.0f,      0.017453f, 0.049742f, 0.091281f, 0.140499f,
    0.19635f,   0.258134f,  0.325329f,  0.397411f, 0.474206f, 0.555364f, 0.64071f,  0.730071f,
    0.823097f,  0.919963f,  1.020319f,  1.123992f, 1.230981f, 1.341111f, 1.454557f, 1.570796f};

const ImprovedSkyDataset* embeddedImprovedSkyDataset() { return nullptr; }

void ImprovedSkyModel::init(const ImprovedSkyDataset* dataset, Vector3f sun, Vector3f upVector,
                            Vector3f albedoRgb, int colorSpace) {
  data = dataset;
  sunDirection = sun;
  up = upVector;
  const float e = kHalfPi - std::min(std::acos(std::min(ZUtils::dot(sun, up), 1.0f)), 3.1415927f);
  placeSun(e);
  Vector3f albedo;
  if (albedoRgb.x + albedoRgb.y + albedoRgb.z > 0) albedo = ZUtils::colorSpaceToXYZ(albedoRgb, colorSpace);
  // The records are picked for the same raised elevation that placeSun gives the sun.
  selectConfigurations(albedo, std::max(e, kImprovedLowestElevation));
  initialised = true;
}

// Expects e to be the elevation of the current sunDirection. The angle from sun to up is π/2 − e,
// so at e = -0.2 the fraction 0.1503 / 1.7708 turns the sun up by 0.1503 rad, to the lowest
// elevation.
void ImprovedSkyModel::placeSun(float e) {
  shadowDirection = {};
  if (e >= 0) return;
  if (e < kImprovedLowestElevation) {
    sunDirection = slerp(sunDirection, up, (kImprovedLowestElevation - e) / (kHalfPi - e));
    e = kImprovedLowestElevation;
  }
  // This fraction covers exactly 90° from the sun toward up, and goes past up by nothing: at e =
  // -0.01 it stops 0.01 rad short of it.
  shadowDirection = slerp(sunDirection, up, kHalfPi / (kHalfPi - e));
}

void ImprovedSkyModel::selectConfigurations(Vector3f albedo, float e) {
  const float* E = kImprovedElevationTable;
  float g = 0;
  if (e < E[0]) {
    g = 0;
  } else if (e > E[kImprovedElevations - 1]) {
    g = float(kImprovedElevations - 1);
  } else {
    for (int i = 1; i < kImprovedElevations; ++i) {
      // Snapping to a table entry keeps rounding near elevation 0 from dropping g just under 3,
      // which would switch radiance to the shadow direction.
      if (std::fabs(e - E[i]) < 1e-6f) {
        g = float(i);
        break;
      }
      if (E[i] > e) {
        // For e = 0.5, between 0.474206 and 0.555364, g = 13 - 0.055364 / 0.081158, about 12.32:
        // entry 12 with weight 0.32 on entry 13.
        g = float(i) - (E[i] - e) / (E[i] - E[i - 1]);
        break;
      }
    }
  }
  elevationPosition = g;
  const int n = int(std::floor(g));
  const float w = n >= kImprovedElevations - 1 ? 0.0f : g - float(n);
  sunAboveHorizon = n >= 3;
  const int e0 = std::min(n, kImprovedElevations - 1), e1 = std::min(n + 1, kImprovedElevations - 1);
  for (int c = 0; c < 3; ++c) {
    const float a = std::max(albedo[c], 0.0f);
    // Below 1 this picks albedo records 0 and 1 with weight a. From 1 up both indices are 1, so
    // the weight no longer matters.
    const int m = int(a);
    const int a0 = std::min(m, 1), a1 = std::min(m + 1, 1);
    Block& b = channels[c];
    b.elevationWeight = w;
    b.albedoWeight = m == 1 ? 0.0f : a - float(m);
    if (!data || !data->coefficients) {
      // Drops the weights set just above as well; radiance returns before it would read the null
      // records.
      b = Block{};
      continue;
    }
    auto record = [&](int albedoIndex, int elevationIndex) {
      // Channel 1, albedo 1, elevation 12 is record 48 + 24 + 12 = 84, which starts at float 84 ×
      // 5,071 × 2.
      const int index = c * 48 + albedoIndex * 24 + elevationIndex;
      return data->coefficients + size_t(index) * ImprovedSkyDataset::kRecordPairs * 2;
    };
    b.record[0] = record(a0, e0);
    b.record[1] = record(a0, e1);
    b.record[2] = record(a1, e0);
    b.record[3] = record(a1, e1);
  }
}

// Sums ten products of one α segment and one γ segment, then scales the sum by a zenith segment.
// In a row of 478 pairs the 274 γ pairs come first, and the 291 zenith pairs follow the last row
// at pair 4,780.
float ImprovedSkyModel::evaluateBlock(const float* record, int gammaIndex, float gammaT, int alphaIndex,
                                      float alphaT, int zenithIndex, float zenithT) const {
  float sum = 0;
  for (int k = 0; k < ImprovedSkyDataset::kRanks; ++k) {
    const int row = ImprovedSkyDataset::kRowPairs * k;
    sum += segmentValue(record, row + 274 + alphaIndex, alphaT) * segmentValue(record, row + gammaIndex, gammaT);
  }
  const float emphasis = segmentValue(record, ImprovedSkyDataset::kRanks * ImprovedSkyDataset::kRowPairs + zenithIndex,
                                      zenithT);
  return std::max(0.0f, emphasis * sum);
}

Vector3f ImprovedSkyModel::radiance(float theta, Vector3f dir) const {
  if (!data || !data->coefficients) return {};
  const float gamma = std::acos(std::clamp(ZUtils::dot(sunDirection, dir), -1.0f, 1.0f));
  // With the sun at the horizon or higher the second angle is the view's zenith angle; below, it
  // is measured from the direction placeSun left in shadowDirection.
  const float alpha =
      sunAboveHorizon ? theta : std::acos(std::clamp(ZUtils::dot(shadowDirection, dir), -1.0f, 1.0f));
  float gt, at, zt;
  const int gi = segmentOf(data->gammaBreaks, ImprovedSkyDataset::kGammaBreaks, gamma, &gt);
  const int ai = segmentOf(data->alphaBreaks, ImprovedSkyDataset::kAlphaBreaks, alpha, &at);
  const int zi = segmentOf(data->zenithBreaks, ImprovedSkyDataset::kZenithBreaks, theta, &zt);
  Vector3f out;
  for (int c = 0; c < 3; ++c) {
    const Block& b = channels[c];
    auto blend = [&](const float* r0, const float* r1) {
      float v = evaluateBlock(r0, gi, gt, ai, at, zi, zt);
      // A negligible weight skips the second record, so a channel costs between one and four block
      // evaluations.
      if (b.elevationWeight >= 1e-6f)
        v = (1 - b.elevationWeight) * v + b.elevationWeight * evaluateBlock(r1, gi, gt, ai, at, zi, zt);
      return v;
    };
    float v = blend(b.record[0], b.record[1]);
    if (b.albedoWeight >= 1e-6f) v = (1 - b.albedoWeight) * v + b.albedoWeight * blend(b.record[2], b.record[3]);
    out[c] = v;
  }
  return out;
}

void ImprovedSkyModel::interpolateTransmittanceRow(int row, float f, float* out) const {
  const float* v = data->transmittance + ImprovedSkyDataset::kUGridFloats;
  const float* r0 = v + row * ImprovedSkyDataset::kCoefficients;
  // The last channel has no row after it, so it is copied and f is ignored.
  if (row >= ImprovedSkyDataset::kChannels - 1) {
    std::copy(r0, r0 + ImprovedSkyDataset::kCoefficients, out);
    return;
  }
  const float* r1 = r0 + ImprovedSkyDataset::kCoefficients;
  for (int k = 0; k < ImprovedSkyDataset::kCoefficients; ++k) out[k] = (1 - f) * r0[k] + f * r1[k];
}

float ImprovedSkyModel::transmittance(float a, float b, const float* v) const {
  constexpr int kRows = ImprovedSkyDataset::kDistanceRows, kColumns = ImprovedSkyDataset::kAltitudeColumns;
  // At a = 1, x is 86 and the column is held at 85. The last column and the last row are used
  // alone, so the fraction, taken from the unclamped x or y, has no effect there.
  const float x = kColumns * a, y = kRows * b;
  const int i = std::clamp(int(std::floor(x)), 0, kColumns - 1);
  const int j = std::clamp(int(std::floor(y)), 0, kRows - 1);
  const float fx = x - std::floor(x), fy = y - std::floor(y);
  auto corner = [&](int row, int column) {
    const float* u = data->transmittance + (size_t(row) * kColumns + column) * ImprovedSkyDataset::kCoefficients;
    float s = 0;
    for (int k = 0; k < ImprovedSkyDataset::kCoefficients; ++k) s += u[k] * v[k];
    return s;
  };
  auto column = [&](int c) {
    float value = corner(j, c);
    if (j < kRows - 1) value = (1 - fy) * value + fy * corner(j + 1, c);
    return std::clamp(value, 0.0f, 1.0f);
  };
  float t = column(i);
  if (i < kColumns - 1) t = (1 - fx) * t + fx * column(i + 1);
  // Blending and clamping come before the cube; cubing the corners first would give another curve
  // between grid points.
  return t * t * t;
}

void ImprovedSkyModel::sunSpectrum(float thetaS, const float* wavelengths, int count, float* out) const {
  std::fill(out, out + count, 0.0f);
  if (thetaS >= kHalfPi || !data || !data->transmittance || !data->solarRadiance) return;
  constexpr double R = 6.378e6;
  const double c = std::cos(double(thetaS)), s = std::sin(double(thetaS));
  // Distance along the sun's ray from the ground to a shell 100 km up, since (R + 1e5)² - R² =
  // 1.2856e12. An overhead sun gives 1e5. Doubles are needed because R² is about 4e13.
  const double l = -R * c + std::sqrt(R * R * c * c + 1.2856003e12);
  const double px = l * s, py = R + l * c;
  const double length = std::sqrt(px * px + py * py);
  const float a = float(std::cbrt(std::clamp(length - R, 0.0, 1e5) / 1e5));
  const float b = float(std::min(1.0, std::pow(std::acos(std::clamp(py / length, -1.0, 1.0)) * R / 1571524.4, 0.25)));
  float v[ImprovedSkyDataset::kCoefficients];
  for (int k = 0; k < count; ++k) {
    const float ch = (wavelengths[k] - 320.0f) / 40.0f;
    // The negated test also turns away NaN. 759 nm gives 10.975 and passes, 760 nm gives 11 and
    // keeps its zero.
    if (!(ch >= 0 && ch < ImprovedSkyDataset::kChannels)) continue;
    const int index = int(std::floor(wavelengths[k] - float(ImprovedSkyDataset::kSolarFirstNm)));
    if (index < 0 || index >= data->solarCount) continue;
    const int row = int(std::floor(ch));
    interpolateTransmittanceRow(row, ch - float(row), v);
    out[k] = transmittance(a, b, v) * data->solarRadiance[index];
  }
}

}  // namespace zedx
