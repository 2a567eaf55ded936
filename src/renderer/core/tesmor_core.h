#pragma once
// The renderer core: the one object through which the application drives the GPUs. It
// owns the device records with their queues, the worker pool, the texture manager, the
// GPU scene, the ray-tracing pipelines, both output sets, the post-processing chain, the
// load balancer and the settings block. Built on a thread of its own; everything after
// the constructor runs on the GUI thread.

#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/stopwatch.h"
#include "foundation/table.h"
#include "renderer/gpu/com_ref.h"
#include "renderer/post/colour_lut.h"
#include "renderer/gpu/compute_pipeline.h"
#include "renderer/gpu/device.h"
#include "renderer/gpu/load_balancer.h"
#include "renderer/gpu/pipeline_helper.h"
#include "renderer/post/post_process_chain.h"
#include "renderer/gpu/raster_gizmo_pass.h"
#include "renderer/gpu/rt_pipeline.h"
#include "renderer/core/core_settings.h"
#include "renderer/scene/scene.h"
#include "renderer/shaders/hlsl_records.h"
#include "renderer/textures/texture_handle.h"

namespace zedx {

class AsyncTaskManager;
class TextureManager;
class ImportServices;
class CoreResourceSource;

using CoreLogFunction = void (*)(void* user, const char* text, int level, int flag);
using CameraCallback = void (*)(void* user);
// A long operation's progress: its message and how far it is (total 0: not known).
using CoreProgressFunction = void (*)(void* user, const char* text, uint64_t done, uint64_t total);

struct CoreStatistics {
  int32_t samples;
  float samplesPerSecond;
  float secondsSinceRestart;
  float postFrameTime;
  int64_t videoMemoryUsage;
  int64_t videoMemoryBudget;
  int64_t dedicatedVideoMemory;
  uint32_t deviceFigure;
  int32_t deviceCount;
  float shares[8];
  char names[8][64];
};

// Copies a 1024 x 1024 float texture from node a to node b and back on a's direct queue
// and logs both rates; the rates in GB/s go to `rates` when given. False on a failed call.
bool benchmarkNodeLinks(Device& a, Device& b, double* rates = nullptr);
// With ZEDX_BENCH_NODE_LINKS non-zero: every pair of nodes of one adapter.
void benchmarkNodeLinksIfAsked(const ZE::Table<Device*>& devices);

class TesmorCore {
 public:
  // The devices the application chose; the present queue (may be null) becomes device
  // 0's direct queue. The import services may be null: built-in scenes only. Throws on
  // an empty list.
  TesmorCore(int32_t width, int32_t height, const ZE::Table<ID3D12Device5*>& deviceList,
             ID3D12CommandQueue* presentQueue, ImportServices* importServices = nullptr);
  ~TesmorCore();
  TesmorCore(const TesmorCore&) = delete;
  TesmorCore& operator=(const TesmorCore&) = delete;

  void shutdown();

  // Frames.
  bool renderFrame(ID3D12Resource* renderTarget, ID3D12Resource* second);
  void onSceneChanged(bool refreshGizmos, bool resetCache);
  void waitForGpus();
  void refreshSceneBindings();
  void refreshMemoryInfo(bool forced);
  bool outputsReady() const;

  // Settings.
  CoreSettings* readSettings();
  void applySettings();
  void resetSettings(bool withCopies);

  // Operations.
  bool loadScene(const char* path, uint32_t importMask, int32_t* outCount, float* outBounds, int mode);
  // Why the last load failed; empty after a load that succeeded.
  const std::string& loadError() const { return loadError_; }
  bool setResolution(int32_t width, int32_t height);
  void getStatistics(CoreStatistics& out) const;
  bool readBackBeauty(uint8_t* destination);
  bool saveImage(const char* path);
  uint32_t setMoveKeys(uint32_t bits, bool pressed);
  uint32_t setTurnKeys(uint32_t bits, bool pressed);
  bool frameView(ViewParams& camera, float* orbitDistance, ZUtils::Vector3f* pivot);
  // The viewport size the gizmo scales itself for.
  void setGizmoViewport(int32_t width, int32_t height);
  // The marker that follows the surface while a file is dragged over the viewport
  // (hover), aligned to the surface while the drag asks for it.
  void setGizmoHighlight(bool hover, bool drag);
  // The light markers' pass (null when the core has no pass helper).
  RasterGizmoPass* rasterGizmos() { return rasterGizmos_.get(); }
  // What the frame step hands to the gizmo (filled by applySettings).
  GizmoSettings& gizmoSettings() { return gizmoSettings_; }
  // The object under the pixel (the scene's id mapping applied), else -1 with the miss
  // flag set. Outputs may be null.
  int32_t pickAtPixel(int32_t x, int32_t y, float* worldPosition, float* direction, float* viewDepth, bool* miss);
  // Whether a document's change record (an object's "/"-joined path and its object-tree
  // index) names an object of the loaded scene: the object at the index by its name or
  // by the path's last part, else the object found by the whole path, whose index then
  // replaces the record's. An empty path names nothing.
  bool matchChangeRecord(const ZUtils::RefString& name, int32_t& index) const;

