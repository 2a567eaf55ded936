#pragma once
// The tracer's accumulated linear samples read back: every device's sums (`s_aaSum`)
// for the rows it traced, a pixel's sample count saying which device holds it.
#include <cstdint>
#include <vector>

#include "renderer/shaders/hlsl_records.h"

namespace zedx {
class Scene;
}

namespace zedx::testing {

struct Accumulation {
  uint32_t width = 0, height = 0;
  std::vector<swd::float3> pixels;  // mean of each pixel's samples, rows from the top
  std::vector<float> counts;        // samples per pixel

  swd::float3 mean() const;
  // The standard error of mean() from the spread of the pixels (per channel).
  swd::float3 noise() const;
};

// Empty pixels when a buffer is missing or a pixel has no sample.
Accumulation readAccumulation(Scene& scene, uint32_t width, uint32_t height);

}  // namespace zedx::testing
