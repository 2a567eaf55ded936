// The environment and background images and the colour table: loaded into the core's
// textures and buffers, their indices and sizes into the live option records.
#include "renderer/core/tesmor_core.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/lights/sun_cached_data.h"
#include "renderer/scene/import_services.h"
#include "renderer/textures/texture_manager.h"
#include "zeth/dr_library.h"

namespace zedx {
namespace {

std::string fileNamePart(const char* path) {
  const ZUtils::RefString name = ZUtils::getFileNamePart(path);
  // A std::string must not be built from a null pointer, so a null name becomes an empty one.
  return name.c_str() ? name.c_str() : "";
}

std::string lowerExtension(const char* path) {
  const ZUtils::RefString ext = ZUtils::getFileExtension(path);
  std::string e = ext.c_str() ? ext.c_str() : "";
  // The dot is dropped if there is one, so "Sky.EXR" compares as "exr" either way.
  if (!e.empty() && e[0] == '.') e.erase(0, 1);
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return e;
}

}  // namespace

// A file the texture manager could not read keeps a slot that never loads: such a
// handle is a failure, not an image.
static bool loadedImage(TextureManager& textures, const TextureHandle& handle) {
  if (!handle.valid()) return false;
  const TextureManager::SlotSummary s = textures.describeSlot(handle.slot());
  return (s.info & TextureManager::kInfoLoaded) && s.width > 0 && s.height > 0;
}

// Unloads or replaces the environment image. The old importance map goes in every case, since it
// was computed from the old image, and the failure flag is cleared so that the new image gets its
// own attempt.
void TesmorCore::loadEnvironmentImage(const char* path, bool flip) {
  const std::string p = path ? path : "";
  if (p == envPath_ && int32_t(flip) == options_.envFlipHorizontally) return;
  // Frames in flight may still read the texture and the map released below.
  waitForGpus();
  envPath_ = p;
  envImportanceMap_.reset();
  envImportanceMapFailed_ = false;
  options_.envImpMapTexID = -1;
  options_.envImpMapResX = options_.envImpMapResY = 0;
  if (p.empty()) {
    envTexture_.reset();
    options_.envTexID = -1;
    envStatus_.clear();
    return;
  }
  envTexture_ = textureManager_->requestFile(p.c_str(), &scene_->assetFolders);
  // The slot's loaded flag and size are only looked at after this wait.
  textureManager_->waitForAll(false);
  if (loadedImage(*textureManager_, envTexture_)) {
    // The slot must be set before the map is built: buildEnvironmentImportanceMap does nothing but
    // clear the map while envTexID is negative.
    options_.envTexID = envTexture_.slot();
    options_.envFlipHorizontally = flip ? 1 : 0;
    buildEnvironmentImportanceMap(true);
    envStatus_ = fileNamePart(p.c_str());
    refreshSceneBindings();
  } else {
    envTexture_.reset();
    options_.envTexID = -1;
    envStatus_ = "Error loading env. image !";
  }
}

void TesmorCore::loadBackgroundImage(const char* path) {
  const std::string p = path ? path : "";
  if (p == backgroundPath_) return;
  waitForGpus();
  // Kept even if the load fails, so asking for the same path again returns at once; another path,
  // or an empty one, has to come between for a new attempt.
  backgroundPath_ = p;
  if (p.empty()) {
    backgroundTexture_.reset();
    options_.backgroundTexID = -1;
    backgroundStatus_.clear();
    return;
  }
  backgroundTexture_ = textureManager_->requestFile(p.c_str(), &scene_->assetFolders);
  textureManager_->waitForAll(false);
  if (loadedImage(*textureManager_, backgroundTexture_)) {
    options_.backgroundTexID = backgroundTexture_.slot();
    const std::string ext = lowerExtension(p.c_str());
    // Only exr and hdr files get 0; every other extension, or none, gets 1.
    options_.backgroundColorspace = ext == "exr" || ext == "hdr" ? 0 : 1;
    backgroundStatus_ = fileNamePart(p.c_str());
    refreshSceneBindings();
  } else {
    backgroundTexture_.reset();
    options_.backgroundTexID = -1;
    backgroundStatus_ = "Error loading background image !";
  }
}

// Makes the map match the options: builds it in mode 1 when an image is bound and importance
// sampling is on, and drops it otherwise. With rebuildHeaps the descriptor heaps are recreated
// first, for callers that have just bound a new texture.
void TesmorCore::buildEnvironmentImportanceMap(bool rebuildHeaps) {
  if (options_.envMode == 1 && options_.envTexID >= 0 && options_.envUseImportanceSampling) {
    // A map already there, or an attempt that failed, ends the call, so the per-frame caller does
    // not build again.
    if (envImportanceMap_.valid() || envImportanceMapFailed_) return;
    if (rebuildHeaps) {
      if (!scene_->createDescriptorHeaps()) return;
      scene_->collectShaderIdentifiers();
      // The tables hold the heap's address: without this they point into the old one.
      scene_->rebuildShaderTables();
    }
    const TextureManager::SlotSummary s = textureManager_->describeSlot(envTexture_.slot());
    if (s.width && s.height) {
      // The map is square, with the image's longer side up to 2048: a 4096 x 2048 image gives
      // 2048, a 1024 x 512 one 1024.
      const uint32_t side = std::min<uint32_t>(std::max(s.width, s.height), 2048);
      envImportanceMap_ = scene_->buildEnvironmentImportanceMap(envTexture_, side, side, 0);
    } else {
      envImportanceMap_.reset();
    }
    if (envImportanceMap_.valid()) {
      options_.envImpMapTexID = envImportanceMap_.slot();
      const uint32_t side = std::min<uint32_t>(std::max(s.width, s.height), 2048);
      options_.envImpMapResX = options_.envImpMapResY = int32_t(side);
    } else {
      logMessage("Building environment importance map failed !");
      // Stops a new attempt and a new log line on every frame; loading an environment image clears
      // it.
      envImportanceMapFailed_ = true;
    }
    return;
  }
  envImportanceMap_.reset();
  options_.envImpMapTexID = -1;
  options_.envImpMapResX = options_.envImpMapResY = 0;
}

// Mode 2 takes its texture and map from the sun's baked sky, other modes from the image, if any.
// Both paths write the same option fields, so the choice is made anew on each call.
void TesmorCore::updateEnvironmentTextures() {
  if (scene_->lightTexturesDirty) {
    waitForGpus();
    scene_->bakeLightTextures(false);
  }
  LightRecord* sun = scene_->lights.find(scene_->environment.sunLightIndex);
  if (sun && sun->entry.deleted) sun = nullptr;
  if (options_.envMode != 2) {
    if (options_.envMode == 1 && sun && sun->sunCachedData) sun->sunCachedData->releaseSkyTexture();
    skyImportanceMap_.reset();
    // With no source remembered, the next pass through mode 2 sees its sky as new and builds the
    // map again.
    skyMapSource_ = skyMapBake_ = -1;
    // Mode 2 leaves the sky's slot in this field, so the image's slot is put back here, or -1
    // outside mode 1.
    options_.envTexID = options_.envMode == 1 && envTexture_.valid() ? envTexture_.slot() : -1;
    buildEnvironmentImportanceMap(false);
    return;
  }
  const SunCachedData* cached = sun ? sun->sunCachedData : nullptr;
  // A bake replaces the texture the GPU may still be reading.
  if (!cached || cached->changed || !cached->skyTexture.valid()) waitForGpus();
  const int32_t slot = scene_->bakeSkyTexture();
  // Read again because the record may have come into being during the bake.
  cached = sun ? sun->sunCachedData : nullptr;
  options_.envTexID = slot;
  if (slot < 0 || !cached) {
    skyImportanceMap_.reset();
    skyMapSource_ = skyMapBake_ = -1;
    options_.envImpMapTexID = -1;
    options_.envImpMapResX = options_.envImpMapResY = 0;
    return;
  }
  // The slot alone is not enough: a new bake can land in the same slot, and then only the bake
  // count differs, say 3 against 4.
  if (slot != skyMapSource_ || cached->bakeCount != skyMapBake_) {
    // A new texture: its view enters the heaps, its old map goes, the image restarts.
    skyImportanceMap_.reset();
    skyMapTried_ = false;
    skyMapSource_ = slot;
    skyMapBake_ = cached->bakeCount;
    if (scene_->createDescriptorHeaps()) {
      scene_->collectShaderIdentifiers();
      scene_->rebuildShaderTables();
    }
    onSceneChanged(false, true);
  }
  if (options_.envUseImportanceSampling && !skyImportanceMap_.valid() && !skyMapTried_) {
    // Set before the build, so a failure is logged once and not tried again until the next bake or
    // a return to this mode.
    skyMapTried_ = true;
    skyImportanceMap_ = scene_->buildEnvironmentImportanceMap(cached->skyTexture, kSkyTextureSize, kSkyTextureSize, 0);
    if (!skyImportanceMap_.valid()) logMessage("Building environment importance map failed !");
  }
  // Switching importance sampling off only unbinds the map; it stays in memory, and switching it
  // on again needs no build while the sky is the same.
  const bool mapped = options_.envUseImportanceSampling && skyImportanceMap_.valid();
  options_.envImpMapTexID = mapped ? skyImportanceMap_.slot() : -1;
  options_.envImpMapResX = options_.envImpMapResY = mapped ? kSkyTextureSize : 0;
}

// Loads a colour table for all devices, or removes the current one. An empty path and an
// unreadable file take the same branch and differ only in the status text.
void TesmorCore::loadLUT(const char* path, int mode) {
  const std::string p = path ? path : "";
  if (p == lutPath_ && mode == lutMode_) return;
  waitForGpus();
  lutPath_ = p;
  lutMode_ = mode;
  ColorLUT lut;
  if (!p.empty() && loadLUTFile(lut, p.c_str(), mode)) {
    lutStatus_ = fileNamePart(p.c_str());
    imageOptions_.lutIs3D = lut.is3D;
    imageOptions_.lutSideSize = lut.side;
    imageOptions_.lutDomainMin = {lut.domainMin[0], lut.domainMin[1], lut.domainMin[2], 1.0f};
    imageOptions_.lutCubeSideInv = {lut.scale[0], lut.scale[1], lut.scale[2], 1.0f};
    lutEntries_ = lut.entries;
    scene_->lutEntryCount = uint32_t(lutEntries_.count());
    for (int d = 0; d < devices_.count(); ++d) {
      Device& device = *devices_[d];
      // Each device gets a buffer of its own, and its command list is run and waited for before
      // the next device's turn.
      scene_->perDevice[d].lutData = createInitializedBuffer(device, *device.cmdWrapper, "LUT data",
                                                             lutEntries_.items(),
                                                             uint64_t(lutEntries_.count()) * sizeof(ColorLUTEntry));
      device.cmdWrapper->executeAndSignal();
      device.cmdWrapper->waitForGpu();
    }
  } else {
    lutStatus_ = p.empty() ? "" : "Error loading LUT !";
    imageOptions_.lutSideSize = 0;
    lutEntries_.clear();
    scene_->releaseLUTData();
  }
  // Needed after both branches, as the table's buffers have just been replaced or released.
  scene_->bindResources();
  refreshMemoryInfo(true);
}

}  // namespace zedx

