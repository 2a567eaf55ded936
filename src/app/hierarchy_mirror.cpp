/*
 * Copies the object tree into linked entries that can be reached two ways: from the roots down
 * through the children tables, and directly by object index. The pool owns the entries, while the
 * index, the roots and the children tables hold plain pointers, so removal has to unlink an entry
 * from all of them before it joins the free list. A later fill takes entries from that list before
 * asking the pool for new ones.
 */
#include "app/hierarchy_mirror.h"

#include <algorithm>
#include <vector>

#include "foundation/log.h"
#include "foundation/stopwatch.h"
#include "renderer/scene/object_tree.h"

HierarchyEntry* HierarchyMirror::takeEntry() {
  HierarchyEntry* entry = freeList_;
  if (entry) {
    // The next link is read before the entry is reset, which would wipe it.
    freeList_ = entry->nextFree;
    *entry = HierarchyEntry{};
    return entry;
  }
  return pool_.newElement();
}

// One depth-first pass, parents before children, makes the entries as it meets the
// nodes: the walk and the entries read each node once.
void HierarchyMirror::fill(const zedx::ObjectTree& tree, int32_t rootIndex, const MaterialOf& materialOf,
                           ObjectListTable* list) {
  ZUtils::Stopwatch watch;
  const int32_t nodeCount = tree.nodeCount();
  if (rootIndex >= nodeCount) return;
  if (byIndex_.size() < size_t(nodeCount)) byIndex_.resize(size_t(nodeCount), nullptr);
  // The node count bounds a whole fill; the size of a single subtree is not known in advance.
  if (list && rootIndex < 0) list->reserve(list->count() + nodeCount);
  const int32_t before = count_;

  auto make = [&](int32_t i, HierarchyEntry* parent) {
    const zedx::ObjectNode& node = tree.node(i);
    HierarchyEntry* entry = takeEntry();
    if (parent) {
      if (!parent->children) parent->children = std::make_unique<ZE::Table<HierarchyEntry*>>();
      parent->children->append(entry);
    } else {
      roots_.append(entry);
    }
    entry->objectIndex = i;
    entry->parentIndex = node.parent;
    entry->materialIndex = materialOf ? materialOf(i) : -1;
    if (node.nameIndex >= 0 && node.nameIndex < tree.names.count()) entry->name = tree.names[node.nameIndex];
    HierarchyEntry*& slot = byIndex_[size_t(i)];
    // Only a slot that was empty raises the count.
    if (!slot) ++count_;
    slot = entry;
    if (list) {
      ObjectListEntry& record = list->append(ObjectListEntry{});
      record.id = i;
      record.parent = node.parent;
      if (const char* name = entry->name.c_str())
        record.name = QByteArray::fromRawData(name, entry->name.length());
    }
    return entry;
  };
  // A node with several children whose list is still being walked; `next` is the position of the
  // child to visit next.
  struct Pending {
    HierarchyEntry* parent;
    const ZE::Table<int32_t, -1>* children;
    int32_t next;
  };
  // An explicit stack instead of recursion, so a very deep tree cannot exhaust the thread's stack.
  std::vector<Pending> pending;
  auto walk = [&](int32_t start, HierarchyEntry* parent) {
    int32_t at = start;
    for (;;) {
      // A node and the chain of only children below it.
      for (;;) {
        HierarchyEntry* entry = make(at, parent);
        // One number encodes the children: 0 or more is the index of an only child, -1 means none,
        // and -2 or less selects a list at -link - 2, so -2 is list 0 and -5 is list 3.
        const int32_t link = tree.node(at).childLink;
        if (link >= 0) {
          parent = entry;
          at = link;
          continue;
        }
        if (link <= -2) pending.push_back({entry, tree.childLists[-link - 2], 0});
        break;
      }
      while (!pending.empty() && pending.back().next >= pending.back().children->count()) pending.pop_back();
      if (pending.empty()) return;
      // The parent and child are copied out here because a push_back in the next round may move
      // the stack's storage.
      Pending& top = pending.back();
      parent = top.parent;
      at = (*top.children)[top.next++];
    }
  };
  if (rootIndex >= 0) {
    // A subtree whose root's parent has an entry hangs below it.
    walk(rootIndex, find(tree.node(rootIndex).parent));
  } else {
    for (int32_t i = 0; i < nodeCount; ++i) {
      const zedx::ObjectNode& node = tree.node(i);
      if (node.parent < 0 && !node.removed) walk(i, nullptr);
    }
  }
  const int64_t micros = watch.elapsed(ZUtils::kMicroseconds);
  if (micros > 5000)
    logMessage("Hierarchy list filled for %d objects in %d us", count_ - before, int(micros));
}

void HierarchyMirror::markFlags(const zedx::IdList& ids, int32_t bits) {
  for (int32_t id : ids)
    if (HierarchyEntry* entry = find(id)) entry->flags |= bits;
}

namespace {

// Compacts the table in place, keeping the order of the remaining entries; the cost grows with the
// number of siblings.
void removeFrom(ZE::Table<HierarchyEntry*>& table, const HierarchyEntry* entry) {
  int32_t kept = 0;
  for (int32_t i = 0; i < table.count(); ++i)
    if (table[i] != entry) table[kept++] = table[i];
  table.setCount(kept);
}

}  // namespace

// An entry is searched for in the roots as well as below its parent, because a subtree filled
// while its parent had no entry hangs from the roots. An index without an entry is ignored, so
// removing twice is harmless.
void HierarchyMirror::remove(int32_t objectIndex) {
  HierarchyEntry* entry = find(objectIndex);
  if (!entry) return;
  byIndex_[size_t(objectIndex)] = nullptr;
  removeFrom(roots_, entry);
  if (HierarchyEntry* parent = find(entry->parentIndex); parent && parent->children)
    removeFrom(*parent->children, entry);
  --count_;
  // Frees only the table of pointers: the child entries stay in the index, and their parentIndex
  // now finds nothing.
  entry->children.reset();
  entry->nextFree = freeList_;
  freeList_ = entry;
}

zedx::IdList HierarchyMirror::parentsOf(const zedx::IdList& ids) const {
  zedx::IdList parents;
  for (int32_t id : ids) {
    const HierarchyEntry* entry = find(id);
    if (entry && entry->parentIndex >= 0) parents.append(entry->parentIndex);
  }
  return parents;
}

// Every entry pointer obtained earlier, and every record name pointing into an entry, is invalid
// after this.
void HierarchyMirror::clear() {
  roots_.clear();
  // The index keeps its room, as the pool its blocks: the next scene is often as large.
  byIndex_.clear();
  count_ = 0;
  // The entries' children tables and names go with the pool's elements; the blocks stay
  // for the next scene.
  pool_.reset();
  // The free list points into the pool, so keeping it would let takeEntry hand out elements the
  // reset has discarded.
  freeList_ = nullptr;
}
