// Frame rendering: the scene step, the accumulation rules, the trace and the post passes.
#include "renderer/core/tesmor_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "foundation/log.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/resources.h"
#include "renderer/core/copy_outputs.h"
#include "renderer/shaders/tracer/frame_compute.h"

namespace zedx {
namespace {

// Entries and library are separate constants because the library is built from the array. Objects
// at namespace scope initialise in order of definition within one file, so each array has to stay
// above the library that uses it.
const swd::ShaderEntry kClearCountersEntries[] = {swd::computeEntry("clearFrameCounters", &shaders::clearFrameCounters, 1)};
const swd::ShaderLibrary kClearCountersShader = swd::makeLibrary(kClearCountersEntries);
const swd::ShaderEntry kMergeCacheEntries[] = {
    swd::computeGroupEntry("mergeLightCache", &tracer::mergeLightCache, tracer::kCacheGroupThreads)};
const swd::ShaderLibrary kMergeCacheShader = swd::makeLibrary(kMergeCacheEntries);
const swd::ShaderEntry kClearCacheEntries[] = {
    swd::computeGroupEntry("clearLightCache", &tracer::clearLightCache, tracer::kCacheGroupThreads)};
const swd::ShaderLibrary kClearCacheShader = swd::makeLibrary(kClearCacheEntries);
// The 8 by 8 group size is the counterpart of the division by 8 in createComputePipelines;
// changing one without the other leaves pixels uncovered or dispatches surplus groups.
const swd::ShaderEntry kActivePixelsEntries[] = {
    swd::computeEntry("buildActivePixels", &tracer::buildActivePixels, 8, 8)};
const swd::ShaderLibrary kActivePixelsShader = swd::makeLibrary(kActivePixelsEntries);

}  // namespace

// Rebuilds the pipelines of each device for the current image size. The group counts are stored
// with the pipelines, so a new width_ or height_ takes effect in the dispatches only after this
// has run again; refreshSceneBindings calls it for that.
void TesmorCore::createComputePipelines() {
  computePipelines_.setCount(devices_.count(), true);
  // Rounds up so that a last partial group is still dispatched: 1920 by 1080 is 2073600 pixels and
  // gives 129600 groups, and one pixel more gives 129601. The product is taken in 64 bits because
  // width times height could overflow an int.
  const uint32_t pixelGroups = uint32_t((int64_t(width_) * height_ + 15) / 16);
  // Indexed like the shader table below and like p[0] to p[4] in runFrameCompute, so the three
  // have to be reordered together. The per-pixel kernel rounds up in both directions: 1920 by 1080
  // becomes 240 by 135 groups.
  const uint32_t groups[kComputePipelines][2] = {
      {512, 1}, {pixelGroups, 1}, {pixelGroups, 1}, {uint32_t(width_ + 7) / 8, uint32_t(height_ + 7) / 8}, {1, 1}};
  for (int d = 0; d < devices_.count(); ++d) {
    DeviceComputePipelines& set = computePipelines_[d];
    ComRef<ID3D12RootSignature> signature = scene_->createSceneLocalRootSignature(d, false);
    for (int i = 0; i < kComputePipelines; ++i) {
      ComputePipeline& p = set.pipeline[i];
      // Dropping the old state first matters when creation is skipped below: runFrameCompute takes
      // a null state as the sign to leave a kernel out, so a stale pipeline can't run with new
      // group counts.
      p.state.reset();
      p.cmdWrapper = devices_[d]->cmdWrapper;
      p.rootSignature = signature;
      p.groupsX = groups[i][0];
      p.groupsY = groups[i][1];
    }
    // Without a root signature the device keeps its empty states and its kernels are skipped,
    // while the other devices are still set up.
    if (!signature) continue;
    const swd::ShaderLibrary* shaders[kComputePipelines] = {nullptr, &kMergeCacheShader, &kClearCacheShader,
                                                            &kActivePixelsShader, &kClearCountersShader};
    for (int i = 0; i < kComputePipelines; ++i)
      if (shaders[i]) set.pipeline[i].create(devices_[d]->cmdWrapper, signature.get(), *shaders[i], groups[i][0], groups[i][1]);
  }
}

namespace {

// The per-frame compute kernels of every device, each device's recorded by a thread of
// its own into its own list.
class FrameComputeJob : public ZUtils::MultiThreaded {
 public:
  using Run = std::function<void(int device)>;
  explicit FrameComputeJob(Run run) : run_(std::move(run)) {}
  // The thread index serves as the device index, which holds because runFrameCompute asks for
  // exactly as many threads as there are devices. Each device's command list is thus touched by
  // one thread only.
  int run(std::atomic<int32_t>*, std::atomic<int32_t>*, int threadIndex, int) override {
    run_(threadIndex);
    return 0;
  }
  const char* getName() override { return "zedx Frame Compute"; }

