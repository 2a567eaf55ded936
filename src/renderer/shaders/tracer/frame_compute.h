#pragma once
// The per-frame compute kernels run before and after tracing. Kernel 4 (one thread)
// zeroes the frame counters before every trace; kernel 3 (adaptive_sampling.h) sorts
// the pixels into active and retired ones; kernels 2 and 1 (light_cache.h) clear the
// light cache and merge the frame's deposits into it. Kernel 0 has no program.
//   u63 s_counters  RWStructuredBuffer<HLSLCounters>, one element

#include <swd/shader.h>

#include "renderer/shaders/rt/rt_library.h"
#include "renderer/shaders/rt/rt_records.h"
#include "renderer/shaders/tracer/adaptive_sampling.h"
#include "renderer/shaders/tracer/light_cache.h"

namespace zedx::shaders {

inline void clearFrameCounters(swd::ComputeContext& c) {
  auto counters = c.uav<swd::RWStructuredBuffer<HLSLCounters>>(kRegCounters);
  if (c.dispatchThreadID.x == 0 && counters.count) counters.store(0, HLSLCounters{});
}

}  // namespace zedx::shaders
