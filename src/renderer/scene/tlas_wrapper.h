#pragma once
// The meshes and instances of one top-level acceleration structure ("Main TLAS",
// "Gizmo TLAS"): mesh and instance ids (small, reused last-freed-first), derived meshes
// (the later meshes of one proxy file, instanced through their base), per-instance
// transforms, flag words and masks, the dirty-instance map the per-frame upload consumes,
// the full build on every device and the per-frame instance upload. No lock: the scene's
// frame thread is its only user.

// Before the Direct3D headers, whose COM definitions make `interface` a macro.
#include "foundation/thread_manager.h"

#include <swd/d3d12.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/hash_map.h"
#include "foundation/ref_string.h"
#include "foundation/table.h"
#include "renderer/gpu/device.h"
#include "renderer/gpu/gpu_allocation.h"
#include "renderer/gpu/index_allocator.h"
#include "renderer/gpu/memory_report.h"
#include "renderer/materials/material_records.h"
#include "renderer/scene/blas_wrapper.h"
#include "zeth/math_types.h"

namespace zedx {

class MovingInstancesBuffers;

// Flag-word bits above the material reference.
inline constexpr uint32_t kInstanceForceNotOpaque = 1u << 27;  // sticky
inline constexpr uint32_t kInstanceKeepCulling = 1u << 28;

struct TLASInstance {
  ZUtils::Transform transform;
  uint32_t flagWord = 0;
  uint32_t mask = 31;
  uint32_t instanceFlags = 0;  // D3D12_RAYTRACING_INSTANCE_FLAGS derived from the flag word
  int32_t firstTLASEntry = -1;
  int32_t tlasEntryCount = 0;
  int32_t movingInstanceIndex = -1;
};

struct TLASMeshRecord {
  ZUtils::HashMap<int32_t, TLASInstance> instances{10, 0.8f, 0.25f};
  BLASWrapper* mesh = nullptr;
  ZE::Table<TLASMeshRecord*, 0> derived;
  TLASMeshRecord* base = nullptr;
  int32_t hitGroupBase = 0;
  struct DescriptorHandles {
    D3D12_GPU_DESCRIPTOR_HANDLE gpu{};
    D3D12_CPU_DESCRIPTOR_HANDLE cpu{};
  };
  ZE::Table<DescriptorHandles, 100> descriptorHandles;
  int32_t firstTLASEntry = -1;
  int32_t instanceCount = 0;
  int32_t subMeshCount = 0;

  // The mesh has a current structure on every device.
  bool hasBLASEverywhere() const;
};

class TLASWrapper {
 public:
  enum ChangeBits : uint32_t {
    kChangeTransform = 1,
    kChangeFlagWord = 2,
    kChangeMask = 4,
    kChangeInstanceFlags = 8,
  };
  enum MemoryKind : int { kMemoryGeometry = 1, kMemoryInstances = 2, kMemoryBLAS = 4, kMemoryTLAS = 8 };
  static constexpr int kHitGroupsPerGeometry = 10;
  static constexpr int kDescriptorsPerGeometry = 4;
  static constexpr uint32_t kInstanceDataStride = 140;
  static constexpr int32_t kLargest24Bit = 0xFFFFFF;

  struct DeviceBuffers {
    GpuAllocationHandle tlas;
    GpuAllocationHandle scratch;
    GpuAllocationHandle instanceDescs;
    GpuAllocationHandle instanceDataCPU;
    GpuAllocationHandle instanceDataGPU;
  };

  using MeshMap = ZUtils::HashMap<int32_t, TLASMeshRecord*>;

  // The material records and the moving-instance registry are borrowed; both are null
  // for the gizmo structure.
  TLASWrapper(const ZE::Table<Device*>& devices, const ZUtils::RefString& name,
              const MaterialRecords* materials, MovingInstancesBuffers* movingInstances);
  ~TLASWrapper();
  TLASWrapper(const TLASWrapper&) = delete;
  TLASWrapper& operator=(const TLASWrapper&) = delete;

  BLASWrapper* addMesh(const ZUtils::RefString& name, BLASWrapper* base = nullptr);
  void removeMesh(BLASWrapper* mesh);
  void resetMesh(BLASWrapper* mesh);

