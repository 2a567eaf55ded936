// Construction, devices, outputs, pipelines and teardown of the renderer core.
#include "renderer/core/tesmor/tesmor_core.h"

#include <cstring>
#include <stdexcept>

#include "foundation/log.h"
#include "renderer/core/async_task_manager.h"
#include "renderer/core/command_wrapper.h"
#include "renderer/core/d3d_error.h"
#include "renderer/core/resources.h"
#include "foundation/processor_topology.h"
#include "renderer/core/software_devices.h"
#include "renderer/materials/material_manager.h"
#include "renderer/textures/texture_manager.h"

namespace zedx {

// The scene table's material and BRDF buffers, from the scene's material manager.
class CoreResourceSource : public SceneResourceSource {
 public:
  // Only the reference is kept, so these methods may be called just while the scene lives.
  explicit CoreResourceSource(Scene& scene) : scene_(scene) {}
  // Looks the manager up on each call, so one the scene gets later is picked up without rewiring.
  // With no manager, or a device index past its per-device buffers, the view is empty.
  SceneBufferView materials(int d) override {
    MaterialManager* m = scene_.materials;
    if (!m || d >= m->deviceCount()) return {};
    return {m->deviceBuffers(d).materialsGPU.get(), uint32_t(m->materialUploadCount())};
  }
  SceneBufferView brdfs(int d) override {
    MaterialManager* m = scene_.materials;
    if (!m || d >= m->deviceCount()) return {};
    return {m->deviceBuffers(d).brdfsGPU.get(), uint32_t(m->brdfUploadCount())};
  }

