/*
 * Records the bottom-level acceleration structure build of one mesh on each device's command list.
 * For a device it fills mapped upload buffers with transforms or boxes, describes the geometries,
 * asks D3D12 for the sizes, allocates scratch and result, and records the build. The inputs and
 * the scratch go to a shared list of temporaries, because the GPU reads them only when the
 * commands run, while the result handle moves into the device's state. Errors do not come back as
 * return values: they set a shared flag that the caller has to read after the items have finished.
 */
#include "renderer/scene/schedule_blas.h"

#include <cstring>

#include "foundation/log.h"
#include "foundation/stopwatch.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/gpu_memory_manager.h"
#include "renderer/gpu/resources.h"

namespace zedx {
namespace {

// Twelve floats, a 3x4 matrix.
constexpr uint64_t kTransformBytes = 48;
// Six floats: the minimum corner, then the maximum.
constexpr uint64_t kBoxBytes = 24;

// Row r of the 3x4 matrix: axis0[r], axis1[r], axis2[r], translation[r].
void writeRowMajor(const ZUtils::Transform& tm, float* out) {
  // The transform keeps its axes as vectors, while D3D12 wants rows, so the vectors become columns
  // here. A translation of (5, 6, 7) lands in out[3], out[7] and out[11].
  const ZUtils::Vector* axes = tm.m.v;
  const float columns[4][3] = {{axes[0].x, axes[0].y, axes[0].z},
                               {axes[1].x, axes[1].y, axes[1].z},
                               {axes[2].x, axes[2].y, axes[2].z},
                               {tm.offs.x, tm.offs.y, tm.offs.z}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) out[4 * r + c] = columns[c][r];
}

}  // namespace

// The tables, the temporaries and the name are held by reference and must outlive this object. The
// time slots start at zero, so an item that stops early leaves a defined value.
ScheduleBLAS_MT::ScheduleBLAS_MT(ZE::Table<BLASWrapper::DeviceState>& perDevice,
                                 const ZE::Table<BLASGeometry*>& geometries, TableOfTmpResources& temporaries,
                                 const ZUtils::RefString& meshName, BLASWrapper::BuildType type,
                                 bool allowCompaction, bool useTransforms, bool onPool)
    : perDevice_(perDevice),
      geometries_(geometries),
      temporaries_(temporaries),
      meshName_(meshName),
      type_(type),
      allowCompaction_(allowCompaction),
      useTransforms_(useTransforms),
      onPool_(onPool) {
  createNanoseconds.setCount(perDevice.count());
  recordNanoseconds.setCount(perDevice.count());
  for (int d = 0; d < perDevice.count(); ++d) createNanoseconds[d] = recordNanoseconds[d] = 0;
}

// The thread index doubles as the device index, and indices past the last device do nothing. The
// result is 0 even when the item failed; `failed` carries that.
int ScheduleBLAS_MT::run(std::atomic<int32_t>*, std::atomic<int32_t>*, int threadIndex, int) {
  if (threadIndex >= 0 && threadIndex < perDevice_.count()) runItem(threadIndex);
  return 0;
}

// The buffer joins the temporaries before it is mapped, so a failed Map still leaves it owned
// there. The raw pointer and address are taken first, since the handle is moved away.
void* ScheduleBLAS_MT::mappedTemporary(Device& device, uint64_t size, const char* suffix, const char* mapText,
                                       ID3D12Resource** buffer, D3D12_GPU_VIRTUAL_ADDRESS* address) {
  GpuAllocationHandle allocation = device.uploadMemory.allocate(kTierTemp0, size, D3D12_RESOURCE_FLAG_NONE,
                                                                D3D12_RESOURCE_STATE_GENERIC_READ);
  if (!allocation) {
    logMessage("ERROR: Failed to allocate BLAS input buffer of size %lld", (long long)size);
    return nullptr;
  }
  setDebugName(allocation.object().get(), meshName_, suffix);
  *buffer = allocation.get();
  *address = allocation.gpuAddress();
  temporaries_.append(std::move(allocation), onPool_);  // keeps the buffer alive from here on
  // An empty read range tells D3D12 that the CPU will not read the buffer, only write it.
  D3D12_RANGE readRangeEmpty{0, 0};
  void* mapped = nullptr;
  if (!checkD3D((*buffer)->Map(0, &readRangeEmpty, &mapped), mapText)) return nullptr;
  return mapped;
}

// Each failure returns before the build is recorded and before the device's BLAS handle is
// replaced, so the earlier structure stays in the state. Temporaries appended up to then remain in
// the list.
void ScheduleBLAS_MT::runItem(int d) {
  BLASWrapper::DeviceState& state = perDevice_[d];
  Device& device = *state.device;
  const int n = geometries_.count();
  ZE::Table<D3D12_RAYTRACING_GEOMETRY_DESC, 0> descs;
  descs.setCount(n, true);

  ID3D12Resource* transforms = nullptr;
  ID3D12Resource* boxes = nullptr;
  D3D12_GPU_VIRTUAL_ADDRESS transformsAddress = 0, boxesAddress = 0;
  float* tmPtr = nullptr;
  float* aabbPtr = nullptr;
  // Only triangle geometries can carry a transform, and a mesh without geometries must not ask for
  // a buffer of zero bytes.
  if (type_ == BLASWrapper::kBuildTriangles && useTransforms_ && n > 0) {
    tmPtr = static_cast<float*>(mappedTemporary(device, n * kTransformBytes, " - geom transforms",
                                                "bufTm->Map(0, &readRangeEmpty, (void**)&tmPtr)", &transforms,
                                                &transformsAddress));
    if (!tmPtr) {
      failed = true;  // nothing written: the build would read an unwritten transform
      return;
    }
  }
  if (type_ == BLASWrapper::kBuildBoxes && n > 0) {
    aabbPtr = static_cast<float*>(mappedTemporary(device, n * kBoxBytes, " - AABBs",
                                                  "bufAABBs->Map(0, &readRangeEmpty, (void**)&aabbPtr)",
                                                  &boxes, &boxesAddress));
    if (!aabbPtr) {
      failed = true;
      return;
    }
  }

  for (int i = 0; i < n; ++i) {
    const BLASGeometry& g = *geometries_[i];
    D3D12_RAYTRACING_GEOMETRY_DESC& desc = descs[i];
    desc = {};
    desc.Flags = D3D12_RAYTRACING_GEOMETRY_FLAG_NONE;
    if (type_ == BLASWrapper::kBuildBoxes) {
      desc.Type = D3D12_RAYTRACING_GEOMETRY_TYPE_PROCEDURAL_PRIMITIVE_AABBS;
      // Six floats per box match the 24-byte stride of the GPU address below: geometry 2 starts at
      // float 12, which is byte 48.
      float* box = aabbPtr + 6 * i;
      const HLSLConstGeometryData& c = g.constData;
      const float values[6] = {c.bboxMin.x, c.bboxMin.y, c.bboxMin.z, c.bboxMax.x, c.bboxMax.y, c.bboxMax.z};
      std::memcpy(box, values, sizeof values);
      desc.AABBs.AABBCount = 1;
      desc.AABBs.AABBs = {boxesAddress + kBoxBytes * uint64_t(i), kBoxBytes};
      continue;
    }
    desc.Type = D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES;
    if (useTransforms_) {
      // Twelve floats here equal 48 bytes in the address below: geometry 2 starts at float 24,
      // byte 96.
      writeRowMajor(g.transform, tmPtr + 12 * i);
      desc.Triangles.Transform3x4 = transformsAddress + kTransformBytes * uint64_t(i);
    }
    const UploadChunk& vertices = g.chunks[BLASGeometry::kVertices];
    const UploadChunk& triangles = g.chunks[BLASGeometry::kTriangles];
    desc.Triangles.IndexFormat = DXGI_FORMAT_R32_UINT;
    desc.Triangles.VertexFormat = DXGI_FORMAT_R32G32B32_FLOAT;
    // Three indices per triangle and no sharing in the count: 12 triangles give 36.
    desc.Triangles.IndexCount = UINT(3 * g.triangleCount);
    desc.Triangles.VertexCount = UINT(g.vertexCount);
    // The per-device address is read only if the chunk merges on device d; otherwise the field is
    // 0.
    desc.Triangles.IndexBuffer = triangles.mergesOn(d) ? triangles.perDevice[d].gpuAddress : 0;
    desc.Triangles.VertexBuffer = {vertices.mergesOn(d) ? vertices.perDevice[d].gpuAddress : 0,
                                   UINT64(g.vertexStride)};
  }
  // The pointers now serve only as flags for which buffer was mapped. Both are unmapped before the
  // build is recorded.
  if (tmPtr) transforms->Unmap(0, nullptr);
  if (aabbPtr) boxes->Unmap(0, nullptr);

  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs{};
  inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
  inputs.Flags = allowCompaction_ ? D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_COMPACTION
                                  : D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_NONE;
  inputs.NumDescs = UINT(n);
  inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
  inputs.pGeometryDescs = descs.items();
  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO prebuild{};
  // The sizes depend on the flags and on the geometry descriptions, so both must be final by now.
  // The same inputs are reused for the build, which keeps the sizes valid for it.
  device.d3dDevice->GetRaytracingAccelerationStructurePrebuildInfo(&inputs, &prebuild);

  int64_t scratchNs = 0, blasNs = 0;
  GpuAllocationHandle scratch = device.defaultMemory.allocate(kTierTemp0, prebuild.ScratchDataSizeInBytes,
                                                              D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                                              D3D12_RESOURCE_STATE_COMMON, &scratchNs);
  if (!scratch) {
    failed = true;
    // The time spent on the failed allocation is still reported.
    createNanoseconds[d] = scratchNs;
    logMessage("ERROR: Failed to allocate BLAS scratch buffer of size %lld",
               (long long)prebuild.ScratchDataSizeInBytes);
    return;
  }
  setDebugName(scratch.object().get(), meshName_, " - Scratch");
  const D3D12_GPU_VIRTUAL_ADDRESS scratchAddress = scratch.gpuAddress();
  // The scratch must survive until the GPU has run the build, long after this method returns; its
  // address was saved above because the handle is moved.
  temporaries_.append(std::move(scratch), onPool_);
  // With compaction allowed the result goes to the temporary tier, since D3D12 compacts by copying
  // into another buffer. Otherwise this buffer is the lasting one.
  GpuAllocationHandle blas = device.defaultMemory.allocate(
      allowCompaction_ ? kTierTemp0 : kTierForever, prebuild.ResultDataMaxSizeInBytes,
      D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE,
      &blasNs);
  createNanoseconds[d] = scratchNs + blasNs;
  if (!blas) {
    failed = true;
    logMessage("ERROR: Failed to allocate BLAS buffer of size %lld",
               (long long)prebuild.ResultDataMaxSizeInBytes);
    return;
  }
  setDebugName(blas.object().get(), meshName_, " - BLAS");

  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC build{};
  build.DestAccelerationStructureData = blas.gpuAddress();
  build.Inputs = inputs;
  build.SourceAccelerationStructureData = 0;
  build.ScratchAccelerationStructureData = scratchAddress;
  // The destination address was taken above, before the handle moves into the state. Boxes and
  // triangles have separate slots, so building one kind leaves the other in place.
  if (type_ == BLASWrapper::kBuildBoxes) {
    state.boxBLAS = std::move(blas);
  } else {
    state.triangleBLAS = std::move(blas);
    state.triangleBLASCurrent = true;
  }
  // This measures the CPU time of the recording call, not the GPU's build time.
  ZUtils::Stopwatch recording;
  device.cmdWrapper->cmdList->BuildRaytracingAccelerationStructure(&build, 0, nullptr);
  recordNanoseconds[d] = recording.elapsed(ZUtils::kNanoseconds);
}

}  // namespace zedx
