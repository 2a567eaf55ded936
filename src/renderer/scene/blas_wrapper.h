#pragma once
// One mesh of the GPU scene: a named set of triangle geometries sharing one bottom-level
// acceleration structure per device. Geometries arrive through setData (possibly from
// several threads), are merged into two device-local buffers per device, built, and
// optionally compacted. Meshes are made and numbered by the top-level wrapper that owns
// them; their device list is fixed at creation.

// Before the Direct3D headers, whose COM definitions make `interface` a macro.
#include "foundation/thread_manager.h"

#include <swd/d3d12.h>

#include <cstdint>

#include "foundation/hash_map.h"
#include "foundation/ref_string.h"
#include "foundation/table.h"
#include "renderer/gpu/device.h"
#include "renderer/gpu/gpu_allocation.h"
#include "renderer/gpu/memory_report.h"
#include "renderer/scene/blas_geometry.h"
#include "renderer/scene/geom_mesh_data.h"
#include "renderer/scene/tmp_resources.h"
#include "win/critical_section.h"
#include "zeth/math_types.h"

namespace zedx {

class BLASWrapper {
 public:
  enum BuildType : int { kBuildTriangles = 0, kBuildBoxes = 1 };

  // Nanoseconds, accumulated over calls.
  struct ScheduleTimes {
    int64_t createBuffers = 0;
    int64_t recordCommands = 0;
  };

  struct DeviceState {
    Device* device = nullptr;
    bool triangleBLASCurrent = false;
    GpuAllocationHandle triangleBLAS;
    GpuAllocationHandle boxBLAS;
    GpuAllocationHandle mergedVertices;
    GpuAllocationHandle mergedConstants;

    GpuAllocationHandle& currentBLAS() { return triangleBLASCurrent ? triangleBLAS : boxBLAS; }
    const GpuAllocationHandle& currentBLAS() const { return triangleBLASCurrent ? triangleBLAS : boxBLAS; }
  };

  enum MemoryKind : int { kMemoryGeometry = 1, kMemoryBLAS = 4 };

  using GeometryMap = ZUtils::HashMap<int32_t, BLASGeometry*>;

  BLASWrapper(const ZUtils::RefString& name, int32_t meshId, const ZE::Table<Device*>& devices);
  ~BLASWrapper();
  BLASWrapper(const BLASWrapper&) = delete;
  BLASWrapper& operator=(const BLASWrapper&) = delete;

  // Adds one geometry; answers its index, or -1 when the input is refused or its upload
  // buffers could not be had. With lock, the index and map insertion are serialised.
  int32_t setData(const GeomMeshData& mesh, const ZUtils::Transform* transform, bool lock);
  // Lays out and records the copies of every geometry into each device's merged buffers;
  // executes nothing. A device whose merged buffers cannot be had stays unmerged.
  void mergeMeshData();
  // COPY_DEST → GENERIC_READ of device d's merged buffers, where they exist.
  void collectMergeBarriers(int d, ZE::Table<D3D12_RESOURCE_BARRIER, 0>& barriers) const;
  // Four descriptors per geometry, in build order: constants, face ids, vertices, triangles.
  void writeGeometryDescriptors(int d, D3D12_CPU_DESCRIPTOR_HANDLE& cursor, uint32_t increment) const;
  BoundingBox getBounds() const;
  void clearGeometry();

  // Records the build on every device's command list; executes nothing. False when a
  // buffer could not be had on some device or the geometry is not merged. The caller
  // executes and waits before it clears the temporaries.
  bool scheduleBuildAS(BuildType type, ZUtils::ThreadManager* threads, TableOfTmpResources& temporaries,
                       ScheduleTimes& times, bool allowCompaction);
  // Records the compacting copy of device d's current structure into a new buffer of
  // `compactedSize` bytes; the old buffer goes to the temporaries.
  bool compactOnDevice(int d, uint64_t compactedSize, TableOfTmpResources& temporaries);
  // Measured on the first device; kinds is a mask of MemoryKind.
  GpuMemoryUsage getMemoryUsage(int kinds) const;

  const ZUtils::RefString& name() const { return name_; }
  int32_t meshId() const { return meshId_; }
  int geometryCount() const { return int(geometries_.size()); }
  const GeometryMap& geometries() const { return geometries_; }
  // The geometries in the order of the last build: the geometry index the shaders see.
  const ZE::Table<BLASGeometry*>& geometryOrder() const { return order_; }
  int deviceCount() const { return perDevice_.count(); }
  DeviceState& deviceState(int d) { return perDevice_[d]; }
  const DeviceState& deviceState(int d) const { return perDevice_[d]; }

 private:
  // Every geometry with vertices has them in device d's merged buffer.
  bool mergedOn(int d) const;

  ZUtils::RefString name_;
  int32_t meshId_;
  int32_t nextGeometryIndex_ = 0;
  GeometryMap geometries_{10, 0.8f, 0.25f};
  ZE::Table<BLASGeometry*> order_;
  ZE::Table<DeviceState> perDevice_;
  ZE::Table<Device*> devices_;
  win::CRITICAL_SECTION lock_;
};

using SceneMesh = BLASWrapper;

}  // namespace zedx
