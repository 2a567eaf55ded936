#include "app/hierarchy_mirror.h"

#include <vector>

#include "foundation/log.h"
#include "foundation/stopwatch.h"
#include "renderer/scene/object_tree.h"

void HierarchyMirror::collectPairs(const zedx::ObjectTree& tree, int32_t rootIndex, zedx::IdList& pairs) {
  const int32_t count = tree.nodeCount();
  if (rootIndex >= 0) {
    tree.collectNodeIds(rootIndex, pairs);
    return;
  }
  pairs.reserve(count * 2);
  for (int32_t i = 0; i < count; ++i) {
    const zedx::ObjectNode& node = tree.node(i);
    if (node.parent < 0 && !node.removed) tree.collectNodeIds(i, pairs);
  }
}

HierarchyEntry* HierarchyMirror::takeEntry() {
  HierarchyEntry* entry = freeList_;
  if (entry) {
    freeList_ = entry->nextFree;
    *entry = HierarchyEntry{};
    return entry;
  }
  return pool_.newElement();
}

void HierarchyMirror::fill(const zedx::ObjectTree& tree, int32_t rootIndex, const MaterialOf& materialOf,
                           ObjectListTable* list) {
  ZUtils::Stopwatch watch;
  zedx::IdList pairs;
  collectPairs(tree, rootIndex, pairs);
  const int64_t micros = watch.elapsed(ZUtils::kMicroseconds);
  const int32_t pairCount = pairs.count() / 2;
  if (micros > 5000) logMessage("Hierarchy list filled for %d objects in %d us", pairCount, int(micros));
  if (!pairCount) return;
  if (list) list->reserve(list->count() + pairCount);

  // The open ancestors of the entry made next; a subtree whose root's parent has an
  // entry starts below that entry.
  std::vector<HierarchyEntry*> open;
  if (rootIndex >= 0 && rootIndex < tree.nodeCount()) {
    if (HierarchyEntry* parent = find(tree.node(rootIndex).parent)) {
      if (!parent->children) parent->children = std::make_unique<ZE::Table<HierarchyEntry*>>();
      open.push_back(parent);
    }
  }
  const int32_t nodeCount = tree.nodeCount();
  HierarchyEntry* last = nullptr;
  for (int32_t k = 0; k < pairCount; ++k) {
    const int32_t i = pairs[2 * k], p = pairs[2 * k + 1];
    if (last && p == last->objectIndex) {
      if (!last->children) last->children = std::make_unique<ZE::Table<HierarchyEntry*>>();
      open.push_back(last);
    } else {
      while (!open.empty() && open.back()->objectIndex != p) open.pop_back();
    }
    HierarchyEntry* entry = takeEntry();
    if (open.empty())
      roots_.append(entry);
    else
      open.back()->children->append(entry);
    entry->objectIndex = i;
    entry->parentIndex = p;
    const bool inTree = i >= 0 && i < nodeCount;
    entry->materialIndex = inTree && materialOf ? materialOf(i) : -1;
    if (inTree) {
      const int32_t nameIndex = tree.node(i).nameIndex;
      if (nameIndex >= 0 && nameIndex < tree.names.count()) entry->name = tree.names[nameIndex];
    }
    map_.insert(i, entry).value() = entry;
    if (list) {
      ObjectListEntry& record = list->append(ObjectListEntry{});
      record.id = i;
      record.parent = p;
      record.name = QByteArray(entry->name.c_str() ? entry->name.c_str() : "");
    }
    last = entry;
  }
}

void HierarchyMirror::markFlags(const zedx::IdList& ids, int32_t bits) {
  for (int32_t id : ids)
    if (HierarchyEntry* entry = find(id)) entry->flags |= bits;
}

zedx::IdList HierarchyMirror::parentsOf(const zedx::IdList& ids) const {
  zedx::IdList parents;
  for (int32_t id : ids) {
    const HierarchyEntry* entry = find(id);
    if (entry && entry->parentIndex >= 0) parents.append(entry->parentIndex);
  }
  return parents;
}

void HierarchyMirror::clear() {
  roots_.clear();
  map_.clear();
  // The entries' children tables and names go with the pool's elements.
  pool_.freeAll();
  freeList_ = nullptr;
}
