#pragma once
// The moving-instance copy pass (64 x 1 x 1 threads): slot i of the previous-frame
// records takes the current record of the instance the id buffer names for it.
//   t18 s_instances      StructuredBuffer<HLSLInstanceData>, the current records
//   u19 s_instancesPrev  RWStructuredBuffer<HLSLInstanceData>, one per moving slot
//   t20 s_movingIds      StructuredBuffer<int>, the instance id of each slot

#include <swd/shader.h>

#include "renderer/shaders/hlsl_records.h"

namespace zedx::shaders {

inline constexpr uint32_t kMovingInstancesGroupSize = 64;

inline void copyMovingInstances(swd::ComputeContext& c) {
  auto instances = c.srv<swd::StructuredBuffer<HLSLInstanceData>>(18);
  auto instancesPrev = c.uav<swd::RWStructuredBuffer<HLSLInstanceData>>(19);
  auto movingIds = c.srv<swd::StructuredBuffer<int32_t>>(20);
  const uint32_t slot = c.dispatchThreadID.x;
  if (slot >= movingIds.count) return;
  instancesPrev.store(slot, instances[uint32_t(movingIds[slot])]);
}

}  // namespace zedx::shaders
