// The scene's GPU lights: the light records turned into the shaders' records and tree
// over the main structure's shape instances, uploaded to every device, and the
// shadow-ray buffers sized from them.
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <algorithm>

#include "renderer/lights/shadow_rays.h"
#include "renderer/lights/sun_light_source.h"
#include "renderer/scene/scene.h"

namespace zedx {
namespace {

// Shape instances of area lights in the main structure.
class MainStructureShapes final : public LightShapeInstances {
 public:
  // The structure is borrowed and may be null; lookups then report a mask of 0 and the setters do
  // nothing.
  explicit MainStructureShapes(TLASWrapper* tlas) : tlas_(tlas) {}
  uint32_t mask(int32_t id) override {
    const TLASInstance* instance = tlas_ ? tlas_->findInstance(id) : nullptr;
    return instance ? instance->mask : 0;
  }
  void setMask(int32_t id, uint32_t mask) override {
    if (tlas_) tlas_->setInstanceMask(id, mask, 0);
  }
  void setInstanceWord(int32_t id, uint32_t word) override {
    if (tlas_) tlas_->setInstanceFlags(id, word);
  }
  void setTransform(int32_t id, const ZUtils::Transform& transform) override {
    if (!tlas_) return;
    tlas_->markInstanceDirty(id, tlas_->setInstanceTransform(tlas_->findInstance(id), id, transform));
  }

 private:
  TLASWrapper* tlas_;
};

}  // namespace

// Gathers what the light conversion reads. ctx.shapes is left to the caller, because the adapter
// lives on the caller's stack and must outlast the use of the context.
GpuLightContext Scene::gpuLightContext() {
  GpuLightContext ctx;
  ctx.settings = lightSettings;
  // lightMultipliers holds the scale first and the three colour factors after it. They go into the
  // copied settings, so lightSettings itself keeps its values, and they must be in place before
  // the global level is computed.
  ctx.settings.globalLightScale = lightMultipliers[0];
  for (int i = 0; i < 3; ++i) ctx.settings.globalLightColor[i] = lightMultipliers[1 + i];
  ctx.env = &environment;
  ctx.iesCache = iesCache;
  skySunLightSource.setColorSpace(settings.rgbColorSpace);
  // Falls back to the scene's own sky sun, whose colour space was just set, when no other sun
  // source is given.
  ctx.sun = sunLightSource ? sunLightSource : &skySunLightSource;
  ctx.bakedTextures = bakedLightTextures ? bakedLightTextures : &lightTextureLookup;
  computeGlobalLightLevel(ctx.settings, ctx.globalLevel);
  return ctx;
}

// Updates one light with the caller's globalLevel in place of the one the context computed.
void Scene::updateGPULight(LightRecord& light, ZE::Table<HLSLLightData, 0>& records, const float globalLevel[3],
                           bool force) {
  MainStructureShapes shapes(mainTLAS);
  GpuLightContext ctx = gpuLightContext();
  ctx.shapes = &shapes;
  for (int i = 0; i < 3; ++i) ctx.globalLevel[i] = globalLevel[i];
  // The qualification is needed: the plain name would find this member function first.
  zedx::updateGPULight(light, records, ctx, force);
}

void Scene::updateGPULights(bool muted) {
  MainStructureShapes shapes(mainTLAS);
  GpuLightContext ctx = gpuLightContext();
  ctx.shapes = &shapes;
  // The callback lets the update trigger a resize of the shadow-ray buffers, whose size depends on
  // its light counts.
  if (!gpuLights.update(lights, ctx, devices, muted, [this] { allocateShadowRayBuffers(); })) outOfMemory = true;
  // The shaders never index past what the views hold.
  perFrameData.numLights = std::min(gpuLights.numLights, gpuLights.uploadedLightCount);
  // Bounded by the count already clamped above: with 100 lights, 80 of them important and 64
  // uploaded, both counts become 64.
  perFrameData.numImportantLights = std::min(gpuLights.numImportantLights, perFrameData.numLights);
  perFrameData.sunLightIdx = gpuLights.sunLightIdx < gpuLights.uploadedLightCount ? gpuLights.sunLightIdx : -1;
}

bool Scene::refreshGPULight(LightRecord& light) {
  if (gpuLights.refreshLight(light, gpuLightContext(), devices)) return true;
  if (gpuLights.outOfMemory) outOfMemory = true;
  return false;
}

// Sizes each device's buffer from one shared number of rays per intersection; a failure on one
// device sets outOfMemory and the loop goes on to the others.
void Scene::allocateShadowRayBuffers() {
  const int32_t n = shadowRaysPerIntersection(lightSettings, gpuLights.numLights, gpuLights.numImportantLights);
  for (int d = 0; d < devices.count() && d < perDevice.count(); ++d) {
    SceneDeviceRecord& pd = perDevice[d];
    if (!allocateShadowRayBuffer(*devices[d], d, n, pd.shadowRays, pd.shadowRayCount, pd.maxShadowRaysPerWarp))
      outOfMemory = true;
  }
  shadowBuffersDirty = false;
}

}  // namespace zedx
