#pragma once
// Adaptive sampling: kernel 3 of the frame sorts the pixels by the relative standard
// error of their mean into the active list (traced on) and the inactive list (retired),
// and the path slots walk the active pixels only. The retired ones keep their sums;
// the slots rewrite only their colour outputs, since each frame writes the other set.
//   u3  s_aaSum            RWStructuredBuffer<float4>: rgb sum, sample count
//   u64 s_aaSqrDiff        RWTexture2D<float4>: odd samples' rgb, sum of squared luminance
//   u32 s_RE_noiseLevel    RWTexture2D<float4>: the relative error in x
//   u63 s_counters         words 0 and 1: active and inactive pixel counts; the trace
//                          adds its forward rays (2) and its paths ended in the light cache (3)
//   u65 s_activePixels     RWStructuredBuffer<uint>: y × width + x
//   u66 s_inactivePixels   RWStructuredBuffer<uint>

#include <swd/raytracing.h>
#include <swd/shader.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "renderer/shaders/hlsl_records.h"
#include "renderer/shaders/tracer/tracer_maths.h"

namespace zedx::tracer {

enum AdaptiveRegister : uint32_t {
  kRegActivePixels = 65,    // u
  kRegInactivePixels = 66,  // u
};
inline constexpr uint32_t kActiveCountWord = 0;
inline constexpr uint32_t kInactiveCountWord = 1;
inline constexpr uint32_t kTracedRaysWord = 2;
inline constexpr uint32_t kCacheEndsWord = 3;
// Fewer samples than this never retire: the error estimate is not trusted yet.
inline constexpr float kMinRetireSamples = 16.0f;

// The relative standard error of a pixel's mean luminance from its two sums.
float relativeError(const swd::float4& sum, const swd::float4& other);
// The same of a pixel whose mean over its n = max(count, 1) samples the caller has, and
// its sum of squared luminance.
inline float relativeErrorOfMean(const swd::float3& mean, float n, float squares) {
  const float meanLum = luminance(mean);
  const float variance = std::max(squares / n - meanLum * meanLum, 0.0f);
  return std::sqrt(variance / n) / std::max(meanLum, 1e-4f);
}

// Whether a pixel with these sums is converged under the threshold; `samplesPerFrame`
// keeps a pixel on until both output sets were written by at least one frame each.
bool pixelRetires(const swd::float4& sum, const swd::float4& other, float threshold, int32_t samplesPerFrame);

// Kernel 3, groups of 8 × 8 threads over the device's rows.
void buildActivePixels(swd::ComputeContext& c);

// The pixels a path slot walks this frame: all rows of the device, or (adaptive
// sampling past the first sample) the active list followed by the inactive one.
class PixelWalk {
 public:
  PixelWalk(const swd::RayGenContext& c, const HLSLImageOptions& image, const HLSLControlData& control,
            uint32_t width, uint32_t firstSample);
  uint64_t count() const { return count_; }
  // The pixel of walk position p, and whether it is traced (else only shown).
  bool at(uint64_t p, uint32_t& x, uint32_t& y, bool& traced) const;
  bool adaptive() const { return adaptive_; }

 private:
  const HLSLControlData& control_;
  uint32_t width_ = 0;
  bool adaptive_ = false;
  uint64_t count_ = 0;
  uint32_t active_ = 0;
  swd::RWStructuredBuffer<uint32_t> activeList_, inactiveList_;
};

}  // namespace zedx::tracer
