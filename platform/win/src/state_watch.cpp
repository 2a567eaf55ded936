/*
 * Keeps the texts of state files in memory and reads a file again only when its version number
 * differs from the one stored with the text. Versions come from the folder index, asked by folder
 * and name, so each path is split first. Version 0 bypasses the cache in both directions. One
 * mutex guards the map, but it is not held while a file is read.
 */
#include "state_watch.h"

#include <mutex>
#include <unordered_map>

#include "folder_index.h"
#include "state_file.h"

namespace win {

namespace {

void split(const std::string& path, std::string& folder, std::string& name) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    folder = ".";
    name = path;
  } else {
    // "/a/b" gives "/a" and "b"; for "/b" the folder must stay "/", as the text before the slash
    // is empty.
    folder = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
}

// The texts of state files as last read, each with the version it was read under.
class Texts {
 public:
  bool cached(const std::string& path, uint64_t version, std::string& text, bool& present) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = texts_.find(path);
    if (it == texts_.end() || it->second.version != version) return false;
    text = it->second.text;
    present = it->second.present;
    return true;
  }
  void keep(const std::string& path, uint64_t version, const std::string& text, bool present) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Bounds the memory in the simplest way: dropping everything costs only fresh reads.
    if (texts_.size() >= 256) texts_.clear();
    texts_[path] = {version, text, present};
  }

 private:
  struct Text {
    uint64_t version = 0;
    std::string text;
    bool present = false;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Text> texts_;
};

Texts& texts() {
  static Texts* instance = new Texts;  // used until the process ends, also by its last destructors
  return *instance;
}

}  // namespace

uint64_t stateFileVersion(const std::string& path, uint64_t* folderVersion) {
  if (folderVersion) *folderVersion = 0;
  std::string folder, name;
  split(path, folder, name);
  // An empty path or one ending in a slash names no file, so it counts as unwatchable.
  if (name.empty()) return 0;
  return indexedFileVersion(folder, name, folderVersion);
}

uint64_t stateFolderVersion(const std::string& folder) {
  return indexedFileVersion(folder, std::string(), nullptr);
}

bool readStateFileCached(const std::string& path, std::string& text) {
  // The version must be asked before the read. A change in between then leaves newer text under an
  // old version, which costs one more read; the other order could keep old text under the new
  // version.
  uint64_t version = stateFileVersion(path);
  bool present = false;
  // A failed read is remembered too, so a missing file is not tried again until its version moves.
  if (version != 0 && texts().cached(path, version, text, present)) return present;
  present = readStateFile(path, text);
  if (version != 0) texts().keep(path, version, text, present);
  return present;
}

}  // namespace win
