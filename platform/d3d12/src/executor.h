// Replays recordings on a queue's thread: the state a GPU keeps between commands, and
// the commands themselves (copies here, dispatch and draws data-parallel).
#pragma once

#include <memory>
#include <vector>

#include "commands.h"
#include "raster.h"
#include "root_signature.h"

namespace swd {

class Device;
class WorkerPool;
class PipelineState;
class StateObject;
class RayDispatcher;

// The state that set commands leave for later ones, per pipeline kind.
struct PipelineBindings {
  RootSignature* signature = nullptr;
  alignas(8) uint8_t arguments[kMaxRootArgumentBytes] = {};
};

struct RasterState {
  PipelineState* pipeline = nullptr;
  D3D12_PRIMITIVE_TOPOLOGY topology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
  D3D12_VERTEX_BUFFER_VIEW vertexBuffers[D3D12_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
  D3D12_INDEX_BUFFER_VIEW indexBuffer{};
  uint32_t viewportCount = 0, scissorCount = 0;
  D3D12_VIEWPORT viewports[16] = {};
  D3D12_RECT scissors[16] = {};
  uint32_t targetCount = 0;
  Descriptor targets[8] = {};
  bool hasDepth = false;
  Descriptor depth{};
  float blendFactor[4] = {1, 1, 1, 1};
};

class Executor {
 public:
  explicit Executor(Device* device);
  ~Executor();
  void execute(const Recording& recording);

  // Shared by the raster stage.
  Device* device() const { return device_; }
  WorkerPool& pool();
  RasterState raster;
  PipelineBindings graphics;
  BindingStorage vertexBindings, pixelBindings;
  RasterScratch scratch;  // vertex outputs and primitive setup, reused across draws

 private:
  void run(const Command& command, const Recording& recording);
  void dispatch(const DispatchCmd& c);
  void dispatchRays(const DispatchRaysCmd& c);
  // `workers`: the pool a lone build may spread over, null inside a run of builds.
  void build(const BuildStructureCmd& c, const Recording& recording, WorkerPool* workers);
  void clearUav(const ClearUavCmd& c, const Recording& recording);
  void clearTarget(const ClearRenderTargetCmd& c, const Recording& recording);
  void clearDepth(const ClearDepthCmd& c, const Recording& recording);

  Device* device_;
  PipelineState* computePipeline_ = nullptr;
  PipelineBindings compute_;
  BindingStorage computeBindings_;
  // Bindings are resolved again only after the root signature or an argument changed.
  bool computeDirty_ = true;
  StateObject* rayPipeline_ = nullptr;
  std::unique_ptr<RayDispatcher> rays_;
  DrawBatch drawBatch_;

 public:
  bool graphicsDirty = true;
};

// Buffer copies from this size on are split over the workers.
inline constexpr uint64_t kSplitCopyBytes = 4 << 20;

// Copies, also used outside command lists (swap chains).
void copyBuffer(WorkerPool& pool, uint8_t* dst, const uint8_t* src, uint64_t bytes);
void copyTexture(WorkerPool& pool, const CopyTextureCmd& c);
void copyWholeResource(WorkerPool& pool, Resource* dst, Resource* src);

// Draws with the executor's current state.
void draw(Executor& executor, const DrawCmd& c);

}  // namespace swd
