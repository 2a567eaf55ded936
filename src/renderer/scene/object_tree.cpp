/*
 * Keeps the scene hierarchy in flat tables: nodes refer to each other by index, and a removed node
 * keeps its slot, so other indices stay valid. A node has a local transform and, if it was added
 * under a parent, also a world record, which worldOf prefers. Moves write the world placement
 * first, derive the local one through setLocalFromWorld, and then run propagateWorld down the
 * children, reporting nodes that carry an object id to the callback. Path keys are computed from
 * the parent links, so they must be erased before a parent changes and inserted again afterwards.
 */
#include "renderer/scene/object_tree.h"

#include <cmath>
#include <cstring>

#include "foundation/string_builder.h"

namespace zedx {
namespace {

using ZUtils::Matrix;
using ZUtils::Transform;
using ZUtils::Vector;

Matrix transpose(const Matrix& m) {
  return Matrix{{{m.v[0].x, m.v[1].x, m.v[2].x}, {m.v[0].y, m.v[1].y, m.v[2].y}, {m.v[0].z, m.v[1].z, m.v[2].z}}};
}
Matrix rotationOf(const DecomposedTransform& d) { return Matrix{{d.r[0], d.r[1], d.r[2]}}; }
Matrix stretchOf(const DecomposedTransform& d) { return Matrix{{d.s[0], d.s[1], d.s[2]}}; }
Vector sub(const Vector& a, const Vector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
bool nonZero(float f) { return !(f == 0.0f); }  // NaN counts as non-zero

}  // namespace

ObjectTree::ObjectTree(Scene* owner) : scene(owner), selection(owner) {}

ObjectTree::~ObjectTree() {
  // The child lists are allocated in linkChild and owned here through raw pointers.
  for (auto* list : childLists) delete list;
}

// A node without a world record is placed by its local transform alone, which for a root is the
// same as its world transform.
const DecomposedTransform& ObjectTree::worldOf(int32_t n) const {
  const ObjectNode& node = nodes[n];
  return node.worldIndex >= 0 ? worldRecords[node.worldIndex] : node.local;
}

// Solves world = parentWorld * local for local. The parent's world transform must therefore be up
// to date before this is called.
void ObjectTree::setLocalFromWorld(int32_t n, const Transform& world) {
  ObjectNode& node = nodes[n];
  if (node.parent < 0) {
    node.local = decomposeTransform(world);
    return;
  }
  Transform inverse;
  // A singular parent has no inverse: the local transform stays as it was.
  if (!invertTransform(worldTransform(node.parent), inverse)) return;
  node.local = decomposeTransform(multiplyTransforms(inverse, world));
}

// For a node with a parent, transform is its world placement, and the local one is derived from
// it. A parent index past the end makes the node a root, and objectId -1 means that the node
// stands for no object.
int32_t ObjectTree::addObject(const Transform& transform, const Vector& pivot, const ZUtils::RefString& name,
                              int32_t parent, int32_t objectId) {
  if (parent >= nodes.count()) parent = -1;
  const int32_t n = nodes.count();
  nodes.setCount(n + 1);
  ObjectNode& node = nodes[n];
  node = ObjectNode{};
  node.parent = parent;
  node.objectId = objectId;
  node.pivot = pivot;
  if (parent < 0) {
    node.local = decomposeTransform(transform);
  } else {
    node.worldIndex = worldRecords.count();
    worldRecords.append(decomposeTransform(transform));
    setLocalFromWorld(n, composeTransform(worldRecords[node.worldIndex]));
  }
  nodes[n].nameIndex = names.count();
  // The name has to be in the table before insertPathOf, which reads it back through nameIndex.
  names.append(name);
  insertPathOf(n);
  if (objectId != -1) idToNode.insert(objectId, n);
  // A node just created cannot be in its parent's list yet, so fresh skips the search for
  // duplicates.
  if (parent >= 0) linkChild(parent, n, true);
  return n;
}

// Creates missing ancestors first by recursing on everything before the last slash: "a/b/c" asks
// for "a/b", which asks for "a", and the nodes are then added from the top down.
int32_t ObjectTree::getOrCreateGroup(const char* path) {
  if (!path || !*path) return -1;
  auto found = pathToNode.find(path);
  if (!found.atEnd()) return found.value();
  const char* slash = std::strrchr(path, '/');
  int32_t parent = -1;
  const char* leaf = path;
  if (slash) {
    leaf = slash + 1;
    if (slash > path) {
      ZUtils::RefString parentPath;
      parentPath.assignN(path, int(slash - path));
      parent = getOrCreateGroup(parentPath.c_str());
    }
  }
  // The identity is a world placement here too, so a group made under a moved, invertible parent
  // gets a local transform that cancels the parent's.
  return addObject(Transform{}, Vector{}, ZUtils::RefString(leaf), parent, -1);
}

ZUtils::RefString ObjectTree::getNodePath(int32_t n) const {
  if (n < 0 || n >= nodes.count()) return {};
  if (nodes[n].parent < 0) return names[nodes[n].nameIndex];
  IdList chain;
  // The length limit ends the walk even if the parent links form a cycle.
  for (int32_t at = n; at >= 0 && chain.count() <= nodes.count(); at = nodes[at].parent) chain.append(at);
  // The root's name, then every named node below it; unnamed nodes add nothing.
  ZUtils::StringBuilder out;
  const char* root = names[nodes[chain[chain.count() - 1]].nameIndex].c_str();
  if (root) out.append(root);
  for (int k = chain.count() - 2; k >= 0; --k) {
    const char* text = names[nodes[chain[k]].nameIndex].c_str();
    if (!text || !*text) continue;
    out.append("/");
    out.append(text);
  }
  return ZUtils::RefString(out.c_str());
}

int32_t ObjectTree::findByName(const char* path) const {
  if (!path || !*path) return -1;
  auto found = pathToNode.find(path);
  return found.atEnd() ? -1 : found.value();
}

int32_t ObjectTree::findObjectNode(int32_t objectId) const {
  auto found = idToNode.find(objectId);
  return found.atEnd() ? -1 : found.value();
}

// Lights share the id map with objects: light 3 is stored under -103, which keeps lights clear of
// -1, the value for no object.
int32_t ObjectTree::findLightNode(int32_t lightIndex) const { return findObjectNode(-100 - lightIndex); }

void ObjectTree::childrenOf(int32_t n, IdList& out) const {
  out.setCount(0);
  // childLink encodes three cases: -1 for no child, a value of 0 or more for a single child's
  // index, and -2 or less for a list, where -2 is childLists[0] and -3 is childLists[1].
  const int32_t link = nodes[n].childLink;
  if (link >= 0) {
    out.append(link);
  } else if (link <= -2) {
    for (int32_t c : *childLists[-link - 2]) out.append(c);
  }
}

// Appends node and parent alternately, parents before children. If 0 has the single child 1, and 1
// has the list 2, 3, the output for root 0 is 0, -1, 1, 0, 2, 1, 3, 1. Single-child chains are
// followed in the loop, so only lists add recursion depth.
void ObjectTree::collectNodeIds(int32_t n, IdList& pairs) const {
  if (n < 0 || n >= nodes.count()) return;
  int32_t at = n;
  for (;;) {
    pairs.append(at);
    pairs.append(nodes[at].parent);
    const int32_t link = nodes[at].childLink;
    if (link >= 0) {
      at = link;
      continue;
    }
    if (link <= -2) {
      const auto& list = *childLists[-link - 2];
      for (int32_t c : list) collectNodeIds(c, pairs);
    }
    return;
  }
}

// The caller must size visited to the node count and zero it first; with an empty table nothing is
// collected. The marks keep a node from being collected twice and stop a cycle.
void ObjectTree::collectSubtree(int32_t n, IdList& out, bool objectsOnly) {
  if (n < 0 || n >= nodes.count() || n >= visited.count()) return;
  int32_t at = n;
  for (;;) {
    if (visited[at]) return;
    visited[at] = 1;
    if (!objectsOnly || nodes[at].objectId != -1) out.append(at);
    const int32_t link = nodes[at].childLink;
    if (link >= 0) {
      at = link;
      continue;
    }
    if (link <= -2) {
      const auto& list = *childLists[-link - 2];
      for (int k = 0; k < list.count(); ++k) collectSubtree(list[k], out, objectsOnly);
    }
    return;
  }
}

void ObjectTree::linkChild(int32_t parent, int32_t child, bool fresh) {
  ObjectNode& p = nodes[parent];
  if (p.childLink == -1) {
    p.childLink = child;
  } else if (p.childLink <= -2) {
    auto& list = *childLists[-p.childLink - 2];
    if (!fresh)
      for (int32_t c : list)
        if (c == child) return;
    list.append(child);
  } else {
    if (p.childLink == child) return;
    // A second child turns the inline link into a list that holds both. The first list ever made
    // has index 0 and is stored as -2.
    auto* list = new ZE::Table<int32_t, -1>();
    list->append(p.childLink);
    list->append(child);
    childLists.append(list);
    nodes[parent].childLink = -(childLists.count() - 1) - 2;
  }
}

void ObjectTree::setNodeTransform(int32_t n, const Transform& transform, const Vector& pivot, int32_t objectId) {
  if (n < 0 || n >= nodes.count()) return;
  ObjectNode& node = nodes[n];
  node.pivot = pivot;
  // Only the world record is written when there is one. The local transform then lags behind until
  // updateLocalTransforms derives it again.
  if (node.worldIndex >= 0)
    worldRecords[node.worldIndex] = decomposeTransform(transform);
  else
    node.local = decomposeTransform(transform);
  if (objectId != -1) {
    node.objectId = objectId;
    idToNode.insert(objectId, n);
  }
}

void ObjectTree::unlinkFromParent(int32_t n) {
  const int32_t parent = nodes[n].parent;
  if (parent < 0) return;
  ObjectNode& p = nodes[parent];
  if (p.childLink == n) {
    p.childLink = -1;
  } else if (p.childLink <= -2) {
    auto& list = *childLists[-p.childLink - 2];
    for (int k = 0; k < list.count(); ++k) {
      if (list[k] == n) {
        // The last child fills the gap, so removal does not keep the order of siblings. A list
        // that becomes empty stays linked, which means a childLink other than -1 does not prove
        // that there are children.
        list[k] = list[list.count() - 1];
        list.setCount(list.count() - 1);
        break;
      }
    }
  }
}

void ObjectTree::erasePathOf(int32_t n) {
  const ZUtils::RefString path = getNodePath(n);
  if (!path.c_str() || !*path.c_str()) return;
  auto found = pathToNode.find(path.c_str());
  // Two nodes can have the same path, so the key is erased only if it leads to this node.
  if (!found.atEnd() && found.value() == n) pathToNode.erase(path.c_str());
}

void ObjectTree::insertPathOf(int32_t n) {
  const ZUtils::RefString path = getNodePath(n);
  // An unnamed root has the empty path, which names nothing.
  if (!path.c_str() || !*path.c_str()) return;
  pathToNode.insert(path.c_str(), n);
}

void ObjectTree::detachNode(int32_t n, bool reparentChildren) {
  ObjectNode& node = nodes[n];
  if (reparentChildren) {
    IdList children;
    childrenOf(n, children);
    // The moved sub-trees lose the removed node's name from their paths: re-key them.
    IdList moved, stack;
    for (int32_t c : children) {
      if (nodes[c].removed) continue;
      stack.append(c);
    }
    // Gathers every node below the removed one, since the path of each contains the names of all
    // its named ancestors.
    while (stack.count()) {
      const int32_t at = stack[stack.count() - 1];
      stack.setCount(stack.count() - 1);
      moved.append(at);
      IdList below;
      childrenOf(at, below);
      for (int32_t c : below) stack.append(c);
    }
    // Must run before any parent link changes, because erasePathOf finds the key by walking the
    // old links.
    for (int32_t m : moved) erasePathOf(m);
    erasePathOf(n);
    const int32_t parent = node.parent;
    for (int32_t c : children) {
      if (nodes[c].removed) continue;
      // Read while the old parent is still linked, then used to derive a local transform against
      // the new one.
      const Transform world = worldTransform(c);
      nodes[c].parent = parent;
      if (parent >= 0) linkChild(parent, c);
      // The child keeps its world place under its new parent.
      if (parent >= 0) setLocalFromWorld(c, world);
    }
    for (int32_t m : moved) insertPathOf(m);
    nodes[n].childLink = -1;
  } else {
    erasePathOf(n);
  }
  ObjectNode& detached = nodes[n];
  if (detached.objectId != -1) {
    auto found = idToNode.find(detached.objectId);
    if (!found.atEnd() && found.value() == n) idToNode.erase(detached.objectId);
  }
  detached.removed = 1;
}

void ObjectTree::removeNode(int32_t n, int32_t* lightIndexOut, int32_t* instanceIdOut) {
  if (n < 0 || n >= nodes.count() || nodes[n].removed) return;
  const int32_t objectId = nodes[n].objectId;
  // Reverses the encoding in findLightNode: object id -103 gives light index 3.
  if (objectId < -1 && lightIndexOut) *lightIndexOut = -objectId - 100;
  if (objectId >= 0 && instanceIdOut) *instanceIdOut = objectId;
  // Unlinking comes first, so when n was an only child its parent's link is free and the first
  // child moved up can take it without a list being allocated.
  unlinkFromParent(n);
  detachNode(n, true);
}

void ObjectTree::removeSubtree(int32_t n, IdList* nodesOut, IdList* lightsOut, IdList* instancesOut) {
  if (n < 0 || n >= nodes.count() || nodes[n].removed) return;
  // Only the top node leaves its parent's links. Its own parent index stays, so the paths below
  // can still be computed.
  unlinkFromParent(n);
  visited.setCount(nodes.count());
  std::memset(visited.items(), 0, size_t(visited.count()));
  IdList collected;
  collectSubtree(n, collected, false);
  visited.setCount(0);
  // Paths are computed while the whole sub-tree is still in place.
  for (int32_t at : collected) {
    const int32_t objectId = nodes[at].objectId;
    if (objectId < -1) {
      if (lightsOut) lightsOut->append(-objectId - 100);
    } else if (objectId >= 0) {
      if (instancesOut) instancesOut->append(objectId);
    }
    erasePathOf(at);
  }
  for (int32_t at : collected) {
    if (nodesOut) nodesOut->append(at);
    const int32_t objectId = nodes[at].objectId;
    if (objectId != -1) {
      auto found = idToNode.find(objectId);
      if (!found.atEnd() && found.value() == at) idToNode.erase(objectId);
    }
    nodes[at].removed = 1;
  }
}

void ObjectTree::updateSelection(SelectionSet& set, const IdList& ids, int32_t mode) {
  switch (mode) {
    case kSelectReplace:
      // Everything selected so far is recorded as deselected, even ids that the new list selects
      // again; those can then appear in both recorders.
      if (deselectedRecorder)
        for (auto it = set.ids.begin(); !it.atEnd(); ++it) deselectedRecorder->append(it.key());
      set.clear();
      [[fallthrough]];
    case kSelectAdd:
      if (!selectedRecorder) {
        set.addIds(ids);
      } else {
        selectedRecorder->reserve(selectedRecorder->count() + ids.count());
        for (int32_t id : ids) {
          if (set.insert(id)) selectedRecorder->append(id);
          // Follows the last id in the list even if it was selected already.
          set.lastId = id;
        }
      }
      break;
    case kSelectToggle:
      for (int32_t id : ids) {
        // The change in size tells whether the id was selected. With {4} selected, toggling 4 and
        // 7 removes 4 and adds 7, leaving lastId at 7. An id listed twice is toggled twice.
        const uint32_t before = set.ids.size();
        set.ids.erase(id);
        if (set.lastId == id) set.lastId = -1;
        if (set.ids.size() < before) {
          if (deselectedRecorder) deselectedRecorder->append(id);
        } else {
          set.insert(id);
          set.lastId = id;
          if (selectedRecorder) selectedRecorder->append(id);
        }
      }
      break;
    case kSelectRemove:
      if (!deselectedRecorder) {
        set.removeIds(ids);
      } else {
        deselectedRecorder->reserve(deselectedRecorder->count() + ids.count());
        for (int32_t id : ids) {
          if (set.ids.erase(id)) deselectedRecorder->append(id);
          if (set.lastId == id) set.lastId = -1;
        }
      }
      break;
    default:
      break;
  }
}

void ObjectTree::clear() {
  nodes.setCount(0);
  for (auto* list : childLists) delete list;
  childLists.setCount(0);
  worldRecords.setCount(0);
  idToNode.clear();
  pathToNode.clear();
  names.setCount(0);
  selection.clear();
  visited.setCount(0);
}

// A cheap first test for moveNodes and setWorldTransforms: if no member has a child link, no
// member can be another's ancestor, and the walk up from each node is skipped.
bool ObjectTree::anyParentIn(const SelectionSet& set) const {
  for (auto it = set.ids.begin(); !it.atEnd(); ++it) {
    const int32_t n = it.key();
    if (n >= 0 && n < nodes.count() && nodes[n].childLink != -1) return true;
  }
  return false;
}

bool ObjectTree::hasAncestorIn(int32_t n, const SelectionSet& set) const {
  int guard = 0;
  // guard bounds the walk by the node count in case the parent links form a cycle.
  for (int32_t at = nodes[n].parent; at >= 0 && guard <= nodes.count(); at = nodes[at].parent, ++guard)
    if (set.contains(at)) return true;
  return false;
}

void ObjectTree::moveNodes(const IdList* ids, const Transform& delta, int32_t mode,
                           ObjectTransformCallback* callback) {
  // A delta with a NaN or infinity would spread through every moved sub-tree.
  if (!isFiniteTransform(delta)) return;
  SelectionSet listed(scene);
  if (ids) listed.addIds(*ids);
  const SelectionSet& set = ids ? listed : selection;
  const DecomposedTransform parts = decomposeTransform(delta);
  const bool nested = anyParentIn(set);
  for (auto it = set.ids.begin(); !it.atEnd(); ++it) {
    const int32_t n = it.key();
    if (n < 0 || n >= nodes.count() || nodes[n].removed) continue;
    // A node below another member is moved by that member's propagateWorld. Moving it here as well
    // would apply the delta twice.
    if (nested && hasAncestorIn(n, set)) continue;
    moveOne(n, delta, parts, mode, callback);
  }
}

void ObjectTree::moveOne(int32_t n, const Transform& delta, const DecomposedTransform& parts, int32_t mode,
                         ObjectTransformCallback* callback) {
  ObjectNode& node = nodes[n];
  // Refers to whichever record worldOf would read, so the writes below change the node's current
  // world placement in place.
  DecomposedTransform& W = node.worldIndex >= 0 ? worldRecords[node.worldIndex] : node.local;
  const Matrix R = rotationOf(W);
  const Matrix S = stretchOf(W);
  const Matrix& A = delta.m;
  const Vector& p = node.pivot;
  Vector o;
  // Rotation and stretch act about the node's origin, so o is the shift that compensates at the
  // pivot: the pivot's offset before the delta minus its offset after. Turning a pivot at (1,0,0)
  // by 180 degrees about z gives (1,0,0) - (-1,0,0) = (2,0,0).
  if (nonZero(p.x) || nonZero(p.y) || nonZero(p.z)) {
    if (mode == 1) {
      const Vector q = S * p;
      o = R * sub(q, A * q);
    } else {
      const Vector q = (R * S) * p;
      o = sub(q, A * q);
    }
  }
  // In mode 1 the delta is given in the node's own rotated axes, so its offset goes through R. In
  // other modes it is already in world axes.
  if (mode == 1)
    W.t = W.t + R * delta.offs;
  else
    W.t = W.t + delta.offs;
  const Matrix Ra = rotationOf(parts);
  const Matrix Sa = stretchOf(parts);
  Matrix newR, newS;
  if (mode == 1) {
    newR = R * Ra;
    newS = S * Sa;
  } else {
    newR = Ra * R;
    // newR is orthonormal, so its transpose is its inverse and newR * newS comes to Sa * Ra * R *
    // S. The delta's stretch thus acts along world axes, while the result stays split into R and
    // S.
    newS = transpose(newR) * Sa * newR * S;
  }
  for (int c = 0; c < 3; ++c) {
    W.r[c] = newR.v[c];
    W.s[c] = newS.v[c];
  }
  W.t = W.t + o;
  // Composed before the children are visited: propagateWorld can append to worldRecords, which W
  // may refer into, so W is not used after that.
  const Transform N = composeTransform(W);
  if (node.parent >= 0) setLocalFromWorld(n, N);
  if (nodes[n].objectId != -1 && callback) callback->onObjectTransform(nodes[n].objectId, N);
  IdList children;
  childrenOf(n, children);
  for (int32_t c : children) propagateWorld(c, N, callback);
}

// Walks the sub-tree with an explicit stack, so deep trees do not deepen the call stack. A node's
// world transform is its parent's times its local one, and the locals are left alone, so children
// follow rigidly with the parent.
void ObjectTree::propagateWorld(int32_t c, const Transform& parentWorld, ObjectTransformCallback* callback) {
  struct Item {
    int32_t node;
    Transform parentWorld;
  };
  ZE::Table<Item, -1> stack;
  stack.append({c, parentWorld});
  IdList children;
  while (stack.count()) {
    const Item item = stack[stack.count() - 1];
    stack.setCount(stack.count() - 1);
    ObjectNode& node = nodes[item.node];
    if (node.removed) continue;
    const Transform W = multiplyTransforms(item.parentWorld, composeTransform(node.local));
    // A node that has had no world record gets one on its first visit.
    if (node.worldIndex < 0) {
      node.worldIndex = worldRecords.count();
      worldRecords.append(DecomposedTransform{});
    }
    worldRecords[node.worldIndex] = decomposeTransform(W);
    if (node.objectId != -1 && callback)
      callback->onObjectTransform(node.objectId, composeTransform(worldRecords[node.worldIndex]));
    childrenOf(item.node, children);
    // Children in list order: pushed last to first.
    for (int k = children.count() - 1; k >= 0; --k) stack.append({children[k], W});
  }
}

void ObjectTree::setWorldTransforms(const IdList* ids, const Transform& T, ObjectTransformCallback* callback) {
  SelectionSet listed(scene);
  if (ids) listed.addIds(*ids);
  const SelectionSet& set = ids ? listed : selection;
  const bool nested = anyParentIn(set);
  for (auto it = set.ids.begin(); !it.atEnd(); ++it) {
    const int32_t n = it.key();
    if (n < 0 || n >= nodes.count() || nodes[n].removed) continue;
    // A member below another member does not get T itself. It keeps its local transform and
    // follows its ancestor.
    if (nested && hasAncestorIn(n, set)) continue;
    ObjectNode& node = nodes[n];
    if (node.parent >= 0 && node.worldIndex >= 0) {
      worldRecords[node.worldIndex] = decomposeTransform(T);
      setLocalFromWorld(n, T);
    } else {
      node.local = decomposeTransform(T);
    }
    if (nodes[n].objectId != -1 && callback) callback->onObjectTransform(nodes[n].objectId, T);
    IdList children;
    childrenOf(n, children);
    for (int32_t c : children) propagateWorld(c, T, callback);
  }
}

void ObjectTree::movePivot(int32_t n, const Vector& v, int32_t mode) {
  if (n < 0 || n >= nodes.count()) return;
  const DecomposedTransform& W = worldOf(n);
  // The pivot is stored in unstretched node coordinates, so v is taken back through S in mode 1
  // and through R*S otherwise. With an x stretch of 2, a mode 1 move of (4,0,0) shifts the pivot
  // by 2. A singular matrix leaves the pivot where it was.
  const Matrix m = mode == 1 ? stretchOf(W) : linearPart(W);
  Matrix inverse;
  if (!invertMatrix(m, inverse)) return;
  nodes[n].pivot = nodes[n].pivot + inverse * v;
}

void ObjectTree::updateLocalTransforms(int32_t n) {
  if (n < 0 || n >= nodes.count()) return;
  IdList stack, children;
  stack.append(n);
  while (stack.count()) {
    const int32_t at = stack[stack.count() - 1];
    stack.setCount(stack.count() - 1);
    // Roots and nodes without a world record keep their local transform, but the walk still
    // continues to their children.
    if (nodes[at].worldIndex >= 0 && nodes[at].parent >= 0)
      setLocalFromWorld(at, composeTransform(worldRecords[nodes[at].worldIndex]));
    childrenOf(at, children);
    for (int32_t c : children) stack.append(c);
  }
}

}  // namespace zedx
