#pragma once

// The improved sky model: radiance as rank-10 sums of products of piecewise-linear
// functions of the angle to the sun, a second angle and the view zenith angle, blended
// over the nearest sun elevations and ground albedos; and the atmosphere's transmittance
// from a coefficient grid, which turns the solar radiance table into the sun's spectrum.

#include <cstdint>

#include "foundation/vector_math.h"

namespace zedx {

// Where the model's numbers live. The sizes are those of the model's layout.
struct ImprovedSkyDataset {
  static constexpr int kGammaBreaks = 275;   // -1° to 182°
  static constexpr int kAlphaBreaks = 205;   // -2° to 182°
  static constexpr int kZenithBreaks = 292;  // 0 to π
  static constexpr int kRanks = 10;
  static constexpr int kRowPairs = 478;  // 274 γ segments + 204 α segments
  static constexpr int kRecordPairs = kRanks * kRowPairs + 291;  // 5,071
  static constexpr int kRecords = 144;  // 3 channels × 2 albedos × 24 elevations
  static constexpr int kDistanceRows = 101;
  static constexpr int kAltitudeColumns = 86;
  static constexpr int kCoefficients = 32;
  static constexpr int kChannels = 11;  // 320 + 40c nm
  static constexpr int kUGridFloats = kDistanceRows * kAltitudeColumns * kCoefficients;  // 277,952
  static constexpr int kTransmittanceFloats = kUGridFloats + kChannels * kCoefficients;  // 285,344
  static constexpr int kSolarFirstNm = 310;

  const float* gammaBreaks = nullptr;
  const float* alphaBreaks = nullptr;
  const float* zenithBreaks = nullptr;
  // kRecords × kRecordPairs (slope, value) pairs, record = channel × 48 + albedo × 24 + elevation.
  const float* coefficients = nullptr;
  const float* transmittance = nullptr;  // kTransmittanceFloats
  const float* solarRadiance = nullptr;  // one per nm from 310
  int solarCount = 0;
};

// The embedded dataset; null while the model's coefficient and transmittance data are
// not part of the program.
const ImprovedSkyDataset* embeddedImprovedSkyDataset();
// The solar radiance table alone (310 nm on, one value per nm).
const float* improvedSolarRadiance(int* count);

inline constexpr int kImprovedElevations = 24;
extern const float kImprovedElevationTable[kImprovedElevations];
inline constexpr float kImprovedLowestElevation = -0.049742f;

class ImprovedSkyModel {
 public:
  void init(const ImprovedSkyDataset* data, ZUtils::Vector3f sun, ZUtils::Vector3f up,
            ZUtils::Vector3f albedoRgb, int colorSpace);
  // Three channels (CIE XYZ) for a view direction of zenith angle theta.
  ZUtils::Vector3f radiance(float theta, ZUtils::Vector3f dir) const;
  // Solar radiance reaching the ground at each wavelength (nm).
  void sunSpectrum(float thetaS, const float* wavelengths, int count, float* out) const;

  void placeSun(float e);
  void selectConfigurations(ZUtils::Vector3f albedoXyz, float e);
  float transmittance(float a, float b, const float* v) const;
  void interpolateTransmittanceRow(int row, float f, float* out) const;

  struct Block {
    const float* record[4] = {};  // (a0, e0), (a0, e1), (a1, e0), (a1, e1)
    float elevationWeight = 0;
    float albedoWeight = 0;
  };

  const ImprovedSkyDataset* data = nullptr;
  Block channels[3];
  float elevationPosition = 0;  // g of the elevation table
  bool sunAboveHorizon = false;
  ZUtils::Vector3f shadowDirection;
  ZUtils::Vector3f sunDirection;
  ZUtils::Vector3f up{0, 0, 1};
  bool initialised = false;

 private:
  float evaluateBlock(const float* record, int gammaIndex, float gammaT, int alphaIndex, float alphaT,
                      int zenithIndex, float zenithT) const;
};

}  // namespace zedx
