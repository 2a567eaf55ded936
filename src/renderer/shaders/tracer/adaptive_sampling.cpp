/*
 * Splits the device's pixels by how noisy their accumulated mean still is, and lets the path slots
 * walk them in that order. Each thread of buildActivePixels judges one pixel from its two sums and
 * appends its index to one of two lists through a shared counter. PixelWalk reads those counters
 * and lists, so the counters must be zero before the kernel runs and the kernel done before a walk
 * is built.
 */
#include "renderer/shaders/tracer/adaptive_sampling.h"

#include <algorithm>
#include <cmath>

#include "renderer/shaders/rt/rt_library.h"
#include "renderer/shaders/rt/rt_records.h"
#include "renderer/shaders/tracer/path_tracer.h"
#include "renderer/shaders/tracer/tracer_maths.h"

namespace zedx::tracer {

using swd::float3;
using swd::float4;

// For 16 samples of mean luminance 0.5 whose squares sum to 5, the variance is 5/16 - 0.25 =
// 0.0625 and the result sqrt(0.0625 / 16) / 0.5 = 0.125.
float relativeError(const float4& sum, const float4& other) {
  const float n = std::max(sum.w, 1.0f);
  return relativeErrorOfMean(sum.xyz() * (1.0f / n), n, other.w);
}

bool pixelRetires(const float4& sum, const float4& other, float threshold, int32_t samplesPerFrame) {
  if (!(threshold > 0.0f)) return false;
  const float spf = float(std::max(samplesPerFrame, 1));
  // At 4 samples per frame a pixel needs 16, at 32 it needs 64.
  if (sum.w < std::max(kMinRetireSamples, 2.0f * spf)) return false;
  return relativeError(sum, other) < threshold;
}

void buildActivePixels(swd::ComputeContext& c) {
  const HLSLPerFrameData* frame = c.cbuffer<HLSLPerFrameData>(kRegPerFrame).data;
  const HLSLImageOptions* image = c.cbuffer<HLSLImageOptions>(kRegImageOptions).data;
  const HLSLControlData* controlData = c.cbuffer<HLSLControlData>(kRegControl).data;
  if (!frame || !image) return;
  const HLSLControlData control = controlData ? *controlData : HLSLControlData{};
  const uint32_t width = uint32_t(std::max(frame->cam.pxWidth, 0));
  const uint32_t height = uint32_t(std::max(frame->cam.pxHeight, 0));
  // The device's rows as its last trace split them (the split changes only on restarts,
  // whose first frame walks every pixel).
  const uint32_t rows = control.rowTotalForDevice > 0 ? uint32_t(control.rowTotalForDevice) : height;
  const uint32_t x = c.dispatchThreadID.x, r = c.dispatchThreadID.y;
  if (x >= width || r >= rows) return;
  // The lists hold image positions, not device rows, so the walk decodes them without imageRow.
  const uint32_t y = imageRow(control, r);
  if (y >= height) return;

  auto sums = c.uav<swd::RWStructuredBuffer<float4>>(kRegAASum);
  auto others = c.uav<swd::RWTexture2D<float4>>(kRegAASqrDiff);
  auto noise = c.uav<swd::RWTexture2D<float4>>(kRegNoiseLevel);
  auto counters = c.uav<swd::RWStructuredBuffer<shaders::HLSLCounters>>(shaders::kRegCounters);
  auto active = c.uav<swd::RWStructuredBuffer<uint32_t>>(kRegActivePixels);
  auto inactive = c.uav<swd::RWStructuredBuffer<uint32_t>>(kRegInactivePixels);
  if (!counters.count) return;

  const uint32_t index = y * width + x;
  const swd::uint2 pixel{x, y};
  const float4 sum = sums.load(index), other = others[pixel];
  noise[pixel] = float4{relativeError(sum, other), 0, 0, 0};
  const bool retired = pixelRetires(sum, other, image->noiseThreshold, image->numAASamplesPerFrame);
  auto& list = retired ? inactive : active;
  uint32_t& word = counters.data[0].words[retired ? kInactiveCountWord : kActiveCountWord];
  // The add returns the count before it, which gives each thread a list element of its own.
  const uint32_t at = swd::InterlockedAdd(word, 1u);
  list.store(at, index);
}

// Keeps a reference to control, which must outlive the walk.
PixelWalk::PixelWalk(const swd::RayGenContext& c, const HLSLImageOptions& image, const HLSLControlData& control,
                     uint32_t width, uint32_t firstSample)
    : control_(control), width_(width) {
  count_ = uint64_t(width) * uint32_t(std::max(control.rowTotalForDevice, 0));
  // The first sample restarts the sums: the lists were built from the previous ones.
  if (!(image.noiseThreshold > 0.0f) || firstSample == 0 || width == 0) return;
  auto counters = c.uav<swd::RWStructuredBuffer<shaders::HLSLCounters>>(shaders::kRegCounters);
  if (!counters.count) return;
  activeList_ = c.uav<swd::RWStructuredBuffer<uint32_t>>(kRegActivePixels);
  inactiveList_ = c.uav<swd::RWStructuredBuffer<uint32_t>>(kRegInactivePixels);
  const shaders::HLSLCounters n = counters.load(0);
  // The counts are cut to the list sizes so that at() cannot load past their ends.
  const uint32_t active = std::min(n.words[kActiveCountWord], activeList_.count);
  const uint32_t inactive = std::min(n.words[kInactiveCountWord], inactiveList_.count);
  // No lists (the kernel did not run): every pixel as without adaptive sampling.
  if (active + inactive == 0) return;
  adaptive_ = true;
  active_ = active;
  count_ = uint64_t(active) + inactive;
}

bool PixelWalk::at(uint64_t p, uint32_t& x, uint32_t& y, bool& traced) const {
  // This also covers a width of 0: count_ is then 0 and the divisions below are not reached.
  if (p >= count_) return false;
  if (!adaptive_) {
    x = uint32_t(p % width_);
    y = imageRow(control_, uint32_t(p / width_));
    traced = true;
    return true;
  }
  // With 3 active pixels, positions 0 to 2 read the active list and position 3 the first inactive
  // entry.
  traced = p < active_;
  const uint32_t index = traced ? activeList_.load(uint32_t(p)) : inactiveList_.load(uint32_t(p - active_));
  // Undoes y × width + x, so the width must be the one the kernel used.
  x = index % width_;
  y = index / width_;
  return true;
}

}  // namespace zedx::tracer
