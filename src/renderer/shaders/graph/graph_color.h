#pragma once
// Colour helpers the node types share.
#include <swd/hlsl.h>

#include <cmath>
#include <cstdint>

namespace zedx::graph {

// floor(x) as an integer, defined for every float: NaN gives 0, and the value is kept
// to +-2^24 (where floats stop having fractions), so that sums of a few cells and a
// neighbour's index never overflow.
inline int32_t floorToInt(float x) {
  if (!(x == x)) return 0;
  return int32_t(std::floor(std::fmin(std::fmax(x, -16777216.0f), 16777216.0f)));
}

// NaN gives 0. Compares rather than fmin/fmax, which are library calls here.
inline float clamp01(float x) {
  return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}
inline swd::float3 clamp01(const swd::float3& c) {
  return {clamp01(c.x), clamp01(c.y), clamp01(c.z)};
}
inline swd::float4 clamp01(const swd::float4& c) {
  return {clamp01(c.x), clamp01(c.y), clamp01(c.z), clamp01(c.w)};
}
inline float intensity(const swd::float3& c) {
  return (c.x + c.y + c.z) * (1.0f / 3.0f);
}
inline float luminance(const swd::float3& c) {
  return 0.3f * c.x + 0.59f * c.y + 0.11f * c.z;
}
// 0 for a zero divisor, as the GPU's shaders guard it.
inline float safeDiv(float a, float b) {
  return b != 0.0f ? a / b : 0.0f;
}
inline float srgbToLinear(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
// Hue in [0, 1), saturation and value of an RGB colour, and back.
swd::float3 rgbToHsv(const swd::float3& c);
swd::float3 hsvToRgb(const swd::float3& hsv);
swd::float3 rgbToHsl(const swd::float3& c);
swd::float3 hslToRgb(const swd::float3& hsl);

}  // namespace zedx::graph
