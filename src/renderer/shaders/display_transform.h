#pragma once
// The display transform shared by the final post pass and the tracer's direct output:
// exposure, highlight burn, sRGB encoding, then the colour table on the sRGB-encoded
// colour weighted by its amount. Both paths call this, so they show one image.

#include <swd/hlsl.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "renderer/shaders/hlsl_records.h"

struct DisplayTransformParams {
  swd::float4 exposure;  // camera exposure colour in xyz, stops in w
  float hilightBurn;
  int32_t applyLUT;
  float lutAmount;
  int32_t lutIs3D;
  int32_t lutSideSize;
  swd::float3 lutDomainMin;
  swd::float3 lutScale;  // (side - 1) / (maximum - minimum) per channel
};

inline DisplayTransformParams displayTransformParams(const HLSLImageOptions& o) {
  DisplayTransformParams p;
  p.exposure = {o.cameraExposureAndColor.x, o.cameraExposureAndColor.y, o.cameraExposureAndColor.z, o.exposure};
  p.hilightBurn = o.hilightBurn;
  p.applyLUT = o.applyLUT;
  p.lutAmount = o.lutAmount;
  p.lutIs3D = o.lutIs3D;
  p.lutSideSize = o.lutSideSize;
  p.lutDomainMin = o.lutDomainMin.xyz();
  p.lutScale = o.lutCubeSideInv.xyz();
  return p;
}

// v^(1/2.4) for v in [2^-9, 2^16): 256 segments an octave, interpolated linearly (within
// 5e-7 of the power, a few float steps); outside it, and for NaN, the power itself.
struct DisplaySrgbTable {
  static constexpr int kLowOctave = -9, kOctaves = 25, kSteps = 256;
  float at[kOctaves * kSteps + 1];
  DisplaySrgbTable() {
    for (int i = 0; i <= kOctaves * kSteps; ++i)
      at[i] = float(std::pow(std::ldexp(1.0 + double(i % kSteps) / kSteps, kLowOctave + i / kSteps), double(0.41666666f)));
  }
  float power(float v) const {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    const int octave = int(bits >> 23) - 127 - kLowOctave;
    if (octave < 0 || octave >= kOctaves) return std::pow(v, 0.41666666f);
    const uint32_t i = uint32_t(octave) * kSteps + ((bits >> 15) & (kSteps - 1));
    const float t = float(bits & 0x7FFF) * (1.0f / 32768.0f);
    return at[i] + t * (at[i + 1] - at[i]);
  }
};

inline float displaySrgbEncode(float v) {
  if (v <= 0.0031308f) return 12.92f * v;
  static const DisplaySrgbTable table;
  return 1.055f * table.power(v) - 0.055f;
}

// Burn 1 leaves colour linear, burn 0 compresses it fully (x / (1 + x)). An infinite
// colour takes the limit: x / (1 + x) tends to 1, b x to infinity.
inline float displayBurn(float v, float burn) {
  if (burn >= 1.0f) return v;
  float b = burn < 0.0f ? 0.0f : burn;
  if (v == INFINITY) return b > 0.0f ? INFINITY : 1.0f;
  return b * v + (1.0f - b) * v / (1.0f + v);
}

// The table on an even grid, red fastest, as the loader hands it over; `entry(i)` gives
// entry i as a float3. Matches the CPU evaluation of a uniform table.
template <class Entries>
swd::float3 displayApplyLUT(const Entries& entry, const DisplayTransformParams& p, swd::float3 x) {
  const int n = p.lutSideSize;
  if (n < 2) return x;
  int lo[3];
  float f[3];
  for (int c = 0; c < 3; ++c) {
    float t = (x[c] - p.lutDomainMin[c]) * p.lutScale[c];
    if (!(t > 0.0f)) t = 0.0f;
    if (t > float(n - 1)) t = float(n - 1);
    lo[c] = int(t);
    if (lo[c] > n - 2) lo[c] = n - 2;
    f[c] = t - float(lo[c]);
  }
  if (!p.lutIs3D) {
    swd::float3 out;
    for (int c = 0; c < 3; ++c) out[c] = (1.0f - f[c]) * entry(uint32_t(lo[c]))[c] + f[c] * entry(uint32_t(lo[c] + 1))[c];
    return out;
  }
  swd::float3 sum{0.0f, 0.0f, 0.0f};
  const uint32_t un = uint32_t(n);
  for (int corner = 0; corner < 8; ++corner) {
    int a = corner & 1, b = (corner >> 1) & 1, c = (corner >> 2) & 1;
    float w = (a ? f[0] : 1.0f - f[0]) * (b ? f[1] : 1.0f - f[1]) * (c ? f[2] : 1.0f - f[2]);
    uint32_t i = uint32_t(lo[0] + a) + uint32_t(lo[1] + b) * un + uint32_t(lo[2] + c) * un * un;
    sum = sum + entry(i) * w;
  }
  return sum;
}

// The exposure's scale, 2^stops: a caller transforming many pixels takes it once.
inline float displayExposureScale(const DisplayTransformParams& p) { return std::exp2(p.exposure.w); }

// displayTransform with the exposure's scale given (displayExposureScale of p).
template <class Entries>
swd::float3 displayTransformScaled(swd::float3 linear, const DisplayTransformParams& p, float scale,
                                   const Entries& entry) {
  swd::float3 c{linear.x * p.exposure.x * scale, linear.y * p.exposure.y * scale, linear.z * p.exposure.z * scale};
  for (int i = 0; i < 3; ++i) {
    const float v = c[i] > 0.0f ? c[i] : 0.0f;  // NaN too
    c[i] = displaySrgbEncode(p.hilightBurn >= 1.0f ? v : displayBurn(v, p.hilightBurn));
  }
  if (p.applyLUT && p.lutSideSize >= 2 && p.lutAmount > 0.0f) {
    swd::float3 graded = displayApplyLUT(entry, p, c);
    c = c + (graded - c) * p.lutAmount;
  }
  return c;
}

// Linear scene colour to the displayed, sRGB-encoded colour (not clamped).
template <class Entries>
swd::float3 displayTransform(swd::float3 linear, const DisplayTransformParams& p, const Entries& entry) {
  return displayTransformScaled(linear, p, displayExposureScale(p), entry);
}
