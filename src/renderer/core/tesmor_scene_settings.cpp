// The hand-over of a loaded scene's settings (environment, camera, units) into the core.
#include "renderer/core/tesmor_core.h"

#include <cstring>

#include "renderer/lights/sun_cached_data.h"

namespace zedx {

void TesmorCore::adoptSceneSettings(uint32_t parts) {
  const SceneSettings& units = scene_->settings;
  if (parts & kSceneUnits) {
    photometricScale = units.photometricScale;
    GpuLightSettings& gl = scene_->lightSettings;
    if (gl.metersScale != units.metersScale || gl.photometricScale != units.photometricScale) {
      gl.metersScale = units.metersScale;
      gl.photometricScale = units.photometricScale;
      scene_->lightsChanged = true;
      // The sky's brightness follows the scale: the next frame bakes it again.
      if (LightRecord* sun = scene_->lights.find(scene_->environment.sunLightIndex))
        if (sun->sunCachedData) sun->sunCachedData->changed = true;
    }
  }
  const EnvParams& env = scene_->environment;
  // The image loads before the block is read: no other core call lies between the read
  // and the apply.
  bool imageLoaded = false;
  if (parts & kSceneEnvironment) {
    if (env.mode == 0) {
      loadEnvironmentImage(nullptr, false);
    } else if (env.mode == 1) {
      const char* path = env.imagePath.c_str() ? env.imagePath.c_str() : "";
      loadEnvironmentImage(path, env.flipped);
      imageLoaded = *path && envTexture_.valid();
    }
  }
  CoreSettings& s = *readSettings();
  if (parts & kSceneUnits) s.metersScale = units.metersScale;
  // The block now holds the scene's camera; applied, the frame's exposure reads it.
  if (parts & kSceneCamera) s.camera.changed = 1;
  if (parts & kSceneEnvironment) {
    if (env.mode == 0) {
      std::memcpy(s.envColor, env.color, sizeof env.color);
      s.envColor[3] = 1.0f;
    } else if (env.mode == 1) {
      if (imageLoaded) s.envMode = 1;
      s.envRotation = env.rotation / 360.0f;
    } else if (env.mode == 2) {
      s.envMode = 2;
    }
    if (s.envIntensity != env.multiplier) s.envIntensity = env.multiplier;
  }
  applySettings();
}

}  // namespace zedx
