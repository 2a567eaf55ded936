#pragma once
// What the scene needs of the scene import above it, handed in at construction: the
// program's plug-in renderer and distributed renderer over the scene's parser scene, and
// the live-link server calls. The import implements it; the renderer includes none of its
// headers.

#include <cstdint>
#include <memory>

#include "foundation/table.h"
#include "renderer/scene/scene_import_records.h"
#include "zeth/error_code.h"

class PluginManager;
class LiveLinkState;

namespace ZUtils {
class ZethScene;
class ZethPluginRenderer;
class ZethDistributedRenderer;
class ZethPlugin;
}  // namespace ZUtils

namespace zedx {

class Scene;
struct SceneImportContext;
struct MeshLoadStats;

class ImportServices {
 public:
  virtual ~ImportServices() = default;
  // A constructed and initialised plug-in renderer; the scene deletes it.
  virtual ZUtils::ZethPluginRenderer* createPluginRenderer(Scene& scene) = 0;
  // The distributed renderer over the parser scene; the scene deletes it.
  virtual ZUtils::ZethDistributedRenderer* createDistributedRenderer(ZUtils::ZethScene* parserScene) = 0;
  // Whether a live-link client is connected to that renderer.
  virtual bool clientConnected(ZUtils::ZethDistributedRenderer* renderer) = 0;
  // Stops the distributed-rendering server.
  virtual ZUtils::ErrorCode doneServer() = 0;

  // Loading. Each default fails with "No scene importer", as a program without an
  // importer would.
  // Parses a scene file and converts it into the scene through the context.
  virtual ZUtils::ErrorCode parseScene(Scene& scene, const char* path, SceneImportContext& context);
  // Converts an already parsed scene (the live link's) through the context.
  virtual ZUtils::ErrorCode createPlugins(Scene& scene, ZUtils::ZethScene* parsed, const char* path,
                                          SceneImportContext& context);
  // Opens or reuses a mesh proxy file; null with the error when it cannot.
  virtual std::shared_ptr<ProxyRecord> getLoadedZEMesh(Scene& scene, const char* path, SceneImportContext& context,
                                                       ZUtils::ErrorCode& error);
  // Marks the delivered scene and its pending changes as taken.
  virtual void releasePendingNodes(ZUtils::ZethDistributedRenderer* renderer);

  // The live link's side of a frame. Whether the renderer has one at all (without it
  // there is no lock to wait for); one try at its lock (the scene retries); its state,
  // read under the lock; the changes delivered since the last collection.
  virtual bool hasLiveLink(ZUtils::ZethDistributedRenderer* renderer);
  virtual bool tryLockLiveLink(ZUtils::ZethDistributedRenderer* renderer);
  virtual void unlockLiveLink(ZUtils::ZethDistributedRenderer* renderer);
  virtual LiveLinkStatus liveLinkStatus(ZUtils::ZethDistributedRenderer* renderer);
  virtual void collectChanges(ZUtils::ZethDistributedRenderer* renderer, LiveLinkChangeBatch& batch);
  // The renderer's record of plug-in dependencies (lights and materials file theirs there).
  virtual LiveLinkState* dependencies(ZUtils::ZethDistributedRenderer* renderer);
  // Records the plug-in as the producer of an object (dependency kind 3) with that id.
  virtual void recordObjectDependency(ZUtils::ZethDistributedRenderer* renderer, ZUtils::ZethPlugin* plugin,
                                      int32_t objectId);
  // Forgets what depends on the geometry key.
  virtual void removeDependent(ZUtils::ZethDistributedRenderer* renderer, int32_t key);

  // The converters the per-frame step calls. A geometry source yields the asset's record of
  // it (made, with its mesh in the pending meshes, when new) and its own transform; null
  // when it cannot be loaded.
  virtual GeometryRecord* loadGeomSource(Scene& scene, ZUtils::ZethPlugin* geometry, SceneImportContext& context,
                                         ZUtils::Transform& sourceTransform);
  virtual void loadNodeGeometry(Scene& scene, ZUtils::ZethPlugin* node, SceneImportContext& context);
  // Fills context.instancerRecord with the chain of instances it made, when it made any.
  virtual void loadInstancerItems(Scene& scene, ZUtils::ZethPlugin* instancer, const ZUtils::Transform* parent,
                                  SceneImportContext& context);
  virtual void loadCamera(Scene& scene, const ZE::Table<ZUtils::ZethPlugin*>& cameras, SceneImportContext& context);
  // Refills the mesh from its plug-in; runs on a worker thread of the scene's task manager.
  virtual void loadGeomStaticMesh(Scene& scene, ZUtils::ZethPlugin* geometry, BLASWrapper* mesh,
                                  GeometryRecord* record, MeshLoadStats& stats);

  static void noImporter(ZUtils::ErrorCode& out);
};

}  // namespace zedx
