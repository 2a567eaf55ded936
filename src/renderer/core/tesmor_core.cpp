// Construction, devices, outputs, pipelines and teardown of the renderer core.
#include "renderer/core/tesmor_core.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include <stdexcept>
#include <string>

#include "foundation/log.h"
#include "renderer/gpu/async_task_manager.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/resources.h"
#include "foundation/processor_topology.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/core/copy_outputs.h"

#include <swd/swd.h>
#include "renderer/materials/material_manager.h"
#include "renderer/materials/shading_graph_manager.h"
#include "renderer/textures/texture_manager.h"

namespace zedx {

// The scene table's material, BRDF and node buffers, the graphs' local results and the
// texture table, from the scene's managers.
class CoreResourceSource : public SceneResourceSource {
 public:
  // Both references must outlive this object. The table is the core's own, so later changes to its
  // entries are seen without a new source.
  CoreResourceSource(Scene& scene, const ZE::Table<ColorLUTEntry, -1>& lut) : scene_(scene), lut_(lut) {}
  // Hands out a pointer into the core's table rather than a copy, so it holds just until the table
  // changes. An empty table gives null and a count of 0.
  const void* lutEntries(uint32_t* count) override {
    *count = uint32_t(lut_.count());
    return lut_.count() ? lut_.items() : nullptr;
  }
  int textureCount() override { return scene_.textureManager ? scene_.textureManager->textureCount() : 0; }
  // Uploads device d's texture table and returns its resource, while the allocation handle stays
  // in textureInfo_. The caller gets no handle, so this object is what keeps the allocation; the
  // next call for the same device replaces it.
  ComRef<ID3D12Resource> uploadTextureInfo(int d, D3D12_CPU_DESCRIPTOR_HANDLE first, uint32_t increment,
                                           uint32_t* words) override {
    *words = 0;
    if (!scene_.textureManager) return {};
    // Grows on demand: d = 2 on an empty vector makes three slots, the first two holding empty
    // handles.
    if (int(textureInfo_.size()) <= d) textureInfo_.resize(size_t(d) + 1);
    int count = 0;
    textureInfo_[size_t(d)] = scene_.textureManager->uploadTextureInfo(d, first, increment, &count);
    *words = uint32_t(count);
    return textureInfo_[size_t(d)].resource();
  }
  // The count is in words, not nodes. A manager that has no words yet gives an empty view, just as
  // a missing one does.
  SceneBufferView nodes(int d) override {
    ShadingGraphManager* g = scene_.shadingGraphs;
    if (!g || d >= g->deviceCount() || g->nodesWordCount() <= 0) return {};
    return {g->deviceBuffers(d).nodesGPU.get(), uint32_t(g->nodesWordCount())};
  }
  // The max stops a negative count from turning into a huge unsigned one: -1 would become
  // 4294967295.
  SceneBufferView localResults(int d) override {
    ShadingGraphManager* g = scene_.shadingGraphs;
    if (!g || d >= g->deviceCount()) return {};
    return {g->deviceBuffers(d).localResults.get(), uint32_t(std::max(g->deviceBuffers(d).localResultsCount, 0))};
  }
  // Follows the same checks as localResults(), so a device with an empty view there has a size of
  // 0 here.
  int32_t localResultsSizePerWarp(int d) override {
    ShadingGraphManager* g = scene_.shadingGraphs;
    return g && d < g->deviceCount() ? g->deviceBuffers(d).localResultsSizePerWarp : 0;
  }
  // The manager is read from the scene at each call, so one replaced in the scene is followed
  // without touching this source.
  SceneBufferView materials(int d) override {
    MaterialManager* m = scene_.materials;
    if (!m || d >= m->deviceCount()) return {};
    return {m->deviceBuffers(d).materialsGPU.get(), uint32_t(m->materialUploadCount())};
  }
  // There are two empty cases: no handle for this device, or a handle that holds no buffer. The
  // count is that of the last upload, so it describes the buffer and not lights changed since.
  SceneBufferView lights(int d) override {
    const GpuAllocationHandle* h = scene_.gpuLights.lightBufferIf(d);
    if (!h || !h->get()) return {};
    return {h->get(), uint32_t(std::max(scene_.gpuLights.uploadedLightCount, 0))};
  }
  // Goes by the same rules as lights(), with the uploaded node count as its length.
  SceneBufferView lightTree(int d) override {
    const GpuAllocationHandle* h = scene_.gpuLights.treeBufferIf(d);
    if (!h || !h->get()) return {};
    return {h->get(), uint32_t(std::max(scene_.gpuLights.uploadedNodeCount, 0))};
  }
  SceneBufferView brdfs(int d) override {
    MaterialManager* m = scene_.materials;
    if (!m || d >= m->deviceCount()) return {};
    return {m->deviceBuffers(d).brdfsGPU.get(), uint32_t(m->brdfUploadCount())};
  }

