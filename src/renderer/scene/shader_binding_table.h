#pragma once
// The shader binding table of every device: ray-generation, callable and miss records,
// then ten hit-group records per geometry of the gizmo and main top-level structures, in
// one upload buffer per device ("Shader Binding Table") rewritten in place.

// Before the Direct3D headers, whose COM definitions make `interface` a macro.
#include "foundation/thread_manager.h"

#include <swd/d3d12.h>

#include <cstdint>

#include "foundation/table.h"
#include "renderer/gpu/com_ref.h"
#include "renderer/gpu/device.h"

namespace zedx {

class TLASWrapper;

struct SbtDeviceRecord {
  Device* device = nullptr;
  void* rayGenIds[11] = {};
  void* callableIds[3] = {};
  void* missIds[10] = {};
  void* triangleHitIds[10] = {};
  void* boxHitIds[10] = {};
  uint64_t heapStart = 0;
  ComRef<ID3D12Resource> buffer;
  uint8_t* mapped = nullptr;
  uint64_t reserved = 0;

  // The 44 identifiers in the pipeline's slot order.
  void setIdentifiers(void* const ids[44]);
};
using ShaderTableRecord = SbtDeviceRecord;

class ShaderBindingTable {
 public:
  ShaderBindingTable() = default;
  virtual ~ShaderBindingTable() = default;
  ShaderBindingTable(const ShaderBindingTable&) = delete;
  ShaderBindingTable& operator=(const ShaderBindingTable&) = delete;

  void init(const ZE::Table<Device*>& deviceList);
  void writeHitRecords(int device, uint32_t firstRecord, int geometryCount, uint64_t tableHandle,
                       uint64_t handleStride, bool useBoxSet);
  // For tests: the buffer of `size` bytes, or empty; and its mapping.
  virtual ComRef<ID3D12Resource> createTableBuffer(Device& device, uint64_t size);
  virtual HRESULT mapBuffer(ID3D12Resource* buffer, void** out);

  ZE::Table<SbtDeviceRecord> devices;
  uint64_t bufferSize = 0;
  uint32_t identifierSize = 32;
  uint32_t recordStride = 64;
  uint64_t callableOffset = 0;
  uint64_t missOffset = 0;
  uint64_t hitOffset = 0;
  uint64_t rayGenSize = 0;
  uint64_t callableSize = 0;
  uint64_t missSize = 0;
  uint64_t hitSize = 0;
  uint32_t hitRecordCount = 0;
};

// Builds every device's table from the managers (gizmo first, then main). A device whose
// buffer could not be created or mapped is skipped (its buffer is created at the next
// build); answers false when any device was.
bool buildShaderBindingTable(ShaderBindingTable& table, const ZE::Table<TLASWrapper*>& managers,
                             uint32_t descriptorsPerGeometry);

}  // namespace zedx
