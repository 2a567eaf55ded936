// The application's record of each scene object: its material, its state and what the
// user changed (the bits the next document save reads), with its children. Filled from
// the GPU scene's object tree after a load; the object and light actions' callbacks and
// the replay of a document keep it in step.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "foundation/ref_string.h"
#include "foundation/table.h"

namespace zedx {
class Scene;
// As the scene's selection names it (the scene's header cannot follow Qt's).
using IdList = ZE::Table<int32_t, -1>;
}  // namespace zedx

struct HierarchyEntry {
  static constexpr int32_t kSelected = 0x1, kVisible = 0x2, kLight = 0x8, kMoved = 0x10, kVisibilityChanged = 0x20,
                           kLightChanged = 0x40, kMaterialChanged = 0x80, kPivotMoved = 0x100;

  int32_t objectIndex = -1;
  int32_t parentIndex = -1;
  int32_t materialIndex = -1;
  int32_t flags = kVisible;
  ZUtils::RefString name;
  std::vector<HierarchyEntry*> children;
};

class HierarchyMirror {
 public:
  // One entry per live object-tree node, lights marked (their light index by uid).
  void fill(zedx::Scene& scene);
  void clear();

  HierarchyEntry* find(int32_t objectIndex);
  // Sets bits on the entries of `ids` (null: none).
  void mark(const zedx::IdList* ids, int32_t bits);
  // Shown or hidden, the entry and every descendant: the visible bit follows, the
  // visibility-changed bit is set. The callback gets each entry reached.
  template <typename Each>
  void setVisibility(HierarchyEntry& entry, bool visible, Each each) {
    entry.flags = (visible ? entry.flags | HierarchyEntry::kVisible : entry.flags & ~HierarchyEntry::kVisible) |
                  HierarchyEntry::kVisibilityChanged;
    each(entry);
    for (HierarchyEntry* child : entry.children) setVisibility(*child, visible, each);
  }
  // The entry goes (its children stay, listed under no parent).
  void remove(int32_t objectIndex);
  int32_t count() const { return int32_t(entries_.size()); }

  template <typename Each>
  void forEach(Each each) const {
    for (const auto& [index, entry] : entries_) each(*entry);
  }

 private:
  std::unordered_map<int32_t, std::unique_ptr<HierarchyEntry>> entries_;
};
