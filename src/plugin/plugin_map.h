#pragma once

// The scene's instances grouped by type name, and the collection of instances
// that answer an interface.

#include "foundation/hash_map.h"
#include "foundation/ref_string.h"
#include "foundation/table.h"
#include "zeth/plugin_manager.h"
#include "zeth/zeth_plugin.h"

namespace zedx {

// Counts per plug-in type and per fast-path counter, over every scene loaded.
using PluginUsageMap = ZUtils::HashMap<const char*, int32_t>;

// Adds n to the name's count; a new name starts at n.
void addUsageCount(PluginUsageMap& usage, const char* name, int32_t n);

class ZethPluginMap {
 public:
  using List = ZE::Table<ZUtils::ZethPlugin*, 0>;

  ZethPluginMap() = default;
  ~ZethPluginMap() { clear(); }
  ZethPluginMap(const ZethPluginMap&) = delete;
  ZethPluginMap& operator=(const ZethPluginMap&) = delete;

  void fillFromPlugman(PluginManager* manager);
  // Instances of a type in enumeration order, or null.
  const List* find(const char* typeName) const;
  // Appends every instance whose newInterface answers the id.
  void getInstances(ZE::Table<ZUtils::ZethPlugin*>& out, InterfaceID id);
  void add(Plugin* plugin);
  void clear();
  int typeCount() const { return static_cast<int>(byType_.size()); }

  // The type names of the scene but the settings types, sorted (sortStrings).
  void getSortedTypeNames(ZE::Table<ZUtils::RefString>& out) const;
  // Adds this scene's instance counts and fast-path counters to the usage map.
  void accumulatePluginStats(PluginUsageMap& usage) const;

 private:
  PluginManager* manager_ = nullptr;
  ZUtils::HashMap<const char*, List*> byType_{10, 0.8f, 0.25f};
};

}  // namespace zedx
