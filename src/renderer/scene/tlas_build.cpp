// The full build of a top-level structure and the per-frame instance upload.
#include "renderer/scene/tlas_wrapper.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/log.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/scene/instance_data.h"
#include "renderer/scene/moving_instances_buffers.h"
#include "renderer/scene/schedule_tlas.h"

namespace zedx {

void writeInstanceTransform(const ZUtils::Transform& tm, D3D12_RAYTRACING_INSTANCE_DESC& desc);

// Returns the first instance id above 24 bits that would be written to a description, or -1.
// Derived records are passed over in favour of their root, whose instance table is the one walked,
// and a root with no placed mesh has no entries to write.
int32_t TLASWrapper::largeInstanceId() const {
  // Ids only reach 24 bits when the allocator handed out that many.
  if (instanceIds_.highest() <= kLargest24Bit) return -1;
  for (auto it = meshMap_.begin(); !it.atEnd(); ++it) {
    const TLASMeshRecord* root = it.value();
    if (root->base || root->subMeshCount == 0) continue;
    for (auto inst = root->instances.begin(); !inst.atEnd(); ++inst)
      if (inst.key() > kLargest24Bit) return inst.key();
  }
  return -1;
}

// Lays out all entries and hit groups first, then checks the limits, and only then hands the
// buffer work to a job for each device. Returns false when a limit is exceeded or the job reports
// an error.
bool TLASWrapper::scheduleBuildAS(ZUtils::ThreadManager* threads, int hitGroupBase) {
  // Pending changes can be dropped because the full build writes each placed instance whole.
  dirty_.init(10, 0.8f, 0.25f);
  removedEntries_.clear();
  // Stays 0 until the limits have been checked, so after a refused layout uploadInstances treats
  // no instance as placed.
  tlasInstanceCount_ = 0;
  int64_t total = 0;
  int64_t hitGroup = hitGroupBase;
  int largestDerived = 0;
  for (auto it = meshMap_.begin(); !it.atEnd(); ++it) {
    TLASMeshRecord* root = it.value();
    if (root->base) continue;
    const int32_t c = int32_t(root->instances.size());
    int32_t k = 0;
    // Each root owns a block of c instances times k placed meshes, with the entries of one
    // instance side by side. With total at 100, 3 instances and a root plus two derived meshes,
    // the records start at 100, 101 and 102, each steps by 3 from instance to instance, and the
    // next root starts at 109.
    auto place = [&](TLASMeshRecord* record) {
      record->firstTLASEntry = -1;
      // A mesh whose bottom level is missing on some device takes neither an entry nor hit groups,
      // so the layout is the same on every device.
      if (!record->hasBLASEverywhere()) return;
      record->firstTLASEntry = int32_t(total + k);
      record->instanceCount = c;
      // The running sum has 64 bits; clamping keeps an oversized base positive, so the 24-bit
      // check below still catches it.
      record->hitGroupBase = int32_t(std::min<int64_t>(hitGroup, INT32_MAX));
      // Instances of a mesh share its hit groups, so the sum grows with geometries and not with
      // instances. At ten groups per geometry, a mesh with 2 geometries at base 20 moves the next
      // base to 40.
      hitGroup += int64_t(kHitGroupsPerGeometry) * record->mesh->geometryCount();
      ++k;
    };
    place(root);
    for (TLASMeshRecord* derived : root->derived) place(derived);
    total += int64_t(c) * k;
    // Instances without entries keep no placement of an older layout for the upload.
    if (k == 0)
      for (auto inst = root->instances.begin(); !inst.atEnd(); ++inst) {
        inst.value().firstTLASEntry = -1;
        inst.value().tlasEntryCount = 0;
      }
    // Known only after the root and its derived meshes were placed; each record of the family gets
    // it as the step between instances.
    root->subMeshCount = k;
    for (TLASMeshRecord* derived : root->derived) derived->subMeshCount = k;
    largestDerived = std::max(largestDerived, root->derived.count());
  }
  // The hit-group contribution and the instance id of a description hold 24 bits: a
  // larger value would shade another instance's or mesh's records.
  for (auto it = meshMap_.begin(); !it.atEnd(); ++it) {
    const TLASMeshRecord* record = it.value();
    if (record->firstTLASEntry >= 0 && record->hitGroupBase > kLargest24Bit) {
      logMessage("ERROR: %s: hit-group base %d of mesh %d does not fit in 24 bits", name_.text(),
                 record->hitGroupBase, record->mesh->meshId());
      return false;
    }
  }
  if (const int32_t id = largeInstanceId(); id >= 0) {
    logMessage("ERROR: %s: instance id %d does not fit in 24 bits", name_.text(), id);
    return false;
  }
  if (total > INT32_MAX) {
    logMessage("ERROR: %s: %lld TLAS entries are too many", name_.text(), (long long)total);
    return false;
  }
  tlasInstanceCount_ = int32_t(total);

  if (tlasInstanceCount_ > 0) {
    // With several devices the pool runs one item per device and the job gets no pool of its own,
    // so parallel work is not nested. With one device the item runs on this thread and the job may
    // use the pool inside.
    const bool perDeviceItems = threads && devices_.count() > 1;
    ScheduleTLAS_MT job(*this, tlasInstanceCount_, largestDerived, perDeviceItems ? nullptr : threads);
    if (perDeviceItems)
      threads->runMultiThreaded(devices_.count(), &job, nullptr, 0);
    else
      for (int d = 0; d < devices_.count(); ++d) job.runItem(d);
    return !job.error;
  }
  // Nothing to trace: the buffers of an earlier build are released so that its instances do not
  // live on.
  for (DeviceBuffers& buffers : perDevice_) {
    buffers.tlas.reset();
    buffers.scratch.reset();
    buffers.instanceDescs.reset();
  }
  return true;
}

// Applies the changes gathered since the last build or upload to the mapped buffers of each
// device, then records a build of the top level and a copy of the instance data where they are
// needed. The commands are only recorded here; executing them is left to the caller.
bool TLASWrapper::uploadInstances() {
  // Without devices there is nothing to write to, so the changes are dropped rather than piling
  // up.
  if (devices_.count() == 0) {
    dirty_.init(10, 0.8f, 0.25f);
    removedEntries_.clear();
    return false;
  }
  bool result = false;
  bool skipped = false;
  constexpr uint64_t kDesc = sizeof(D3D12_RAYTRACING_INSTANCE_DESC);
  // The dirty instances, looked up once for every device. Their records lie anywhere in
  // large tables: each lookup follows prefetches a few entries ahead.
  struct Dirty {
    int32_t id;
    uint32_t bits;
    TLASInstance* instance;
  };
  // The lookup runs in stages so that each finds its memory already fetched. At k = 0, entry 16
  // has its row in instanceRecords_ prefetched, entry 8 reads that row and prefetches its place in
  // the instance table, and entry 0 is resolved.
  constexpr size_t kAhead = 8;
  std::vector<Dirty> dirty;
  dirty.reserve(dirty_.size());
  for (auto it = dirty_.begin(); !it.atEnd(); ++it) dirty.push_back({it.key(), it.value(), nullptr});
  for (size_t k = 0; k < dirty.size(); ++k) {
    if (k + 2 * kAhead < dirty.size()) {
      const int32_t ahead = dirty[k + 2 * kAhead].id;
      // A negative id turns into a huge unsigned number and fails this bound too.
      if (size_t(ahead) < instanceRecords_.size()) __builtin_prefetch(&instanceRecords_[size_t(ahead)]);
    }
    if (k + kAhead < dirty.size())
      if (const TLASMeshRecord* record = recordOf(dirty[k + kAhead].id))
        record->instances.prefetch(dirty[k + kAhead].id);
    dirty[k].instance = findInstance(dirty[k].id);
  }
  for (int d = 0; d < devices_.count(); ++d) {
    DeviceBuffers& buffers = perDevice_[d];
    CommandWrapper& commands = *devices_[d]->cmdWrapper;
    // Starts as an empty range, low end at the buffer size and high end at 0; lo < hi later tells
    // whether anything was written. The second pair does the same for the instance data.
    uint64_t lo = buffers.instanceDescs.size(), hi = 0;
    uint64_t lo2 = buffers.instanceDataCPU.size(), hi2 = 0;
    bool rebuild = false, failed = false;
    D3D12_RAYTRACING_INSTANCE_DESC* descs = nullptr;
    uint8_t* data = nullptr;
    // Maps the descriptions at the first write and keeps the pointer for the rest of this device.
    // A failure sets failed, which ends the loops and keeps the build from being recorded.
    auto mapDescs = [&] {
      if (descs) return true;
      if (checkD3D(buffers.instanceDescs.get()->Map(0, nullptr, reinterpret_cast<void**>(&descs)),
                   "bufTLASInstDesc->Map(0, nullptr, (void**)&instanceDescsMapped)"))
        return true;
      descs = nullptr;
      failed = true;
      return false;
    };
    // Entries of removed instances are never hit again, nor can they report an id that
    // a new instance has taken since.
    for (const auto& [e, n] : removedEntries_) {
      // The counts may come from a larger layout, so the range is checked against both the current
      // entry count and the buffer size.
      const bool placed = int64_t(e) + n <= tlasInstanceCount_ && buffers.instanceDescs &&
                          uint64_t(e + n) * kDesc <= buffers.instanceDescs.size();
      if (!placed) continue;
      if (!mapDescs()) break;
      // A zero mask shares no bit with any ray mask, so traversal passes the entry by while the
      // layout of the others stays put.
      for (int32_t j = 0; j < n; ++j) descs[e + j].InstanceMask = 0;
      lo = std::min(lo, uint64_t(e) * kDesc);
      hi = std::max(hi, uint64_t(e + n) * kDesc);
      rebuild = true;
    }
    for (size_t k = 0; k < dirty.size() && !failed; ++k) {
      if (k + kAhead < dirty.size()) {
        const Dirty& ahead = dirty[k + kAhead];
        if (ahead.instance && descs && ahead.instance->firstTLASEntry >= 0 &&
            ahead.instance->firstTLASEntry < tlasInstanceCount_)
          __builtin_prefetch(descs + ahead.instance->firstTLASEntry, 1);
        if (data && ahead.id >= 0 && ahead.id < instanceDataRecordCount_) {
          // A record spans several cache lines; its start, the line after and its last byte are
          // fetched for writing.
          const uint8_t* record = data + uint64_t(ahead.id) * kInstanceDataStride;
          __builtin_prefetch(record, 1);
          __builtin_prefetch(record + 64, 1);
          __builtin_prefetch(record + kInstanceDataStride - 1, 1);
        }
        if (movingInstances_) movingInstances_->registry.prefetch(ahead.id);
      }
      const int32_t id = dirty[k].id;
      const uint32_t bits = dirty[k].bits;
      TLASInstance* instance = dirty[k].instance;
      // The id no longer leads to an instance, so there are no values to write.
      if (!instance) continue;
      const int32_t e = instance->firstTLASEntry, n = instance->tlasEntryCount;
      // An instance the last build did not place (or placed past these buffers) waits for
      // the next build, which writes it whole.
      const bool placed = e >= 0 && n > 0 && int64_t(e) + n <= tlasInstanceCount_ && buffers.instanceDescs &&
                          uint64_t(e + n) * kDesc <= buffers.instanceDescs.size();
      // Instance data is indexed by instance id and not by entry, so an instance with a record
      // gets it updated even while it has no place in the structure.
      const bool hasRecord = id < instanceDataRecordCount_ && buffers.instanceDataCPU &&
                             uint64_t(id + 1) * kInstanceDataStride <= buffers.instanceDataCPU.size();
      if (placed && (bits & (kChangeTransform | kChangeMask | kChangeInstanceFlags))) {
        if (!mapDescs()) break;
        if (bits & kChangeTransform) {
          // One instance has an entry for each placed mesh of its family, and all of them take the
          // same transform: first entry 103 and count 3 write 103 to 105.
          for (int32_t j = 0; j < n; ++j) writeInstanceTransform(instance->transform, descs[e + j]);
          rebuild = true;
        }
        if (bits & (kChangeMask | kChangeInstanceFlags)) {
          // Must run before the loop below overwrites the old mask; the first entry stands for
          // all, as they share one mask. Only a difference in the low five bits asks for a full
          // build: 0x21 to 0x41 leaves them at 1 and does not, 0x21 to 0x22 does.
          if ((bits & kChangeMask) && (descs[e].InstanceMask & 31) != (instance->mask & 31)) rebuild = true;
          for (int32_t j = 0; j < n; ++j) {
            if (bits & kChangeMask) descs[e + j].InstanceMask = instance->mask & 0xFF;
            if (bits & kChangeInstanceFlags) descs[e + j].Flags = instance->instanceFlags & 0xFF;
          }
          if (bits & kChangeInstanceFlags) rebuild = true;
        }
        lo = std::min(lo, uint64_t(e) * kDesc);
        hi = std::max(hi, uint64_t(e + n) * kDesc);
      }
      if (hasRecord && (bits & (kChangeTransform | kChangeFlagWord))) {
        if (!data &&
            !checkD3D(buffers.instanceDataCPU.get()->Map(0, nullptr, reinterpret_cast<void**>(&data)),
                      "bufInstDataCPU->Map(0, nullptr, (void**)&hlslInstanceDataMapped)")) {
          data = nullptr;
          failed = true;
          break;
        }
        if (bits & kChangeTransform) {
          // The slot is looked up again with each transform change and is -1 for an instance that
          // is not registered as moving. It is stored before the record is written from the
          // instance.
          int32_t slot = -1;
          if (movingInstances_) {
            auto found = movingInstances_->registry.find(id);
            if (!found.atEnd()) slot = found.value();
          }
          instance->movingInstanceIndex = slot;
        }
        // Filled in ordinary memory and copied over in one go, so the mapped buffer is only
        // written, not read.
        HLSLInstanceData record;
        writeInstanceData(*instance, record);
        std::memcpy(data + uint64_t(id) * kInstanceDataStride, &record, sizeof record);
        // One span covers the lowest to the highest changed record; those between are copied along
        // as the CPU buffer holds them.
        lo2 = std::min(lo2, uint64_t(id) * kInstanceDataStride);
        hi2 = std::max(hi2, uint64_t(id + 1) * kInstanceDataStride);
      }
    }
    bool deviceResult = false;
    if (descs) {
      // An empty range tells Direct3D that nothing was written. Unmapping happens after a failure
      // as well, to pair with the Map.
      const D3D12_RANGE written{lo < hi ? lo : 0, lo < hi ? hi : 0};
      buffers.instanceDescs.get()->Unmap(0, &written);
      if (!failed) {
        D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC build{};
        build.DestAccelerationStructureData = buffers.tlas.gpuAddress();
        build.Inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
        build.Inputs.NumDescs = UINT(tlasInstanceCount_);
        build.Inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
        build.Inputs.InstanceDescs = buffers.instanceDescs.gpuAddress();
        build.ScratchAccelerationStructureData = buffers.scratch.gpuAddress();
        if (rebuild) {
          // Allowing updates here is what lets a later call take the other branch, which refits
          // the existing structure.
          build.Inputs.Flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE;
        } else {
          // Reached only when masks changed outside the low five bits, since transforms, flags and
          // removals all ask for a full build. The update works in place, with source and
          // destination the same structure.
          build.Inputs.Flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE |
                               D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PERFORM_UPDATE;
          build.SourceAccelerationStructureData = buffers.tlas.gpuAddress();
        }
        commands.cmdList->BuildRaytracingAccelerationStructure(&build, 0, nullptr);
        // Makes later work in the list wait for the build before it reads the structure.
        commands.uavBarrier(buffers.tlas.get());
        deviceResult = rebuild;
      }
    }
    if (data) {
      const D3D12_RANGE written{lo2 < hi2 ? lo2 : 0, lo2 < hi2 ? hi2 : 0};
      buffers.instanceDataCPU.get()->Unmap(0, &written);
      if (!failed && lo2 < hi2) {
        ID3D12Resource* gpu = buffers.instanceDataGPU.get();
        // The GPU copy rests in GENERIC_READ between uploads and must return to it. Source and
        // destination offsets are equal because both buffers have the same layout.
        commands.transitionBarrier(gpu, D3D12_RESOURCE_STATE_GENERIC_READ, D3D12_RESOURCE_STATE_COPY_DEST);
        commands.cmdList->CopyBufferRegion(gpu, lo2, buffers.instanceDataCPU.get(), lo2, hi2 - lo2);
        commands.transitionBarrier(gpu, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_GENERIC_READ);
        deviceResult = true;
      }
    }
    if (failed) skipped = true;
    result = deviceResult;
  }
  // A device whose buffers could not be mapped gets the same changes next frame.
  if (!skipped) {
    // Cleared only when all devices took the changes. Otherwise the lists stay whole, and devices
    // that succeeded write the same values once more on the next call.
    dirty_.init(10, 0.8f, 0.25f);
    removedEntries_.clear();
  }
  return result;
}

}  // namespace zedx
