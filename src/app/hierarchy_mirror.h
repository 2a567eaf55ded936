// The application's mirror of the loaded scene's object tree: one entry per object with
// its parent, material, name and the flags that record what the user changed since the
// scene was loaded (what the next document save stores). Filled after a load for the
// whole tree and after an append for the new subtree; emptied when the scene closes.
// Entries come from a block pool with a free list and are found by object index in a
// table indexed by it (object-tree indices are dense), so a fill of a million objects
// makes no allocation per object. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/ref_string.h"
#include "foundation/sequence.h"
#include "foundation/table.h"
#include "renderer/scene/selection_set.h"
#include "ui/object_list_entry.h"

namespace zedx {
class ObjectTree;
}

struct HierarchyEntry {
  // Flag bits.
  static constexpr int32_t kSelected = 0x1, kVisible = 0x2, kLight = 0x8, kMoved = 0x10,
                           kVisibilityChanged = 0x20, kLightChanged = 0x40, kMaterialChanged = 0x80,
                           kPivotChanged = 0x100;

  int32_t objectIndex = -1;
  // -1 for an object without a parent.
  int32_t parentIndex = -1;
  // Position in the material manager's list, -1 for none.
  int32_t materialIndex = -1;
  int32_t flags = kVisible;
  ZUtils::RefString name;
  // Made when the first child is attached; null for a leaf.
  std::unique_ptr<ZE::Table<HierarchyEntry*>> children;
  HierarchyEntry* nextFree = nullptr;
};

class HierarchyMirror {
 public:
  static constexpr int kPoolBlock = 4096;

  // What the mirror asks of the scene for one object-tree node: its material index.
  using MaterialOf = std::function<int32_t(int32_t node)>;

  // Adds an entry per object, parents before children: with rootIndex -1 every live
  // node without a parent and its subtree, else the subtree of rootIndex, which hangs
  // below its parent's entry when that has one. One record per entry goes to `list` when
  // given; a record's name points into its
  // entry (valid until the mirror is cleared). Logs the fill when it took more than 5 ms. Throws
  // ZUtils::ExceptionMsg when a pool block cannot be allocated.
  void fill(const zedx::ObjectTree& tree, int32_t rootIndex, const MaterialOf& materialOf,
            ObjectListTable* list);

  HierarchyEntry* find(int32_t objectIndex) const {
    return objectIndex >= 0 && size_t(objectIndex) < byIndex_.size() ? byIndex_[size_t(objectIndex)]
                                                                     : nullptr;
  }
  // ORs bits into the entries of the ids (ids without an entry are skipped).
  void markFlags(const zedx::IdList& ids, int32_t bits);
  // Shows or hides an entry and its subtree (visibility-changed marked), calling `each`
  // for every entry reached.
  template <class F>
  void setVisibility(HierarchyEntry& entry, bool visible, F&& each) {
    entry.flags = (visible ? entry.flags | HierarchyEntry::kVisible : entry.flags & ~HierarchyEntry::kVisible) |
                  HierarchyEntry::kVisibilityChanged;
    each(entry);
    if (entry.children)
      for (HierarchyEntry* child : *entry.children) setVisibility(*child, visible, each);
  }
  // A deleted object's entry goes back to the free list; its children stay.
  void remove(int32_t objectIndex);
  // The parent of every id whose entry has one, in order; duplicates stay.
  zedx::IdList parentsOf(const zedx::IdList& ids) const;
  // Every entry, by object index.
  template <class F>
  void forEach(F&& f) const {
    for (HierarchyEntry* entry : byIndex_)
      if (entry) f(*entry);
  }

  // Empties the mirror: roots, index, pool and free list.
  void clear();

  int32_t count() const { return count_; }
  const ZE::Table<HierarchyEntry*>& roots() const { return roots_; }
  int64_t poolCount() const { return pool_.count(); }

 private:
  HierarchyEntry* takeEntry();

  // Entry of each object index, null where there is none.
  std::vector<HierarchyEntry*> byIndex_;
  int32_t count_ = 0;
  ZE::Table<HierarchyEntry*> roots_;
  ZUtils::SequenceST<HierarchyEntry, kPoolBlock> pool_;
  HierarchyEntry* freeList_ = nullptr;
};
