#pragma once
// A pixel's accumulated sums and what its outputs take of them: the mean over all
// samples, over the odd ones (the checker half) and the relative error of the mean
// luminance. Along a row the tracer takes eight traced pixels at a time in lanes, with
// the operations of the one-pixel form in the same order (no fused multiply-adds).

#include <swd/hlsl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "renderer/shaders/tracer/adaptive_sampling.h"

namespace zedx::tracer {

// What one path's colour adds to the sums: black when a channel is not finite (the sample
// still counts), each channel within kMaxSampleValue, so that a long run of sums stays
// finite.
inline constexpr float kMaxSampleValue = 1e30f;
inline swd::float3 summedSample(const swd::float3& c) {
  if (!(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z))) return {0.0f, 0.0f, 0.0f};
  return {std::clamp(c.x, -kMaxSampleValue, kMaxSampleValue), std::clamp(c.y, -kMaxSampleValue, kMaxSampleValue),
          std::clamp(c.z, -kMaxSampleValue, kMaxSampleValue)};
}
// A sample's squared luminance, bounded likewise.
inline float summedSquare(float l) { return std::min(l * l, kMaxSampleValue); }

struct PixelOutputs {
  swd::float3 mean, oddMean;  // the odd samples' mean is the mean while there are none
  float error = 0;
};

// From a pixel's sums: `sum` rgb and sample count, `other` the odd samples' rgb and the
// sum of squared luminance.
inline PixelOutputs pixelOutputs(const swd::float4& sum, const swd::float4& other) {
  PixelOutputs r;
  const float n = std::max(sum.w, 1.0f);
  r.mean = sum.xyz() * (1.0f / n);
  const uint32_t oddTotal = uint32_t(n) / 2;
  r.oddMean = oddTotal ? other.xyz() * (1.0f / float(oddTotal)) : r.mean;
  r.error = relativeErrorOfMean(r.mean, n, other.w);
  return r;
}

// The traced pixels of a span, channel by channel: this frame's sums, odd samples' sums and
// count, squared luminances and additional light.
struct SpanFrames {
  static constexpr uint32_t kPixels = 64;
  float sum[3][kPixels], odd[3][kPixels], lum2[kPixels], additional[3][kPixels];
  uint32_t oddCount[kPixels];
};
struct LaneResults {
  swd::float4 sum[8], other[8];  // the sums after the frame
  float mean[3][8], oddMean[3][8], error[8];
  float additional[3][8];  // the frame's additional light times perSample
  // All eight means are the first one's bits, and all eight odd samples' means too.
  bool oneMean = false;
};

// Whether tracedPixelsInLanes runs on this processor.
bool pixelLanes();

// Pixels [at, at + 8) of a span: their sums after this frame (before plus f, the counts
// plus sampleCount) and
// their pixelOutputs; `before`, `beforeOther`: eight pixels' sums so far (null: zero, a
// restart). False, with nothing made, when a count after the frame is not below 2^31 (the
// lanes' conversion of it would differ): the caller then takes the pixels one by one.
bool tracedPixelsInLanes(const swd::float4* before, const swd::float4* beforeOther, const SpanFrames& f,
                         uint32_t at, float sampleCount, float perSample, LaneResults& out);

}  // namespace zedx::tracer