 private:
  Scene& scene_;
  // Indexed by device. The handles return memory to the devices' managers, so shutdown() must
  // destroy this object before it deletes the devices.
  std::vector<GpuAllocationHandle> textureInfo_;
  const ZE::Table<ColorLUTEntry, -1>& lut_;
};

namespace {

// Indexed by output kind, in step with kKindNames. Both the budget sums and the shared
// cross-adapter textures take their formats from here, so the shared copies fit only while
// createOutputSet() uses the same ones. One set comes to 104 bytes per pixel before alignment.
constexpr DXGI_FORMAT kFormats[kOutputKinds] = {
    DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32_FLOAT,       DXGI_FORMAT_R32G32B32A32_FLOAT,
    DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R8G8B8A8_UNORM,
    DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32_FLOAT,       DXGI_FORMAT_R16G16B16A16_FLOAT,
    DXGI_FORMAT_R32_FLOAT};

// Same order as kFormats; createSharedOutputs() adds " [shared]" to these for its debug names.
const char* const kKindNames[kOutputKinds] = {"Rendered Normal & Depth", "Rendered Velocity", "Rendered Albedo",
                                              "Rendered RGB", "Rendered Additional", "Rendered Overlay",
                                              "Rendered Checker Normal & Depth", "Rendered Checker Velocity",
                                              "Rendered Checker RGB", "Noise Level"};

int defaultThreads() { return ZUtils::computeDefaultThreadCount(ZUtils::systemProcessorTopology()); }

// The watch is read in milliseconds: 1500 gives 1.5.
double seconds(const ZUtils::Stopwatch& w) { return double(w.elapsed(ZUtils::kMilliseconds)) * 0.001; }

}  // namespace

// Each step builds on earlier ones: the scene needs the devices, the pipelines need the scene's
// root signatures, and the chain and gizmo pass need the pipeline helper. An empty list throws
// before a single object is made.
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
  scene_->setViewportSize(height_, width_);
  resetSettings(true);
  std::memset(&memory_, 0, sizeof memory_);
  ZUtils::Stopwatch lap;
  lap.start();
  createPipelines();
  logMessage("Creating raytracing pipeline state(s) took %d ms.", int(lap.elapsed(ZUtils::kMilliseconds)));
  lap.start();
  // A false result does not stop construction. The core is then built but outputsReady() refuses
  // it until a later call succeeds, for example at a smaller resolution.
  createOutputResources();
  logMessage("Creating output resource took %d ms.", int(lap.elapsed(ZUtils::kMilliseconds)));
  lap.start();
  // Made ahead of the chain and the gizmo pass, which both take its raw pointer; shutdown() resets
  // it after them for the same reason.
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

// Harmless after an explicit shutdown(), which runs its work once.
TesmorCore::~TesmorCore() { shutdown(); }

// Flattens devices and their nodes into devices_, then makes the managers in order of dependence:
// thread pool, task manager, textures, pipeline set, light profiles, scene. Many of these links
// are raw pointers, so shutdown() has to take the scene down before what it was given.
void TesmorCore::initDevices(const ZE::Table<ID3D12Device5*>& list, ID3D12CommandQueue* presentQueue,
                             ImportServices* importServices) {
  for (int n = 0; n < list.count(); ++n) {
    ID3D12Device5* device = list[n];
    for (uint32_t c = 0; c < device->GetNodeCount(); ++c) {
      // The present queue goes to node 0 of the first device alone, which becomes devices_[0], the
      // device that holds the outputs.
      Device* record = createDeviceRecord(device, n, c, n == 0 && c == 0 ? presentQueue : nullptr);
      if (devices_.count() == 0 && record->adapter) {
        DXGI_ADAPTER_DESC1 desc{};
        if (SUCCEEDED(record->adapter->GetDesc1(&desc))) dedicatedMemory_ = desc.DedicatedVideoMemory;
      }
      // Nodes of one device end up next to each other, first node first. createPipelines() depends
      // on this when it shares with the predecessor, and createSharedOutputs() when it compares
      // counts.
      devices_.append(record);
    }
  }
  benchmarkNodeLinksIfAsked(devices_);
  loadBalancer_ = std::make_unique<LoadBalancer>(devices_.count());
  loadBalancer_->applyShares(devices_);
  threadManager_ = ZUtils::createThreadManager();
  logMessage("Created ThreadManager for %d threads", defaultThreads());
  // Leaves two of the default threads free but keeps at least one: 8 gives 6, and 1 or 2 gives 1.
  asyncTasks_ = new AsyncTaskManager(threadManager_, std::max(defaultThreads() - 2, 1));
  ZUtils::Stopwatch watch;
  watch.start();
  textureManager_ = new TextureManager(devices_, threadManager_);
  logMessage("new TextureManager time : %.2f seconds", seconds(watch));
  watch.start();
  pipelines_ = std::make_unique<DevicePipelineSet>(devices_.count());
  // The IES profiles of the scene's lights, with their textures.
  iesCache_ = std::make_unique<PhotometricFileManager>(threadManager_, textureManager_);
  scene_ = std::make_unique<Scene>(devices_, pipelines_.get(), threadManager_, textureManager_, iesCache_.get(),
                                   nullptr, importServices);
  // Takes the scene by reference, so it can be made just after the scene, and is then hooked into
  // it.
  resources_ = std::make_unique<CoreResourceSource>(*scene_, lutEntries_);
  scene_->resources = resources_.get();
  // The scene starts a task manager of its own; the core's takes its place, or its
  // threads would wait for work until the pool's end gives up on each of them.
  delete scene_->asyncTasks;
  scene_->asyncTasks = asyncTasks_;
  logMessage("new Scene time : %.2f seconds", seconds(watch));
}

// Builds first, shares second. Sharing runs upwards so that a third node can take from the second,
// which has just taken from the first; running downwards would find an empty predecessor.
void TesmorCore::createPipelines() {
  for (int d = 0; d < devices_.count(); ++d) {
    Device& device = *devices_[d];
    // Later nodes of a linked adapter use the first node's state object.
    if (device.nodeMask >= 2) continue;
    ComRef<ID3D12RootSignature> local = scene_->createSceneLocalRootSignature(d, true);
    ComRef<ID3D12RootSignature> geometry = scene_->createGeometryLocalRootSignature(d);
    pipelines_->buildPipeline(d, device.d3dDevice.get(), local.get(), geometry.get());
    // Filled just for records that got a pipeline of their own, so positions here are not device
    // indices when nodes were skipped.
    sceneSignatures_.append(local);
    geometrySignatures_.append(geometry);
  }
  for (int j = 1; j < devices_.count(); ++j) {
    // Only nodes of one Direct3D device may use each other's state object.
    if (!(*pipelines_)[j].stateObject && devices_[j - 1]->d3dDevice.get() == devices_[j]->d3dDevice.get())
      pipelines_->share(j, j - 1);
  }
}

// Replaces the output textures at the current width_ and height_, then the shared copies. It
// returns false when the budget is too small, when a texture cannot be made or when the shared
// heap fails. The old outputs are lost in each of these cases, and outputsReady() is what keeps
// frames from using the gaps.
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
      // Let go before the usage is read, so a resize need not have room for both the old and the
      // new textures.
      outputs_[s][k].reset();
      desc.Format = kFormats[k];
      required += device.d3dDevice->GetResourceAllocationInfo(0, 1, &desc).SizeInBytes;
    }
  // Without safe allocations, or when the query fails, creation is simply tried. Otherwise usage
  // plus need must stay within the budget: 300 MB needed with 100 MB used is refused at a budget
  // of 256 MB.
  if (device.safeAllocations()) {
    DXGI_QUERY_VIDEO_MEMORY_INFO info{};
    if (device.queryVideoMemory(DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info) &&
        info.Budget < required + info.CurrentUsage) {
      // Usage may already exceed the budget; the min then makes the unsigned difference 0 instead
      // of letting it wrap.
      logMessage("ERROR: Not enough memory for output buffers (%lld available, %lld required)",
                 (long long)(info.Budget - std::min(info.Budget, info.CurrentUsage)), (long long)required);
      return false;
    }
  }
  bool ok = true;
  // No short circuit: a failure in the first set does not keep the second from being attempted.
  for (int s = 0; s < kOutputSets; ++s) ok &= createOutputSet(device, uint32_t(width_), uint32_t(height_), s, outputs_[s]);
  if (!ok) return false;
  // The description is passed by value with size, mip and sample fields filled in, so the callee
  // changes just layout, flags and format.
  return createSharedOutputs(desc);
}

