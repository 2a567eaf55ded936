// Instancer plug-ins: every item of an "instances" list placed as geometry instances of its
// Node plug-ins, nested Instancer2s under the item's transform, and on the live link the
// instances of one instancer remembered under its dependency number.
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "foundation/log.h"
#include "foundation/stopwatch.h"
#include "plugin/parameter_readers.h"
#include "plugin/plugin_map.h"
#include "import/sceneimport/live_link_renderers.h"
#include "import/sceneimport/load_report.h"
#include "import/sceneimport/scene_importer.h"
#include "renderer/scene/scene.h"
#include "zeth/parameters.h"
#include "zeth/zeth_plugin.h"

namespace zedx {
namespace {

// Compares bytes, so a -0.0 where the identity has 0.0 counts as a difference. That only costs a
// multiplication that changes nothing.
bool isIdentity(const ZUtils::Transform& tm) {
  const ZUtils::Transform identity;
  return std::memcmp(&tm, &identity, sizeof tm) == 0;
}

// Passes a null list on as a null element, and the readers below turn null into a default. Lookups
// can therefore be chained without a check at each step.
ZUtils::ZethPluginParameter* element(ZUtils::ZethPluginParameter* list, int index) {
  return list ? list->getListItem(index, 0) : nullptr;
}

ZUtils::Transform transformOf(ZUtils::ZethPluginParameter* value) {
  return value ? value->getTransform(0, 0) : ZUtils::Transform{};
}

int intOf(ZUtils::ZethPluginParameter* value) { return value ? value->getInt(0, 0) : 0; }

ZUtils::ZethPlugin* pluginOf(ZUtils::ZethPluginParameter* value) {
  if (!value) return nullptr;
  return ZUtils::zethPluginOf(value->getPlugin(0, 0, nullptr));
}

// tm + g × vel, element by element; the offsets in double.
ZUtils::Transform movedToTimeZero(const ZUtils::Transform& tm, const ZUtils::Transform& vel, float g) {
  ZUtils::Transform out;
  for (int c = 0; c < 3; ++c) {
    out.m.v[c].x = tm.m.v[c].x + g * vel.m.v[c].x;
    out.m.v[c].y = tm.m.v[c].y + g * vel.m.v[c].y;
    out.m.v[c].z = tm.m.v[c].z + g * vel.m.v[c].z;
  }
  // The product of two floats is exact in double, so an offset far from the origin is not rounded
  // at every step as it would be in float.
  const double d = g;
  out.offs = {float(double(tm.offs.x) + d * double(vel.offs.x)), float(double(tm.offs.y) + d * double(vel.offs.y)),
              float(double(tm.offs.z) + d * double(vel.offs.z))};
  return out;
}

}  // namespace

// Opens the bracket around the placing of one instancer; end must follow to restore the mode. A
// number of -1 asks for a new dependency number, registered for the owner when there is a live
// link object, while any other value is used as it is.
void InstancerScope::begin(Scene& scene, SceneImportContext& context, int32_t kind, ZUtils::ZethPlugin* owner,
                           int32_t number) {
  context_ = &context;
  savedKind_ = context.instancerMode;
  context.instancerMode = kind;
  // Cleared before the early return, so a load from a file keeps -1 and end has nothing to store.
  context.dependencyId = -1;
  context.instancerRecord = nullptr;
  if (!context.fromLiveLink) return;
  if (number == -1) {
    ++scene.activeIndices;
    number = scene.takeObjectId();
    if (auto* live = SceneImporter::liveLinkOf(context)) live->setDependency(owner, kDependencyInstancer, number);
  }
  context.dependencyId = number;
}

// Does nothing without a begin before it, and a second call is harmless because context_ is null
// by then.
void InstancerScope::end(Scene&) {
  if (!context_) return;
  SceneImportContext& context = *context_;
  auto* chain = static_cast<InstanceNode*>(context.instancerRecord);
  if (context.fromLiveLink && chain && context.asset && context.dependencyId != -1) {
    bool inserted = false;
    auto it = context.asset->objects.insert(context.dependencyId, chain, &inserted);
    if (!inserted) {
      // Ids under the same number join its chain.
      InstanceNode* last = chain;
      while (last->next) last = last->next;
      // The old chain is hooked on before the stored head is replaced, otherwise it would be lost:
      // stored A, B and new C, D become C, D, A, B.
      last->next = it.value();
      it.value() = chain;
    }
  }
  // Only the mode returns to its saved value; the number and the record are cleared.
  context.instancerMode = savedKind_;
  context.dependencyId = -1;
  context.instancerRecord = nullptr;
  context_ = nullptr;
}

// Handles plug-ins of type Instancer only; an Instancer2 is reached through a node's geometry.
// Each instancer has its own scope, and the null parent makes its items take the import's
// transform.
void SceneImporter::loadInstancers(Scene& scene, const ZethPluginMap& map, SceneImportContext& context) {
  ZUtils::Stopwatch watch;
  watch.start();
  const ZethPluginMap::List* instancers = map.find("Instancer");
  const int n = instancers ? instancers->count() : 0;
  logMessage("Instancer plugins found: %d", n);
  for (int i = 0; i < n; ++i) {
    InstancerScope scope;
    scope.begin(scene, context, 1, (*instancers)[i], -1);
    loadInstancerItems(scene, (*instancers)[i], nullptr, i, n, context);
    scope.end(scene);
  }
  scene.stats.instancersSeconds = float(watch.elapsed(ZUtils::kMilliseconds)) / 1000.0f;
  logMessage("Instancers loaded in %.2f seconds.", double(scene.stats.instancersSeconds));
}

bool SceneImporter::mayNest(ZUtils::ZethPlugin* outer, ZUtils::ZethPlugin* inner, ZUtils::ZethPlugin* node) {
  auto nameOf = [](ZUtils::ZethPlugin* p) { return p && p->getInstanceName() ? p->getInstanceName() : ""; };
  // placing_ holds the instancers from the outermost to outer, so finding inner there means its
  // items would place it again without end. The log set lets each outer name this once, however
  // many of its items are refused.
  if (std::find(placing_.begin(), placing_.end(), inner) != placing_.end()) {
    if (cycleLogged_.insert(outer).second)
      logMessage("Instancer '%s': cycle through node '%s', item skipped", nameOf(outer), nameOf(node));
    return false;
  }
  // outer is already on the stack, so the size is outer's own level and inner would be one deeper.
  // With 256 entries the next level is refused.
  if (placing_.size() >= kMaxInstancerNesting) {
    if (depthLogged_.insert(outer).second)
      logMessage("Instancer '%s': nested deeper than %d levels, items skipped", nameOf(outer),
                 int(kMaxInstancerNesting));
    return false;
  }
  return true;
}

// A nested call receives the placement of the item holding it as parent, while number and count
// only feed the progress figures.
void SceneImporter::loadInstancerItems(Scene& scene, ZUtils::ZethPlugin* instancer, const ZUtils::Transform* parent,
                                       int32_t number, int32_t count, SceneImportContext& context) {
  if (!instancer) return;
  // Placed items may name this instancer again: the stack says which are under way.
  placing_.push_back(instancer);
  // Pops on every way out, including the early return just below. An entry left behind would make
  // a later use of this instancer look like a cycle.
  struct Leave {
    std::vector<ZUtils::ZethPlugin*>& stack;
    ~Leave() { stack.pop_back(); }
  } leave{placing_};
  ZUtils::ZethPluginParameter* instances = findParameter(instancer, "instances");
  if (!instances || getIntParam(instancer, "visible") == 0) return;
  const bool useTime = getIntParam(instancer, "use_time_instancing") != 0;
  const bool useAdditional = getIntParam(instancer, "use_additional_params") != 0;
  const bool useVisibility = getIntParam(instancer, "use_visibility") != 0;
  // The first element is the time, so a list of length 2 holds one item. A negative count is read
  // by its magnitude.
  const int length = std::abs(instances->getCount(0));
  const int items = length > 0 ? length - 1 : 0;
  ZUtils::ZethPluginParameter* timeValue = element(instances, 0);
  // Negated so that adding g times the velocity takes an item back to time 0: at time 2, offset 10
  // and velocity 3 give 10 - 2 * 3 = 4.
  const float g = float(-(timeValue ? timeValue->getDouble(0, 0) : 0.0));
  // Progress is reported every 10000 items, or about 1000 times for lists above ten million: 50
  // million items give a step of 50000.
  const int step = std::max(items / 1000, 10000);

  int32_t group = -1;
  // A file load gives every instancer, nested ones too, a group of its own under the import's root
  // node. On the live link the group stays -1 and the instances have no names.
  if (!context.fromLiveLink) {
    const char* name = instancer->getInstanceName() ? instancer->getInstanceName() : "";
    group = scene.objectTree.addObject(ZUtils::Transform{}, ZUtils::Vector{0, 0, 0}, ZUtils::RefString(name),
                                       context.rootNode, -1);
  }
  const bool importMoves = !isIdentity(context.transform);

  int shortItems = 0;
  // An int prints in at most 11 characters, so two of them with the underscore and the terminator
  // need 24.
  char name[32];
  for (int k = 0; k < items; ++k) {
    ZUtils::ZethPluginParameter* item = element(instances, k + 1);
    const int itemLength = item ? std::abs(item->getCount(0)) : 0;
    // Element positions are checked against the item's own length.
    int position = useTime ? 5 : 3;
    bool fits = item && itemLength >= position;
    ZUtils::ZethPlugin* material = nullptr;
    bool hidden = false;
    if (fits && useAdditional) {
      if (position >= itemLength) {
        fits = false;
      } else {
        // The flags are followed by one element per set bit. With position 3 and flags 0x22, the
        // flags are at 3, the element of bit 0x2 at 4 and the material at 3 + 1 + 1 = 5; position
        // then becomes 3 + 1 + 2 = 6, where the next field or the nodes begin.
        const uint32_t flags = uint32_t(intOf(element(item, position)));
        const int bits = std::popcount(flags);
        if (position + 1 + bits > itemLength) {
          fits = false;
        } else {
          if (flags & 0x20) material = pluginOf(element(item, position + 1 + std::popcount(flags & 0xEu)));
          position += 1 + bits;
        }
      }
    }
    // The visibility element comes after the additional ones, so it can only be found once
    // position has moved past them.
    if (fits && useVisibility) {
      if (position >= itemLength) {
        fits = false;
      } else {
        hidden = intOf(element(item, position)) == 0;
        ++position;
      }
    }
    if (!fits) {
      ++shortItems;
      continue;
    }

    // The item is first moved to time 0 in its own space and then placed by the parent. The parent
    // already contains the import's transform, so that one is applied only at the outermost level.
    ZUtils::Transform placed = movedToTimeZero(transformOf(element(item, 1)), transformOf(element(item, 2)), g);
    if (parent)
      placed = multiplyTransforms(*parent, placed);
    else if (importMoves)
      placed = multiplyTransforms(context.transform, placed);

    const int first = position;
    for (int e = first; e < itemLength; ++e) {
      ZUtils::ZethPlugin* node = pluginOf(element(item, e));
      // The first element that is not a plug-in ends the item's nodes.
      if (!node) break;
      if (useVisibility && hidden) continue;
      ZUtils::ZethPlugin* geometry = getPluginParam(node, "geometry");
      const char* type = geometry ? getPluginTypeName(geometry) : nullptr;
      if (type && std::strcmp(type, "Instancer2") == 0) {
        // The address of placed stays valid because the nested call finishes before the next item
        // replaces it.
        if (mayNest(instancer, geometry, node)) loadInstancerItems(scene, geometry, &placed, 0, 1, context);
        continue;
      }
      if (context.fromLiveLink)
        name[0] = 0;
      else
        std::snprintf(name, sizeof name, "%d_%d", k, e - first);
      // Names count from 0 within the instancer and the item, so the second node of the fifth item
      // is "4_1".
      addGeometryInstance(scene, node, ZUtils::RefString(name), group, placed, context, material);
    }

    if (context.progress && count > 0 && (k == items - 1 || (k > 0 && (k + 1) % step == 0))) {
      // The statistics text is rebuilt first because the progress line ends with it.
      buildLoadReport(scene.stats);
      // The total assumes that each instancer has as many items as this one: the second of 4 with
      // 10 items ends at 20 of 40. The 64-bit products keep large lists from overflowing.
      reportLoadProgress(context, int64_t(k + 1) + int64_t(number) * items, int64_t(count) * items,
                         "Loaded instance %d of %d from instancer %d of %d | %s", k + 1, items, number + 1, count,
                         scene.stats.text);
    }
  }
  if (shortItems)
    logMessage("Instancer '%s': %d item(s) shorter than their layout skipped",
               instancer->getInstanceName() ? instancer->getInstanceName() : "", shortItems);
}

}  // namespace zedx
