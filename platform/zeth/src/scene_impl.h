#pragma once

// The inside of a ZethScene, shared by the scene's operations and its parser.

#include <sys/types.h>

#include <list>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zeth/core_allocator.h"
#include "zeth/scene.h"
#include "zeth/zeth_plugin.h"

namespace ZUtils {

// Where an error or a reference was read (see ZethParseError).
struct ReadingPlace {
  int segment = 0;
  bool included = false;
  int topLine = 0;
};

struct ZethScene::Impl {
  struct Entry {
    std::list<Plugin*>::iterator order;
    // Instances whose references may name this one (a superset: a referrer that
    // no longer references it is harmless, as it is looked up before use).
    std::unique_ptr<std::unordered_set<Plugin*>> referrers;
  };

  Impl(PluginManager* m, void* p, int mode) : manager(m), parser(p), mode(mode) {}

  // ---- instances

  // Files a new instance under its name and id; throws std::bad_alloc, leaving
  // nothing filed.
  void file(Plugin* plugin);
  // Takes an instance out of every index and empties the references to it.
  void forget(Plugin* plugin);
  Plugin* byInstanceId(uint64_t id) const;
  bool isLive(Plugin* plugin) const { return entries.count(plugin) != 0; }
  // Notes that referrer references target; throws std::bad_alloc.
  void noteReferrer(Plugin* target, Plugin* referrer);
  void resolveReferences();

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

  std::list<Plugin*> order;  // creation order
  std::unordered_map<Plugin*, Entry> entries;
  std::unordered_map<uint64_t, Plugin*> byId;
  zeth::CoreStringMap<Plugin*> byName;

  // The parse under way or the latest one.
  std::vector<zeth::CoreString> files;  // by first use, the top file first
  std::vector<std::pair<dev_t, ino_t>> includeStack;
  int segment = 0;
  std::vector<ZethParseError> errors;
  int errorCount = 0;
  char lastError[2048] = {};
  int lastErrorLine = 0;
  bool hasLastError = false;
};

}  // namespace ZUtils
