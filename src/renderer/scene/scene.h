#pragma once
// The GPU scene: the one object that holds everything the renderer core draws. This is
// its geometry side so far: the devices and pool it works with, the service that submits
// and waits on every GPU, and the copy and bottom-level build of pending meshes.

#include <cstdint>

#include "foundation/table.h"
#include "foundation/thread_manager.h"
#include "renderer/core/device.h"
#include "renderer/core/memory_report.h"
#include "renderer/scene/blas_wrapper.h"
#include "renderer/scene/mesh_load_stats.h"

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

  // The pipeline set, texture manager and IES cache are borrowed and may be null.
  Scene(const ZE::Table<Device*>& devices, DevicePipelineSet* pipelines, ZUtils::ThreadManager* threadManager,
        TextureManager* textureManager, IESProfileCache* iesCache);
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

 private:
  uint64_t blasFlushBytes_ = kBLASFlushBytes;
};

}  // namespace zedx