  // The loaded scene's own settings into the core, the parts asked for: its environment
  // (colour, image or sun and sky, and intensity), its camera's exposure, white balance
  // and lens, and its units (metres and photometric scale) into the exposure and the
  // light settings, re-lighting and re-baking the sky when they change. Called after
  // every open, reload, append and live-link rebuild.
  static constexpr uint32_t kSceneEnvironment = 1, kSceneCamera = 2, kSceneUnits = 4,
                            kSceneAll = kSceneEnvironment | kSceneCamera | kSceneUnits;
  void adoptSceneSettings(uint32_t parts);

  // Environment, background and colour table: an empty or null path unloads. Failures
  // show in the status texts; the previous bindings stay valid.
  void loadEnvironmentImage(const char* path, bool flipHorizontally);
  void loadBackgroundImage(const char* path);
  void loadLUT(const char* path, int mode);
  void buildEnvironmentImportanceMap(bool rebuildHeaps);
  // Per frame: the light textures when marked dirty, the sky texture and its map in mode 2.
  void updateEnvironmentTextures();
  const TextureHandle& skyImportanceMap() const { return skyImportanceMap_; }
  const std::string& environmentStatus() const { return envStatus_; }
  const std::string& backgroundStatus() const { return backgroundStatus_; }
  const std::string& lutStatus() const { return lutStatus_; }
  const TextureHandle& environmentTexture() const { return envTexture_; }
  const TextureHandle& backgroundTexture() const { return backgroundTexture_; }
  const TextureHandle& environmentImportanceMap() const { return envImportanceMap_; }
  const ZE::Table<ColorLUTEntry, -1>& lutEntries() const { return lutEntries_; }

  // Starts the live-link server on `port` (restarting it from another port) unless it
  // runs there already or a client is connected. Failures are silent: the server then
  // stays stopped.
  void setLiveLinkPort(uint16_t port);

