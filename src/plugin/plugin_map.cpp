/*
 * Groups a manager's instances by type name: fillFromPlugman empties the map, keeps the manager
 * and has FillCb add the enumerated instances, while getInstances asks that same manager again
 * rather than the map.
 */
#include "plugin/plugin_map.h"

namespace zedx {

namespace {

struct FillCb : EnumPluginCallback {
  explicit FillCb(ZethPluginMap* map) : map(map) {}
  int visit(Plugin* plugin) override {
    map->add(plugin);
    return 1;
  }
  ZethPluginMap* map;
};

struct FindPluginsCb : EnumPluginCallback {
  FindPluginsCb(ZE::Table<ZUtils::ZethPlugin*>& out, InterfaceID id) : out(out), id(id) {}
  int visit(Plugin* plugin) override {
    if (plugin && plugin->newInterface(id)) out.append(ZUtils::zethPluginOf(plugin));
    return 1;
  }
  ZE::Table<ZUtils::ZethPlugin*>& out;
  InterfaceID id;
};

}  // namespace

void ZethPluginMap::fillFromPlugman(PluginManager* manager) {
  clear();
  manager_ = manager;
  if (!manager) return;
  FillCb fill(this);
  manager->enumPlugins(&fill);
}

void ZethPluginMap::add(Plugin* plugin) {
  const char* type = getPluginTypeName(plugin);
  if (!type) return;
  // findOrInsert hands back a reference to the slot, so a new type's list is stored in place.
  List*& list = byType_.findOrInsert(type);
  if (!list) list = new List;
  if (!list) return;
  list->append(ZUtils::zethPluginOf(plugin));
}

const ZethPluginMap::List* ZethPluginMap::find(const char* typeName) const {
  if (!typeName) return nullptr;
  auto it = byType_.find(typeName);
  return it.atEnd() ? nullptr : it.value();
}

void ZethPluginMap::getInstances(ZE::Table<ZUtils::ZethPlugin*>& out, InterfaceID id) {
  if (!manager_) return;
  FindPluginsCb find(out, id);
  manager_->enumPlugins(&find);
}

void ZethPluginMap::clear() {
  // The map owns the lists but not the instances in them, so only the lists are freed.
  for (auto it = byType_.begin(); it != byType_.end(); ++it) delete it.value();
  byType_.clear();
}

}  // namespace zedx
