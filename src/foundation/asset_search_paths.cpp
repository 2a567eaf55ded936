/*
 * Turns the asset names of a scene into paths that exist on disk. A lookup asks the cache first,
 * then tries the name itself, then its bare file name in the scene folder and the search folders
 * in order. Candidates go through findExistingPath, which mends letter case one component at a
 * time, and the outcome is stored through addEntry. The lock is held for the cache steps but not
 * while the disk is searched, so two threads may search for the same name at once and the later
 * one overwrites the entry.
 */
#include "foundation/asset_search_paths.h"

#include <dirent.h>
#include <strings.h>

#include <string>

#include "foundation/path_text.h"
#include "foundation/paths.h"

namespace ZUtils {

namespace {

// The entry of folder whose name equals name without regard to ASCII case.
bool findEntryIgnoringCase(const std::string& folder, const std::string& name, std::string& found) {
  // An empty folder stands for the start of a relative path, so the current directory is read.
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return false;
  bool matched = false;
  while (dirent* entry = ::readdir(dir)) {
    // Where several entries differ only in case, the first one readdir delivers wins, and that
    // order is not defined.
    if (::strcasecmp(entry->d_name, name.c_str()) == 0) {
      found = entry->d_name;
      matched = true;
      break;
    }
  }
  ::closedir(dir);
  return matched;
}

}  // namespace

RefString findExistingPath(const char* path) {
  if (!path || !*path) return RefString();
  if (fileExists(path)) return RefString::fromCString(path);
  std::string normalized = pathtext::normalize(path);
  if (fileExists(normalized.c_str())) return RefString::fromCString(normalized.c_str());

  std::string resolved;
  std::size_t i = 0;
  // The leading slashes go into resolved at once, because the loop below splits at slashes and
  // would lose them.
  if (normalized.starts_with("//")) {
    resolved = "//";
    i = 2;
  } else if (normalized.starts_with("/")) {
    resolved = "/";
    i = 1;
  }
  while (i < normalized.size()) {
    std::size_t end = normalized.find('/', i);
    if (end == std::string::npos) end = normalized.size();
    std::string part = normalized.substr(i, end - i);
    i = end + 1;
    std::string candidate =
        resolved.empty() || resolved.ends_with("/") ? resolved + part : resolved + "/" + part;
    // The exact spelling is preferred at each level. For /a/textures/wood.png with
    // /a/Textures/Wood.PNG on disk, resolved grows to /a, then the scan of /a gives /a/Textures,
    // and the scan of that gives the file.
    if (!fileExists(candidate.c_str())) {
      std::string found;
      if (part == "." || part == ".." || !findEntryIgnoringCase(resolved, part, found)) return RefString();
      candidate = resolved.empty() || resolved.ends_with("/") ? resolved + found : resolved + "/" + found;
    }
    resolved = candidate;
  }
  return resolved.empty() ? RefString() : RefString::fromCString(resolved.c_str());
}

void AssetSearchPaths::addEntry(AssetSearchPaths& record, const char* name, const RefString& path) {
  if (!name) return;
  std::lock_guard<std::mutex> guard(record.lock);
  bool inserted = false;
  // The cache keeps a block of its own: string counts are not atomic, and the
  // caller's handle leaves the lock.
  RefString own = RefString::fromCString(path.c_str());
  auto it = record.cache.insert(name, own, &inserted);
  // Inserting a name that is already present leaves the old value, so the new one is written
  // through the iterator.
  if (!inserted && !it.atEnd()) it.value() = own;
}

RefString AssetSearchPaths::resolvePath(AssetSearchPaths& record, const char* name) {
  RefString unchanged = RefString::fromCString(name);
  const char* folder = record.sceneFolder.c_str();
  if (!name || !folder || !*folder) return unchanged;
  {
    std::lock_guard<std::mutex> guard(record.lock);
    auto it = record.cache.find(name);
    if (!it.atEnd()) {
      const char* cached = it.value().c_str();
      // A null or empty cached path is a remembered miss. A hit is copied while the lock is held,
      // so the returned handle shares no count with the cache.
      return cached && *cached ? RefString::fromCString(cached) : unchanged;
    }
  }

  auto answer = [&](const RefString& path) {
    addEntry(record, name, path);
    return path;
  };
  // Windows forms count as absolute too: a double backslash, or a colon in second place as in
  // C:\maps\a.png. Testing name[0] first keeps an empty name from being read past its end.
  bool absolute = name[0] == '/' || (name[0] == '\\' && name[1] == '\\') || (name[0] && name[1] == ':');
  if (absolute) {
    RefString found = findExistingPath(name);
    if (found.c_str()) return answer(found);
  } else {
    RefString joined = joinPaths(folder, name);
    RefString found = findExistingPath(joined.c_str());
    if (found.c_str()) return answer(found);
  }
  // Reached when the full name led nowhere. Only the last component is kept, so
  // C:\old\place\byname.png can still be found as byname.png beside the scene.
  RefString fileName = getFileNamePart(name);
  if (fileName.c_str()) {
    RefString found = findExistingPath(joinPaths(folder, fileName.c_str()).c_str());
    for (int i = 0; !found.c_str() && i < record.searchFolders.count(); ++i)
      found = findExistingPath(joinPaths(record.searchFolders[i].c_str(), fileName.c_str()).c_str());
    if (found.c_str()) return answer(found);
  }
  // The null path makes later calls for this name return at the cache check without touching the
  // disk.
  addEntry(record, name, RefString());
  return unchanged;
}

}  // namespace ZUtils
