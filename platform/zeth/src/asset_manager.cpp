/*
 * Maps the names of scene assets to local paths for one renderer. One mutex guards the map in
 * every call, and lookups copy the path out, so no caller holds a pointer into it.
 */
#include "zeth/asset_manager.h"

#include <cstring>

#include "zeth/plugin_renderer.h"

namespace ZUtils {

void ZethAssetManager::addSceneAsset(const char* name, const char* localPath) {
  if (!name || !*name) return;
  std::lock_guard<std::mutex> guard(lock_);
  // An asset without a local path stands for itself; adding a name again replaces its path.
  assets_[name] = localPath && *localPath ? localPath : name;
}

void ZethAssetManager::clearSceneAssets() {
  std::lock_guard<std::mutex> guard(lock_);
  assets_.clear();
}

bool ZethAssetManager::knowsAsset(const char* name) const {
  if (!name) return false;
  std::lock_guard<std::mutex> guard(lock_);
  return assets_.count(name) != 0;
}

bool ZethAssetManager::localPath(const char* name, char* out, int size) const {
  if (!name || !out || size <= 0) return false;
  out[0] = 0;
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = assets_.find(name);
  // The terminating zero needs room too: a path of 7 characters needs a size of 8.
  if (found == assets_.end() || int(found->second.size()) >= size) return false;
  std::memcpy(out, found->second.c_str(), found->second.size() + 1);
  return true;
}

ZethAssetManager* getZethAssetManager(ZethRenderer* renderer) {
  return renderer ? &renderer->assetManager : nullptr;
}

}  // namespace ZUtils
