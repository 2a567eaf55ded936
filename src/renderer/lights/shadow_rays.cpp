/*
 * Works out how many shadow rays one intersection may queue and sizes a device's GPU buffer to
 * match. The count from shadowRaysPerIntersection serves as n for allocateShadowRayBuffer, which
 * keeps its state in the caller's buffer and element count. An unchanged count leaves the buffer
 * alone, so repeated calls are cheap.
 */
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include "renderer/lights/shadow_rays.h"

#include "foundation/log.h"
#include "renderer/gpu/device.h"
#include "renderer/gpu/resources.h"
#include "renderer/lights/light_records.h"

namespace zedx {

int32_t shadowRaysPerIntersection(const GpuLightSettings& s, int32_t numLights, int32_t numImportantLights) {
  int64_t n = 0;
  if (s.lightsEnabled) n = s.lightTree ? int64_t(s.lightTreeSamples) + numImportantLights : numLights;
  if (n < 0) n = 0;
  // The environment's ray comes on top: no lights give 1, while 4 tree samples and 2 important
  // lights give 7.
  n += 1;
  if (n > kMaxShadowRaysPerIntersection) {
    logMessage(
        "Number of shadow rays per intersection limited to %d in order to save memory, rendered result may be "
        "incorrect !",
        kMaxShadowRaysPerIntersection);
    n = kMaxShadowRaysPerIntersection;
  }
  return int32_t(n);
}

bool allocateShadowRayBuffer(Device& device, int d, int32_t n, ComRef<ID3D12Resource>& buffer,
                             uint32_t& elementCount, uint32_t& maxShadowRaysPerWarp) {
  maxShadowRaysPerWarp = uint32_t(n) * 512;
  const uint32_t e = device.rayDispatchWidth * uint32_t(n) * 16;
  if (e == elementCount) return true;
  elementCount = e;
  // Widened before multiplying, since a large element count times 64 can pass 32 bits.
  const uint64_t bytes = uint64_t(e) * kShadowRayBytes;
  const D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                   D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask, device.nodeMask};
  // The old buffer is still held while its replacement is created, so both can take up memory for
  // a moment.
  buffer = createBuffer(device, bytes, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                        D3D12_RESOURCE_STATE_UNORDERED_ACCESS, heap);
  char size[64];
  formatQuantity(size, sizeof(size), int64_t(bytes), false);
  if (!buffer) {
    // No count without a buffer: the view stays empty and the next call tries again.
    elementCount = 0;
    logMessage("ERROR: Failed to allocate %sbytes for shadow rays buffer on device %d.", size, d);
    return false;
  }
  logMessage("Using %sbytes for shadow rays buffer on device %d.", size, d);
  return true;
}

}  // namespace zedx
