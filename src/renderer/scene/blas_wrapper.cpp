/*
 * Keeps the geometries of one mesh and takes them through the steps that lead to an acceleration
 * structure on each device. setData uploads a geometry and files it under an index, mergeMeshData
 * lays the chunks out in two merged buffers and records the copies, and scheduleBuildAS fixes the
 * geometry order and records the build, which compactOnDevice can later replace with a smaller
 * copy. The merged GPU address stored in each chunk links the steps: zero means not merged, and
 * the triangle build refuses such a mesh. Commands are recorded here but not executed, so the
 * caller must keep buffers alive until the GPU is done.
 */
#include "renderer/scene/blas_wrapper.h"

#include <algorithm>

#include "foundation/critical_section.h"
#include "foundation/log.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/gpu_memory_manager.h"
#include "renderer/gpu/resources.h"
#include "renderer/scene/schedule_blas.h"

namespace zedx {
namespace {

// Expects a value of at least 0 and a positive multiple: 300 to a multiple of 256 gives 555 / 256
// = 2, so 512.
int64_t roundUp(int64_t value, int64_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

// Views one chunk inside the merged buffer, or writes a null view so that the later descriptors
// keep their places. The first element is a whole number because mergeMeshData aligns offsets to
// the element size: byte offset 48 with 4-byte elements starts at element 12.
void mergedView(ID3D12Device* device, D3D12_CPU_DESCRIPTOR_HANDLE& cursor, uint32_t increment,
                ID3D12Resource* merged, const UploadChunk& chunk, int d) {
  if (chunk.mergesOn(d) && merged && chunk.perDevice[d].gpuAddress)
    createBufferSRV(device, cursor, increment, merged, uint32_t(chunk.elementCount),
                    uint32_t(chunk.elementSize), uint64_t(chunk.mergedOffset / chunk.elementSize));
  else
    createBufferSRV(device, cursor, increment, nullptr, 0, uint32_t(chunk.elementSize), 0);
}

}  // namespace

BLASWrapper::BLASWrapper(const ZUtils::RefString& name, int32_t meshId, const ZE::Table<Device*>& devices)
    : name_(name), meshId_(meshId), devices_(devices) {
  ZUtils::CriticalSection::init(&lock_);
  perDevice_.setCount(devices.count());
  for (int d = 0; d < devices.count(); ++d) perDevice_[d].device = devices[d];
}

// The geometries and GPU handles go first, while the per-device entries that clearGeometry walks
// still exist.
BLASWrapper::~BLASWrapper() {
  clearGeometry();
  ZUtils::CriticalSection::destroy(&lock_);
  perDevice_.clear();
  name_.release();
}

int32_t BLASWrapper::setData(const GeomMeshData& mesh, const ZUtils::Transform* transform, bool lock) {
  InterleavedMesh arrays;
  // Refused before an index is taken, so the next accepted geometry leaves no gap.
  if (!interleaveMesh(mesh, &arrays)) return -1;
  if (arrays.invalidNormals)
    logMessage("Invalid normals provided for mesh '%s', they will be ignored !", mesh.name.text());
  if (arrays.invalidUVs)
    logMessage("Invalid UVs provided for mesh '%s', they will be ignored !", mesh.name.text());

  auto* geometry = new BLASGeometry;
  int32_t index;
  {
    if (lock) ZUtils::CriticalSection::enter(&lock_);
    ZUtils::CriticalSectionGuard guard(lock ? &lock_ : nullptr);
    // Taking the number and filing the geometry form one step, so two loaders cannot get the same
    // index. The upload follows outside the section, which means the map briefly holds a geometry
    // without buffers: merging or building must wait until the setData calls have returned.
    index = nextGeometryIndex_++;
    geometries_.insert(index, geometry);
  }
  if (geometry->upload(devices_, meshId_, index, mesh, arrays, transform)) return index;

  // A geometry without its buffers can be neither merged nor built.
  logMessage("ERROR: Failed to allocate upload buffers for geometry %d of mesh '%s'", index, name_.text());
  {
    if (lock) ZUtils::CriticalSection::enter(&lock_);
    ZUtils::CriticalSectionGuard guard(lock ? &lock_ : nullptr);
    // The counter is not wound back, since another thread may already hold a later number. If
    // geometry 0 fails, the next one gets 1.
    geometries_.erase(index);
  }
  delete geometry;
  return -1;
}

void BLASWrapper::mergeMeshData() {
  for (int d = 0; d < perDevice_.count(); ++d) {
    DeviceState& state = perDevice_[d];
    int64_t offset = 0, constOffset = 0;
    for (auto it = geometries_.begin(); !it.atEnd(); ++it) {
      BLASGeometry* g = it.value();
      for (int c = 0; c < BLASGeometry::kChunkCount; ++c) {
        UploadChunk& chunk = g->chunks[c];
        // Forgets the address from an earlier merge, so that after a failed allocation below
        // mergedOn reports the mesh as unmerged instead of accepting a stale address.
        if (chunk.mergesOn(d)) chunk.perDevice[d].gpuAddress = 0;
        if (!chunk.mergesOn(d)) continue;
        if (c == BLASGeometry::kConstData) {
          // Constant records get a buffer and a running offset of their own because their
          // alignment is coarser than that of the arrays. Two records in slots of 256 bytes lie at
          // 0 and 256.
          chunk.mergedOffset = roundUp(constOffset, UploadChunk::kConstantAlignment);
          constOffset = chunk.mergedOffset + chunk.allocatedSize;
        } else {
          chunk.mergedOffset = roundUp(offset, chunk.elementSize);
          offset = chunk.mergedOffset + chunk.allocatedSize;
        }
      }
    }
    // Handles from an earlier merge are dropped before new memory is requested, so GPU work that
    // uses them must have finished.
    state.mergedVertices.reset();
    state.mergedConstants.reset();
    Device& device = *state.device;
    if (offset > 0) {
      state.mergedVertices = device.defaultMemory.allocate(
          kTierForever, uint64_t(offset), D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST);
      if (state.mergedVertices)
        setDebugName(state.mergedVertices.object().get(), name_, " - VertsTrisMerged");
    }
    if (constOffset > 0) {
      state.mergedConstants = device.defaultMemory.allocate(
          kTierForever, uint64_t(constOffset), D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST);
      if (state.mergedConstants)
        setDebugName(state.mergedConstants.object().get(), name_, " - ConstDataMerged");
    }
    if ((offset > 0 && !state.mergedVertices) || (constOffset > 0 && !state.mergedConstants)) {
      // Unmerged: the build refuses the mesh, so no copy may be recorded into half a layout.
      logMessage("ERROR: Failed to allocate merged geometry buffers of mesh '%s' on device %d", name_.text(),
                 d);
      state.mergedVertices.reset();
      state.mergedConstants.reset();
      continue;
    }
    ID3D12GraphicsCommandList4* list = device.cmdWrapper->cmdList.get();
    for (auto it = geometries_.begin(); !it.atEnd(); ++it) {
      for (int c = 0; c < BLASGeometry::kChunkCount; ++c) {
        UploadChunk& chunk = it.value()->chunks[c];
        if (!chunk.mergesOn(d)) continue;
        const GpuAllocationHandle& merged =
            c == BLASGeometry::kConstData ? state.mergedConstants : state.mergedVertices;
        chunk.perDevice[d].gpuAddress = merged.gpuAddress() + uint64_t(chunk.mergedOffset);
        // The source is the chunk's own upload buffer, which has to outlive the execution of this
        // list. Just byteSize bytes are copied, so padding up to allocatedSize stays unwritten.
        list->CopyBufferRegion(merged.get(), uint64_t(chunk.mergedOffset), chunk.perDevice[d].upload.get(), 0,
                               uint64_t(chunk.byteSize));
      }
    }
  }
}

// Appends to the caller's table, so the barriers of several meshes can go out in one call. To be
// used once per merge: afterwards the buffers are no longer in the COPY_DEST state named here.
void BLASWrapper::collectMergeBarriers(int d, ZE::Table<D3D12_RESOURCE_BARRIER, 0>& barriers) const {
  const DeviceState& state = perDevice_[d];
  for (const GpuAllocationHandle* merged : {&state.mergedVertices, &state.mergedConstants}) {
    if (!*merged) continue;
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
    barrier.Transition.pResource = merged->get();
    barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    barrier.Transition.StateBefore = D3D12_RESOURCE_STATE_COPY_DEST;
    barrier.Transition.StateAfter = D3D12_RESOURCE_STATE_GENERIC_READ;
    barriers.append(barrier);
  }
}

// Walks order_, which scheduleBuildAS fills, so before the first build and after clearGeometry
// nothing is written. A geometry without merged data still takes its four places, which keeps the
// shader's index arithmetic valid.
void BLASWrapper::writeGeometryDescriptors(int d, D3D12_CPU_DESCRIPTOR_HANDLE& cursor,
                                           uint32_t increment) const {
  const DeviceState& state = perDevice_[d];
  ID3D12Device* device = state.device->d3dDevice.get();
  for (const BLASGeometry* g : order_) {
    const UploadChunk& constants = g->chunks[BLASGeometry::kConstData];
    D3D12_GPU_VIRTUAL_ADDRESS address = constants.mergesOn(d) ? constants.perDevice[d].gpuAddress : 0;
    createConstantBufferView(device, cursor, increment, address, uint32_t(constants.elementSize));
    mergedView(device, cursor, increment, state.mergedVertices.get(), g->chunks[BLASGeometry::kFaceIds], d);
    mergedView(device, cursor, increment, state.mergedVertices.get(), g->chunks[BLASGeometry::kVertices], d);
    mergedView(device, cursor, increment, state.mergedVertices.get(), g->chunks[BLASGeometry::kTriangles], d);
  }
}

// Merges the boxes from the constant records, which already include the geometry transforms.
// Without geometries the box stays inverted, with its minimum above its maximum.
BoundingBox BLASWrapper::getBounds() const {
  BoundingBox box;
  for (auto it = geometries_.begin(); !it.atEnd(); ++it) {
    const HLSLConstGeometryData& c = it.value()->constData;
    box.merge(BoundingBox{{c.bboxMin.x, c.bboxMin.y, c.bboxMin.z}, {c.bboxMax.x, c.bboxMax.y, c.bboxMax.z}});
  }
  return box;
}

// Returns the mesh to its state after construction, so indices start at 0 again. Direct3D 12
// command lists hold no references to resources, so recorded work that uses these buffers must be
// finished first.
void BLASWrapper::clearGeometry() {
  for (auto it = geometries_.begin(); !it.atEnd(); ++it) delete it.value();
  geometries_.clear();
  order_.setCount(0);
  nextGeometryIndex_ = 0;
  for (DeviceState& state : perDevice_) {
    state.triangleBLASCurrent = false;
    state.triangleBLAS.reset();
    state.boxBLAS.reset();
    state.mergedVertices.reset();
    state.mergedConstants.reset();
  }
}

// Geometries whose faces were all dropped have empty chunks and do not block the build. One added
// after the last merge has no address yet and does.
bool BLASWrapper::mergedOn(int d) const {
  for (auto it = geometries_.begin(); !it.atEnd(); ++it) {
    const BLASGeometry* g = it.value();
    for (int c : {BLASGeometry::kVertices, BLASGeometry::kTriangles}) {
      const UploadChunk& chunk = g->chunks[c];
      if (!chunk.empty() && (!chunk.mergesOn(d) || !chunk.perDevice[d].gpuAddress)) return false;
    }
  }
  return true;
}

bool BLASWrapper::scheduleBuildAS(BuildType type, ZUtils::ThreadManager* threads,
                                  TableOfTmpResources& temporaries, ScheduleTimes& times,
                                  bool allowCompaction) {
  const int geometryCount = int(geometries_.size());
  // The build order fixes the geometry index the shaders see.
  order_.setCount(geometryCount);
  int i = 0;
  for (auto it = geometries_.begin(); !it.atEnd(); ++it) order_[i++] = it.value();

  bool useTransforms = false;
  if (type == kBuildTriangles) {
    // One geometry with a transform is enough to turn transforms on for the whole build.
    for (const BLASGeometry* g : order_) useTransforms |= !g->hasIdentityTransform();
    for (int d = 0; d < perDevice_.count(); ++d) {
      if (mergedOn(d)) continue;
      logMessage("ERROR: Mesh '%s' has no merged geometry on device %d; its BLAS is not built", name_.text(),
                 d);
      return false;
    }
  }

  const int deviceCount = perDevice_.count();
  const bool onPool = threads && deviceCount > 1;
  // The job lives on this stack frame and its results are read right below, so both branches must
  // have finished the work for each device by then.
  ScheduleBLAS_MT job(perDevice_, order_, temporaries, name_, type, allowCompaction, useTransforms, onPool);
  if (onPool) {
    threads->runMultiThreaded(deviceCount, &job, nullptr, 0);
  } else {
    for (int d = 0; d < deviceCount; ++d) job.runItem(d);
  }
  int64_t create = 0, record = 0;
  for (int d = 0; d < deviceCount; ++d) {
    // Devices on the pool run side by side, so the slowest one sets the time; run in turn, their
    // times add up. With 3 ms and 5 ms that is 5 ms against 8 ms.
    if (onPool) {
      create = std::max(create, job.createNanoseconds[d]);
      record = std::max(record, job.recordNanoseconds[d]);
    } else {
      create += job.createNanoseconds[d];
      record += job.recordNanoseconds[d];
    }
  }
  times.createBuffers += create;
  times.recordCommands += record;
  return !job.failed.load();
}

bool BLASWrapper::compactOnDevice(int d, uint64_t compactedSize, TableOfTmpResources& temporaries) {
  DeviceState& state = perDevice_[d];
  GpuAllocationHandle compacted = state.device->defaultMemory.allocate(
      kTierForever, compactedSize, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
      D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE);
  // Nothing has been recorded or changed yet, so the mesh keeps its present structure.
  if (!compacted) return false;
  setDebugName(compacted.object().get(), name_, " - BLAS Compacted");
  GpuAllocationHandle& current = state.currentBLAS();
  state.device->cmdWrapper->cmdList->CopyRaytracingAccelerationStructure(
      compacted.gpuAddress(), current.gpuAddress(),
      D3D12_RAYTRACING_ACCELERATION_STRUCTURE_COPY_MODE_COMPACT);
  // The copy has merely been recorded and still reads the old structure, so its handle moves to
  // the temporaries before the new one takes its place. The address changes with it: a top-level
  // structure built earlier still refers to the old one.
  temporaries.append(current, false);
  current = std::move(compacted);
  return true;
}

GpuMemoryUsage BLASWrapper::getMemoryUsage(int kinds) const {
  GpuMemoryUsage usage;
  if (perDevice_.count() == 0) return usage;
  const DeviceState& state = perDevice_[0];
  ID3D12Device* device = state.device->d3dDevice.get();
  if (kinds & kMemoryGeometry) {
    // Upload buffers count as geometry beside the merged ones, since they are kept after the merge
    // and a later merge copies from them again.
    for (auto it = geometries_.begin(); !it.atEnd(); ++it)
      for (const UploadChunk& chunk : it.value()->chunks)
        if (chunk.perDevice.count() > 0)
          usage += resourceMemoryUsage(device, chunk.perDevice[0].upload.get());
    usage += resourceMemoryUsage(device, state.mergedVertices.get());
    usage += resourceMemoryUsage(device, state.mergedConstants.get());
  }
  if (kinds & kMemoryBLAS) {
    usage += resourceMemoryUsage(device, state.triangleBLAS.get());
    usage += resourceMemoryUsage(device, state.boxBLAS.get());
  }
  return usage;
}

}  // namespace zedx
