#pragma once
// Reads a device-local buffer back after the work recorded so far: the buffer goes from
// `state` to COPY_SOURCE and back around the copy, so the device's barrier checks stay
// quiet. Executes and waits.

#include <cstdint>
#include <vector>

#include "renderer/gpu/device.h"

namespace zedx::testing {

std::vector<uint8_t> readBack(Device& device, ID3D12Resource* buffer, uint64_t offset, uint64_t bytes,
                              D3D12_RESOURCE_STATES state);

}  // namespace zedx::testing
