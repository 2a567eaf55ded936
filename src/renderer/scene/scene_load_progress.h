#pragma once
// The record of one scene load, handed to parsing and to every converter: what is loaded,
// where from, what the load made so far (its new meshes, its bounds) and how it reports.

#include <cstdint>
#include <memory>

#include "foundation/ref_string.h"
#include "foundation/table.h"
#include "import/plugin/parameter_readers.h"
#include "zeth/math_types.h"

class LiveLinkState;

namespace ZUtils {
struct AssetSearchPaths;
}

namespace zedx {

class BLASWrapper;
struct LoadedAsset;

// A GPU instance id made under an instancer (live link only).
struct InstanceIdLink {
  int32_t id = -1;
  InstanceIdLink* next = nullptr;
};

using LoadProgressCallback = void (*)(void* user, const char* text, int64_t current, int64_t total);

struct SceneLoadProgress {
  // The import mask: everything, else a sum of these.
  static constexpr int32_t kImportAll = 255;
  static constexpr int32_t kImportCamera = 1, kImportGeometry = 2, kImportMaterials = 4, kImportLights = 8;

  int32_t assetId = -1;
  ZUtils::AssetSearchPaths* assetFolders = nullptr;
  // Set only for a scene from the live link; converters record dependency nodes through it.
  LiveLinkState* liveLinkRenderer = nullptr;
  int32_t importMask = kImportAll;
  bool liveLink = false;
  ZE::Table<BLASWrapper*> newMeshes;
  float bounds[6] = {1e20f, 1e20f, 1e20f, -1e20f, -1e20f, -1e20f};
  std::shared_ptr<LoadedAsset> asset;
  std::shared_ptr<void> currentProxy;
  int32_t rootObject = -1;
  ZUtils::RefString rootPath;
  ZUtils::Transform importTransform;
  void* nodeHierarchy = nullptr;
  int32_t instancerKind = 0;
  int32_t dependencyId = -1;
  InstanceIdLink* instanceIds = nullptr;
  LoadProgressCallback progress = nullptr;
  void* progressUser = nullptr;
  // The frames animated values are sampled over (none: nothing is animated), and the
  // animated values the load made; owned by the record.
  FrameRange frames;
  ZE::Table<AnimatedTransform*> animatedValues;

  SceneLoadProgress() = default;
  ~SceneLoadProgress() {
    for (AnimatedTransform* value : animatedValues) delete value;
  }
  SceneLoadProgress(const SceneLoadProgress&) = delete;
  SceneLoadProgress& operator=(const SceneLoadProgress&) = delete;
};

}  // namespace zedx
