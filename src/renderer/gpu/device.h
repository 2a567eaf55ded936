#pragma once
// The record of one GPU node in use: the Direct3D device, the node's direct and copy
// CommandWrappers, the DXGI adapter that answers video-memory queries, and the three
// GpuMemoryManagers (upload, read-back, default).

#include <swd/d3d12.h>

#include <cstdint>

#include "foundation/ref_string.h"
#include "renderer/gpu/com_ref.h"
#include "renderer/gpu/gpu_memory_manager.h"

namespace zedx {

class CommandWrapper;

class Device {
 public:
  // Takes over both wrappers; adds references of its own to the device and adapter
  // (the adapter may be null: the budget checks are then skipped).
  Device(ID3D12Device5* d3dDevice, uint32_t nodeMask, IDXGIAdapter3* adapter, CommandWrapper* cmdWrapper,
         CommandWrapper* copyWrapper, const ZUtils::RefString& name);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // True when both records hold the same Direct3D device and this node comes first.
  bool precedesNodeOf(const Device& other) const;
  // The adapter's memory information for this node; false without an adapter.
  bool queryVideoMemory(DXGI_MEMORY_SEGMENT_GROUP group, DXGI_QUERY_VIDEO_MEMORY_INFO* info) const;
  // The application's safe-allocation preference, held by the default manager.
  bool safeAllocations() const { return defaultMemory.budgetCheck(); }
  void setSafeAllocations(bool on) { defaultMemory.setBudgetCheck(on); }
  // Both wrappers were built completely.
  bool isValid() const;

  ComRef<ID3D12Device5> d3dDevice;
  uint32_t nodeMask;
  uint32_t nodeIndex;
  uint32_t allNodesMask;
  ComRef<IDXGIAdapter3> adapter;
  CommandWrapper* cmdWrapper;
  CommandWrapper* copyWrapper;
  GpuMemoryManager uploadMemory;
  GpuMemoryManager readbackMemory;
  GpuMemoryManager defaultMemory;
  uint32_t rayDispatchWidth = 43008;
  int32_t rowShare = 0;
  ZUtils::RefString name;
};

using RenderDevice = Device;

}  // namespace zedx