 private:
  Run run_;
};

}  // namespace

// Called twice in a rendered frame: before the trace for the clears and the pixel mask, and after
// it for the cache merge and the move to the next frame. The order of the kernels inside is fixed
// here; the switches only leave some out.
void TesmorCore::runFrameCompute(const FrameComputeSwitches& on) {
  auto record = [&](int d) {
    if (d >= computePipelines_.count()) return;
    SceneDeviceRecord& pd = scene_->perDevice[d];
    CommandWrapper& commands = *devices_[d]->cmdWrapper;
    ComputePipeline* p = computePipelines_[d].pipeline;
    // Kernels without a shader yet are skipped quietly.
    if (pd.heap) {
      if (on.clearCache && p[2].state) p[2].dispatch(pd.heap.get());
      // The counters are cleared before the mask kernel runs, and the barrier makes the clear's
      // writes finish before later dispatches on the list use the buffer. The barrier after the
      // mask kernel does the same for the trace.
      if (on.clearCounters && p[4].state) {
        p[4].dispatch(pd.heap.get());
        commands.uavBarrier(pd.counters.get());
      }
      if (on.adaptiveMask && p[3].state) {
        p[3].dispatch(pd.heap.get());
        commands.uavBarrier(pd.counters.get());
      }
      if (on.lightCache && p[1].state) p[1].dispatch(pd.heap.get());
      if (on.adaptiveGI && p[0].state) p[0].dispatch(pd.heap.get());
    }
    if (on.advanceFrame) {
      // What is still recorded goes first: moving on drops unsubmitted commands.
      commands.executeAndSignal();
      commands.nextFrame();
    }
  };
  const int n = devices_.count();
  // The job and the lambda's captures live on this stack frame, so the threads must be done with
  // them before it is left. With one device, or without a thread manager, the recording runs on
  // the calling thread.
  if (n >= 2 && threadManager_) {
    FrameComputeJob job(record);
    threadManager_->runMultiThreaded(n, &job, nullptr, 0);
  } else {
    for (int d = 0; d < n; ++d) record(d);
  }
}

PostOutputSet TesmorCore::postInputs(int set) const {
  const OutputSet& o = outputs_[set];
  // Matched to PostOutputSet by position, so the order has to follow that type. The pointers are
  // borrowed: outputs_ keeps the references, and the result must not outlive a recreation of the
  // outputs.
  return {o[kOutputNormalDepthId].get(), o[kOutputVelocity].get(),  o[kOutputAlbedo].get(),
          o[kOutputColour].get(),        o[kOutputAdditional].get(), o[kOutputOverlay].get(),
          o[kOutputCheckerNormalDepthId].get(), o[kOutputCheckerVelocity].get(), o[kOutputCheckerColour].get(),
          o[kOutputNoiseLevel].get()};
}

void TesmorCore::uploadToAll(ID3D12Resource* SceneDeviceRecord::*, const void*, size_t) {}

void TesmorCore::freeBrokenScene() {
  // Only state 1 leads to a clear. renderFrame refuses to render on any non-zero state and calls
  // this each time it does, so the other states have to pass through here without effect.
  if (scene_->brokenState != 1) return;
  scene_->reportProcessMemory();
  logMessage("Freeing memory of broken scene...");
  scene_->clear(2);
  scene_->reportProcessMemory();
}

// Waits first because frames in flight may still use the buffers, tables and pipelines replaced
// here. The identifiers are collected before the shader tables that hold them are rebuilt. If the
// constant buffers can't be created, the rest is skipped and renderFrame tests the heap again
// afterwards.
void TesmorCore::refreshSceneBindings() {
  waitForGpus();
  scene_->renderWidth = uint32_t(width_);
  scene_->renderHeight = uint32_t(height_);
  if (scene_->createConstantBuffers(outputs_)) {
    scene_->collectShaderIdentifiers();
    scene_->rebuildShaderTables();
    createComputePipelines();
    onSceneChanged(true, true);
    // The records go up again at the next frame.
    sampleIndex_ = 0;
    loadBalancer_->resetHistory();
  }
  refreshMemoryInfo(true);
}

// Restarts accumulation: the sample index and the denoiser's frame count go back to zero together.
// Callers pass resetCache as false when only the camera moved, since the light cache stays usable
// from another viewpoint.
void TesmorCore::onSceneChanged(bool refreshGizmos, bool resetCache) {
  sampleIndex_ = 0;
  postParameters_.accumulatedFrames = 0;
  accumulationWatch_.start();
  // With animated noise each restart draws its offset from the frame counter; otherwise the offset
  // is zero and restarts repeat the same one. The value reaches the GPU only with the next
  // uploadPerFrameData.
  randomOffset_ = animatedNoise_ ? randomSampleOffset(scene_->frameCounter) : 0.0f;
  if (refreshGizmos && scene_->gizmos) {
    scene_->gizmos->refresh();
    scene_->gizmos->changed = 1;
  }
  // Set but never cleared here, so a later call with false can't withdraw a reset already asked
  // for. renderFrame clears the flag once the frame's first kernels have been recorded.
  if (resetCache) cacheReset_ = true;
}

// Brings the scene, the constant buffers and the accumulation state up to date for one frame.
// Returns false only if the scene is broken after the pending nodes were processed. Each earlier
// step may zero sampleIndex_, and the test near the end turns that into a full upload.
bool TesmorCore::updateScene() {
  // The live link's pending batch.
  const uint32_t changes = scene_->processPendingNodes();
  if ((changes & Scene::kFrameCamera) && cameraCallback) cameraCallback(cameraUser);
  if (scene_->brokenState) return false;
  // The cache survives only if the camera is the sole change; a camera move that arrives together
  // with any other change resets it too.
  if (changes) onSceneChanged(true, changes != Scene::kFrameCamera);
  // The GPUs are drained first because frames in flight may still read the lights, and the
  // resources are bound again after the update. A light change also invalidates the cached
  // lighting, hence the cache reset.
  if (scene_->lightsChanged) {
    // Muted when the animation moved the lights.
    waitForGpus();
    scene_->updateGPULights(scene_->animation.lightsChanged != 0);
    scene_->lightsChanged = false;
    scene_->bindResources();
    onSceneChanged(false, true);
  }

  // The environment image of mode 1, the sun's sky of mode 2, the light textures.
  updateEnvironmentTextures();

  // Walking moves the camera before anything reads it.
  if (!scene_->rayDispatchOff && scene_->updateWalkNavigation()) onSceneChanged(false, false);

  // The camera and the per-frame block; the previous camera moves on once the frame's
  // block (restart or not) is final.
  HLSLCameraData camera{};
  // The structure starts zeroed because it is compared byte by byte with restartCamera_ below;
  // leftover stack values in a member that update doesn't write would look like a camera move.
  scene_->view.params.update(camera);
  scene_->uploadPerFrameData(randomOffset_, false, false);

  // The gizmo follows the settings, the navigation and the camera; its layer is redrawn
  // on the frames where something of it changed.
  GizmoManager* g = scene_->gizmos;
  bool gizmoLayer = false;
  if (g) {
    g->update(gizmoSettings_);
    g->updateNavigationMarker();
    const ViewParams& v = scene_->view.params;
    ZUtils::Transform view;
    view.m.v[0] = {v.axisX.x, v.axisX.y, v.axisX.z};
    view.m.v[1] = {v.axisY.x, v.axisY.y, v.axisY.z};
    view.m.v[2] = {v.axisZ.x, v.axisZ.y, v.axisZ.z};
    view.offs = {v.position.x, v.position.y, v.position.z};
    // The field of view is held in degrees and passed in radians: 60 becomes about 1.047.
    g->setCamera(v.fov * 3.14159265358979f / 180.0f, view);
    if (scene_->gizmoTLAS && scene_->gizmoTLAS->uploadInstances()) g->changed = 1;
    // Has to come before the next block, which clears instancesChanged; the other way round the
    // gizmo would miss that objects moved.
    if (scene_->instancesChanged && g->mode != 0) {
      g->refresh();
      g->changed = 1;
    }
    // Highlight masks and moved objects of the main structure.
    if (scene_->instancesChanged && scene_->mainTLAS) {
      scene_->mainTLAS->uploadInstances();
      scene_->instancesChanged = false;
    }
    gizmoLayer = g->mode != 0 || g->navigationState == 1 || g->navigationState == 2 || g->placementActive;
  }
  // useOverlay is 0 for no layer, 2 for redraw and 1 for keep. After a change the value stays 2
  // for two frames: the changed frame sets the count to 0, the next raises it to 1, and the one
  // after reaches 2 and switches to keep. As the frames alternate between two output sets, each
  // set gets the redrawn layer.
  if (!gizmoLayer) {
    imageOptions_.useOverlay = 0;
    unchangedFrames_ = 0;
  } else if (g->changed) {
    g->changed = 0;
    imageOptions_.useOverlay = 2;
    unchangedFrames_ = 0;
  } else if (++unchangedFrames_ >= 2) {
    imageOptions_.useOverlay = 1;
  }

  // Post switches and the denoiser blend.
  const float v = postParameters_.denoiserAmount;
  postActive_ = postParameters_.bloom || postParameters_.motionBlur || v > 0.0f || postParameters_.overscanH > 0 ||
                postParameters_.overscanV > 0;
  postParameters_.denoiserBlend = denoiserBlend(v, postParameters_.accumulatedFrames);
  // The two denoiser switches exclude each other, split at a blend of 0.000001. With post active
  // and a blend of 0.3, blending is on, storing the elements is off, and the G-buffer is stored
  // only if motion blur needs it.
  imageOptions_.storeDenoisingRenderElements = postActive_ && postParameters_.denoiserBlend <= 0.000001f;
  imageOptions_.denoiserBlending = postActive_ && postParameters_.denoiserBlend > 0.000001f;
  imageOptions_.storeGBuffer = !imageOptions_.storeDenoisingRenderElements && postParameters_.motionBlur;
  // Any denoising overrides the configured samples per frame. dispatchRays advances sampleIndex_
  // by this number, so the index then grows by one a frame.
  if (v > 0.0f) imageOptions_.numAASamplesPerFrame = 1;

  // Exposure.
  const CameraSettings& c = settings_.camera;
  const ExposureInputs inputs{c.exposureMode, c.fNumber, c.shutterSpeed, c.iso, c.exposureValue,
                              {c.whiteBalance[0], c.whiteBalance[1], c.whiteBalance[2]}};
  const swd::float3 scale = cameraExposureScale(camera.physProp, inputs, photometricScale);
  imageOptions_.cameraExposureAndColor = {scale.x, scale.y, scale.z, 1.0f};

  // Uploads on a restart or when any byte differs from the last upload. useOverlay is part of the
  // block, so a change of it always gets here and overlayRedraw follows it.
  if (sampleIndex_ == 0 || std::memcmp(&imageOptions_, &imageOptionsUploaded_, sizeof imageOptions_) != 0) {
    scene_->overlayRedraw = imageOptions_.useOverlay == 2;
    for (int d = 0; d < devices_.count(); ++d)
      if (ID3D12Resource* cb = scene_->perDevice[d].imageOptionsCB.get())
        uploadToBuffer(cb, &imageOptions_, sizeof imageOptions_);
    imageOptionsUploaded_ = imageOptions_;
  }

  // Fog colours follow the exposure.
  const float e = std::exp2(imageOptions_.exposure);
  for (int layer = 0; layer < 2; ++layer) {
    swd::float4& fog = layer ? options_.fogColor2 : options_.fogColor;
    for (int i = 0; i < 3; ++i) {
      const float div = imageOptions_.cameraExposureAndColor[i] / e;
      fog[i] = div != 0.0f ? settings_.fogColor[layer][i] / div : 0.0f;
    }
    fog.w = 1.0f;
  }

  const bool optionsChanged = std::memcmp(&options_, &optionsUploaded_, sizeof options_) != 0 ||
                              std::memcmp(&texDirt_, &texDirtUploaded_, sizeof texDirt_) != 0;
  const bool cameraChanged = std::memcmp(&camera, &restartCamera_, sizeof camera) != 0;
  if (sampleIndex_ != 0 && !optionsChanged && !cameraChanged) {
    // Moved on only after the upload above, so the block on the GPU still pairs this frame's
    // camera with the earlier one.
    scene_->perFrameData.camPrevFrame = scene_->perFrameData.cam;
    return true;
  }
  for (int d = 0; d < devices_.count(); ++d) {
    if (ID3D12Resource* cb = scene_->perDevice[d].optionsCB.get()) uploadToBuffer(cb, &options_, sizeof options_);
    if (ID3D12Resource* cb = scene_->perDevice[d].texDirtCB.get()) uploadToBuffer(cb, &texDirt_, sizeof texDirt_);
  }
  optionsUploaded_ = options_;
  texDirtUploaded_ = texDirt_;
  restartCamera_ = camera;
  // A camera move alone restarts the samples but keeps the light cache; changed options or lens
  // dirt reset both. This call also picks randomOffset_, which is why the per-frame block is
  // uploaded a second time after it.
  onSceneChanged(false, optionsChanged);
  // The per-frame block carries this restart's random offset.
  scene_->uploadPerFrameData(randomOffset_, true, false);
  return true;
}

void TesmorCore::dispatchRays() {
  RayDispatchDesc desc;
  desc.width = uint32_t(width_);
  desc.height = uint32_t(height_);
  desc.aaSampleIdx = sampleIndex_;
  for (int d = 0; d < devices_.count(); ++d) desc.devices.append(d);
  // The debug modes first trace the whole image split over the devices, then a small second
  // dispatch for the samples. They return before sampleIndex_ advances, so debug frames don't
  // count as accumulated samples.
  if (debug_.mode == 1 || debug_.mode == 2) {
    for (int d = 0; d < devices_.count(); ++d)
      if (ID3D12Resource* cb = scene_->perDevice[d].debugCB.get()) uploadToBuffer(cb, &debug_, sizeof debug_);
    if (debug_.mode == 1) {
      scene_->dispatchRaysSplit(desc, 7);
      RayDispatchDesc grid = desc;
      // Either a square grid or a single row: a gridSize of 16 traces 16 by 16 rays, while 64
      // samples without the grid trace 64 by 1.
      grid.width = uint32_t(debug_.mc.drawPixelGrid ? debug_.mc.gridSize : debug_.mc.numAASamples);
      grid.height = uint32_t(debug_.mc.drawPixelGrid ? debug_.mc.gridSize : 1);
      scene_->dispatchRays(grid, 8, false, nullptr);
    } else {
      scene_->dispatchRaysSplit(desc, 9);
      if (debug_.envImp.drawSamples) {
        RayDispatchDesc samples = desc;
        // A negative count would turn into a huge unsigned width, so it is clamped to zero.
        samples.width = uint32_t(std::max(debug_.envImp.numSamples, 0));
        samples.height = 1;
        scene_->dispatchRays(samples, 10, false, nullptr);
      }
    }
    return;
  }
  scene_->dispatchRaysSplit(desc, 1);
  // Advances by at least one. With zero the index would stay at 0, and updateScene would restart
  // accumulation on every frame. With 4 samples a frame it runs 0, 4, 8.
  sampleIndex_ += uint32_t(std::max(imageOptions_.numAASamplesPerFrame, 1));
}

// Hands the previous frame's outputs to the copy thread while the current frame traces into the
// other set. Once the copy has started, finishOutputCopy has to run before the next call, because
// the job filled in here is shared with the thread.
void TesmorCore::startOutputCopy() {
  CopyOutputsThread& copy = copyOutputsThread();
  CopyOutputsJob& job = copy.job;
  const int n = devices_.count();
  const int set = frameParity_;  // what the previous frame wrote
  job.width = width_;
  job.height = height_;
  job.copyAll = postParameters_.bloom || postParameters_.motionBlur || postParameters_.denoiserAmount > 0.0f;
  job.devices.setCount(n, true);
  for (int k = 0; k < kOutputKinds; ++k) job.primary[k] = outputs_[set][k].get();
  for (int d = 0; d < n; ++d) {
    CopyOutputsDevice& r = job.devices[d];
    r = CopyOutputsDevice{};
    r.copyWrapper = devices_[d]->copyWrapper;
    r.rowShare = devices_[d]->rowShare;
    for (int k = 0; k < kOutputKinds; ++k) {
      // Device 0 gets null here because its outputs are the primary ones listed in the job itself;
      // the barrier loops choose between the two lists in the same way.
      r.outputs[k] = d ? scene_->perDevice[d].frame[set][k].get() : nullptr;
      r.shared[k] = sharedOutput(d, k);
    }
  }
  if (copy.firstFrame) {
    // The first multi-GPU frame only makes the fences: nothing was traced before it.
    copy.createCopyFences(devices_);
    waitForGpus();
    return;
  }
  for (int d = 0; d < n; ++d) {
    // The queue waits for the value that renderFrame signalled after the previous trace, so the
    // outputs are complete before they change state. The fences used here are the odd ones: 1 for
    // device 0, 3 for device 1.
    CommandWrapper& commands = *devices_[d]->cmdWrapper;
    if (ID3D12Fence* fence = 2 * d + 1 < copy.copyFences.count() ? copy.copyFences[2 * d + 1].get() : nullptr)
      commands.getQueue()->Wait(fence, copy.fenceValue);
    for (int k = 0; k < kOutputKinds; ++k) {
      ID3D12Resource* r = d ? job.devices[d].outputs[k] : job.primary[k];
      // A copy queue can't work with a resource in the unordered access state, so the outputs pass
      // through the common state for the copy. finishOutputCopy moves them back.
      if (r) commands.transitionBarrier(r, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COMMON);
    }
    commands.executeAndSignal();
  }
  // The barriers must have run on the GPUs before the thread starts copying. pending is set before
  // the start, so that a finish call can't overlook a running copy.
  waitForGpus();
  copy.pending = true;
  threadManager_->startThread(&copy, nullptr);
}

void TesmorCore::finishOutputCopy() {
  CopyOutputsThread& copy = copyOutputsThread();
  // Nothing is pending after the first multi-GPU frame or with a single device, so callers may
  // call this without checking.
  if (!copy.pending) return;
  win::WaitForSingleObject(copy.event, win::INFINITE);
  copy.pending = false;
  for (int d = 0; d < devices_.count() && d < copy.job.devices.count(); ++d) {
    CommandWrapper& commands = *devices_[d]->cmdWrapper;
    for (int k = 0; k < kOutputKinds; ++k) {
      ID3D12Resource* r = d ? copy.job.devices[d].outputs[k] : copy.job.primary[k];
      if (r) commands.transitionBarrier(r, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    }
    commands.executeAndSignal();
  }
}

// Runs after updateScene, so a restart already shows as a sampleIndex_ of 0, and before
// dispatchRays advances the index.
void TesmorCore::feedLoadBalancer() {
  const int n = devices_.count();
  if (n < 2) return;
  deviceTimes_.setCount(n, true);
  // The previous frame's pair: it wrote the set this frame does not.
  const int set = (scene_->outputSet & 1) ^ 1;
  for (int d = 0; d < n; ++d) {
    SceneDeviceRecord& pd = scene_->perDevice[d];
    deviceTimes_[d] = 0;
    ID3D12Resource* bufferSrc = pd.timestampReadback.get();
    // A device without a readback buffer or a timer frequency reports 0; the frequency test also
    // prevents a division by zero below.
    if (!bufferSrc || !pd.timestampFreq) continue;
    void* bufMapped = nullptr;
    if (!checkD3D(bufferSrc->Map(0, nullptr, &bufMapped), "bufferSrc->Map(0, NULL, &bufMapped)")) continue;
    uint64_t stamps[4] = {};
    std::memcpy(stamps, bufMapped, sizeof stamps);
    const D3D12_RANGE none{0, 0};
    bufferSrc->Unmap(0, &none);
    // Each output set owns two stamps: set 0 uses entries 0 and 1, set 1 uses entries 2 and 3.
    const uint64_t begin = stamps[2 * set], end = stamps[2 * set + 1];
    // Converts ticks to microseconds: 50000 ticks at 10 MHz give 5000. An end that isn't after the
    // begin counts as 0, since the unsigned difference would wrap to a huge time.
    deviceTimes_[d] = end > begin ? (end - begin) * 1000000 / pd.timestampFreq : 0;
  }
  const uint64_t post = postParameters_.denoiserAmount < 1.0f ? 0 : uint64_t(std::max(lastPostTime_, 0.0));
  const uint64_t copy = uint64_t(std::max<int64_t>(copyOutputsThread().lastCopyMicroseconds.load(), 0));
  if (!loadBalancer_->forced()) loadBalancer_->record(deviceTimes_.items(), post, copy);
  // update is called only on a restart, so the rows change hands when no accumulated samples
  // depend on the old split.
  if (sampleIndex_ == 0 && loadBalancer_->update()) loadBalancer_->applyShares(devices_);
}

// Renders one frame and returns whether it did. The order is: start the copy of the last frame's
// rows, update the scene, trace, finish the copy, run the post passes, present, then move the
// command lists on. A null renderTarget does everything but the final composition. frameParity_
// flips only near the end, so a refused frame leaves the two sets in their roles.
bool TesmorCore::renderFrame(ID3D12Resource* renderTarget, ID3D12Resource* second) {
  // Holds a reference to both targets for the whole call, so they stay alive even if a callback
  // run during the frame releases the caller's own.
  ComRef<ID3D12Resource> holdTarget = ComRef<ID3D12Resource>::retain(renderTarget);
  ComRef<ID3D12Resource> holdSecond = ComRef<ID3D12Resource>::retain(second);
  for (int i = 0; i < devices_.count(); ++i) {
    const HRESULT reason = devices_[i]->d3dDevice->GetDeviceRemovedReason();
    if (FAILED(reason)) {
      // Said once; the core is not ready from then on.
      if (!removedReported_) {
        removedReported_ = true;
        checkD3D(reason, "devices[i]->d3dDevice->GetDeviceRemovedReason()");
      }
      return false;
    }
  }
  if (removedReported_ || !outputsReady() || scene_->brokenState != 0) {
    freeBrokenScene();
    refreshMemoryInfo(false);
    return false;
  }
  if (!scene_->perDevice[0].heap) return false;
  // The flag is cleared before the refresh, so a refresh that fails isn't repeated each frame. The
  // heap is tested again because the refresh may have left none.
  if (pipelineRefreshPending_) {
    pipelineRefreshPending_ = false;
    refreshSceneBindings();
    if (!scene_->perDevice[0].heap) return false;
  }
  if (rateWatch_.elapsed(ZUtils::kMilliseconds) > 500) {
    const double secs = double(rateWatch_.elapsed(ZUtils::kMicroseconds)) * 1e-6;
    // Counts at least one frame, even if the counter has fallen below rateFrames_. Going from 120
    // to 150 frames in half a second at 4 samples a frame gives 240; a counter restarted at 3
    // counts as one frame.
    const int64_t frames = scene_->frameCounter;
    samplesPerSecond_ = double(frames - std::min(rateFrames_, frames - 1)) / secs *
                        double(std::max(imageOptions_.numAASamplesPerFrame, 1));
    rateFrames_ = frames;
    rateWatch_.start();
  }
  // These corrections come before updateScene compares and uploads options_, so the GPU only
  // receives corrected values. Clearing the filtering flag also keeps its warning from being
  // logged again on the next frame.
  if (options_.lightRectSamplingStrategy == 1) options_.lightRectSamplingStrategy = 2;
  if (options_.numTotalBounces > 15) options_.numTotalBounces = 15;
  if (devices_.count() > 1 && options_.enablePathSpaceFiltering) {
    options_.enablePathSpaceFiltering = 0;
    logMessage("Warning: Disabled path space filtering because it produces artifacts in multi-GPU setups.");
  }
  // Several devices: the previous frame's rows travel to device 0 while this frame
  // traces into the other set.
  if (devices_.count() > 1)
    startOutputCopy();
  else
    waitForGpus();
  ++scene_->frameCounter;
  // Traces into the set that the previous frame didn't write. If frameParity_ is 0, this frame
  // writes set 1 and the flip at the end makes the parity 1, so at the start of a frame the parity
  // names the set written last.
  scene_->outputSet = frameParity_ ^ 1;
  // Points the descriptors at this frame's set. Both branches above wait for the GPUs, so the heap
  // can be rewritten here.
  for (int d = 0; d < devices_.count(); ++d) {
    SceneDeviceRecord& pd = scene_->perDevice[d];
    if (!pd.heap) continue;
    const uint32_t increment =
        devices_[d]->d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    D3D12_CPU_DESCRIPTOR_HANDLE cursor = pd.heap->GetCPUDescriptorHandleForHeapStart();
    scene_->writeFrameResourceViews(d, cursor, increment);
  }
  // The copy may already be running, so it is finished here too: its outputs return to the
  // unordered access state and nothing of the scene is freed under it.
  if (!updateScene() || scene_->brokenState) {
    finishOutputCopy();
    waitForGpus();
    freeBrokenScene();
    return false;
  }
  feedLoadBalancer();
  FrameComputeSwitches before;
  // A reset asked for while filtering is off is dropped below without a clear. Nothing is lost,
  // since switching filtering on changes options_ and that asks for a new reset in updateScene.
  before.clearCache = options_.enablePathSpaceFiltering && cacheReset_;
  before.clearCounters = true;
  before.adaptiveMask = imageOptions_.noiseThreshold > 0.0f;
  runFrameCompute(before);
  cacheReset_ = false;
  postChain_->prepareForTracing();
  dispatchRays();
  if (devices_.count() > 1) {
    finishOutputCopy();
    CopyOutputsThread& copy = copyOutputsThread();
    // Signalled on the queue behind the trace just submitted; the next startOutputCopy makes the
    // same queue wait for this value.
    for (int d = 0; d < devices_.count(); ++d)
      if (ID3D12Fence* fence = 2 * d + 1 < copy.copyFences.count() ? copy.copyFences[2 * d + 1].get() : nullptr)
        devices_[d]->cmdWrapper->getQueue()->Signal(fence, copy.fenceValue);
    // One frame behind: the set written and gathered by the previous frame, with its
    // post switch.
    shownSet_ = frameParity_;
  } else {
    // A single device shows the set it has just traced, so the current post switch applies. With
    // several devices postActivePrev_ keeps the value of the earlier frame, which matches the set
    // shown.
    shownSet_ = frameParity_ ^ 1;
    postActivePrev_ = postActive_;
  }
  postChain_->bindInputs(postInputs(shownSet_));
  postChain_->setParameters(postParameters_);
  bool composed = false;
  if (postActivePrev_) {
    // The very first frame has no history to blend with, so the histories are cleared and nothing
    // is composed.
    if (scene_->frameCounter == 1) {
      postChain_->clearHistories();
    } else {
      ColorTableInfo table;
      table.buffer = scene_->perDevice[0].lutData.get();
      postChain_->runTemporalPasses(sampleIndex_, imageOptions_, table,
                                    fixedSampleRate > 0 ? fixedSampleRate : float(samplesPerSecond_));
      composed = true;
    }
  } else {
    composed = true;
  }
  // The markers' ids are read by picks whether or not the frame is presented.
  if (composed) drawRasterGizmos();
  if (composed && renderTarget) {
    postChain_->compose(composeFlags(), rasterGizmos_ ? &rasterGizmos_->texRasterGizmos : nullptr, renderTarget,
                        second);
  }
  lastPostTime_ = postChain_->endFrame();
  frameParity_ = (frameParity_ + 1) % 2;
  if (devices_.count() > 1) copyOutputsThread().firstFrame = false;
  if (postActive_ && postParameters_.denoiserAmount > 0.000001f) ++postParameters_.accumulatedFrames;
  // Passed on a second time because accumulatedFrames may just have gone up.
  postChain_->setParameters(postParameters_);
  postActivePrev_ = postActive_;
  FrameComputeSwitches after;
  // The merge comes after the trace. advanceFrame belongs in this last call, as whatever is
  // recorded later falls into the next frame.
  after.lightCache = options_.enablePathSpaceFiltering != 0;
  after.adaptiveGI = options_.enableGI && options_.adaptiveGI;
  after.advanceFrame = true;
  runFrameCompute(after);
  refreshMemoryInfo(false);
  return true;
}

}  // namespace zedx
