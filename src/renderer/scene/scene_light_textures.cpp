// The scene's bakes: light textures rendered by entry 5 into each device's output
// override, then given importance maps; and the sun's sky texture for the environment.
#include "renderer/scene/scene.h"  // the plug-in headers before the Direct3D ones

#include <algorithm>
#include <cstring>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/lights/sun_cached_data.h"
#include "renderer/textures/texture_manager.h"

namespace zedx {
namespace {

constexpr int kBakeLightTextureEntry = 5;

// For one bake the order of calls matters: createLightTexture leaves one resource per device in
// resources_, and renderLightTexture then renders into those same resources. The handle passed to
// the render is ignored, so a second createLightTexture before the render would redirect it.
class SceneLightTextureHost final : public LightTextureBakeHost {
 public:
  explicit SceneLightTextureHost(Scene& scene) : scene_(scene) {}

  bool lightTexturesEnabled() override { return scene_.lightTexturesEnabled; }

  TextureHandle createLightTexture(int32_t resolution) override {
    // Cleared before the texture manager is checked, so a failed creation can't leave the previous
    // bake's resources behind; renderLightTexture then finds too few and returns.
    resources_.clear();
    if (!scene_.textureManager) return {};
    return scene_.textureManager->createFromData(uint32_t(resolution), uint32_t(resolution), 4, true, &resources_,
                                                 false);
  }

  void renderLightTexture(const TextureHandle&, int32_t key, bool disc, int32_t resolution) override {
    const int n = std::min(scene_.devices.count(), scene_.perDevice.count());
    // Leaves before any output override is set, so there is nothing to undo on this path.
    if (resources_.count() < n) return;
    for (int d = 0; d < n; ++d) {
      HLSLControlData control;
      const int32_t local = scene_.resources ? scene_.resources->localResultsSizePerWarp(d) : 0;
      fillLightTextureControl(control, key, disc, resolution, local);
      // The block is kept twice: here on the CPU side, and below in the device's mapped constant
      // buffer if it has one.
      scene_.controlBlock(d) = control;
      if (ID3D12Resource* buffer = scene_.perDevice[d].controlCB.get()) {
        // An empty read range tells Direct3D 12 that the CPU will only write through the mapping.
        const D3D12_RANGE readRangeEmpty{0, 0};
        void* bufMapped = nullptr;
        if (checkD3D(buffer->Map(0, &readRangeEmpty, &bufMapped), "buffer->Map(0, &readRangeEmpty, (void**)&bufMapped)")) {
          std::memcpy(bufMapped, &control, sizeof control);
          buffer->Unmap(0, nullptr);
        }
      }
      scene_.perDevice[d].outputOverride = resources_[d];
    }
    // Bound once the overrides are in place, and again at the end once they are gone, so the
    // bindings follow both changes.
    scene_.bindResources();
    RayDispatchDesc desc;
    desc.width = desc.height = uint32_t(resolution);
    for (int d = 0; d < n; ++d) desc.devices.append(d);
    // The dispatch clears the counters (entry 6) before the slots take texels.
    if (!scene_.brokenState) scene_.dispatchRays(desc, kBakeLightTextureEntry, false, nullptr);
    // All devices get their barrier submitted before the first wait, so they can finish side by
    // side. An override is reset only after its own device is idle. This also runs when
    // brokenState has skipped the dispatch, so no override outlives the call.
    for (int d = 0; d < n; ++d) {
      CommandWrapper& commands = *scene_.devices[d]->cmdWrapper;
      commands.transitionBarrier(resources_[d].get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                                 D3D12_RESOURCE_STATE_GENERIC_READ);
      commands.executeAndSignal();
    }
    for (int d = 0; d < n; ++d) {
      scene_.devices[d]->cmdWrapper->waitForGpu();
      scene_.perDevice[d].outputOverride.reset();
    }
    scene_.bindResources();
  }

  bool rebuildAfterBake() override {
    // Without new heaps the identifiers and tables are left as they were.
    if (!scene_.createDescriptorHeaps()) return false;
    scene_.collectShaderIdentifiers();
    scene_.rebuildShaderTables();
    return true;
  }

  TextureHandle buildImportanceMap(const TextureHandle& texture, int32_t resolution) override {
    return scene_.buildEnvironmentImportanceMap(texture, uint32_t(resolution), uint32_t(resolution), 1);
  }

  void refreshGPULights() override {
    for (int32_t i = 0; i < scene_.lights.count(); ++i) {
      LightRecord* light = scene_.lights[i];
      if (light && !light->entry.deleted) scene_.refreshGPULight(*light);
    }
  }

  void markLightsChanged() override { scene_.lightsChanged = true; }

 private:
  Scene& scene_;
  ZE::Table<ComRef<ID3D12Resource>> resources_;
};

}  // namespace

bool Scene::bakeLightTextures(bool updateGPULights) {
  // Cleared up front, so a bake that returns false is not tried again on account of this flag.
  lightTexturesDirty = false;
  SceneLightTextureHost host(*this);
  return zedx::bakeLightTextures(lightTextureSets, lights, host, updateGPULights);
}

int32_t Scene::bakeSkyTexture() {
  LightRecord* sun = lights.find(environment.sunLightIndex);
  if (!sun || sun->entry.deleted || !textureManager || !threadManager) return -1;
  SunCachedData* cached = ensureSkyBaker(*sun);
  // Read before getSkyTexture, while it still tells whether the sky was out of date.
  const bool rebake = cached->changed || !cached->skyTexture.valid();
  const int32_t slot =
      cached->getSkyTexture(*textureManager, *threadManager, *sun, environment, lightSettings.photometricScale,
                            settings.rgbColorSpace);
  // The sun's record follows its sky: colour and direction come from the same update.
  if (rebake && slot >= 0 && gpuLights.uploadedLightCount > 0) refreshGPULight(*sun);
  return slot;
}

}  // namespace zedx
