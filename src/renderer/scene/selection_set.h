#pragma once
// A set of 32-bit ids with the id most recently added by a click, bound to the scene whose
// instances, lights or object-tree nodes the ids name.

#include <cstdint>

#include "foundation/hash_map.h"
#include "foundation/table.h"
#include "renderer/scene/geom_mesh_data.h"

namespace zedx {

class Scene;

// Doubling: walks append a whole sub-tree at a time.
using IdList = ZE::Table<int32_t, -1>;

enum SelectionMode : int32_t {
  kSelectReplace = 1,
  kSelectToggle = 2,
  kSelectAdd = 3,
  kSelectRemove = 4,
};

class SelectionSet {
 public:
  explicit SelectionSet(Scene* owner = nullptr) : owner(owner) {}

  void clear();
  int32_t removeId(int32_t id);
  int32_t addIds(const IdList& ids);
  int32_t removeIds(const IdList& ids);
  void getIds(IdList& out) const;
  bool differs(const SelectionSet& other) const;
  bool contains(int32_t id) const { return ids.contains(id); }
  // Inserts one id; true when it was new. The last id is left alone.
  bool insert(int32_t id) {
    bool added = false;
    ids.insert(id, &added);
    return added;
  }
  int32_t count() const { return int32_t(ids.size()); }
  bool empty() const { return ids.empty(); }

  // Applies the change set by mode to this set (the scene's selection); the removed and
  // added tables, when given, list the ids as object-tree entries. True when it changed.
  bool select(SelectionSet& change, int32_t mode, IdList* removed, IdList* added);
  // The world box of the members: light positions and instance boxes.
  BoundingBox computeBounds() const;

  Scene* owner;
  ZUtils::HashMap<int32_t> ids{10, 0.8f, 0.25f};
  int32_t lastId = -1;
};

// The sphere around a box: centre the box's centre, radius half its diagonal (also stored
// through radiusOut when given).
float boundingSphere(const BoundingBox& box, ZUtils::Vector& centre, float* radiusOut);

}  // namespace zedx
