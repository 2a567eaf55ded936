#pragma once
// The GPU scene: the one object that holds everything the renderer core draws. This is
// its geometry side so far: the devices and pool it works with, the service that submits
// and waits on every GPU, the copy and bottom-level build of pending meshes, the two
// top-level structures with the moving-instance registry, and the noise table.

#include <cstdint>

#include "foundation/table.h"
#include "foundation/thread_manager.h"
#include "renderer/core/device.h"
#include "renderer/core/memory_report.h"
#include "renderer/scene/blas_wrapper.h"
#include "renderer/scene/material_records.h"
#include "renderer/scene/mesh_load_stats.h"
#include "renderer/scene/moving_instances_buffers.h"
#include "renderer/scene/noise_tables.h"
#include "renderer/scene/tlas_wrapper.h"

class TextureManager;
class IESProfileCache;

namespace zedx {

class DevicePipelineSet;

class Scene {
 public:
  // Bottom-level builds execute after this many meshes, or earlier once their temporary
  // memory reaches kBLASFlushBytes.
  static constexpr int kBLASBatchMeshes = 100;
  static constexpr uint64_t kBLASFlushBytes = 0x40000000;

  // The pipeline set, texture manager and IES cache are borrowed and may be null; so are
  // the material records, for which the main structure then sees one opaque default.
  Scene(const ZE::Table<Device*>& devices, DevicePipelineSet* pipelines, ZUtils::ThreadManager* threadManager,
        TextureManager* textureManager, IESProfileCache* iesCache, const MaterialRecords* materials = nullptr);
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Executes every device's direct command list and waits for it (one pool item per
  // device with two or more).
  void submitAndWaitAll();
  // Merges the pending meshes and copies their geometry to every device; waits.
  void copyGeometryToGPU(const ZE::Table<BLASWrapper*>& pending);
  // Builds the pending meshes' structures in batches; `peak` receives the temporary
  // memory of the fullest batch. False when a build fails.
  bool buildBLAS(const ZE::Table<BLASWrapper*>& pending, GpuMemoryUsage& peak, bool allowCompaction);

  // For tests: the temporary bytes that make a batch execute early.
  void setBLASFlushBytes(uint64_t bytes) { blasFlushBytes_ = bytes; }

  ZUtils::ThreadManager* threadManager;
  TextureManager* textureManager;
  IESProfileCache* iesCache;
  DevicePipelineSet* pipelines;
  ZE::Table<Device*> devices;
  MeshLoadStats stats;
  NoiseTables noiseTables;
  MovingInstancesBuffers movingInstancesBuffers;
  TLASWrapper* gizmoTLAS = nullptr;
  TLASWrapper* mainTLAS = nullptr;

 private:
  // Until a material manager exists: every index answers one opaque record.
  class DefaultMaterialRecords : public MaterialRecords {
   public:
    const uint8_t* getRecord(int32_t) const override { return record_; }

   private:
    uint8_t record_[4] = {};
  };

  uint64_t blasFlushBytes_ = kBLASFlushBytes;
  DefaultMaterialRecords defaultMaterials_;
};

}  // namespace zedx