// Cross-adapter copies of the ten kinds, placed in one shared heap on device 0 and seen
// through that heap by every device on another Direct3D device.
bool TesmorCore::createSharedOutputs(D3D12_RESOURCE_DESC desc) {
  const int n = devices_.count();
  // Emptied before any return below, so shared copies of an earlier size do not survive a resize.
  sharedHeaps_.clear();
  sharedOutputs_.clear();
  if (n < 2) return true;
  // Sized even when linked nodes leave just below, so a lookup by device and kind finds an empty
  // entry instead of running past the end.
  sharedHeaps_.setCount(n, true);
  sharedOutputs_.setCount(n * kOutputKinds, true);
  Device& device = *devices_[0];
  // The first device's nodes open the list, so a total no larger than its node count means there
  // is no other device. Two linked nodes give 2 <= 2 and leave here; two single-node adapters give
  // 2 <= 1 and go on.
  if (uint32_t(n) <= device.d3dDevice->GetNodeCount()) return true;  // nodes copy straight
  // Direct3D 12 wants cross-adapter textures in row-major layout with this flag, which here
  // replaces the render-target and unordered-access flags. The sizes therefore have to be asked
  // for anew.
  desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_CROSS_ADAPTER;
  uint64_t sizes[kOutputKinds] = {}, required = 0;
  for (int k = 0; k < kOutputKinds; ++k) {
    desc.Format = kFormats[k];
    sizes[k] = device.d3dDevice->GetResourceAllocationInfo(0, 1, &desc).SizeInBytes;
    required += sizes[k];
  }
  // The usage read here can already include the output sets just created, so this asks whether the
  // shared heap fits on top of them.
  if (device.safeAllocations()) {
    DXGI_QUERY_VIDEO_MEMORY_INFO info{};
    if (device.queryVideoMemory(DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info) &&
        info.Budget < required + info.CurrentUsage) {
      logMessage("ERROR: Not enough memory for shared output buffers (%lld available, %lld required)",
                 (long long)(info.Budget - std::min(info.Budget, info.CurrentUsage)), (long long)required);
      return false;
    }
  }
  D3D12_HEAP_DESC sharedHeapDesc{};
  sharedHeapDesc.SizeInBytes = required;
  sharedHeapDesc.Properties = {D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN,
                               device.nodeMask, device.nodeMask};
  sharedHeapDesc.Flags = D3D12_HEAP_FLAG_SHARED | D3D12_HEAP_FLAG_SHARED_CROSS_ADAPTER;
  if (!checkD3D(device.d3dDevice->CreateHeap(&sharedHeapDesc, IID_PPV_ARGS(sharedHeaps_[0].put())),
                "devices[0]->d3dDevice->CreateHeap(&sharedHeapDesc, IID_PPV_ARGS(&sharedHeaps[0]))"))
    return false;
  HANDLE handle = nullptr;
  if (!checkD3D(device.d3dDevice->CreateSharedHandle(sharedHeaps_[0].get(), nullptr, GENERIC_ALL, L"Shared Heap",
                                                     &handle),
                "devices[0]->d3dDevice->CreateSharedHandle(sharedHeaps[0], nullptr, GENERIC_ALL, L\"Shared Heap\", "
                "&handle)")) {
    // The heap could not be opened elsewhere, so it is dropped; the missing first heap then makes
    // outputsReady() refuse frames on separate adapters.
    sharedHeaps_[0].reset();
    return false;
  }
  // True for device 0 and for records on another Direct3D device. Further nodes of device 0 need
  // no heap of their own: with records A0, A1, B0 the answers are true, false, true.
  auto ownDevice = [&](int d) { return d == 0 || devices_[d]->d3dDevice.get() != device.d3dDevice.get(); };
  for (int devIdx = 1; devIdx < n; ++devIdx) {
    if (!ownDevice(devIdx)) continue;
    // A failed open leaves this entry empty, and the placement loop below passes over it.
    checkD3D(devices_[devIdx]->d3dDevice->OpenSharedHandle(handle, IID_PPV_ARGS(sharedHeaps_[devIdx].put())),
             "devices[devIdx]->d3dDevice->OpenSharedHandle(handle, IID_PPV_ARGS(&sharedHeaps[devIdx]))");
  }
  // The handle served just the opens above; a heap opened through it holds its own reference.
  swdCloseHandle(handle);  // a device handle, not the Windows layer's
  uint64_t offset = 0;
  for (int k = 0; k < kOutputKinds; ++k) {
    desc.Format = kFormats[k];
    for (int devIdx = 0; devIdx < n; ++devIdx) {
      if (!ownDevice(devIdx) || !sharedHeaps_[devIdx]) continue;
      ComRef<ID3D12Resource> sharedElement;
      // Each device places the same description at the same offset of the one heap, so its texture
      // covers the same memory as the others'. A different offset or layout on one side would make
      // it read another kind's data.
      if (!checkD3D(devices_[devIdx]->d3dDevice->CreatePlacedResource(sharedHeaps_[devIdx].get(), offset, &desc,
                                                                      D3D12_RESOURCE_STATE_COMMON, nullptr,
                                                                      IID_PPV_ARGS(sharedElement.put())),
                    "devices[devIdx]->d3dDevice->CreatePlacedResource(sharedHeaps[devIdx], offset, &sharedResDesc, "
                    "D3D12_RESOURCE_STATE_COMMON, nullptr, IID_PPV_ARGS(&sharedElement))"))
        continue;
      setDebugName(sharedElement.get(), {}, (std::string(kKindNames[k]) + " [shared]").c_str());
      // Grouped by kind, then by device: with n = 2, kind 3 on device 1 is entry 7. Readers must
      // use the same formula.
      sharedOutputs_[devIdx + k * n] = sharedElement;
    }
    // Advances once per kind, after all devices have placed it. Sizes of 131072 and 65536 bytes
    // put the first three kinds at 0, 131072 and 196608, and the last one ends at the heap's size.
    offset += sizes[k];
  }
  return true;
}

