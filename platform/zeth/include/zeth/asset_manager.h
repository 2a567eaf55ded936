#pragma once

// The renderer core's asset manager as a distributed-rendering client uses it:
// the assets of the scene the client sent, by the names the scene gives them,
// each with the local file it stands for. A render host may only ask for these.
// The asset-path object is the program's hook that rewrites a name before it is
// opened.

#include <map>
#include <mutex>
#include <string>

#include "zeth/export.h"

namespace ZUtils {

class RefString;
class ZethRenderer;

class ZETH_API ZethAssetManager {
 public:
  // Lists an asset of the sent scene; an empty path means the name is the path.
  void addSceneAsset(const char* name, const char* localPath = nullptr);
  void clearSceneAssets();
  bool knowsAsset(const char* name) const;
  // The local file of a listed asset into out (terminated); false for a name that
  // is not an asset of the scene or a path that does not fit.
  bool localPath(const char* name, char* out, int size) const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::string> assets_;
};

// The asset manager of a renderer handle (null for a null handle).
ZETH_API ZethAssetManager* getZethAssetManager(ZethRenderer* renderer);

class ZethAssetPath {
 public:
  virtual ~ZethAssetPath() = default;
  // Rewrites an asset's local path in place before the file is opened.
  virtual void rewriteAssetPath(RefString& path) = 0;
};

}  // namespace ZUtils
