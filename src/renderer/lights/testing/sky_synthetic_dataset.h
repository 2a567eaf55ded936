#pragma once

// An improved-sky dataset made so that every value is known in closed form:
// rank 0 of each record is G(γ) = 1 + γ and A(α) = scale, the other ranks are 0, the
// emphasis is E(θ) = 1 + θ / 2, with scale = 1 + channel + 10 × albedo + 0.1 × elevation
// index; so a record's value is scale × (1 + θ / 2)(1 + γ), and blends of records blend
// the scale. Transmittance: U[j][i] = (1 − i / 170)(1 − j / 400) in coefficient 0 only,
// V[c] = 1 − c / 20 in coefficient 0 only.

#include <cmath>
#include <vector>

#include "renderer/lights/sky_improved.h"

namespace zedx::testing {

struct SyntheticSkyDataset {
  using D = ImprovedSkyDataset;
  std::vector<float> gamma, alpha, zenith, coefficients, transmittance, solar;
  D dataset;

  static constexpr double kDeg = 3.14159265358979323846 / 180.0;
  static float recordScale(int channel, int albedo, int elevation) {
    return 1.0f + channel + 10.0f * albedo + 0.1f * elevation;
  }
  static double uValue(int row, int column) { return (1.0 - column / 170.0) * (1.0 - row / 400.0); }
  static double vValue(int channel) { return 1.0 - channel / 20.0; }

  SyntheticSkyDataset() {
    for (int i = 0; i < D::kGammaBreaks; ++i) gamma.push_back(float((-1.0 + 183.0 * i / (D::kGammaBreaks - 1)) * kDeg));
    for (int i = 0; i < D::kAlphaBreaks; ++i) alpha.push_back(float((-2.0 + 184.0 * i / (D::kAlphaBreaks - 1)) * kDeg));
    for (int i = 0; i < D::kZenithBreaks; ++i) zenith.push_back(float(3.14159265358979323846 * i / (D::kZenithBreaks - 1)));
    coefficients.assign(size_t(D::kRecords) * D::kRecordPairs * 2, 0.0f);
    for (int c = 0; c < 3; ++c)
      for (int a = 0; a < 2; ++a)
        for (int e = 0; e < 24; ++e) {
          float* r = coefficients.data() + size_t(c * 48 + a * 24 + e) * D::kRecordPairs * 2;
          for (int s = 0; s < 274; ++s) r[2 * s] = 1.0f, r[2 * s + 1] = 1.0f + gamma[s];
          for (int s = 0; s < 204; ++s) r[2 * (274 + s)] = 0.0f, r[2 * (274 + s) + 1] = recordScale(c, a, e);
          float* emphasis = r + 2 * D::kRanks * D::kRowPairs;
          for (int s = 0; s < 291; ++s) emphasis[2 * s] = 0.5f, emphasis[2 * s + 1] = 1.0f + 0.5f * zenith[s];
        }
    transmittance.assign(D::kTransmittanceFloats, 0.0f);
    for (int j = 0; j < D::kDistanceRows; ++j)
      for (int i = 0; i < D::kAltitudeColumns; ++i)
        transmittance[(size_t(j) * D::kAltitudeColumns + i) * D::kCoefficients] = float(uValue(j, i));
    for (int c = 0; c < D::kChannels; ++c)
      transmittance[D::kUGridFloats + c * D::kCoefficients] = float(vValue(c));
    for (int i = 0; i < 521; ++i) solar.push_back(1000.0f + i);
    dataset.gammaBreaks = gamma.data();
    dataset.alphaBreaks = alpha.data();
    dataset.zenithBreaks = zenith.data();
    dataset.coefficients = coefficients.data();
    dataset.transmittance = transmittance.data();
    dataset.solarRadiance = solar.data();
    dataset.solarCount = int(solar.size());
  }
};

}  // namespace zedx::testing