 private:
  Scene& scene_;
};

namespace {

// Indexed by output kind, so the order must follow the kind constants. One set takes 104 bytes per
// pixel (16+8+16+8+16+4+16+8+8+4): at 1920 x 1080 that is about 216 MB before alignment. The
// budget check in createOutputResources() sums its sizes from this table.
constexpr DXGI_FORMAT kFormats[kOutputKinds] = {
    DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32_FLOAT,       DXGI_FORMAT_R32G32B32A32_FLOAT,
    DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R8G8B8A8_UNORM,
    DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32_FLOAT,       DXGI_FORMAT_R16G16B16A16_FLOAT,
    DXGI_FORMAT_R32_FLOAT};

int defaultThreads() { return ZUtils::computeDefaultThreadCount(ZUtils::systemProcessorTopology()); }

double seconds(const ZUtils::Stopwatch& w) { return double(w.elapsed(ZUtils::kMilliseconds)) * 0.001; }

}  // namespace

// The order of the steps matters: the devices and the scene come first because the later steps use
// devices_[0] and scene_. An empty list throws before anything is created, so there is nothing to
// undo.
TesmorCore::TesmorCore(int32_t width, int32_t height, const ZE::Table<ID3D12Device5*>& deviceList,
                       ID3D12CommandQueue* presentQueue, ImportServices* importServices) {
  if (deviceList.count() == 0) throw std::runtime_error("TesmorCore requires non-empty device list");
  width_ = width;
  height_ = height;
  fixedSampleRate = 0.0f;
  ZUtils::Stopwatch construction;
  construction.start();
  initDevices(deviceList, presentQueue, importServices);
  logMessage("initDXR time : %.2f seconds", seconds(construction));
  // Height goes first here, unlike in the constructor's own parameters.
  scene_->setViewportSize(height_, width_);
  resetSettings(true);
  std::memset(&memory_, 0, sizeof memory_);
  ZUtils::Stopwatch lap;
  lap.start();
  createPipelines();
  logMessage("Creating raytracing pipeline state(s) took %d ms.", int(lap.elapsed(ZUtils::kMilliseconds)));
  lap.start();
  // The result is not fatal: when the textures do not fit the budget the core still gets built,
  // and outputsReady() answers false until a later call succeeds.
  createOutputResources();
  logMessage("Creating output resource took %d ms.", int(lap.elapsed(ZUtils::kMilliseconds)));
  lap.start();
  // The chain and the gizmo pass are both handed this raw pointer, so the helper is made before
  // them and released after them in shutdown().
  pipelineHelper_ = std::make_unique<PipelineHelper>(*devices_[0]);
  postChain_ = std::make_unique<PostProcessChain>();
  int32_t slots = 0;
  postChain_->init(devices_[0]->cmdWrapper, pipelineHelper_.get(), uint32_t(width_), uint32_t(height_), slots);
  logMessage("Initing denoiser took %d ms.", int(lap.elapsed(ZUtils::kMilliseconds)));
  rasterGizmos_ = std::make_unique<RasterGizmoPass>(pipelineHelper_.get());
  rasterGizmos_->buildMarker();
  createRasterGizmoTargets(slots);
  loadScene(nullptr, 255, nullptr, nullptr, 0);
  logMessage("Tesmor core initialized in %.2f seconds", seconds(construction));
}

// shutdown() returns at once on a second call, so a caller may have shut the core down earlier.
TesmorCore::~TesmorCore() { shutdown(); }

// Makes one record per node, so devices_ is a flat list: a two-node device followed by a
// single-node one gives the pairs (0,0), (0,1), (1,0) at indices 0, 1, 2. Just the first of them
// gets the present queue.
void TesmorCore::initDevices(const ZE::Table<ID3D12Device5*>& list, ID3D12CommandQueue* presentQueue,
                             ImportServices* importServices) {
  for (int n = 0; n < list.count(); ++n) {
    ID3D12Device5* device = list[n];
    for (uint32_t c = 0; c < device->GetNodeCount(); ++c) {
      Device* record = createDeviceRecord(device, n, c, n == 0 && c == 0 ? presentQueue : nullptr);
      // The memory size is that of the first record alone. Without an adapter, or when GetDesc1
      // fails, dedicatedMemory_ keeps its value.
      if (devices_.count() == 0 && record->adapter) {
        DXGI_ADAPTER_DESC1 desc{};
        if (SUCCEEDED(record->adapter->GetDesc1(&desc))) dedicatedMemory_ = desc.DedicatedVideoMemory;
      }
      devices_.append(record);
    }
  }
  loadBalancer_ = std::make_unique<LoadBalancer>(devices_.count());
  loadBalancer_->applyShares(devices_);
  threadManager_ = ZUtils::createThreadManager();
  logMessage("Created ThreadManager for %d threads", defaultThreads());
  // Two threads fewer than the default, but at least one: 16 gives 14, while 2 would give 0 and is
  // raised to 1.
  asyncTasks_ = new AsyncTaskManager(threadManager_, std::max(defaultThreads() - 2, 1));
  ZUtils::Stopwatch watch;
  watch.start();
  textureManager_ = new TextureManager(devices_, threadManager_);
  logMessage("new TextureManager time : %.2f seconds", seconds(watch));
  watch.start();
  // The scene takes a raw pointer to this set, so it has to exist first.
  pipelines_ = std::make_unique<DevicePipelineSet>(devices_.count());
  scene_ = std::make_unique<Scene>(devices_, pipelines_.get(), threadManager_, textureManager_, nullptr, nullptr,
                                   importServices);
  resources_ = std::make_unique<CoreResourceSource>(*scene_);
  scene_->resources = resources_.get();
  // The scene starts a task manager of its own; the core's takes its place, or its
  // threads would wait for work until the pool's end gives up on each of them.
  delete scene_->asyncTasks;
  scene_->asyncTasks = asyncTasks_;
  logMessage("new Scene time : %.2f seconds", seconds(watch));
}

// Works in two passes: the first builds a state object for records with a node mask below 2, the
// second lets the remaining ones share their predecessor's. Going upwards lets sharing chain: with
// masks 1, 2 and 4, record 1 takes from 0, then record 2 takes from 1.
void TesmorCore::createPipelines() {
  for (int d = 0; d < devices_.count(); ++d) {
    Device& device = *devices_[d];
    // Later nodes of a linked adapter use the first node's state object.
    if (device.nodeMask >= 2) continue;
    ComRef<ID3D12RootSignature> local = scene_->createSceneLocalRootSignature(d, true);
    ComRef<ID3D12RootSignature> geometry = scene_->createGeometryLocalRootSignature(d);
    pipelines_->buildPipeline(d, device.d3dDevice.get(), local.get(), geometry.get());
    // One entry per pipeline built, not per device: after a skipped node, an index here no longer
    // equals the device index. The references are held until shutdown().
    sceneSignatures_.append(local);
    geometrySignatures_.append(geometry);
  }
  for (int j = 1; j < devices_.count(); ++j) {
    // Only nodes of one Direct3D device may use each other's state object.
    if (!(*pipelines_)[j].stateObject && devices_[j - 1]->d3dDevice.get() == devices_[j]->d3dDevice.get())
      pipelines_->share(j, j - 1);
  }
}

// Frees the old outputs, adds up what the new ones need, checks that against the budget if asked
// to, then creates them. After a refusal the old outputs are gone too, so outputsReady() stays
// false until a size that fits is set.
bool TesmorCore::createOutputResources() {
  Device& device = *devices_[0];
  uint64_t required = 0;
  D3D12_RESOURCE_DESC desc{};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  desc.Width = uint64_t(width_);
  desc.Height = uint32_t(height_);
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.SampleDesc.Count = 1;
  desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
  for (int s = 0; s < kOutputSets; ++s)
    for (int k = 0; k < kOutputKinds; ++k) {
      // Released before the usage is read below, so that a resize need not fit the old and the new
      // textures side by side.
      outputs_[s][k].reset();
      desc.Format = kFormats[k];
      required += device.d3dDevice->GetResourceAllocationInfo(0, 1, &desc).SizeInBytes;
    }
  // Checked just when the device asks for safe allocations; a failed query lets creation go ahead.
  // With a budget of 256 MB, 100 MB in use and 200 MB required, 256 < 300 refuses.
  if (device.safeAllocations()) {
    DXGI_QUERY_VIDEO_MEMORY_INFO info{};
    if (device.queryVideoMemory(DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info) &&
        info.Budget < required + info.CurrentUsage) {
      // The min keeps the unsigned difference from wrapping when usage already exceeds the budget;
      // 0 is then reported as available.
      logMessage("ERROR: Not enough memory for output buffers (%lld available, %lld required)",
                 (long long)(info.Budget - std::min(info.Budget, info.CurrentUsage)), (long long)required);
      return false;
    }
  }
  bool ok = true;
  // The &= does not short-circuit, so every set is attempted even after one has failed.
  for (int s = 0; s < kOutputSets; ++s) ok &= createOutputSet(device, uint32_t(width_), uint32_t(height_), s, outputs_[s]);
  return ok;
}

bool TesmorCore::outputsReady() const {
  if (!postChain_) return false;
  for (int s = 0; s < kOutputSets; ++s)
    for (int k = 0; k < kOutputKinds; ++k)
      if (!outputs_[s][k]) return false;
  // Every device needs its state object, heap and shader table: frames are refused
  // rather than dispatched into a missing one.
  for (int d = 0; d < devices_.count(); ++d) {
    if (d >= pipelines_->count() || !(*pipelines_)[d].stateObject) return false;
  }
  return true;
}

// Blocks on both queues of each device in turn; shutdown() relies on this before it releases what
// the GPU may still be reading.
void TesmorCore::waitForGpus() {
  for (Device* device : devices_) {
    device->cmdWrapper->waitForGpu();
    device->copyWrapper->waitForGpu();
  }
}

void TesmorCore::refreshMemoryInfo(bool forced) {
  // The first call gets through because the watch has not been started; later ones are dropped
  // within three seconds unless forced.
  if (!forced && memoryWatchStarted_ && memoryWatch_.elapsed(ZUtils::kMilliseconds) < 3000) return;
  // Restarted before the query, so a failed one also waits out the interval, with the old figures
  // kept.
  memoryWatch_.start();
  memoryWatchStarted_ = true;
  DXGI_QUERY_VIDEO_MEMORY_INFO info{};
  if (devices_[0]->queryVideoMemory(DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info)) memory_ = info;
}

void TesmorCore::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  if (!devices_.count()) return;
  waitForGpus();
  // The task manager is the core's; the scene only borrows it.
  scene_->asyncTasks = nullptr;
  // The scene goes before the managers and the pipeline set, to which it was given raw pointers.
  scene_.reset();
  delete asyncTasks_;
  asyncTasks_ = nullptr;
  delete textureManager_;
  textureManager_ = nullptr;
  // The pool ends after the task and texture managers that were built on it.
  if (threadManager_) {
    threadManager_->terminateAll(1);
    ZUtils::deleteThreadManager(threadManager_);
    threadManager_ = nullptr;
  }
  postChain_.reset();
  if (rasterGizmos_) rasterGizmos_->release();
  if (scene_ && scene_->pickBuffers) scene_->pickBuffers->idBuffer.reset();
  rasterGizmos_.reset();
  for (int s = 0; s < kOutputSets; ++s)
    for (int k = 0; k < kOutputKinds; ++k) outputs_[s][k].reset();
  pipelines_.reset();
  sceneSignatures_.clear();
  geometrySignatures_.clear();
  viewParams_.reset();
  loadBalancer_.reset();
  pipelineHelper_.reset();
  for (Device* device : devices_) {
    // Waits once more, for anything queued since the first wait. The records go last because the
    // objects released above were made on them.
    device->cmdWrapper->waitForGpu();
    device->copyWrapper->waitForGpu();
    delete device;
  }
  devices_.clear();
}

}  // namespace zedx
