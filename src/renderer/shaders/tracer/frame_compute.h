#pragma once
// The per-frame compute kernels run before and after tracing. Kernel 4 (one thread)
// zeroes the frame counters before every trace.
//   u63 s_counters  RWStructuredBuffer<HLSLCounters>, one element

#include <swd/shader.h>

#include "renderer/shaders/rt/rt_library.h"
#include "renderer/shaders/rt/rt_records.h"

namespace zedx::shaders {

inline void clearFrameCounters(swd::ComputeContext& c) {
  auto counters = c.uav<swd::RWStructuredBuffer<HLSLCounters>>(kRegCounters);
  if (c.dispatchThreadID.x == 0 && counters.count) counters.store(0, HLSLCounters{});
}

}  // namespace zedx::shaders
