#pragma once
// A top-level structure holding one instance of a bottom level: identity transform,
// instance id 0, mask 0xFF, no hit-group offset. Written as a raw instance description.

#include <swd/d3d12.h>

#include "renderer/gpu/device.h"
#include "renderer/gpu/gpu_allocation.h"

namespace zedx::testing {

class SingleInstanceTLAS {
 public:
  // Builds it on the device's direct list, executes and waits; false when a buffer could
  // not be had.
  bool build(Device& device, D3D12_GPU_VIRTUAL_ADDRESS bottomLevel);
  D3D12_GPU_VIRTUAL_ADDRESS address() const { return result_.gpuAddress(); }

 private:
  GpuAllocationHandle instances_;
  GpuAllocationHandle scratch_;
  GpuAllocationHandle result_;
};

}  // namespace zedx::testing
