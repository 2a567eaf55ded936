#pragma once
// Small helpers the post kernels share.

#include <swd/shader.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace post {

inline float luminance(const swd::float3& c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

struct Size {
  int w = 0, h = 0;
};
inline Size sizeOf(const swd::TextureView& t) {
  uint32_t w = 0, h = 0;
  t.GetDimensions(w, h);
  return {int(w), int(h)};
}

// A texel with the coordinates clamped to the texture, as a clamping point sampler reads.
inline swd::float4 loadClamped(const swd::Texture2D<swd::float4>& t, const Size& s, int x, int y) {
  x = std::clamp(x, 0, std::max(s.w - 1, 0));
  y = std::clamp(y, 0, std::max(s.h - 1, 0));
  return t.Load({x, y, 0});
}

[[gnu::always_inline]] inline swd::float4 load(const swd::Texture2D<swd::float4>& t, const swd::uint2& p) {
  return t.Load({int(p.x), int(p.y), 0});
}

// int(std::floor(v)) as x86 converts it (out of range and NaN give INT_MIN), without the
// library's floor.
[[gnu::always_inline]] inline int floorToInt(float v) {
  const int t = int(v);
  return t - int(float(t) > v && t != INT32_MIN);
}

inline swd::float3 rgb(const swd::float4& v) { return {v.x, v.y, v.z}; }

// The largest finite half float: what the passes' half targets hold.
inline constexpr float kHalfMax = 65504.0f;
inline constexpr float kFloatMax = 3.40282347e38f;

// v held to the half range, NaN kept (as the lanes' min and max keep it).
inline float clampHalf(float v) {
  return std::min(std::max(v, -kHalfMax), kHalfMax);
}
inline swd::float3 clampHalf(const swd::float3& c) {
  return {clampHalf(c.x), clampHalf(c.y), clampHalf(c.z)};
}
inline bool isFinite(float v) {
  return std::fabs(v) <= kFloatMax;
}
inline bool isFinite(const swd::float3& c) {
  return isFinite(c.x) && isFinite(c.y) && isFinite(c.z);
}

}  // namespace post