  // -1 for a null, unregistered or derived mesh.
  int32_t addInstance(BLASWrapper* mesh, const ZUtils::Transform* transform, uint32_t flagWord);
  BLASWrapper* removeInstance(int32_t id);
  TLASInstance* findInstance(int32_t id) const;
  // The mesh that holds the instance; null when absent.
  BLASWrapper* getInstanceMesh(int32_t id) const;
  void markInstanceDirty(int32_t id, uint32_t bits);
  // 1 when the transform changed, else 0.
  uint32_t setInstanceTransform(TLASInstance* instance, int32_t id, const ZUtils::Transform& transform);
  uint32_t applyInstanceFlags(TLASInstance* instance, uint32_t flagWord);
  void setInstanceFlags(int32_t id, uint32_t flagWord);
  // Mode 1 adds the bits, 2 removes them, any other mode replaces the mask.
  void setInstanceMask(int32_t id, uint32_t bits, int mode);
  void changeInstanceMask(int32_t id, uint32_t bits, int mode) { setInstanceMask(id, bits, mode); }
  // The previous mesh when the instance moved to another one, else null.
  BLASWrapper* updateInstance(int32_t id, BLASWrapper* mesh, const ZUtils::Transform& transform,
                              uint32_t flagWord);
  void dropMeshInstances(TLASMeshRecord& record);
  void clear();

  int32_t getDescriptorCount() const;
  void writeDescriptors(int d, ID3D12DescriptorHeap* heap, int start);
  int32_t getHitGroupEnd() const;
  GpuMemoryUsage getMemoryUsage(int kinds) const;
  bool compactBLAS();

  // Lays out the structure and records its full build on every device (executes
  // nothing). False when a buffer could not be had on some device, or an instance id or
  // hit-group base does not fit the 24 bits of an instance description.
  bool scheduleBuildAS(ZUtils::ThreadManager* threads, int hitGroupBase);
  // Patches what the dirty map names, hides the entries of instances removed since the
  // last build, and records the structure's rebuild or update in place; true when, on
  // the last device, it was rebuilt or instance data were copied.
  bool uploadInstances();

  // The D3D12 instance flags a flag word derives.
  uint32_t deriveInstanceFlags(uint32_t flagWord) const;

  const ZUtils::RefString& name() const { return name_; }
  const ZE::Table<Device*>& devices() const { return devices_; }
  const MeshMap& meshMap() const { return meshMap_; }
  TLASMeshRecord* findMeshRecord(const BLASWrapper* mesh) const;
  const ZUtils::HashMap<int32_t, uint32_t>& dirtyMap() const { return dirty_; }
  DeviceBuffers& deviceBuffers(int d) { return perDevice_[d]; }
  const DeviceBuffers& deviceBuffers(int d) const { return perDevice_[d]; }
  int32_t tlasInstanceCount() const { return tlasInstanceCount_; }
  int32_t instanceDataRecordCount() const { return instanceDataRecordCount_; }
  int meshCount() const { return meshesAlive_; }
  int instanceCount() const { return instancesAlive_; }
  const MaterialRecords* materials() const { return materials_; }
  MovingInstancesBuffers* movingInstances() const { return movingInstances_; }

 private:
  friend class ScheduleTLAS_MT;

  void destroyRecord(TLASMeshRecord* record);
  TLASMeshRecord* recordOf(int32_t id) const {
    return id >= 0 && size_t(id) < instanceRecords_.size() ? instanceRecords_[size_t(id)] : nullptr;
  }
  // The first id of a layout that does not fit 24 bits, or -1.
  int32_t largeInstanceId() const;

  ZE::Table<Device*> devices_;
  const MaterialRecords* materials_;
  ZE::Table<DeviceBuffers> perDevice_;
  int32_t tlasInstanceCount_ = 0;
  int32_t instanceDataRecordCount_ = 0;
  ZUtils::RefString name_;
  MovingInstancesBuffers* movingInstances_;
  IndexAllocator instanceIds_;
  ZE::Table<int32_t, 0> freedMeshIds_;
  int32_t meshesAlive_ = 0;
  int32_t nextMeshId_ = 0;
  int32_t highestMeshId_ = -1;
  MeshMap meshMap_{10, 0.8f, 0.25f};
  // The record holding each instance, by id (ids are small and dense); null: no instance.
  std::vector<TLASMeshRecord*> instanceRecords_;
  int32_t instancesAlive_ = 0;
  ZUtils::HashMap<int32_t, uint32_t> dirty_{10, 0.8f, 0.25f};
  // The entries (first, count) that instances removed since the last build held: kept by
  // entry, since the id may be given to a new instance before the build places it.
  std::vector<std::pair<int32_t, int32_t>> removedEntries_;
};

using TLASManager = TLASWrapper;

}  // namespace zedx
