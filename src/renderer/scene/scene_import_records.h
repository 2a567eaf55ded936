#pragma once
// Records the scene import fills and the scene keeps: a loaded file with the meshes its
// instances use (counted, so a deletion knows when a mesh goes), the context of one load
// or per-frame import step, and one batch of live-link changes.

#include <cstdint>
#include <memory>

#include "foundation/hash_map.h"
#include "foundation/ref_string.h"
#include "foundation/table.h"
#include "import/plugin/parameter_readers.h"
#include "renderer/scene/geom_mesh_data.h"
#include "zeth/math_types.h"

class Plugin;
class LiveLinkState;
namespace ZUtils {
struct AssetSearchPaths;
}

namespace zedx {

class BLASWrapper;
struct PluginHostLink;

// The caller's progress function: (user data, text, step, steps).
using LoadProgressFunction = void (*)(void* user, const char* text, int step, int steps);

// An opened mesh proxy file: its mesh (null when it has none) and bounds.
struct ProxyRecord {
  BLASWrapper* mesh = nullptr;
  BoundingBox bounds;
};

// How many instances use one mesh of an asset.
struct MeshUseCount {
  BLASWrapper* mesh = nullptr;
  int32_t count = 0;
};

struct LoadedAsset {
  int32_t id = -1;
  ZUtils::RefString fileName;
  ZUtils::HashMap<const void*, MeshUseCount*> meshes{10, 0.8f, 0.25f};
  ZE::Table<BLASWrapper*, -1> meshList;
  ZE::Table<std::shared_ptr<LoadedAsset>, -1> subAssets;
  // What the import keeps of the file (its geometry records, load counter); the renderer
  // never reads it.
  std::shared_ptr<void> importData;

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

// Import masks: 255 replaces the scene; otherwise bits of what an append imports.
enum ImportMask : uint32_t {
  kImportCamera = 1,
  kImportGeometry = 2,
  kImportMaterials = 4,
  kImportLights = 8,
  kImportAll = 255
};

// A GPU instance id made under an instancer (live link only).
struct InstanceIdLink {
  int32_t id = -1;
  InstanceIdLink* next = nullptr;
};

// The record of one load or per-frame import step, handed to parsing and to every
// converter (lights included): what is loaded, where from, what the load made so far and
// how it reports. The import's own working fields are opaque to the renderer.
struct SceneImportContext {
  int32_t assetId = -1;
  ZUtils::AssetSearchPaths* assetFolders = nullptr;
  PluginHostLink* link = nullptr;
  // Set only for a scene from the live link; converters record dependency nodes through it.
  LiveLinkState* liveLinkRenderer = nullptr;
  uint32_t importMask = kImportAll;
  uint8_t fromLiveLink = 0;
  // Every mesh a converter creates or refills; copies and builds work on these.
  ZE::Table<BLASWrapper*, -1> pendingMeshes;
  BoundingBox bounds;
  std::shared_ptr<LoadedAsset> asset;
  // The proxy the geometry source of the current node opened.
  std::shared_ptr<ProxyRecord> proxy;
  // The import's root group and its full path; -1 and empty when there is none.
  int32_t rootNode = -1;
  ZUtils::RefString name;
  // The import's unit and up-axis correction; identity unless the load is an import.
  ZUtils::Transform transform;
  uint64_t instancerState = 0;
  int32_t instancerMode = 0;  // 0 none, 1 an instancer plug-in, 2 a node over an instancer
  int32_t instancerObject = -1;
  void* instancerRecord = nullptr;
  int32_t dependencyId = -1;
  InstanceIdLink* instanceIds = nullptr;
  // The node hierarchy while Node plug-ins are converted (the import's).
  void* nodeHierarchy = nullptr;
  LoadProgressFunction progress = nullptr;
  void* progressUser = nullptr;
  // The frames animated values are sampled over (none: nothing is animated), and the
  // animated values the load made, each with its target in `next`; owned by the record.
  FrameRange frames;
  ZE::Table<AnimatedTransform*> animatedValues;

  ZUtils::RefString path;
  std::shared_ptr<LoadedAsset> parentAsset;

  SceneImportContext() = default;
  ~SceneImportContext();
  SceneImportContext(const SceneImportContext&) = delete;
  SceneImportContext& operator=(const SceneImportContext&) = delete;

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
