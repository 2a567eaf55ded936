// Material plug-ins walked through to their BRDF: most only wrap another material
// (two-sided, overrides, render statistics, round edges). The multi-material is the
// one with a GPU record of its own.

#include <cstring>

#include "foundation/log.h"
#include "plugin/parameter_readers.h"
#include "renderer/materials/material_manager.h"
#include "zeth/zeth_plugin.h"

using ZUtils::ZethPlugin;

namespace {

// Follows a material plug-in through its wrappers to a BRDF and turns the result into a material
// id. convertMaterial() takes one step per plug-in until it meets a BRDF, a multi-material, a
// known key or a dead end; convertMulti() fills a record and calls convertMaterial() again for
// each new sub-material. The two share converting_, which stops cycles across nested walks, and
// nesting_, which bounds the recursion. Side flags are gathered on the way and end in the slot's
// side record.
const char* typeOf(ZethPlugin* plugin) {
  const char* t = plugin ? getPluginTypeName(plugin) : nullptr;
  return t ? t : "";
}

// Gives an empty string for a null plug-in or a missing name, so the result can go straight into a
// %s.
const char* nameOf(ZethPlugin* plugin) {
  const char* n = plugin ? plugin->getInstanceName() : nullptr;
  return n ? n : "";
}

bool isBRDF(ZethPlugin* plugin) {
  return MaterialManager::isPlainBRDF(plugin);
}

// Removes the plug-ins it added from the set of walks under way when it ends.
class ConvertingScope {
 public:
  explicit ConvertingScope(ZUtils::HashMap<const void*>& set) : set_(set) {}
  // Erases just what this scope inserted; entries of an outer walk stay until that walk ends.
  ~ConvertingScope() {
    // count_ includes the entries in more_, hence the second bound: with 10 plug-ins, eight are
    // erased here and two by the next loop.
    for (int i = 0; i < count_ && i < 8; ++i) set_.erase(inline_[i]);
    for (const void* p : more_) set_.erase(p);
  }
  ConvertingScope(const ConvertingScope&) = delete;
  ConvertingScope& operator=(const ConvertingScope&) = delete;
  // Answers false when the plug-in is already in the set, from this walk or an outer one. Such a
  // plug-in is not recorded, or this scope would erase the outer walk's entry.
  bool enter(const void* p) {
    bool inserted = false;
    set_.insert(p, &inserted);
    if (inserted) {
      if (count_ < 8)
        inline_[count_] = p;
      else
        more_.append(p);
      ++count_;
    }
    return inserted;
  }

 private:
  ZUtils::HashMap<const void*>& set_;
  // Walks are short: the plug-ins they add live inline up to a point.
  const void* inline_[8];
  int count_ = 0;
  ZE::Table<const void*, -1> more_;
};

}  // namespace

void MaterialManager::convertMaterial(int32_t& id, ZethPlugin* plugin, const PluginLoadContext& context,
                                      bool reloading) {
  zedx::ParamIndexCache::Scope lookups(&paramIndices_);
  const char* startName = nameOf(plugin);
  // Tested before the depth is raised, so this return has nothing to undo; id keeps the value the
  // caller passed.
  if (nesting_ >= kMaxNesting) {
    logMessage("Material '%s': nested deeper than %d levels, the default material is used", startName,
               int(kMaxNesting));
    return;
  }
  // Lowers the depth on every way out, including the return from inside the loop when a key is
  // known.
  struct Nested {
    int32_t& depth;
    ~Nested() { --depth; }
  } nested{++nesting_};
  ConvertingScope scope(converting_);
  int32_t flags = 0;
  ZethPlugin* brdf = nullptr;
  ZethPlugin* p = plugin;
  // A BRDF named where a material is expected is the material's BRDF.
  if (isBRDF(p)) brdf = p;
  while (p && !brdf) {
    if (!scope.enter(p)) {
      logCycle(p, startName);
      break;
    }
    // A reload skips the lookup, because the plug-in's own key is still stored and would end the
    // walk before anything was rebuilt.
    if (!reloading) {
      MaterialKey key = acquireKey(p, context.assetNumber);
      int32_t found;
      bool known = findId(key, &found);
      // The lookup needs the name reference only for its own duration, so it is dropped whether or
      // not the key was found.
      releaseKey(key);
      if (known) {
        id = found;
        return;
      }
    }
    const char* type = typeOf(p);
    auto is = [&](const char* name) { return std::strcmp(type, name) == 0; };
    ZethPlugin* next = nullptr;
    if (is("BRDFLayered")) {
      ZE::Table<ZethPlugin*> layers;
      zedx::appendPluginListParam(layers, zedx::findParameter(p, "brdfs"));
      // The last layer stands for the whole stack: of three layers, index 2 is followed. An empty
      // list ends the walk without a BRDF.
      next = layers.count() > 0 ? layers[layers.count() - 1] : nullptr;
    } else if (is("Mtl2Sided")) {
      next = zedx::getPluginParam(p, "front");
    } else if (is("MtlMaterialID") || is("MtlOverride") || is("MtlRenderStats") || is("MtlRoundEdges") ||
               is("MtlSelectRE")) {
      next = zedx::getPluginParam(p, "base_mtl");
    } else if (is("MtlMulti")) {
      // next stays null, so the walk ends at the multi-material, with id now naming its record.
      convertMulti(id, p, context, flags);
    } else if (is("MtlSingleBRDF")) {
      next = zedx::getPluginParam(p, "brdf");
    } else if (is("MtlWrapper")) {
      next = zedx::getPluginParam(p, "base_material");
    } else {
      logMessage("Unsupported or unexpected plug-in type %s (plug-in %s), while loading material %s.", type,
                 nameOf(p), startName);
    }
    if (!next) {
      // Under live link the plug-in where the walk ended is tied to its id here. storeKey() takes
      // over the name reference; when the key exists already, the reference must be released
      // instead.
      if (context.liveLink && id != kUnassigned) {
        if (DependencyNode* node = context.liveLink->getDependencyNode(p)) {
          node->kind = 4;
          node->value = id;
        }
        MaterialKey key = acquireKey(p, context.assetNumber);
        int32_t found;
        if (!findId(key, &found))
          storeKey(key, id);
        else
          releaseKey(key);
      }
      break;
    }
    if (isBRDF(next))
      brdf = next;
    else
      p = next;
  }
  if (brdf) {
    int32_t i = kUnassigned;
    getBRDFIndex(i, brdf, context);
    if (i != kUnassigned) {
      // Without a record the id becomes the complement, so BRDF 0 gives -1. A material record
      // keeps its id and stores the plain index; a negative id passed in stays as it is.
      if (id == kUnassigned)
        id = ~i;
      else if (id >= 0 && id < materials_.count())
        materials_[id].brdfID = i;
      flags |= getMaterialFlags(~i);
    }
  }
  // Assigned rather than combined, so a reload drops flags that no longer hold. BRDF ids are left
  // out, as their flags live in the BRDF's side record.
  if (id != kUnassigned && id >= 0 && id < materialSides_.count()) materialSides_[id]->flags = flags;
}

