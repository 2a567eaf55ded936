#pragma once
// What the scene needs of the scene import above it, handed in at construction: the
// program's plug-in renderer and distributed renderer over the scene's parser scene, and
// the live-link server calls. The import implements it; the renderer includes none of its
// headers.

#include "zeth/error_code.h"

class PluginManager;

namespace ZUtils {
class ZethScene;
class ZethPluginRenderer;
class ZethDistributedRenderer;
}  // namespace ZUtils

namespace zedx {

class Scene;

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
};

}  // namespace zedx
