/*
 * Lays out and fills one shader table buffer per device. The build sizes the four sections from
 * the managers' hit-group counts, creates buffers where the size changed or one is absent, then
 * maps each, writes the ray-generation, callable, miss and hit records, and unmaps it. Identifiers
 * and heap starts must already be in the device records, and the GPU must be done with the old
 * tables, because they are overwritten or released here.
 */
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include "renderer/scene/shader_binding_table.h"

#include <cstring>

#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/resources.h"
#include "renderer/scene/tlas_wrapper.h"

namespace zedx {
namespace {

// Direct3D 12 wants shader tables to start on 64-byte boundaries: 65 becomes 128, while 704 stays
// 704.
uint64_t roundUp64(uint64_t v) {
  return (v + 63) & ~uint64_t(63);
}

// Bytes 0 to 31 take the identifier and bytes 32 to 39 the heap start. A null identifier is
// written as zeros, which DirectX Raytracing treats as no shader; this also wipes what an earlier
// build left in a reused buffer.
void writeRecord(uint8_t* at, const void* identifier, uint64_t heapStart) {
  if (identifier)
    std::memcpy(at, identifier, D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES);
  else
    std::memset(at, 0, D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES);
  std::memcpy(at + 32, &heapStart, 8);
}

}  // namespace

// Keeps the pointers and not the 32 bytes behind them, so the identifiers' memory must outlive
// every later build.
void SbtDeviceRecord::setIdentifiers(void* const ids[44]) {
  for (int i = 0; i < 11; ++i) rayGenIds[i] = ids[i];
  for (int i = 0; i < 3; ++i) callableIds[i] = ids[11 + i];
  for (int i = 0; i < 10; ++i) missIds[i] = ids[14 + i];
  for (int i = 0; i < 10; ++i) triangleHitIds[i] = ids[24 + i];
  for (int i = 0; i < 10; ++i) boxHitIds[i] = ids[34 + i];
}

// Fresh records drop the former buffers, identifiers and heap starts. bufferSize stays, but the
// next build still creates buffers because it finds none.
void ShaderBindingTable::init(const ZE::Table<Device*>& deviceList) {
  devices.setCount(0);
  devices.setCount(deviceList.count());
  for (int i = 0; i < deviceList.count(); ++i) {
    devices[i] = SbtDeviceRecord{};
    devices[i].device = deviceList[i];
  }
}

ComRef<ID3D12Resource> ShaderBindingTable::createTableBuffer(Device& device, uint64_t size) {
  // Resources in an upload heap must be created in the generic-read state.
  const D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_UPLOAD, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN,
                                   device.nodeMask, device.nodeMask};
  return createBuffer(device, size, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ, heap);
}

HRESULT ShaderBindingTable::mapBuffer(ID3D12Resource* buffer, void** out) {
  return buffer->Map(0, nullptr, out);
}

// Works only while the build has the device's buffer mapped. Geometry g and ray type t land in
// record firstRecord + g * 10 + t, with the descriptor handle at byte 40; the ten records of a
// geometry share one handle.
void ShaderBindingTable::writeHitRecords(int device, uint32_t firstRecord, int geometryCount, uint64_t tableHandle,
                                         uint64_t handleStride, bool useBoxSet) {
  SbtDeviceRecord& record = devices[device];
  uint8_t* at = record.mapped + hitOffset + uint64_t(firstRecord) * recordStride;
  for (int g = 0; g < geometryCount; ++g) {
    for (int t = 0; t < 10; ++t) {
      writeRecord(at, useBoxSet ? record.boxHitIds[t] : record.triangleHitIds[t], record.heapStart);
      std::memcpy(at + 40, &tableHandle, 8);
      at += recordStride;
    }
    tableHandle += handleStride;
  }
}

bool buildShaderBindingTable(ShaderBindingTable& table, const ZE::Table<TLASWrapper*>& managers,
                             uint32_t descriptorsPerGeometry) {
  table.identifierSize = 32;
  table.recordStride = 64;
  const uint64_t stride = table.recordStride;
  uint32_t hitRecords = 0;
  for (const TLASWrapper* m : managers) hitRecords += uint32_t(m->getHitGroupEnd());
  table.hitRecordCount = hitRecords;
  table.rayGenSize = 11 * stride;
  table.callableSize = 3 * stride;
  table.missSize = 10 * stride;
  table.hitSize = uint64_t(hitRecords) * stride;
  // With a stride of 64 the sections start at 704, 896 and 1536, so 50 hit records give a total of
  // 1536 + 3200 + 4 = 4740 bytes.
  table.callableOffset = roundUp64(11 * stride);
  table.missOffset = roundUp64(table.callableOffset + 3 * stride);
  table.hitOffset = roundUp64(table.missOffset + 10 * stride);
  const uint64_t total = table.hitOffset + table.hitSize + 4;
  // A device left without a buffer by an earlier build gets one now, whatever the size.
  bool missing = false;
  for (const SbtDeviceRecord& r : table.devices) missing |= !r.buffer;
  if (total != table.bufferSize || missing) {
    for (SbtDeviceRecord& r : table.devices) {
      if (total == table.bufferSize && r.buffer) continue;
      r.buffer = table.createTableBuffer(*r.device, total);
      if (r.buffer) setDebugName(r.buffer.get(), {}, "Shader Binding Table");
    }
    // Stored even if a creation failed; the empty buffer reference alone makes the next build try
    // again.
    table.bufferSize = total;
  }
  bool complete = true;
  for (int d = 0; d < table.devices.count(); ++d) {
    SbtDeviceRecord& r = table.devices[d];
    if (!r.buffer) {
      complete = false;
      continue;
    }
    void* mapped = nullptr;
    const HRESULT hr = table.mapBuffer(r.buffer.get(), &mapped);
    // A Map that succeeds without giving a pointer also counts as a failure and is reported as
    // E_POINTER. The other devices are still built.
    if (FAILED(hr) || !mapped) {
      reportD3DError("perDevice[deviceIndex].bufSBT->Map(0, nullptr, (void**) &perDevice[deviceIndex].mapped)",
                     FAILED(hr) ? hr : E_POINTER);
      complete = false;
      continue;
    }
    r.mapped = static_cast<uint8_t*>(mapped);
    for (int i = 0; i < 11; ++i) writeRecord(r.mapped + i * stride, r.rayGenIds[i], r.heapStart);
    for (int i = 0; i < 3; ++i) writeRecord(r.mapped + table.callableOffset + i * stride, r.callableIds[i], r.heapStart);
    for (int i = 0; i < 10; ++i) writeRecord(r.mapped + table.missOffset + i * stride, r.missIds[i], r.heapStart);
    const uint64_t increment =
        r.device->d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    for (const TLASWrapper* m : managers) {
      for (auto it = m->meshMap().begin(); !it.atEnd(); ++it) {
        const TLASMeshRecord* mesh = it.value();
        const int geometries = mesh->mesh->geometryCount();
        if (geometries == 0) continue;
        const uint64_t handle =
            mesh->descriptorHandles.count() > d ? mesh->descriptorHandles[d].gpu.ptr : uint64_t(0);
        // The choice is made per device: a mesh without a current triangle structure there gets
        // the box hit groups.
        const bool box = !mesh->mesh->deviceState(d).triangleBLASCurrent;
        table.writeHitRecords(d, uint32_t(mesh->hitGroupBase), geometries, handle,
                              increment * descriptorsPerGeometry, box);
      }
    }
    r.buffer->Unmap(0, nullptr);
    r.mapped = nullptr;
  }
  return complete;
}

}  // namespace zedx
