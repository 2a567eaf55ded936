#pragma once
// The scene's light records are the lights library's: `LightRecord` is the scene's name
// for a `LightEx`, and the environment description is the environment's `EnvParams`.
// The scene adds the shared meshes its emitting shapes are instances of.

#include <cstdint>

#include "foundation/hash_map.h"
#include "foundation/table.h"
#include "renderer/lights/environment.h"
#include "renderer/lights/light_records.h"
#include "renderer/lights/photometric_file_manager.h"

namespace zedx {

class BLASWrapper;

using LightRecord = LightEx;
using EnvironmentDesc = EnvParams;

class TLASWrapper;

// The unit meshes of emitting shapes, shared by every light of one shape: the rectangle,
// and a sphere per segment count while their faces stay within a budget; past it a new
// count takes the sphere of the nearest count made so far. They belong to the main
// structure and go when it is cleared.
struct LightShapeMeshes {
  static constexpr int64_t kSphereFaceBudget = 1000000;

  // The mesh of the shape, made in tlas (and appended to made) on first use.
  BLASWrapper* rectangleMesh(TLASWrapper& tlas, ZE::Table<BLASWrapper*, -1>& made);
  BLASWrapper* sphereMesh(TLASWrapper& tlas, int32_t segments, ZE::Table<BLASWrapper*, -1>& made);

  void clear() {
    rectangle = nullptr;
    spheres.clear();
    madeSphereCounts.setCount(0);
    sphereFaces = 0;
  }

  BLASWrapper* rectangle = nullptr;
  // By clamped segment count; a count past the budget maps to another count's mesh.
  ZUtils::HashMap<int32_t, BLASWrapper*> spheres{10, 0.8f, 0.25f};
  // The counts a mesh was made for, and their faces in all.
  ZE::Table<int32_t, 0> madeSphereCounts;
  int64_t sphereFaces = 0;
};

}  // namespace zedx
