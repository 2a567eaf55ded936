#pragma once
// What the scene needs of the scene import above it, handed in at construction: the
// program's plug-in renderer and distributed renderer over the scene's parser scene, and
// the live-link server calls. The import implements it; the renderer includes none of its
// headers.

#include <cstdint>
#include <memory>

#include "zeth/error_code.h"

class PluginManager;

namespace ZUtils {
class ZethScene;
class ZethPluginRenderer;
class ZethDistributedRenderer;
}  // namespace ZUtils

namespace zedx {

class Scene;
struct SceneImportContext;
struct ProxyRecord;
struct LiveLinkChangeBatch;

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

  // The live link's side of a frame: its lock (false when busy after waiting up to
  // timeoutMs), its state and the changes delivered since the last collection.
  virtual bool tryLockLiveLink(ZUtils::ZethDistributedRenderer* renderer, int timeoutMs);
  virtual void unlockLiveLink(ZUtils::ZethDistributedRenderer* renderer);
  virtual int32_t liveLinkState(ZUtils::ZethDistributedRenderer* renderer);
  virtual void collectChanges(ZUtils::ZethDistributedRenderer* renderer, LiveLinkChangeBatch& batch);

  static void noImporter(ZUtils::ErrorCode& out);
};

}  // namespace zedx
