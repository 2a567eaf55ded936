#pragma once
// Records the scene import fills and the scene keeps: a loaded file with the meshes its
// instances use (counted, so a deletion knows when a mesh goes), the context of one load
// or per-frame import step, and one batch of live-link changes.

#include <cstdint>
#include <memory>

#include "foundation/hash_map.h"
#include "foundation/ref_string.h"
#include "foundation/table.h"
#include "plugin/parameter_readers.h"
#include "renderer/scene/geom_mesh_data.h"
#include "zeth/math_types.h"

class Plugin;
class LiveLinkState;
namespace ZUtils {
struct AssetSearchPaths;
class ZethPlugin;
}  // namespace ZUtils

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

struct GeometryRecord;
struct InstanceNode;

struct LoadedAsset {
  int32_t id = -1;
  ZUtils::RefString fileName;
  ZUtils::HashMap<const void*, MeshUseCount*> meshes{10, 0.8f, 0.25f};
  ZE::Table<BLASWrapper*, -1> meshList;
  ZE::Table<std::shared_ptr<LoadedAsset>, -1> subAssets;
  // The live link's asset: its geometry by key (and the key of each mesh), and the
  // instance chains of the objects its instancers made, by object id.
  ZUtils::HashMap<int32_t, GeometryRecord*> geometry{10, 0.8f, 0.25f};
  ZUtils::HashMap<const void*, int32_t> geometryKeys{10, 0.8f, 0.25f};
  ZUtils::HashMap<int32_t, InstanceNode*> objects{10, 0.8f, 0.25f};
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
  // Files the record under its key (replacing none); null when the key is taken.
  GeometryRecord* addGeometry(int32_t key, BLASWrapper* mesh);
  GeometryRecord* findGeometry(int32_t key) const;
  GeometryRecord* findGeometryOf(const BLASWrapper* mesh) const;
  // Unfiles and deletes the record of the key.
  void eraseGeometry(int32_t key);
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

// One geometry of the live link's asset, by its key: the mesh, how many instances use it
// and the plug-in's dependency entry (the import's own record).
struct GeometryRecord {
  int32_t key = 0;
  BLASWrapper* mesh = nullptr;
  int32_t useCount = 0;
  void* dependency = nullptr;
};

// One GPU instance made for an object of an instancer; the chains come from the scene's pool.
struct InstanceNode {
  int32_t instance = -1;
  InstanceNode* next = nullptr;
};

// A key (light, instance, object, geometry or material) and its plug-in.
struct LiveLinkPair {
  int32_t key = -1;
  ZUtils::ZethPlugin* plugin = nullptr;
};

// The live-link renderer's state, read under its lock: a client is connected, its whole
// scene was sent, the activations so far and the one the scene last caught up with, the
// last block ended a complete set of changes, the end index of the last block and the one
// the scene last caught up with.
struct LiveLinkStatus {
  bool active = false;
  bool sceneSent = false;
  int32_t activationCount = 0;
  int32_t acknowledgedActivation = 0;
  bool changeComplete = false;
  int64_t endIndex = 0;
  int64_t appliedEndIndex = 0;
};

// The sorted pending changes of one per-frame step.
struct LiveLinkChangeBatch {
  bool cameraChanged = false;
  ZE::Table<ZUtils::ZethPlugin*> cameraPlugins;
  ZE::Table<ZUtils::ZethPlugin*> newLights;
  ZE::Table<LiveLinkPair> changedLights;
  ZE::Table<int32_t> deletedLights;
  ZE::Table<ZUtils::ZethPlugin*> newNodes;
  ZE::Table<LiveLinkPair> changedNodes;
  ZE::Table<int32_t> deletedInstances;
  ZE::Table<ZUtils::ZethPlugin*> newInstancers;
  ZE::Table<LiveLinkPair> changedObjects;
  ZE::Table<int32_t> deletedObjects;
  ZE::Table<LiveLinkPair> changedGeometry;
  ZUtils::HashMap<int32_t, uint8_t> deletedGeometry{10, 0.8f, 0.25f};
  ZE::Table<LiveLinkPair> changedMaterials;
  ZE::Table<int32_t> deletedMaterials;

  // Empties and frees every list.
  void release();
};
using LiveLinkUpdate = LiveLinkChangeBatch;

}  // namespace zedx
