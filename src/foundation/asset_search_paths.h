#pragma once

#include <mutex>

#include "foundation/hash_map.h"
#include "foundation/ref_string.h"
#include "foundation/table.h"

namespace ZUtils {

// Finds a scene's assets: beside the scene, then by file name in the scene
// folder and the search folders. Answers, misses included, are cached per
// requested name, so a name that was not found is never looked up again.
// Where an exact path does not exist, each component is also matched without
// regard to case, for scenes made on systems whose file names ignore case.
struct AssetSearchPaths {
  RefString sceneFolder;
  ZE::Table<RefString> searchFolders;
  // Requested name to found path; a null path marks a name that was not found.
  HashMap<const char*, RefString> cache{10, 0.8f, 0.25f};
  std::mutex lock;

  static RefString resolvePath(AssetSearchPaths& record, const char* name);
  static void addEntry(AssetSearchPaths& record, const char* name, const RefString& path);
};

// The existing path that path names, matching each component without regard to
// case where the exact one does not exist; null when there is none.
RefString findExistingPath(const char* path);

}  // namespace ZUtils
