/*
 * Records the full build of the top-level acceleration structure on each device's command list,
 * together with the upload of one data record per instance. A device's item first sizes its
 * buffers, then walks the mesh map to turn every placed instance into a run of entries, writes
 * descriptions and records into mapped memory, and records copy and build. The entry positions
 * come from a layout made beforehand, which must match the instance count given to the
 * constructor. Results shared between devices are written by device 0 alone, so the items can run
 * side by side. A failure sets the shared error flag and ends that item before its build is
 * recorded.
 */
#include "renderer/scene/schedule_tlas.h"

#include <algorithm>
#include <cstring>

#include "foundation/log.h"
#include "foundation/multi_threaded_for.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/gpu_memory_manager.h"
#include "renderer/gpu/resources.h"
#include "renderer/scene/instance_data.h"

namespace zedx {

// The axes become the first three columns and the translation the fourth: an offset of (5, 6, 7)
// ends up as the last element of rows 0, 1 and 2.
void writeInstanceTransform(const ZUtils::Transform& tm, D3D12_RAYTRACING_INSTANCE_DESC& desc) {
  const ZUtils::Vector* axes = tm.m.v;
  for (int r = 0; r < 3; ++r) {
    desc.Transform[r][0] = r == 0 ? axes[0].x : r == 1 ? axes[0].y : axes[0].z;
    desc.Transform[r][1] = r == 0 ? axes[1].x : r == 1 ? axes[1].y : axes[1].z;
    desc.Transform[r][2] = r == 0 ? axes[2].x : r == 1 ? axes[2].y : axes[2].z;
    desc.Transform[r][3] = r == 0 ? tm.offs.x : r == 1 ? tm.offs.y : tm.offs.z;
  }
}

namespace {

// A sub-mesh's structure on device d; a layout that admitted it guarantees one.
D3D12_GPU_VIRTUAL_ADDRESS subMeshBLAS(const TLASMeshRecord& record, int d) {
  const GpuAllocationHandle& blas = record.mesh->deviceState(d).currentBLAS();
  if (!blas) throw ComError(E_POINTER);
  return blas.gpuAddress();
}

// Reallocates `buffer` when its requested size differs; false on failure.
bool sized(GpuAllocationHandle& buffer, GpuMemoryManager& memory, uint64_t size, D3D12_RESOURCE_FLAGS flags,
           D3D12_RESOURCE_STATES state, const ZUtils::RefString& name, const char* suffix) {
  // Any difference in size reallocates, smaller as well as larger. The old handle is dropped
  // before the new request, so after a failure the buffer is empty.
  if (buffer && buffer.size() == size) return true;
  buffer.reset();
  buffer = memory.allocate(kTierFrame, size, flags, state);
  if (!buffer) return false;
  setDebugName(buffer.object().get(), name, suffix);
  return true;
}

}  // namespace

// Each device gets its own ItemState, so items on different threads never share their entry and
// placement lists. The wrapper is used by reference and must outlive this object; without an
// instance pool the writing stays on the item's own thread.
ScheduleTLAS_MT::ScheduleTLAS_MT(TLASWrapper& wrapper, int32_t tlasInstanceCount, int largestDerivedCount,
                                 ZUtils::ThreadManager* instancePool)
    : perDevice_(wrapper.perDevice_),
      wrapper_(wrapper),
      meshMap_(wrapper.meshMap_),
      tlasInstanceCount_(tlasInstanceCount),
      largestDerivedCount_(largestDerivedCount),
      name_(wrapper.name_),
      instancePool_(instancePool),
      items_(size_t(wrapper.perDevice_.count())) {}

int ScheduleTLAS_MT::run(std::atomic<int32_t>*, std::atomic<int32_t>*, int threadIndex, int) {
  if (threadIndex >= 0 && threadIndex < perDevice_.count()) runItem(threadIndex);
  return 0;
}

// Collects the entries of each root mesh once and lets all its instances refer to them by index.
// Nothing is written to mapped memory yet, but the largest placed id, needed to size the record
// buffer, is known afterwards.
void ScheduleTLAS_MT::place(int d, ItemState& item, int32_t* largestId) {
  ZE::Table<Entry, 0>& entries_ = item.entries;
  std::vector<Placement>& placements_ = item.placements;
  entries_.setCount(0);
  placements_.clear();
  placements_.reserve(size_t(tlasInstanceCount_));
  for (auto it = meshMap_.begin(); !it.atEnd(); ++it) {
    TLASMeshRecord* root = it.value();
    // Derived records are reached through their root below; visiting them here too would place
    // them twice.
    if (root->base) continue;
    const int32_t first = entries_.count();
    auto collect = [&](const TLASMeshRecord* record) {
      // A negative first entry means the layout left this record out. The mask keeps the 24 bits
      // that D3D12 has for the hit group contribution.
      if (record->firstTLASEntry >= 0)
        entries_.append({subMeshBLAS(*record, d), uint32_t(record->hitGroupBase) & 0xFFFFFF, record->firstTLASEntry});
    };
    collect(root);
    for (const TLASMeshRecord* derived : root->derived) collect(derived);
    const int32_t n = entries_.count() - first;
    // Instances of a root follow each other from its first entry, each taking n. With n = 2, a
    // first entry of 10 and three instances, they start at 10, 12 and 14.
    int32_t e = n > 0 ? entries_[first].firstEntry : -1;
    for (auto inst = root->instances.begin(); !inst.atEnd(); ++inst) {
      TLASInstance& instance = inst.value();
      const int32_t id = inst.key();
      // The instances are shared by the devices, so only device 0 stores into them; the others
      // keep the same position in their own placements.
      if (d == 0) {
        // An instance without entries keeps no placement of an older layout.
        instance.firstTLASEntry = n > 0 ? e : -1;
        instance.tlasEntryCount = n;
      }
      // Instances without entries do not raise the largest id either, so they alone never cause a
      // record buffer.
      if (n == 0) continue;
      placements_.push_back({&instance, id, e, first, n});
      e += n;
      if (id > *largestId) *largestId = id;
    }
  }
}

// Handles the placements in [begin, end). Placements have separate entry ranges and ids, so
// several threads can write different ranges without a lock.
void ScheduleTLAS_MT::write(const ItemState& item, size_t begin, size_t end, D3D12_RAYTRACING_INSTANCE_DESC* descs,
                            uint8_t* records) {
  for (size_t i = begin; i < end; ++i) {
    const Placement& p = item.placements[i];
    const TLASInstance& instance = *p.instance;
    // The entries of one instance differ only in BLAS and hit group, so the rest is filled once.
    // Building it locally and copying it whole also avoids reading back from upload memory, which
    // is slow.
    D3D12_RAYTRACING_INSTANCE_DESC desc{};
    writeInstanceTransform(instance.transform, desc);
    // The masks match the bit fields of the D3D12 description: 24 bits for the id, 8 each for mask
    // and flags.
    desc.InstanceID = uint32_t(p.id) & 0xFFFFFF;
    desc.InstanceMask = instance.mask & 0xFF;
    desc.Flags = instance.instanceFlags & 0xFF;
    for (int32_t j = 0; j < p.count; ++j) {
      const Entry& entry = item.entries[p.entries + j];
      desc.InstanceContributionToHitGroupIndex = entry.hitGroupBase;
      desc.AccelerationStructure = entry.blas;
      std::memcpy(&descs[p.firstEntry + j], &desc, sizeof desc);
    }
    // The id, not the placement order, picks the slot: id 7 is written at 7 strides from the
    // start.
    if (records) {
      HLSLInstanceData record;
      zedx::writeInstanceData(instance, record);
      std::memcpy(records + uint64_t(p.id) * TLASWrapper::kInstanceDataStride, &record, sizeof record);
    }
  }
}

// Chunks of placements handed to the pool's threads.
class ScheduleTLAS_MT::WriteInstances : public ZUtils::MultiThreadedFor {
 public:
  static constexpr size_t kChunk = 4096;
  WriteInstances(const ItemState& item, D3D12_RAYTRACING_INSTANCE_DESC* descs, uint8_t* records)
      : item_(item), descs_(descs), records_(records) {}
  void processItem(int index, std::atomic<int32_t>*, int, int) override {
    // For 10000 placements, index 2 covers 8192 to 10000, cut short by the minimum below.
    const size_t begin = size_t(index) * kChunk;
    write(item_, begin, std::min(begin + kChunk, item_.placements.size()), descs_, records_);
  }
  const char* getName() override { return "ScheduleTLAS_MT::WriteInstances"; }

