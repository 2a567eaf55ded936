#pragma once

// The inside of a ZethScene, shared by the scene's operations and its parser.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zeth/core_allocator.h"
#include "zeth/flat_map.h"
#include "zeth/scene.h"
#include "zeth/zeth_plugin.h"

namespace ZUtils {

// Where an error or a reference was read (see ZethParseError).
struct ReadingPlace {
  int segment = 0;
  bool included = false;
  int topLine = 0;
};

// Instances by the name they were filed under, in one array of name hashes (see
// FlatMap); names sharing a hash share a bucket.
class NameIndex {
 public:
  Plugin* find(std::string_view name) const;
  // Files plugin under name, replacing what was filed there; throws std::bad_alloc
  // and then leaves the index as it was.
  void insert(std::string_view name, Plugin* plugin);
  // Removes name when it is filed for plugin.
  void erase(std::string_view name, Plugin* plugin);
  void clear() { byHash_.clear(); }

 private:
  struct Bucket {
    zeth::CoreString name;
    Plugin* plugin = nullptr;
    std::unique_ptr<std::vector<std::pair<zeth::CoreString, Plugin*>>> more;  // other names of the hash
  };
  static uint64_t hashOf(std::string_view name) { return std::hash<std::string_view>()(name); }

  zeth::FlatMap<Bucket> byHash_;
};

// The ids of the instances whose references may name one instance: a few in a
// short list, many in a set, so that a mesh of one node and a material of
// thousands both cost little to update.
class Referrers {
 public:
  // Throws std::bad_alloc and then leaves the list as it was.
  void insert(uint64_t referrer);
  void erase(uint64_t referrer);
  template <class F>
  void forEach(F&& f) const {
    if (many_)
      for (uint64_t r : *many_) f(r);
    else if (few_)
      for (uint64_t r : *few_) f(r);
  }

 private:
  static constexpr size_t kFew = 16;
  // Both made on first use, so that an instance nothing references costs two pointers.
  std::unique_ptr<std::vector<uint64_t>> few_;
  std::unique_ptr<std::unordered_set<uint64_t>> many_;
};

struct ZethScene::Impl {
  // What the scene keeps of an instance, filed by its id, so that one lookup
  // serves finding, deleting and the references of a live-link change.
  struct Entry {
    Plugin* plugin = nullptr;
    size_t order = 0;  // its place in order
    // A superset: an id that no longer references the instance is harmless, as
    // the referrer is looked up by it before use.
    Referrers referrers;
  };

  Impl(PluginManager* m, void* p, int mode) : manager(m), parser(p), mode(mode) {}

  // ---- instances

  // Files a new instance under its name and id; throws std::bad_alloc, leaving
  // nothing filed.
  void file(Plugin* plugin);
  // Takes an instance out of every index and empties the references to it.
  void forget(Plugin* plugin);
  // The entry of a filed instance, null for any other.
  Entry* entryOf(Plugin* plugin);
  Plugin* byInstanceId(uint64_t id) const;
  // Moves a filed instance's entry to its new id; the caller has changed the id.
  // Throws std::bad_alloc, leaving the entry under the old id.
  void refile(Plugin* plugin, uint64_t oldId);
  // Notes that referrer references target; throws std::bad_alloc.
  void noteReferrer(Plugin* target, Plugin* referrer);
  void resolveReferences();
  // f(plugin) for each instance in creation order; f may delete and create instances.
  template <class F>
  void inCreationOrder(F&& f) {
    ++walking;
    for (size_t i = 0; i < order.size(); ++i)
      if (Plugin* plugin = order[i])
        if (!f(plugin)) break;
    --walking;
  }

  // ---- errors of the latest parse

  // Throws std::bad_alloc, leaving the scene's errors as they were.
  void beginParse();
  // Counts the error and keeps it among the first in reading order; throws std::bad_alloc.
  void addError(const zeth::CoreString& path, int line, const char* message, const ReadingPlace& place);
  // "out of memory" where it happened; counted even when it cannot be kept.
  void addOutOfMemory(const zeth::CoreString& path, int line, const ReadingPlace& place) noexcept;
  // Puts the kept errors in reading order, adds the "too many errors" line, and
  // sets the last error and the caller's error record.
  void finishParse(const char* where, ErrorCode* error) noexcept;

  ZethScene* owner = nullptr;
  PluginManager* manager;
  void* parser;
  int mode;

  // Creation order; a deleted instance leaves a hole, closed up when holes are
  // many and no walk is under way.
  std::vector<Plugin*> order;
  size_t holes = 0;
  int walking = 0;
  zeth::FlatMap<Entry> byId;
  NameIndex byName;

  // The parse under way or the latest one.
  std::vector<zeth::CoreString> files;  // by first use, the top file first
  std::vector<std::pair<dev_t, ino_t>> includeStack;
  // What the includes of this parse read, against the budget that keeps files
  // including each other many times from parsing without end.
  int includesRead = 0;
  uint64_t includedBytes = 0;
  bool includeBudgetSpent = false;
  // Set for a file named from outside: includes must lie at or below this folder
  // (with its trailing separator), reached without links. Empty: any file.
  zeth::CoreString includeFolder;
  int segment = 0;
  std::vector<ZethParseError> errors;
  int errorCount = 0;
  char lastError[2048] = {};
  int lastErrorLine = 0;
  bool hasLastError = false;
};

}  // namespace ZUtils
