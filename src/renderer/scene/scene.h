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
#include "renderer/scene/scene_device_record.h"
#include "renderer/scene/shader_binding_table.h"
#include "renderer/scene/tlas_wrapper.h"
#include "renderer/shaders/hlsl_records.h"

class TextureManager;
class IESProfileCache;

namespace zedx {

class DevicePipelineSet;

// What a caller hands to the ray dispatches.
struct RayDispatchDesc {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t aaSampleIdx = 0;
  ZE::Table<int32_t> devices;
};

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

  // The shaders' view of the scene (per-device resources, descriptor heaps, tables).
  static constexpr int kFixedTableSize = 63;
  static constexpr uint32_t kDescriptorsPerGeometry = 4;
  // Device 0's outputs of both sets; every other device makes its own.
  bool createConstantBuffers(const OutputSet sets[kOutputSets]);
  bool createDescriptorHeaps();
  void bindResources();
  bool validateDeviceResources();
  void writeFrameResourceViews(int d, D3D12_CPU_DESCRIPTOR_HANDLE& cursor, uint32_t increment);
  bool buildSamplerTables();
  ComRef<ID3D12RootSignature> createSceneLocalRootSignature(int d, bool local);
  ComRef<ID3D12RootSignature> createGeometryLocalRootSignature(int d);
  // Fills every device's shader-table record from its pipeline entry (until the core does).
  void collectShaderIdentifiers();
  // Ray dispatch over the devices' shader tables.
  void rebuildShaderTables();
  void dispatchRays(const RayDispatchDesc& desc, int entry, bool timestamps, const uint32_t* rows);
  void dispatchRaysSplit(const RayDispatchDesc& desc, int entry);
  // The rows of each listed device; shares of 0 everywhere are dealt as 1 each.
  void splitRows(const RayDispatchDesc& desc, ZE::Table<uint32_t>& rows);
  // Each device's control block: the split fills its first eight words and writes it
  // whole; queries set the rest.
  HLSLControlData& controlBlock(int d) { return lastControl_[d]; }

  ZE::Table<SceneDeviceRecord> perDevice;
  ShaderBindingTable shaderTable;
  SceneResourceSource* resources = nullptr;
  int32_t brokenState = 0;
  bool rayDispatchOff = false;
  bool overlayRedraw = false;
  int32_t outputSet = 0;
  uint32_t renderWidth = 0;
  uint32_t renderHeight = 0;
  ComRef<ID3D12Resource> pickReadback;
  ZE::Table<int32_t, 0> haltonPrimes;
  ZE::Table<uint32_t, 0> haltonPermutations;
  int32_t fixedTableSize = 0;
  uint32_t descriptorsPerGeometry = 0;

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

  void dispatchOne(int d, int entry, uint32_t width, uint32_t height);

  uint64_t blasFlushBytes_ = kBLASFlushBytes;
  DefaultMaterialRecords defaultMaterials_;
  SceneResourceSource noResources_;
  ZE::Table<HLSLControlData> lastControl_;
  bool sharesLogged_ = false;
};

}  // namespace zedx
