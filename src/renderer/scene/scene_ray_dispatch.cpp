// Ray dispatch: the shader tables of every device, the row split of a frame and the
// DispatchRays of one ray-generation entry on the listed devices.
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <cstring>

#include "foundation/log.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/resources.h"
#include "renderer/gpu/rt_pipeline.h"
#include "renderer/scene/scene.h"

namespace zedx {

// Reads the identifiers from each device's state object into its shader table record. They must be
// in place before rebuildShaderTables lays the records out.
void Scene::collectShaderIdentifiers() {
  if (!pipelines) return;
  for (int d = 0; d < devices.count() && d < pipelines->count(); ++d) {
    const DevicePipelineSet::Entry& entry = (*pipelines)[d];
    void* ids[RaytracingPipelineDesc::kIdentifiers] = {};
    if (entry.stateObject && entry.desc) {
      ComRef<ID3D12StateObjectProperties> properties = getStateObjectProperties(entry.stateObject.get());
      entry.desc->getShaderIdentifiers(properties.get(), ids);
    }
    // This also runs for a device without a state object or description. It then stores nulls, so
    // identifiers of an earlier pipeline do not stay behind.
    shaderTable.devices[d].setIdentifiers(ids);
  }
}

// Lays the tables out anew and derives each device's dispatch description from them. When the
// scene is broken or dispatch is off, the old tables and descriptions are left as they are.
void Scene::rebuildShaderTables() {
  if (brokenState || rayDispatchOff) return;
  ZE::Table<TLASWrapper*> managers;
  managers.append(gizmoTLAS);
  managers.append(mainTLAS);
  for (int d = 0; d < devices.count(); ++d) {
    const SceneDeviceRecord& pd = perDevice[d];
    shaderTable.devices[d].heapStart = pd.heap ? pd.heap->GetGPUDescriptorHandleForHeapStart().ptr : 0;
  }
  // A descriptor count of zero means that none was set, and the default kDescriptorsPerGeometry is
  // used.
  buildShaderBindingTable(shaderTable, managers, descriptorsPerGeometry ? descriptorsPerGeometry
                                                                        : kDescriptorsPerGeometry);
  for (int d = 0; d < devices.count(); ++d) {
    const SbtDeviceRecord& r = shaderTable.devices[d];
    D3D12_DISPATCH_RAYS_DESC& dispatch = perDevice[d].dispatch;
    // The description is zeroed before the buffer is tested, so a device without a table keeps a
    // start address of 0, which dispatchRays takes as a reason to skip it.
    dispatch = D3D12_DISPATCH_RAYS_DESC{};
    if (!r.buffer) continue;
    const uint64_t b = r.buffer->GetGPUVirtualAddress();
    const uint64_t stride = shaderTable.recordStride;
    // The ray-generation records lie at the start of the buffer. This names record 0, and
    // dispatchOne moves the address on to the wanted entry.
    dispatch.RayGenerationShaderRecord = {b, stride};
    dispatch.MissShaderTable = {b + shaderTable.missOffset, shaderTable.missSize, stride};
    dispatch.HitGroupTable = {b + shaderTable.hitOffset, shaderTable.hitSize, stride};
    dispatch.CallableShaderTable = {b + shaderTable.callableOffset, shaderTable.callableSize, stride};
  }
}

// Deals the rows in rounds, each device taking its share in list order. With shares 8 and 24 and a
// height of 100, three rounds use 96 rows and the last 4 go to the first device, giving 28 and 72.
// The result is indexed by position in desc.devices, not by device number.
void Scene::splitRows(const RayDispatchDesc& desc, ZE::Table<uint32_t>& rows) {
  const int n = desc.devices.count();
  rows.setCount(n);
  for (int i = 0; i < n; ++i) rows[i] = 0;
  if (n == 0) return;
  // A single device takes the whole frame whatever its share is, even 0.
  if (n == 1) {
    rows[0] = desc.height;
    return;
  }
  uint64_t shareSum = 0;
  // A negative share counts as 0, and the sum is 64 bits wide so that large shares cannot wrap it
  // to 0.
  for (int i = 0; i < n; ++i) shareSum += uint64_t(std::max(devices[desc.devices[i]]->rowShare, 0));
  // With no positive share the rounds would never end: every device takes one row a round.
  const bool evenly = shareSum == 0;
  if (evenly && !sharesLogged_) {
    sharesLogged_ = true;
    logMessage("WARNING: every listed device has a work share of 0; the rows are dealt one per device");
  }
  uint32_t left = desc.height;
  while (left > 0) {
    for (int i = 0; i < n && left > 0; ++i) {
      const uint32_t share = evenly ? 1u : uint32_t(std::max(devices[desc.devices[i]]->rowShare, 0));
      // The last share is cut to what is left, because the unsigned counter would otherwise wrap
      // past zero and the loop would go on.
      const uint32_t take = std::min(share, left);
      rows[i] += take;
      left -= take;
    }
  }
}

// Fills and uploads each listed device's control block, then traces. The blocks tell the shaders
// which rows of the frame are theirs, so they must describe the same split as splitRows.
void Scene::dispatchRaysSplit(const RayDispatchDesc& desc, int entry) {
  const int n = desc.devices.count();
  ZE::Table<uint32_t> rows;
  splitRows(desc, rows);
  int32_t groupSize = 0;
  bool evenly = true;
  if (n > 1)
    for (int i = 0; i < n; ++i) evenly &= devices[desc.devices[i]]->rowShare <= 0;
  // The same rule as in splitRows: if no share is positive, each device counts as 1. The two
  // places have to change together.
  auto shareOf = [&](int i) { return evenly ? 1 : std::max(devices[desc.devices[i]]->rowShare, 0); };
  if (n > 1)
    for (int i = 0; i < n; ++i) groupSize += shareOf(i);
  int32_t offset = 0;
  for (int i = 0; i < n; ++i) {
    const int d = desc.devices[i];
    // This is a reference to the kept block, so fields not set here, such as intersectionFlags,
    // keep the value given earlier and are uploaded with the rest.
    HLSLControlData& control = lastControl_[d];
    control.aaSampleIdx = int32_t(desc.aaSampleIdx);
    control.reserved = 0;
    control.maxShadowRaysPerWarp = int32_t(perDevice[d].maxShadowRaysPerWarp);
    control.localResultsSizePerWarp = resources->localResultsSizePerWarp(d);
    control.rowGroupSize = groupSize;
    // The offset is the sum of the shares before this device. With shares 8 and 24 the group is 32
    // and the second device has offset 8 and stride 24, so it owns rows 8-31, 40-63 and so on. A
    // single device gets zeros.
    control.rowStrideOffset = n > 1 ? offset : 0;
    control.rowStride = n > 1 ? shareOf(i) : 0;
    control.rowTotalForDevice = int32_t(rows[i]);
    // The offset moves on before the buffer is tested, so a device without a control buffer does
    // not shift the rows of those after it.
    offset += n > 1 ? shareOf(i) : 0;
    ID3D12Resource* buffer = perDevice[d].controlCB.get();
    if (!buffer) continue;
    // The empty range tells Direct3D that the CPU will not read the mapped memory.
    const D3D12_RANGE readRangeEmpty{0, 0};
    void* bufMapped = nullptr;
    if (!checkD3D(buffer->Map(0, &readRangeEmpty, &bufMapped),
                  "buffer->Map(0, &readRangeEmpty, (void**)&bufMapped)"))
      continue;
    std::memcpy(bufMapped, &control, sizeof control);
    buffer->Unmap(0, nullptr);
  }
  // The test comes after the uploads, so a broken scene still has current control blocks but
  // traces nothing.
  if (brokenState) return;
  dispatchRays(desc, entry, true, rows.items());
}

void Scene::dispatchOne(int d, int entry, uint32_t width, uint32_t height) {
  // The description is copied, so the shift of the start address does not add up from call to
  // call. Entry 2 starts two record strides past the table's start.
  D3D12_DISPATCH_RAYS_DESC dispatch = perDevice[d].dispatch;
  dispatch.RayGenerationShaderRecord.StartAddress += uint64_t(entry) * shaderTable.recordStride;
  dispatch.Width = width;
  dispatch.Height = height;
  dispatch.Depth = 1;
  devices[d]->cmdWrapper->cmdList->DispatchRays(&dispatch);
}

// Records and submits one entry on each listed device. Without a rows table each device launches
// the full height, and a device that cannot trace is passed over while the others go on.
void Scene::dispatchRays(const RayDispatchDesc& desc, int entry, bool timestamps, const uint32_t* rows) {
  // A record past the eleven would be read from the callable table.
  if (entry < 0 || entry > 10) {
    logMessage("ERROR: no ray-generation entry %d", entry);
    return;
  }
  for (int i = 0; i < desc.devices.count(); ++i) {
    const int d = desc.devices[i];
    Device& device = *devices[d];
    SceneDeviceRecord& pd = perDevice[d];
    ID3D12StateObject* stateObject =
        pipelines && d < pipelines->count() ? (*pipelines)[d].stateObject.get() : nullptr;
    ID3D12Resource* table = shaderTable.devices[d].buffer.get();
    if (!stateObject || !pd.heap || !table || !pd.dispatch.RayGenerationShaderRecord.StartAddress) {
      // A device whose pipeline, heap or shader table failed traces nothing.
      if (!pd.skipLogged) {
        pd.skipLogged = true;
        logMessage("ERROR: device %d has no %s; its ray dispatches are skipped", d,
                   !stateObject ? "ray-tracing state object"
                   : !pd.heap   ? "scene descriptor heap"
                                : "shader binding table");
      }
      continue;
    }
    ID3D12GraphicsCommandList4* list = device.cmdWrapper->cmdList.get();
    if (!list) throw ComError(E_POINTER);
    const uint32_t set = uint32_t(outputSet & 1);
    // Both the query heap and the readback buffer are needed, so a device lacking one of them
    // traces without stamps.
    const bool stamps = timestamps && pd.queryHeap && pd.timestampReadback;
    if (stamps) list->EndQuery(pd.queryHeap.get(), D3D12_QUERY_TYPE_TIMESTAMP, 2 * set);
    list->SetComputeRootSignature(nullptr);
    ID3D12DescriptorHeap* heaps[] = {pd.heap.get()};
    list->SetDescriptorHeaps(1, heaps);
    list->SetPipelineState1(stateObject);
    const uint32_t r = rows ? rows[i] : desc.height;
    // Entry 1 is launched as a single row of rayDispatchWidth slots, so its row split reaches the
    // shader through the control block and not through the launch size. Entry 0 runs before it
    // when the overlay is to be redrawn.
    if (entry == 1) {
      if (overlayRedraw) dispatchOne(d, 0, desc.width, r);
      dispatchOne(d, 1, device.rayDispatchWidth, 1);
    } else if (entry == 5) {
      dispatchOne(d, 6, 1, 1);
      // The barrier makes the counter writes of entry 6 finish before entry 5 uses the counters.
      device.cmdWrapper->uavBarrier(pd.counters.get());
      dispatchOne(d, 5, device.rayDispatchWidth, 1);
    } else {
      dispatchOne(d, entry, desc.width, r);
    }
    if (stamps) {
      D3D12_RESOURCE_BARRIER barriers[kOutputKinds];
      int count = 0;
      for (int k = 0; k < kOutputKinds; ++k) {
        barriers[count] = D3D12_RESOURCE_BARRIER{};
        barriers[count].Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
        barriers[count].UAV.pResource = pd.frame[set][k].get();
        ++count;
      }
      list->ResourceBarrier(UINT(count), barriers);
      list->EndQuery(pd.queryHeap.get(), D3D12_QUERY_TYPE_TIMESTAMP, 2 * set + 1);
      // Each set has two stamps of 8 bytes: set 0 uses queries 0 and 1 and bytes 0-15, set 1 uses
      // queries 2 and 3 and bytes 16-31.
      list->ResolveQueryData(pd.queryHeap.get(), D3D12_QUERY_TYPE_TIMESTAMP, 2 * set, 2, pd.timestampReadback.get(),
                             16 * set);
    }
    device.cmdWrapper->executeAndSignal();
  }
}

}  // namespace zedx
