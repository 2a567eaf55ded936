/*
 * Sets starting values for the settings and GPU option records and derives numbers from settings:
 * exposure, rotations, fog density, denoiser blend and a per-frame random offset. The functions
 * share no state, so they can be called in any order and equal arguments give equal results. The
 * two sets of defaults are separate and differ, for instance 5 total bounces in HLSLOptions
 * against 15 in CoreSettings, so a change to one does not reach the other.
 */
#include "renderer/core/core_settings.h"

#include <cmath>
#include <cstring>

namespace zedx {

void initControlDataDefaults(HLSLOptions& o) {
  o.ambientIntensity = 0.2f;
  o.enableLightTree = 0;
  o.lightTreeEvenSplitCoeff = 0.5f;
  o.lightTreeClampThreshold = 0.1f;
  o.lightTreeNumSamples = 1;
  o.useShadingGraphs = 0;
  o.useShadingGraphsForGlossyAndGI = 1;
  o.useShadingGraphsForBumpAndNormalMaps = 0;
  o.numTotalBounces = 5;
  o.enableGI = 0;
  o.adaptiveGI = 0;
  o.numGIBounces = 1;
  o.enableRefl = 1;
  o.numReflBounces = 2;
  o.enableRefr = 0;
  o.numRefrBounces = 4;
  o.enableBumpMapping = 0;
  o.enableTranspShadows = 0;
  o.enableClipOpacityMaps = 0;
  o.globalBumpMult = 1.0f;
  o.numAreaLightSamples = 1;
  o.lightRectSamplingStrategy = 2;
  o.envColor = {1, 1, 1, 1};
  o.envIntensity = 1.0f;
  o.envMode = 1;
  o.envClampTexToOne = 1;
  o.envTexID = -1;
  o.envUseImportanceSampling = 0;
  o.envImpMapTexID = -1;
  o.envImpMapResX = 0;
  o.envTexRotation = 0;
  o.backgroundColor = {0, 0, 0, 1};
  o.backgroundMode = 0;
  o.backgroundColorspace = 0;
  o.backgroundTexID = -1;
  o.backgroundMapping = 0;
  o.backgroundRotation = 0;
  o.backgroundFit = 0;
  o.backgroundIntensity = 1.0f;
  o.enableFog2 = 0;
  o.fogExponent = o.fogExponent2 = 0;
  o.fogHeight = o.fogHeight2 = 0;
  o.fogStartDist = o.fogStartDist2 = 0;
  o.fogMaxOpacity = o.fogMaxOpacity2 = 1.0f;
  o.fogColor = o.fogColor2 = {0, 0, 0, 1};
  o.sceneEpsilon = 0.001f;
  o.shouldClampSecRayIntensity = 1;
  o.secRayIntensityClamp = 20.0f;
  o.invMaxDepth = 1.0f;
  o.enablePathSpaceFiltering = 0;
  o.filterPrimaryRays = 0;
  o.cacheCellSize = 0.04f;
  o.cacheSampleLimit = 256;
  o.cacheRetraceThreshold = 1.0f;
  // The padding is cleared as well, so that no leftover memory stays in the record.
  std::memset(o.pad0, 0, sizeof o.pad0);
  std::memset(o.pad1, 0, sizeof o.pad1);
  std::memset(o.pad2, 0, sizeof o.pad2);
}

// Writes just the fields listed here; camera, fog, environment and others keep what they held, so
// the block must be filled beforehand.
void applyBuiltInDefaults(CoreSettings& s) {
  s.gi = 1;
  s.reflections = 1;
  s.refractions = 1;
  s.transparentShadows = 1;
  s.bumpMapping = 1;
  s.shadingGraphs = 1;
  s.noiseThreshold = 0.01f;
  s.graphsForGlossyAndGI = 0;
  s.lightCache = 1;
  s.filterPrimaryRays = 0;
  s.clampSecondary = 1;
  s.minReflGlossiness = 0.0f;
  s.bumpMultiplier = 1.0f;
  s.cellSize = 0.03999999910593033f;
  s.sampleLimit = 256;
  s.retraceThreshold = 1.0f;
  s.maxSecondaryIntensity = 20.0f;
  s.totalBounces = 15;
  s.giBounces = 2;
  s.reflBounces = 2;
  s.refrBounces = 8;
  s.areaLightSamples = 1;
  s.rectSampling = 0;
  s.lightsOn = 1;
  s.lightTree = 1;
  s.globalLightMult = 1.0f;
  s.lightSamples = 1;
  for (float& c : s.globalLightColor) c = 1.0f;
  s.evenSplitCoeff = 0.5f;
  s.clampThreshold = 0.10000000149011612f;
}

swd::float3 cameraExposureScale(const HLSLPhysicalCameraData& camera, const ExposureInputs& in, float x) {
  if (in.mode == 0) return {1, 1, 1};
  const float N = in.fNumber, t = in.shutterSpeed;
  // Mode 2 derives the sensitivity from the exposure value, which equals 100 * N * N * t / 2^EV.
  // With N = 8 and t = 128, N * N * t is 2^13, so an exposure value of 13 gives 100 and 14 gives
  // 50.
  const float d = in.mode == 2 ? 25.0f * std::exp2(std::log2(N * N * t) - in.exposureValue + 2.0f) : in.iso;
  const float q = camera.focusDist / camera.apertureDist;
  // The effective f-number grows as the focus comes closer: a ratio q of 1 doubles N, and a large
  // q leaves it almost unchanged.
  const float n = (q + 1.0f) / q * N;
  const float h = (1.0f / 120.0f) / (n * n) / x / t * d;
  float w[3];
  // Channels gain by the reciprocal of the white balance; one at or near zero gets 0 instead of a
  // huge or infinite gain.
  for (int i = 0; i < 3; ++i) w[i] = std::fabs(in.whiteBalance[i]) * 1e18f > 1.0f ? 1.0f / in.whiteBalance[i] : 0.0f;
  const float m = (w[0] + w[1] + w[2]) / 3.0f;
  if (!(m != 0.0f)) return {0, 0, 0};
  // Dividing by the mean m keeps the average gain at h. A white balance of (1, 1, 0.5) gives w =
  // (1, 1, 2), m = 4/3 and a result of (0.75h, 0.75h, 1.5h).
  return {w[0] / m * h, w[1] / m * h, w[2] / m * h};
}

Rows3 rotationX(float a) {
  // The angle is negated, so a quarter turn gives s = -1 and the lower rows (0, 0, 1) and (0, -1,
  // 0).
  const float c = std::cos(-a), s = std::sin(-a);
  return {{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
}

Rows3 rotationZ(float a) {
  const float c = std::cos(-a), s = std::sin(-a);
  return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}

float fogExponentFor(float rangeKm, float metersPerUnit) {
  // A range of 1 km at 0.01 metres per unit is 100000 units, giving about 0.000023 per unit.
  return float(std::log(10.0) / (double(rangeKm) * 1000.0 / double(metersPerUnit)));
}

float denoiserBlend(float v, int32_t frames) {
  // Amounts at either end skip the frame ramp: near 0 the blend is 1 from the first frame, near 1
  // it stays 0.
  if (v < 0.000001f) return 1.0f;
  if (v > 0.999999f) return 0.0f;
  if (frames < 40) return 0.0f;
  // Ramps up from frame 40 and meets the final value at 100 without a jump: an amount of 0.4 gives
  // 0.6 * 30 / 60 = 0.3 at frame 70 and 0.6 from 100 on.
  if (frames < 100) return (1.0f - v) * float(frames - 40) / 60.0f;
  return 1.0f - v;
}

float randomSampleOffset(int64_t n) {
  const int64_t m = 25214903917LL;
  const int64_t mask48 = (int64_t(1) << 48) - 1;
  auto high = [](double s) {
    uint64_t bits;
    std::memcpy(&bits, &s, 8);
    // Takes the upper half of the double's bits as a signed number, so a negative sine contributes
    // a negative value.
    return int64_t(int32_t(uint32_t(bits >> 32)));
  };
  // Multiplied as unsigned because the product may overflow, which wraps there but is undefined
  // for signed integers.
  const int64_t x0 = int64_t(uint64_t(n) * uint64_t(m) + 11);
  // The sine's own bits feed the next step, so computing it in another precision would change the
  // sequence.
  double s = std::sin(double(x0 >> 16));
  const int64_t x1 = int64_t(uint64_t((high(s) + x0) & mask48) * uint64_t(m) + 11);
  s = std::sin(double(x1 >> 16));
  // The mask keeps 30 bits and drops the sign, and the next line scales them by 2^-30.
  const int64_t bits = ((high(s) + x1) >> 18) & 0x3FFFFFFF;
  return float(double(bits) * (1.0 / 1073741824.0));
}

}  // namespace zedx