bool TesmorCore::outputsReady() const {
  if (!postChain_) return false;
  for (int s = 0; s < kOutputSets; ++s)
    for (int k = 0; k < kOutputKinds; ++k)
      if (!outputs_[s][k]) return false;
  // Every device needs its state object, heap and shader table: frames are refused
  // rather than dispatched into a missing one.
  for (int d = 0; d < devices_.count(); ++d) {
    // The count is tested first so that the index is valid. A state object shared from an earlier
    // node counts as the device's own.
    if (d >= pipelines_->count() || !(*pipelines_)[d].stateObject) return false;
  }
  // Separate adapters gather through the shared heap.
  if (uint32_t(devices_.count()) > devices_[0]->d3dDevice->GetNodeCount() && !sharedHeap(0)) return false;
  return true;
}

// The direct queues only: the copy queues belong to the copy thread, whose work every
// frame waits for before it returns.
void TesmorCore::waitForGpus() {
  for (Device* device : devices_) device->cmdWrapper->waitForGpu();
}

// Reads the first device's local memory figures into memory_, at most once in three seconds unless
// forced. A forced call starts the interval again as well.
void TesmorCore::refreshMemoryInfo(bool forced) {
  if (!forced && memoryWatchStarted_ && memoryWatch_.elapsed(ZUtils::kMilliseconds) < 3000) return;
  // Started ahead of the query: a failure keeps the old figures and is not retried until the
  // interval is over.
  memoryWatch_.start();
  memoryWatchStarted_ = true;
  DXGI_QUERY_VIDEO_MEMORY_INFO info{};
  if (devices_[0]->queryVideoMemory(DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info)) memory_ = info;
}

