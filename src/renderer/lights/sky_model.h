#pragma once

// The sun and sky of a sun light: sky radiance for any view direction from one of five
// models (Preetham, CIE clear, CIE overcast, Hošek–Wilkie, improved), and the sun's
// colour from a solar spectrum attenuated by the atmosphere. `init` does everything that
// depends on the parameters only; `radiance` is then read-only and safe from many threads.

#include <cstdint>

#include "foundation/vector_math.h"
#include "renderer/lights/sky_improved.h"

namespace zedx {

enum SkyModelKind : int32_t {
  kSkyPreetham = 0,
  kSkyCieClear = 1,
  kSkyCieOvercast = 2,
  kSkyHosek = 3,
  kSkyImproved = 4,
};

enum SunColorMode : int32_t { kSunColorFilter = 0, kSunColorDirect = 1, kSunColorOverride = 2 };

struct SunSkyParams {
  ZUtils::Vector3f sunDirection;
  ZUtils::Vector3f up;
  float turbidity;
  float sizeMultiplier;
  float intensityMultiplier;
  float ozone;
  float waterVapour;
  int32_t skyModel;
  float horizIllum;  // lux, models 1 and 2
  float photometricScale;
  ZUtils::Vector3f filterColor;
  int32_t colorMode;
  ZUtils::Vector3f groundAlbedo;
  float blendSine;
  float horizonOffset;  // degrees
  int32_t colorSpace;   // ZUtils::ColorSpaceIndex

  SunSkyParams() { reset(); }
  void reset();
};

// Radiance flags.
inline constexpr int kSkyNoSunDisc = 1;
inline constexpr int kSkyGroundBlend = 2;

// The Hošek–Wilkie datasets cover turbidities 1 to 10; the datasets are read with the
// turbidity clamped to that range.
inline constexpr float kHosekMinTurbidity = 1.0f;
inline constexpr float kHosekMaxTurbidity = 10.0f;

class SunSkyModel {
 public:
  // The improved model's data; null falls model 4 back to model 3. Set before init.
  const ImprovedSkyDataset* improvedData = embeddedImprovedSkyDataset();

  void init(const SunSkyParams& params);
  // Sky radiance (each channel >= 0) for a unit world-space direction.
  ZUtils::Vector3f radiance(ZUtils::Vector3f dir, int flags) const;
  ZUtils::Vector3f groundIrradiance() const;

  // The model init settled on (4 becomes 3 without its data).
  int32_t model() const { return model_; }
  const SunSkyParams& params() const { return params_; }
  ZUtils::Vector3f sunDirection() const { return params_.sunDirection; }

  // Precomputed state, public for the GPU record and for tests.
  float thetaS = 0, thetaS2 = 0, thetaS3 = 0;
  float T = 0, T2 = 0;
  float chi = 0, zenithY = 0, zenithX = 0, zenithYc = 0;  // χ, Yz, xz, yz
  float perezY[5] = {}, perezX[5] = {}, perezYc[5] = {};
  float cieFactor = 1;
  ZUtils::Vector3f sunRadiance;
  ZUtils::Vector3f sunColor;
  float cosSunRadius = 1;
  float hosekConfig[3][9] = {};
  float hosekRadianceScale[3] = {};
  ImprovedSkyModel improved;
  ZUtils::Vector3f groundColor;
  float invBlendSine = 0;
  float fade = 1;  // Q
  float horizonOffsetRad = 0;
  float elevation = 0;  // the elevation the datasets are read at

 private:
  float cieSkyLuminance(float g, float gamma, float cosGamma) const;
  ZUtils::Vector3f hosekRadiance(float g, float gamma, float cosGamma) const;

  SunSkyParams params_;
  int32_t model_ = kSkyHosek;
};

// Frees the model and nulls the owner's pointer.
void deleteSunSkyModel(SunSkyModel*& model);

// Hošek–Wilkie dataset evaluation: nine configuration coefficients (or one radiance) of a
// channel at the turbidity (clamped to [1, 10]), albedo and sun elevation (radians).
void evaluateSkyDataset(const double* dataset, float turbidity, float albedo, float elevation, float out[9]);
float evaluateSkyRadianceDataset(const double* dataset, float turbidity, float albedo, float elevation);
// The embedded datasets of channel 0 (X), 1 (Y), 2 (Z).
const double* hosekConfigDataset(int channel);
const double* hosekRadianceDataset(int channel);

// The sun's radiance and colour from the solar spectrum (init's step 7); `fade` is Q.
struct SunSpectrumResult {
  ZUtils::Vector3f radiance;
  ZUtils::Vector3f color;
};
SunSpectrumResult integrateSpectrum(float thetaS, float turbidity, float ozone, double sunRadiusKm,
                                    float waterVapour, int model, int colorSpace, float fade,
                                    const ImprovedSkyModel* improved);

// The Preetham tables, for tests: absorption of ozone, mixed gases and water vapour at a
// wavelength, and the 114 extraterrestrial solar samples (350 to 806 nm).
float ozoneAbsorption(float nm);
float mixedGasAbsorption(float nm);
float waterVapourAbsorption(float nm);
const float* extraterrestrialSolarSpectrum();
inline constexpr int kSolarSampleCount = 114;

}  // namespace zedx