 private:
  const ItemState& item_;
  D3D12_RAYTRACING_INSTANCE_DESC* descs_;
  uint8_t* records_;
};

void ScheduleTLAS_MT::writeAll(const ItemState& item, D3D12_RAYTRACING_INSTANCE_DESC* descs, uint8_t* records) {
  // Rounds up: 10000 placements give 3 chunks, 4096 give 1. A single chunk is not worth handing to
  // the pool and is written directly.
  const size_t chunks = (item.placements.size() + WriteInstances::kChunk - 1) / WriteInstances::kChunk;
  if (!instancePool_ || chunks < 2) {
    write(item, 0, item.placements.size(), descs, records);
    return;
  }
  WriteInstances job(item, descs, records);
  ZUtils::MultiThreadedFor::execute(&job, instancePool_, int(chunks), 0, nullptr, 0);
}

// Replaces both record buffers on every call and leaves the upload one mapped for the caller, who
// must unmap it.
bool ScheduleTLAS_MT::prepareInstanceData(int d, int32_t largestId, uint8_t** mapped) {
  TLASWrapper::DeviceBuffers& buffers = perDevice_[d];
  Device& device = *wrapper_.devices_[d];
  *mapped = nullptr;
  buffers.instanceDataCPU.reset();
  buffers.instanceDataGPU.reset();
  // No placed instance is a success with a null pointer, which makes the caller skip the records
  // and the copy.
  if (largestId < 0) return true;
  // Ids start at 0, so a largest id of 9 needs 10 records.
  const uint64_t size = uint64_t(largestId + 1) * TLASWrapper::kInstanceDataStride;
  buffers.instanceDataCPU = device.uploadMemory.allocate(kTierForever, size, D3D12_RESOURCE_FLAG_NONE,
                                                         D3D12_RESOURCE_STATE_GENERIC_READ);
  buffers.instanceDataGPU = device.defaultMemory.allocate(kTierForever, size, D3D12_RESOURCE_FLAG_NONE,
                                                          D3D12_RESOURCE_STATE_COPY_DEST);
  if (!buffers.instanceDataCPU || !buffers.instanceDataGPU) {
    logMessage("ERROR: Failed to allocate TLAS instance buffer of size %lld", (long long)size);
    buffers.instanceDataCPU.reset();
    buffers.instanceDataGPU.reset();
    return false;
  }
  setDebugName(buffers.instanceDataCPU.object().get(), name_, " - HLSLInstanceData CPU");
  setDebugName(buffers.instanceDataGPU.object().get(), name_, " - HLSLInstanceData GPU");
  return checkD3D(buffers.instanceDataCPU.get()->Map(0, nullptr, reinterpret_cast<void**>(mapped)),
                  "bufInstDataCPU->Map(0, nullptr, (void **)&hlslInstanceDataMapped)");
}

void ScheduleTLAS_MT::runItem(int d) {
  TLASWrapper::DeviceBuffers& buffers = perDevice_[d];
  Device& device = *wrapper_.devices_[d];
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs{};
  inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
  inputs.Flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE;
  inputs.NumDescs = UINT(tlasInstanceCount_);
  inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO prebuild{};
  device.d3dDevice->GetRaytracingAccelerationStructurePrebuildInfo(&inputs, &prebuild);

  // The structure allows updates, so one scratch buffer is made large enough for a full build and
  // for a later refit.
  const uint64_t scratchSize = std::max(prebuild.ScratchDataSizeInBytes, prebuild.UpdateScratchDataSizeInBytes);
  if (!sized(buffers.scratch, device.defaultMemory, scratchSize, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
             D3D12_RESOURCE_STATE_UNORDERED_ACCESS, name_, " - TLAS Scratch")) {
    error = true;
    logMessage("ERROR: Failed to allocate TLAS scratch buffer of size %lld", (long long)scratchSize);
    return;
  }
  if (!sized(buffers.tlas, device.defaultMemory, prebuild.ResultDataMaxSizeInBytes,
             D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE,
             name_, " - TLAS")) {
    error = true;
    logMessage("ERROR: Failed to allocate TLAS buffer of size %lld", (long long)prebuild.ResultDataMaxSizeInBytes);
    return;
  }
  const uint64_t descBytes = uint64_t(tlasInstanceCount_) * sizeof(D3D12_RAYTRACING_INSTANCE_DESC);
  if (!sized(buffers.instanceDescs, device.uploadMemory, descBytes, D3D12_RESOURCE_FLAG_NONE,
             D3D12_RESOURCE_STATE_GENERIC_READ, name_, " - TLAS Instances Desc")) {
    error = true;
    return;
  }

  D3D12_RAYTRACING_INSTANCE_DESC* descs = nullptr;
  if (!checkD3D(buffers.instanceDescs.get()->Map(0, nullptr, reinterpret_cast<void**>(&descs)),
                "bufTLASInstDesc->Map(0, nullptr, (void **)&instanceDescs)")) {
    error = true;  // nothing to write into; the build would read stale descriptions
    return;
  }
  int32_t largestId = -1;
  ItemState& item = items_[size_t(d)];
  // Must come before prepareInstanceData, which sizes its buffers from the largest id found here.
  place(d, item, &largestId);
  uint8_t* records = nullptr;
  if (!prepareInstanceData(d, largestId, &records)) {
    // The descriptions are still mapped from above, so this exit has to unmap them.
    buffers.instanceDescs.get()->Unmap(0, nullptr);
    error = true;
    return;
  }
  writeAll(item, descs, records);
  buffers.instanceDescs.get()->Unmap(0, nullptr);
  if (records) {
    buffers.instanceDataCPU.get()->Unmap(0, nullptr);
    CommandWrapper& commands = *device.cmdWrapper;
    // The destination was allocated in the copy state and needs no barrier first; the one after
    // the copy makes it readable to later commands.
    commands.cmdList->CopyResource(buffers.instanceDataGPU.get(), buffers.instanceDataCPU.get());
    commands.transitionBarrier(buffers.instanceDataGPU.get(), D3D12_RESOURCE_STATE_COPY_DEST,
                               D3D12_RESOURCE_STATE_GENERIC_READ);
  }
  // The count is shared by the devices, so one item writes it; with no placed instance it becomes
  // 0.
  if (d == 0) wrapper_.instanceDataRecordCount_ = largestId + 1;

  // The size query above needed only the count and flags; the address has to be set before the
  // build copies the inputs.
  inputs.InstanceDescs = buffers.instanceDescs.gpuAddress();
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC build{};
  build.DestAccelerationStructureData = buffers.tlas.gpuAddress();
  build.Inputs = inputs;
  build.SourceAccelerationStructureData = 0;
  build.ScratchAccelerationStructureData = buffers.scratch.gpuAddress();
  device.cmdWrapper->cmdList->BuildRaytracingAccelerationStructure(&build, 0, nullptr);
  // Commands recorded later, such as ray dispatches, must wait until the build has finished
  // writing the structure.
  device.cmdWrapper->uavBarrier(buffers.tlas.get());
}

}  // namespace zedx
