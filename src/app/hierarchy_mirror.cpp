#include "app/hierarchy_mirror.h"

#include <algorithm>

#include "renderer/scene/scene.h"
#include "renderer/scene/selection_set.h"
#include "settings/object_actions.h"

void HierarchyMirror::clear() { entries_.clear(); }

void HierarchyMirror::fill(zedx::Scene& scene) {
  clear();
  const zedx::ObjectTree& tree = scene.objectTree;
  for (int32_t i = 0; i < tree.nodeCount(); ++i) {
    const zedx::ObjectNode& node = tree.node(i);
    if (node.removed) continue;
    auto entry = std::make_unique<HierarchyEntry>();
    entry->objectIndex = i;
    entry->parentIndex = node.parent;
    entry->materialIndex = currentMaterialIndex(scene, i);
    if (node.nameIndex >= 0 && node.nameIndex < tree.names.count()) entry->name = tree.names[node.nameIndex];
    entries_[i] = std::move(entry);
  }
  for (auto& [index, entry] : entries_)
    if (HierarchyEntry* parent = find(entry->parentIndex)) parent->children.push_back(entry.get());
  for (int32_t i = 0; i < scene.lights.count(); ++i)
    if (scene.lights[i])
      if (HierarchyEntry* entry = find(scene.lights[i]->entry.uid)) entry->flags |= HierarchyEntry::kLight;
}

HierarchyEntry* HierarchyMirror::find(int32_t objectIndex) {
  auto it = entries_.find(objectIndex);
  return it == entries_.end() ? nullptr : it->second.get();
}

void HierarchyMirror::mark(const zedx::IdList* ids, int32_t bits) {
  if (!ids) return;
  for (int32_t id : *ids)
    if (HierarchyEntry* entry = find(id)) entry->flags |= bits;
}

void HierarchyMirror::remove(int32_t objectIndex) {
  HierarchyEntry* entry = find(objectIndex);
  if (!entry) return;
  if (HierarchyEntry* parent = find(entry->parentIndex)) {
    auto& siblings = parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), entry), siblings.end());
  }
  for (HierarchyEntry* child : entry->children) child->parentIndex = -1;
  entries_.erase(objectIndex);
}
