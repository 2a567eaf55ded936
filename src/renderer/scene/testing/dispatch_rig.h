#pragma once
// A scene ready for ray dispatches, as tests, tools and benchmarks use it until the core
// exists: the seven tool meshes as instances of the main structure (some built as boxes
// if asked), every device's state object from the library, device 0's outputs, the
// constant buffers, descriptor heaps and shader tables, and the fixed camera of
// `coretool trace` in every device's per-frame block.

#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <memory>
#include <vector>

#include "renderer/gpu/rt_pipeline.h"
#include "renderer/scene/primitive_meshes.h"
#include "renderer/scene/scene.h"

namespace zedx::testing {

struct DispatchRigOptions {
  uint32_t width = 64;
  uint32_t height = 32;
  bool toolMeshes = true;
  // Tool meshes (by index) whose structure is their geometry's bounding box.
  std::vector<int> boxMeshes;
  // When given, every mesh is instanced once per placement instead of once beside the others.
  std::vector<ZUtils::Transform> placements;
};

class DispatchRig {
 public:
  // A given pool is borrowed; without one the rig makes its own.
  DispatchRig(const ZE::Table<Device*>& devices, const DispatchRigOptions& options,
              ZUtils::ThreadManager* pool = nullptr);
  ~DispatchRig();
  DispatchRig(const DispatchRig&) = delete;
  DispatchRig& operator=(const DispatchRig&) = delete;

  // Meshes, structures, pipelines and tables; false when a step failed.
  bool build();
  // The root signatures and each device's state object; false when one is missing.
  bool buildPipelines();
  // The meshes' structures, placed side by side along x: meshes a caller added to the
  // main structure and listed in `meshes` first, then the tool meshes.
  bool buildMeshes();
  // Writes the per-frame block (camera) into every device's "Per Frame Data CB".
  void setCamera(const HLSLCameraData& camera);
  static HLSLCameraData toolCamera(uint32_t width, uint32_t height);
  static ZUtils::Transform placement(int i);

  // Device d's closest-hit ids (width x height words).
  std::vector<int32_t> readIds(int d);
  // Texture `resource` of device d as RGBA floats (UNORDERED_ACCESS before and after).
  std::vector<float> readTexture(int d, ID3D12Resource* resource);

  DispatchRigOptions options;
  ZE::Table<Device*> devices;
  ZUtils::ThreadManager* threads;
  bool ownsThreads = true;
  std::unique_ptr<DevicePipelineSet> pipelines;
  std::unique_ptr<Scene> scene;
  OutputSet outputs[kOutputSets];
  std::vector<ComRef<ID3D12RootSignature>> sceneSignatures, geometrySignatures;
  std::vector<std::unique_ptr<PrimitiveMeshData>> sources;
  std::vector<BLASWrapper*> meshes;
  std::vector<int32_t> instances;
};

}  // namespace zedx::testing
