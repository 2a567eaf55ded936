/*
 * Enumerates the DXGI adapters, creates a D3D12 device on each and wraps every node of that device
 * in an owned Device record. For each record, createDeviceRecord makes a direct and a copy
 * CommandWrapper, names their queues and lists, and looks the adapter up again by LUID for its
 * description. An adapter without a usable device is skipped, so the collection may be shorter
 * than the adapter list or empty.
 */
#include "renderer/gpu/software_devices.h"

#include <cstdint>
#include <cstdio>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/d3d_text.h"
#include "renderer/gpu/resources.h"

namespace zedx {
namespace {

// The format must take two ints and a pointer, in that order. The LUID is packed into the pointer
// value for %p: HighPart 1 and LowPart 2 give 0x100000002. Casting HighPart to uint32_t first
// prevents sign extension.
void nameObject(ID3D12Object* object, const char* format, int deviceIndex, uint32_t nodeIndex, LUID luid) {
  char text[160];
  uintptr_t luidBits = (uintptr_t(uint32_t(luid.HighPart)) << 32) | luid.LowPart;
  std::snprintf(text, sizeof text, format, deviceIndex, int(nodeIndex), reinterpret_cast<void*>(luidBits));
  setDebugName(object, ZUtils::RefString(), text);
}

// Empty when the factory can't be made, which is reported, or when no adapter has this LUID, which
// is not.
ComRef<IDXGIAdapter3> findAdapter(LUID luid) {
  ComRef<IDXGIFactory4> pDxgiFactory;
  if (!checkD3D(CreateDXGIFactory1(IID_PPV_ARGS(pDxgiFactory.put())),
                "CreateDXGIFactory1(IID_PPV_ARGS(&pDxgiFactory))"))
    return {};
  ComRef<IDXGIAdapter3> adapter;
  if (FAILED(pDxgiFactory->EnumAdapterByLuid(luid, IID_PPV_ARGS(adapter.put())))) return {};
  return adapter;
}

}  // namespace

// The caller owns the returned record. Without an adapter or its description, the record is still
// made, under the name "Unknown device".
Device* createDeviceRecord(ID3D12Device5* d3dDevice, int deviceIndex, uint32_t nodeIndex,
                           ID3D12CommandQueue* presentQueue) {
  // D3D12 selects a node by bit, so node 2 has mask 4.
  const uint32_t nodeMask = 1u << nodeIndex;
  const LUID luid = d3dDevice->GetAdapterLuid();
  auto* direct = new CommandWrapper(d3dDevice, nodeMask, presentQueue, 2, D3D12_COMMAND_LIST_TYPE_DIRECT);
  nameObject(direct->getQueue(), "TesmorCore Command Queue for device %d[%d] (%p)", deviceIndex, nodeIndex,
             luid);
  nameObject(direct->cmdList.get(), "TesmorCore Command List for device %d[%d] (%p)", deviceIndex, nodeIndex,
             luid);
  auto* copy = new CommandWrapper(d3dDevice, nodeMask, nullptr, 2, D3D12_COMMAND_LIST_TYPE_COPY);
  nameObject(copy->getQueue(), "TesmorCore COPY Command Queue for device %d[%d] (%p)", deviceIndex, nodeIndex,
             luid);
  nameObject(copy->cmdList.get(), "TesmorCore COPY Command List for device %d[%d] (%p)", deviceIndex,
             nodeIndex, luid);
  ComRef<IDXGIAdapter3> adapter = findAdapter(luid);
  ZUtils::RefString name("Unknown device");
  if (adapter) {
    DXGI_ADAPTER_DESC1 desc1{};
    if (checkD3D(adapter->GetDesc1(&desc1), "adapter->GetDesc1(&desc1)")) {
      char text[128];
      toUtf8Text(desc1.Description, text, sizeof text);
      name = ZUtils::RefString(text);
    }
  }
  return new Device(d3dDevice, nodeMask, adapter.get(), direct, copy, name);
}

SoftwareDevices::SoftwareDevices(ID3D12CommandQueue* presentQueue) {
  ComRef<IDXGIFactory4> factory;
  if (!checkD3D(CreateDXGIFactory1(IID_PPV_ARGS(factory.put())),
                "CreateDXGIFactory1(IID_PPV_ARGS(&pDxgiFactory))"))
    return;
  for (UINT i = 0;; ++i) {
    ComRef<IDXGIAdapter1> adapter;
    if (factory->EnumAdapters1(i, adapter.put()) == DXGI_ERROR_NOT_FOUND) break;
    ComRef<ID3D12Device5> device;
    if (!checkD3D(D3D12CreateDevice(adapter.get(), D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put())),
                  "D3D12CreateDevice(adapter, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&device))"))
      continue;
    // Follows the adapter's position, not the record's: if adapter 0 fails, the first record is
    // named device 1[0].
    const int deviceIndex = int(i);
    // All nodes share one D3D12 device, and only the first record appended overall receives the
    // present queue.
    for (uint32_t node = 0; node < device->GetNodeCount(); ++node)
      devices_.append(createDeviceRecord(device.get(), deviceIndex, node,
                                         devices_.count() == 0 ? presentQueue : nullptr));
  }
}

SoftwareDevices::~SoftwareDevices() {
  for (Device* device : devices_) delete device;
  devices_.clear();
}

}  // namespace zedx
