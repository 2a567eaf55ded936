/*
 * Builds a tree of entries as nodes arrive in any order, then walks it to write transforms and
 * pivots into the object tree. A parent not met yet gets an entry without a plug-in, which a later
 * addNode fills in. The map owns every entry, the root too, while child lists only point at them.
 * All nodes must be added before applyTransforms runs.
 */
#include "import/sceneimport/node_hierarchy.h"

#include "plugin/parameter_readers.h"
#include "renderer/scene/geom_mesh_data.h"
#include "renderer/scene/object_tree.h"

namespace zedx {

NodeHierarchy::NodeHierarchy(ObjectTree& tree, int32_t rootIndex) : tree_(tree) {
  root_ = new Entry();
  root_->own = rootIndex;
  map_.insert(rootIndex, root_);
}

NodeHierarchy::Entry* NodeHierarchy::find(int32_t own) const {
  auto found = map_.find(own);
  return found.atEnd() ? nullptr : found.value();
}

void NodeHierarchy::addNode(ZUtils::ZethPlugin* plugin, const ZUtils::RefString& name, int32_t parent, int32_t own) {
  Entry* entry = find(own);
  // An entry made earlier by linkToParent already hangs under its tree parent, so filling it in
  // must not append it a second time.
  const bool linked = entry != nullptr && entry->parent == parent && entry != root_;
  if (!entry) {
    entry = new Entry();
    map_.insert(own, entry);
  }
  entry->plugin = plugin;
  entry->name = name;
  entry->parent = parent;
  entry->own = own;
  // A node met again (a reused group) is already among its parent's children.
  if (!linked && entry != root_) linkToParent(parent, entry);
}

// Climbs until it meets a known ancestor. If 7 is unknown and its tree parent 3 is known, 7 gets
// an entry holding the child and is then appended to 3.
void NodeHierarchy::linkToParent(int32_t parent, Entry* entry) {
  for (;;) {
    if (Entry* found = find(parent)) {
      found->children.append(entry);
      return;
    }
    // Above the tree, or outside it: under the root.
    if (parent < 0 || parent >= tree_.nodeCount()) {
      root_->children.append(entry);
      return;
    }
    auto* made = new Entry();
    made->own = parent;
    made->parent = tree_.node(parent).parent;
    made->children.append(entry);
    map_.insert(parent, made);
    entry = made;
    parent = made->parent;
  }
}

void NodeHierarchy::clear() {
  for (auto it = map_.begin(); !it.atEnd(); ++it) delete it.value();
  map_.clear();
  root_ = nullptr;
}

void NodeHierarchy::applyTransforms(const ZUtils::Transform* importTransform) {
  if (!root_) return;
  struct Item {
    Entry* entry;
    int next;  // the next child to visit
  };
  ZE::Table<Item, -1> stack;
  stack.append({root_, 0});
  while (stack.count()) {
    Item& top = stack[stack.count() - 1];
    if (top.next < top.entry->children.count()) {
      Entry* child = top.entry->children[top.next++];
      stack.append({child, 0});
      continue;
    }
    Entry* entry = top.entry;
    stack.setCount(stack.count() - 1);
    if (entry == root_ || !entry->plugin) continue;
    const ZUtils::Transform transform = getTransformParam(entry->plugin, "transform", importTransform);
    const bool inTree = entry->own >= 0 && entry->own < tree_.nodeCount();
    ZUtils::Vector pivot = inTree ? tree_.node(entry->own).pivot : ZUtils::Vector{0, 0, 0};
    // A zero pivot in the tree counts as unset, so the node's own parameter is read instead.
    if (pivot == ZUtils::Vector{0, 0, 0}) pivot = getVectorParam(entry->plugin, "pivot_offset");
    if (importTransform) pivot = transformPoint(*importTransform, pivot);
    tree_.setNodeTransform(entry->own, transform, pivot, -1);
  }
  // -1 is no tree node, so the update then starts at each top entry.
  if (root_->own != -1) {
    tree_.updateLocalTransforms(root_->own);
  } else {
    for (Entry* child : root_->children) tree_.updateLocalTransforms(child->own);
  }
}

}  // namespace zedx
