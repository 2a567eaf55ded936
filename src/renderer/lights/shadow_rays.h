#pragma once
// The per-device buffer of queued shadow rays (`s_shadowRays`, 64 bytes a ray): sized for
// the shadow rays one intersection may send (every light once, or the unbounded lights
// and the tree samples, plus the environment's), at most 17.

#include <swd/d3d12.h>

#include <cstdint>

#include "renderer/gpu/com_ref.h"
#include "renderer/lights/gpu_lights.h"

namespace zedx {

class Device;

inline constexpr int32_t kMaxShadowRaysPerIntersection = 17;
inline constexpr uint32_t kShadowRayBytes = 64;

// The rays per intersection; logs the limit when it applies.
int32_t shadowRaysPerIntersection(const GpuLightSettings& settings, int32_t numLights, int32_t numImportantLights);

// Sizes one device's buffer for n rays per intersection: sets `maxShadowRaysPerWarp`,
// and when the element count changes replaces the buffer and logs its size. False (and
// the "ERROR:" line) when the buffer could not be had.
bool allocateShadowRayBuffer(Device& device, int d, int32_t n, ComRef<ID3D12Resource>& buffer,
                             uint32_t& elementCount, uint32_t& maxShadowRaysPerWarp);

}  // namespace zedx
