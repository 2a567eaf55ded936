#pragma once
// The devices of the software adapters (SWD_ADAPTERS), one zedx::Device per adapter
// node, with their direct and copy wrappers named as the renderer core names them.
// Tests, tools and benchmarks use it until the core makes its own devices.

#include <swd/d3d12.h>

#include "foundation/table.h"
#include "renderer/gpu/device.h"

namespace zedx {

class SoftwareDevices {
 public:
  // The present queue, when given, becomes the first node's direct queue.
  explicit SoftwareDevices(ID3D12CommandQueue* presentQueue = nullptr);
  ~SoftwareDevices();
  SoftwareDevices(const SoftwareDevices&) = delete;
  SoftwareDevices& operator=(const SoftwareDevices&) = delete;

  const ZE::Table<Device*>& devices() const { return devices_; }
  Device& operator[](int index) const { return *devices_[index]; }
  int count() const { return devices_.count(); }

 private:
  ZE::Table<Device*> devices_;
};

// Builds the record of one node: both wrappers (two frames in flight), their names,
// the adapter found by the device's LUID and the adapter's name.
Device* createDeviceRecord(ID3D12Device5* d3dDevice, int deviceIndex, uint32_t nodeIndex,
                           ID3D12CommandQueue* presentQueue);

}  // namespace zedx
