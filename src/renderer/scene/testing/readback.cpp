/*
 * Copies a byte range of a GPU buffer into readback memory on the device's direct command list and
 * returns it as a vector, left empty when there is nothing to copy or no staging buffer.
 */
#include "renderer/scene/testing/readback.h"

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/gpu_memory_manager.h"
#include "renderer/gpu/resources.h"

namespace zedx::testing {

std::vector<uint8_t> readBack(Device& device, ID3D12Resource* buffer, uint64_t offset, uint64_t bytes,
                              D3D12_RESOURCE_STATES state) {
  std::vector<uint8_t> out;
  if (!buffer || bytes == 0) return out;
  GpuAllocationHandle staging = device.readbackMemory.allocate(kTierTemp1, bytes, D3D12_RESOURCE_FLAG_NONE,
                                                               D3D12_RESOURCE_STATE_COPY_DEST);
  if (!staging) return out;
  CommandWrapper& direct = *device.cmdWrapper;
  direct.transitionBarrier(buffer, state, D3D12_RESOURCE_STATE_COPY_SOURCE);
  direct.cmdList->CopyBufferRegion(staging.get(), 0, buffer, offset, bytes);
  direct.transitionBarrier(buffer, D3D12_RESOURCE_STATE_COPY_SOURCE, state);
  // The copy is only recorded up to here, so the staging buffer holds the bytes once the wait has
  // returned and must not be read sooner.
  direct.executeAndSignal();
  direct.waitForGpu();
  out.resize(bytes);
  readFromBuffer(out.data(), staging.get(), bytes);
  return out;
}

}  // namespace zedx::testing