  Scene& scene() { return *scene_; }
  const ZE::Table<Device*>& devices() const { return devices_; }
  ZUtils::ThreadManager* threadManager() const { return threadManager_; }
  TextureManager* textureManager() const { return textureManager_; }
  AsyncTaskManager* asyncTasks() const { return asyncTasks_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  PostProcessChain* postChain() const { return postChain_.get(); }
  uint32_t sampleIndex() const { return sampleIndex_; }
  int32_t frameParity() const { return frameParity_; }
  // The output set the post passes read in the last frame.
  int32_t shownSet() const { return shownSet_; }
  const OutputSet& outputSet(int set) const { return outputs_[set]; }
  // Kernel `index` (0 to 4) of a device's per-frame compute set.
  const ComputePipeline* computePipeline(int device, int index) const {
    return device < computePipelines_.count() ? &computePipelines_[device].pipeline[index] : nullptr;
  }
  // Device d's view of the cross-adapter heap (null for nodes of device 0's device or
  // with one device), and its cross-adapter texture of output kind k.
  ID3D12Heap* sharedHeap(int d) const { return d < sharedHeaps_.count() ? sharedHeaps_[d].get() : nullptr; }
  ID3D12Resource* sharedOutput(int d, int k) const {
    const int i = d + k * devices_.count();
    return i < sharedOutputs_.count() ? sharedOutputs_[i].get() : nullptr;
  }
  LoadBalancer& loadBalancer() { return *loadBalancer_; }
  // Each device's traced time of the last finished frame, in microseconds.
  uint64_t deviceTime(int d) const { return d < deviceTimes_.count() ? deviceTimes_[d] : 0; }
  const HLSLOptions& liveOptions() const { return options_; }
  const HLSLImageOptions& liveImageOptions() const { return imageOptions_; }
  const PostParameters& postParameters() const { return postParameters_; }
  float randomOffset() const { return randomOffset_; }
  float sceneExtent() const { return sceneExtent_; }
  double samplesPerSecond() const { return samplesPerSecond_; }

  CoreLogFunction logSink = nullptr;
  void* logUser = nullptr;
  // Scene loading reports its steps to the log sink and, when set, here (from the
  // loading threads too).
  CoreProgressFunction progressSink = nullptr;
  void* progressUser = nullptr;
  CameraCallback cameraCallback = nullptr;
  void* cameraUser = nullptr;
  float fixedSampleRate = 0.0f;
  // The camera exposure inputs' photometric scale of the scene's units.
  float photometricScale = 1.0f;

 private:
  // The scene loader's progress function: to the log sink and the progress sink.
  static void reportLoadProgress(void* user, const char* text, int step, int steps);
  void initDevices(const ZE::Table<ID3D12Device5*>& deviceList, ID3D12CommandQueue* presentQueue,
                   ImportServices* importServices);
  bool createOutputResources();
  bool createSharedOutputs(D3D12_RESOURCE_DESC desc);
  void createPipelines();
  bool updateScene();
  void dispatchRays();
  // The multi-GPU copy of the previous frame's rows: its start before the frame's
  // trace, and the wait for its end, which every path out of a frame that started one
  // passes through.
  void startOutputCopy();
  void finishOutputCopy();
  void feedLoadBalancer();
  // The five per-frame compute kernels of every device; 0 (adaptive GI) has no shader
  // and keeps its size and bindings.
  void createComputePipelines();
  struct FrameComputeSwitches {
    bool clearCache = false, clearCounters = false, adaptiveMask = false, lightCache = false, adaptiveGI = false,
         advanceFrame = false;
  };
  void runFrameCompute(const FrameComputeSwitches& switches);
  void freeBrokenScene();
  void uploadToAll(ID3D12Resource* SceneDeviceRecord::*member, const void* data, size_t bytes);
  PostOutputSet postInputs(int set) const;
  // The raster gizmo targets at the render size, the id target handed to the picks.
  void createRasterGizmoTargets(int32_t& slots);
  // The light markers drawn, and the flags the composition lays the overlays with.
  void drawRasterGizmos();
  ComposeFlags composeFlags() const;

  ZE::Table<Device*> devices_;
  std::unique_ptr<DevicePipelineSet> pipelines_;
  // The local root signatures the state objects were built with, per device.
  ZE::Table<ComRef<ID3D12RootSignature>> sceneSignatures_, geometrySignatures_;
  std::unique_ptr<Scene> scene_;
  std::unique_ptr<CoreResourceSource> resources_;
  std::unique_ptr<PipelineHelper> pipelineHelper_;
  std::unique_ptr<PostProcessChain> postChain_;
  std::unique_ptr<LoadBalancer> loadBalancer_;
  std::unique_ptr<RasterGizmoPass> rasterGizmos_;
  bool postActive_ = false, postActivePrev_ = false;
  double lastPostTime_ = 0;
  CoreSettings settings_{};
  int32_t frameParity_ = 0;
  // The output set the post passes read last; several devices show the previous frame's.
  int32_t shownSet_ = 0;
  static constexpr int kComputePipelines = 5;
  struct DeviceComputePipelines {
    ComputePipeline pipeline[kComputePipelines];
  };
  ZE::Table<DeviceComputePipelines> computePipelines_;
  OutputSet outputs_[kOutputSets];
  ZE::Table<ComRef<ID3D12Heap>> sharedHeaps_;
  ZE::Table<ComRef<ID3D12Resource>> sharedOutputs_;
  ZE::Table<uint64_t> deviceTimes_;
  bool pipelineRefreshPending_ = false;
  DXGI_QUERY_VIDEO_MEMORY_INFO memory_{};
  uint64_t dedicatedMemory_ = 0;
  ZUtils::Stopwatch memoryWatch_;
  bool memoryWatchStarted_ = false;
  int64_t rateFrames_ = 0;
  double samplesPerSecond_ = 0;
  ZUtils::Stopwatch rateWatch_, accumulationWatch_;
  uint32_t sampleIndex_ = 0;
  bool animatedNoise_ = true;
  bool compactBLASes_ = true;
  float randomOffset_ = 0;
  HLSLImageOptions imageOptions_{}, imageOptionsUploaded_{};
  HLSLOptions options_{}, optionsUploaded_{};
  HLSLTexDirtData texDirt_{}, texDirtUploaded_{};
  HLSLDebugData debug_{};
  float fogRangeKm_[2] = {10, 0.5f}, fogHeightM_[2] = {500, 100}, fogStartM_[2] = {0, 0};
  float sceneExtent_ = 0;
  std::unique_ptr<ViewParameterRecord> viewParams_;
  std::string loadError_;
  std::string envPath_, envStatus_, backgroundPath_, backgroundStatus_, lutPath_, lutStatus_;
  int lutMode_ = 0;
  TextureHandle envTexture_, backgroundTexture_, envImportanceMap_;
  bool envImportanceMapFailed_ = false;
  TextureHandle skyImportanceMap_;
  std::unique_ptr<PhotometricFileManager> iesCache_;
  int32_t skyMapSource_ = -1;  // the sky slot the map was built from, and its bake
  int32_t skyMapBake_ = -1;
  bool skyMapTried_ = false;
  ZE::Table<ColorLUTEntry, -1> lutEntries_;
  GizmoSettings gizmoSettings_;
  PostParameters postParameters_;
  bool cacheReset_ = false;
  ZUtils::ThreadManager* threadManager_ = nullptr;
  AsyncTaskManager* asyncTasks_ = nullptr;
  TextureManager* textureManager_ = nullptr;
  int32_t width_ = 0, height_ = 0;
  HLSLCameraData restartCamera_{};
  int32_t unchangedFrames_ = 0;
  uint32_t moveKeys_ = 0, turnKeys_ = 0;
  bool removedReported_ = false;
  bool shutDown_ = false;
};

}  // namespace zedx