// Takes the core apart roughly in reverse order of construction: pending work first, then the
// users of the managers, the managers, the GPU objects and at last the devices. The flag is set
// before any work, so a second call does nothing.
void TesmorCore::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  if (!devices_.count()) return;
  // Must come first, since waitForGpus() covers just the direct queues and the output copy runs on
  // the copy queues.
  finishOutputCopy();
  waitForGpus();
  envPath_.clear();
  // These go while the texture manager still exists; it is deleted further down.
  envTexture_.reset();
  backgroundTexture_.reset();
  envImportanceMap_.reset();
  skyImportanceMap_.reset();
  // The task manager is the core's; the scene only borrows it.
  scene_->asyncTasks = nullptr;
  // Holds raw pointers to the profile cache, the texture manager, the thread pool and the pipeline
  // set, so it goes before all of them.
  scene_.reset();
  // Was built on the thread pool and the texture manager, so its place is between the scene and
  // those two.
  iesCache_.reset();
  // Its texture-info buffers go back to the devices' memory managers while they exist.
  resources_.reset();
  delete asyncTasks_;
  asyncTasks_ = nullptr;
  delete textureManager_;
  textureManager_ = nullptr;
  // The pool is stopped once the managers that were given it are gone.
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
  // The placed textures are cleared ahead of the heaps they lie in.
  sharedOutputs_.clear();
  sharedHeaps_.clear();
  // The fences are of these devices: a later core starts afresh.
  if (devices_.count() > 1) copyOutputsThread().releaseFences();
  pipelines_.reset();
  sceneSignatures_.clear();
  geometrySignatures_.clear();
  viewParams_.reset();
  loadBalancer_.reset();
  // Kept until here because the chain and the gizmo pass were given its raw pointer.
  pipelineHelper_.reset();
  for (Device* device : devices_) {
    // Waits on both queues this time, for work queued since the first wait, before the record that
    // owns them is deleted.
    device->cmdWrapper->waitForGpu();
    device->copyWrapper->waitForGpu();
    delete device;
  }
  // Drops the pointers just deleted.
  devices_.clear();
}

}  // namespace zedx
