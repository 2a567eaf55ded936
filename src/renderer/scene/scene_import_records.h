#pragma once
// Records the scene import fills and the scene keeps: a loaded file with the meshes its
// instances use (counted, so a deletion knows when a mesh goes), the context of one load
// or per-frame import step, and one batch of live-link changes.

#include <cstdint>
#include <memory>

#include "foundation/hash_map.h"
#include "foundation/ref_string.h"
#include "foundation/table.h"

class Plugin;

namespace zedx {

class BLASWrapper;

// How many instances use one mesh of an asset.
struct MeshUseCount {
  BLASWrapper* mesh = nullptr;
  int32_t count = 0;
};

struct LoadedAsset {
  ZUtils::RefString fileName;
  ZUtils::HashMap<const void*, MeshUseCount*> meshes{10, 0.8f, 0.25f};
  ZE::Table<BLASWrapper*, -1> meshList;
  ZE::Table<std::shared_ptr<LoadedAsset>, -1> subAssets;

  LoadedAsset() = default;
  ~LoadedAsset();
  LoadedAsset(const LoadedAsset&) = delete;
  LoadedAsset& operator=(const LoadedAsset&) = delete;

  // Counts one more instance of the mesh.
  void addUse(BLASWrapper* mesh);
  // Erases the mesh's count record and list entry.
  void forget(BLASWrapper* mesh);
  void clearMeshes();
};

struct SceneImportContext {
  ZUtils::RefString path;
  std::shared_ptr<LoadedAsset> asset;
  std::shared_ptr<LoadedAsset> parentAsset;
  ZE::Table<BLASWrapper*, -1> pendingMeshes;

  void release();
};

struct LiveLinkChangeBatch {
  bool cameraChanged = false;
  ZUtils::HashMap<uint64_t, Plugin*> cameraPlugins{10, 0.8f, 0.25f};
  ZE::Table<Plugin*> newLights, changedLights, deletedLights;
  ZE::Table<Plugin*> newNodes, changedNodes, deletedNodes;
  ZE::Table<Plugin*> newInstancers, changedObjects, deletedObjects;
  ZE::Table<Plugin*> changedGeometry;
  ZUtils::HashMap<uint64_t> deletedGeometry{10, 0.8f, 0.25f};
  ZE::Table<Plugin*> changedMaterials, deletedMaterials;
};

}  // namespace zedx