void MaterialManager::convertMulti(int32_t& id, ZethPlugin* multi, const PluginLoadContext& context, int32_t& flags) {
  allocateMaterial(id);
  const int32_t slot = id;
  // Looks the record up anew at each use: converting a sub-material can grow materials_ and move
  // its records, which would leave a kept reference dangling.
  auto record = [&]() -> HLSLMaterialData& { return materials_[slot]; };
  record().flags |= 1;
  if (zedx::getIntParam(multi, "wrap_id") != 0) record().flags |= 2;

  ZE::Table<int32_t, -1> ids;
  if (ZUtils::ZethPluginParameter* list = zedx::findParameter(multi, "ids_list")) {
    int32_t n = list->getCount(0);
    if (n == -1) n = 1;
    for (int32_t i = 0; i < n; ++i) ids.append(list->getInt(i, 0));
  }
  int32_t largest = -1;
  for (int32_t v : ids) largest = v > largest ? v : largest;
  record().maxMtlMultiID = largest;

  ZE::Table<ZethPlugin*> subs;
  zedx::appendPluginListParam(subs, zedx::findParameter(multi, "mtls_list"));
  for (int32_t j = 0; j < subs.count(); ++j) {
    // A sub-material beyond the id list uses its position. With ids 5 and 2 and three
    // sub-materials, the third gets 2, which is already taken, so the first holder keeps it.
    int32_t v = j < ids.count() ? ids[j] : j;
    if (v < 0 || v > kMaxMultiIds - 1) {
      logMessage("MtlMulti has material ID (value %d) outside of allowed range [0, %d].", v, kMaxMultiIds - 1);
      continue;
    }
    if (record().mtlMultiIDs[v] != kUnassigned) continue;
    ZethPlugin* sub = subs[j];
    if (!sub) continue;
    // A sub-material whose walk is under way contains this multi-material.
    if (converting_.contains(sub)) {
      logCycle(sub, nameOf(multi));
      continue;
    }
    MaterialKey key = acquireKey(sub, context.assetNumber);
    int32_t s;
    if (!findId(key, &s)) {
      dirty = 1;
      s = kUnassigned;
      convertMaterial(s, sub, context, false);
      // registerMaterial() takes over the key's reference; under live link nothing is registered
      // here, so the reference is released.
      if (!context.liveLink)
        registerMaterial(sub, key, s);
      else
        releaseKey(key);
    } else {
      releaseKey(key);
    }
    record().mtlMultiIDs[v] = s;
    if (s == kUnassigned) continue;
    if (s < 0) {
      if (~s < brdfs_.count()) {
        // Bits 4 and 8 of the record mirror opacity texture and refraction; the side flags use 1
        // and 2 for these and are gathered separately below.
        if (brdfs_[~s].opacity.textureID != -1) record().flags |= 4;
        if (brdfs_[~s].hasRefr != 0) record().flags |= 8;
      }
    } else if (s < materials_.count()) {
      // The mask passes on just those two bits of a nested multi-material; its bits 1 and 2
      // describe that record itself.
      record().flags |= materials_[s].flags & (4 | 8);
    }
    flags |= getMaterialFlags(s);
  }
}