namespace zedx {

// Moves the server to another port by stopping and starting it. Both the check for a client and
// the restart happen under the live-link lock, so no client can connect between them.
void TesmorCore::setLiveLinkPort(uint16_t port) {
  PluginHostLink* link = scene_->pluginHostLink;
  if (!link) return;
  ImportServices* services = link->services;
  ZUtils::ZethDistributedRenderer* renderer = link->distributedRenderer;
  // The lock that also guards the connected flag; without a distributed renderer no
  // client can connect and there is nothing to hold.
  const bool locked = services && renderer;
  // Blocks the calling thread, trying again every millisecond until the lock is free.
  if (locked)
    while (!services->tryLockLiveLink(renderer)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto unlock = [&] {
    if (locked) services->unlockLiveLink(renderer);
  };
  // A server on port 5000 asked for 5000 stays as it is; asked for 5001 it restarts, but only with
  // no client connected.
  if ((link->serverRunning && link->serverPort == port) || (services && services->clientConnected(renderer))) {
    unlock();
    return;
  }
  if (link->serverRunning) {
    ZUtils::ErrorCode stopped = ZUtils::doneServer();
    stopped.reset();
    // Cleared before the new start, so if that fails the link already reads as stopped, with port
    // 0.
    link->serverRunning = false;
    link->serverPort = 0;
  }
  char folder[260] = {};
  if (!ZUtils::getExecutableDir(folder, sizeof folder)) folder[0] = 0;
  ZUtils::ErrorCode loaded = ZUtils::loadDR1LibEx(folder);
  // The result is dropped: whether the server runs is decided by initServer alone.
  loaded.reset();
  ZUtils::ErrorCode started = ZUtils::initServer(link->pluginRenderer, renderer, port, nullptr, 0);
  if (!started.failed()) {
    link->serverRunning = true;
    link->serverPort = port;
  } else {
    // The link keeps its stopped state, so a later call with the same port tries again.
    started.reset();
  }
  unlock();
}

}  // namespace zedx
