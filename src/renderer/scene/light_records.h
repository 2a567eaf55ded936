#pragma once
// The scene's light records are the lights library's: `LightRecord` is the scene's name
// for a `LightEx`, and the environment description is the environment's `EnvParams`.
// The scene adds the shared meshes its emitting shapes are instances of.

#include <cstdint>

#include "foundation/hash_map.h"
#include "renderer/lights/environment.h"
#include "renderer/lights/light_records.h"
#include "renderer/lights/photometric_file_manager.h"

namespace zedx {

class BLASWrapper;

using LightRecord = LightEx;
using EnvironmentDesc = EnvParams;

// The unit meshes of area lights: one rectangle, one sphere per segment count. They belong
// to the main structure and go when it is cleared.
struct LightShapeMeshes {
  BLASWrapper* rectangle = nullptr;
  ZUtils::HashMap<int32_t, BLASWrapper*> spheres{10, 0.8f, 0.25f};
  void clear() {
    rectangle = nullptr;
    spheres.clear();
  }
};

}  // namespace zedx
