/*
 * Edits a set of ids and works out the world box of what they name. select() first decides whether
 * the change set would alter this set, only then fills the caller's tables and applies the change,
 * and finally has the owning scene turn the listed ids into object-tree entries. The last id
 * travels beside the set: removals reset it to -1 when they meet it, while addIds() and select()
 * move it on.
 */
#include "renderer/scene/selection_set.h"

#include <utility>

#include "renderer/scene/scene.h"

namespace zedx {

void SelectionSet::clear() {
  ids.clear();
  lastId = -1;
}

int32_t SelectionSet::removeId(int32_t id) {
  const bool removed = ids.erase(id);
  if (lastId == id) lastId = -1;
  return removed ? 1 : 0;
}

int32_t SelectionSet::addIds(const IdList& list) {
  int32_t added = 0;
  for (int32_t id : list)
    if (insert(id)) ++added;
  if (list.count()) lastId = list[list.count() - 1];
  return added;
}

int32_t SelectionSet::removeIds(const IdList& list) {
  int32_t removed = 0;
  for (int32_t id : list) {
    if (ids.erase(id)) ++removed;
    if (lastId == id) lastId = -1;
  }
  return removed;
}

void SelectionSet::getIds(IdList& out) const {
  out.setCount(0);
  // A table that is too small is replaced by one of the exact size with the caller's growth step,
  // so the appends below need no regrowth.
  if (out.capacity() < int(ids.size())) {
    IdList fresh;
    fresh.setStep(out.step());
    fresh.reserve(int(ids.size()));
    out = std::move(fresh);
  }
  for (auto it = ids.begin(); !it.atEnd(); ++it) out.append(it.key());
}

bool SelectionSet::differs(const SelectionSet& other) const {
  // With equal sizes and no duplicates a one-way membership walk is enough: {1, 2} against {2, 3}
  // differs at 1. The last id is not compared.
  if (ids.size() != other.ids.size()) return true;
  for (auto it = ids.begin(); !it.atEnd(); ++it)
    if (!other.ids.contains(it.key())) return true;
  return false;
}

bool SelectionSet::select(SelectionSet& change, int32_t mode, IdList* removed, IdList* added) {
  bool changed = false;
  switch (mode) {
    case kSelectReplace:
    case kSelectAdd:
      changed = change.differs(*this);
      break;
    case kSelectToggle:
      changed = !change.empty();
      break;
    case kSelectRemove:
      for (auto it = change.ids.begin(); !it.atEnd(); ++it) {
        if (ids.contains(it.key())) {
          changed = true;
          break;
        }
      }
      break;
    default:
      break;
  }
  if (changed) {
    switch (mode) {
      case kSelectReplace:
        // Both tables must be filled before the swap, after which change holds the previous
        // selection.
        if (removed) getIds(*removed);
        if (added) change.getIds(*added);
        std::swap(ids, change.ids);
        std::swap(lastId, change.lastId);
        break;
      case kSelectToggle:
        if (removed) removed->setStep(-1);
        if (added) added->setStep(-1);
        // The walk reads change while this set is altered, so the two must be separate objects.
        // {a, b} toggled by {b, l} leaves {a, l}.
        for (auto it = change.ids.begin(); !it.atEnd(); ++it) {
          const int32_t id = it.key();
          if (ids.contains(id)) {
            removeId(id);
            if (removed) removed->append(id);
          } else {
            insert(id);
            lastId = id;
            if (added) added->append(id);
          }
        }
        break;
      case kSelectAdd:
        if (added) change.getIds(*added);
        for (auto it = change.ids.begin(); !it.atEnd(); ++it) insert(it.key());
        if (!change.empty()) lastId = change.lastId;
        break;
      case kSelectRemove:
        if (removed) change.getIds(*removed);
        for (auto it = change.ids.begin(); !it.atEnd(); ++it) {
          ids.erase(it.key());
          if (lastId == it.key()) lastId = -1;
        }
        break;
      default:
        break;
    }
  }
  if (owner) {
    if (removed) owner->resolveObjectIds(*removed);
    if (added) owner->resolveObjectIds(*added);
  }
  return changed;
}

BoundingBox SelectionSet::computeBounds() const {
  BoundingBox box;
  if (!owner) return box;
  for (auto it = ids.begin(); !it.atEnd(); ++it) {
    const int32_t id = it.key();
    if (id < 0) {
      // A light's id is -100 minus its index, so -103 asks for record 3.
      const LightRecord* light = owner->lightRecord(-id - 100);
      if (light) box.add(light->transform.offs);
      continue;
    }
    TLASWrapper* tlas = owner->mainTLAS;
    if (!tlas) continue;
    // An id without an instance or mesh in the main structure names nothing to bound.
    const TLASInstance* instance = tlas->findInstance(id);
    const BLASWrapper* mesh = tlas->getInstanceMesh(id);
    if (!instance || !mesh) continue;
    const BoundingBox local = mesh->getBounds();
    // An empty mesh keeps the inverted default box, whose huge corner values would swamp the
    // result if they were transformed and added.
    if (local.min == BoundingBox{}.min && local.max == BoundingBox{}.max) continue;
    if (local.min.x > local.max.x || local.min.y > local.max.y || local.min.z > local.max.z) continue;
    const ZUtils::Transform& tm = instance->transform;
    // Bits 0, 1 and 2 of corner pick max over min in x, y and z, so corner 5 is (max, min, max).
    // All eight are needed because a rotation can make any of them the extreme.
    for (int corner = 0; corner < 8; ++corner) {
      const ZUtils::Vector p{corner & 1 ? local.max.x : local.min.x, corner & 2 ? local.max.y : local.min.y,
                             corner & 4 ? local.max.z : local.min.z};
      box.add(tm.m * p + tm.offs);
    }
  }
  return box;
}

}  // namespace zedx
