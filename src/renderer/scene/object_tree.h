#pragma once
// The hierarchy of everything a user can select, move, hide or delete: groups, geometry
// instances and lights, each with a name, parent, children, pivot and transforms. A node's
// index is its object id; removed nodes stay in the table until the next clear, so ids
// stay valid for undo. No lock: the GUI thread is its only user.

#include <cstdint>

#include "foundation/hash_map.h"
#include "foundation/ref_string.h"
#include "foundation/table.h"
#include "renderer/scene/object_transform.h"
#include "renderer/scene/selection_set.h"

namespace zedx {

class Scene;

struct ObjectNode {
  int32_t childLink = -1;  // -1 none, >= 0 the only child, <= -2 childLists[-childLink - 2]
  int32_t parent = -1;
  int32_t objectId = -1;  // -1 group, >= 0 instance, <= -100 light -100 - objectId
  int32_t worldIndex = -1;
  int32_t nameIndex = -1;
  uint32_t removed = 0;
  ZUtils::Vector pivot;
  DecomposedTransform local;
};

// Receives the new world transform of every moved instance or light.
class ObjectTransformCallback {
 public:
  virtual ~ObjectTransformCallback() = default;
  virtual void onObjectTransform(int32_t objectId, const ZUtils::Transform& world) = 0;
};

class ObjectTree {
 public:
  explicit ObjectTree(Scene* scene);
  ~ObjectTree();
  ObjectTree(const ObjectTree&) = delete;
  ObjectTree& operator=(const ObjectTree&) = delete;

  int32_t addObject(const ZUtils::Transform& transform, const ZUtils::Vector& pivot, const ZUtils::RefString& name,
                    int32_t parent, int32_t objectId);
  int32_t getOrCreateGroup(const char* path);
  ZUtils::RefString getNodePath(int32_t node) const;
  int32_t findByName(const char* path) const;
  int32_t findLightNode(int32_t lightIndex) const;
  // The node carrying an instance or light id, -1 when none.
  int32_t findObjectNode(int32_t objectId) const;
  void collectNodeIds(int32_t node, IdList& pairs) const;
  void collectSubtree(int32_t node, IdList& out, bool objectsOnly);
  // A fresh child (a node just made) is in no list yet: it is appended without a search.
  void linkChild(int32_t parent, int32_t child, bool fresh = false);
  void setNodeTransform(int32_t node, const ZUtils::Transform& transform, const ZUtils::Vector& pivot,
                        int32_t objectId);
  void removeNode(int32_t node, int32_t* lightIndexOut, int32_t* instanceIdOut);
  void removeSubtree(int32_t node, IdList* nodesOut, IdList* lightsOut, IdList* instancesOut);
  void detachNode(int32_t node, bool reparentChildren);
  void updateSelection(SelectionSet& set, const IdList& ids, int32_t mode);
  void clear();

  // Moves (Part of the transform arithmetic).
  void moveNodes(const IdList* ids, const ZUtils::Transform& delta, int32_t mode, ObjectTransformCallback* callback);
  void setWorldTransforms(const IdList* ids, const ZUtils::Transform& transform, ObjectTransformCallback* callback);
  void propagateWorld(int32_t node, const ZUtils::Transform& parentWorld, ObjectTransformCallback* callback);
  void movePivot(int32_t node, const ZUtils::Vector& v, int32_t mode);
  void updateLocalTransforms(int32_t node);

  // A node's world record, or its local when it has none.
  const DecomposedTransform& worldOf(int32_t node) const;
  ZUtils::Transform worldTransform(int32_t node) const { return composeTransform(worldOf(node)); }
  int32_t nodeCount() const { return nodes.count(); }
  const ObjectNode& node(int32_t i) const { return nodes[i]; }
  // The live children of a node, in order.
  void childrenOf(int32_t node, IdList& out) const;

  Scene* scene;
  ZE::Table<ObjectNode, -1> nodes;
  ZE::Table<ZE::Table<int32_t, -1>*, -1> childLists;
  ZE::Table<DecomposedTransform, -1> worldRecords;
  ZUtils::HashMap<int32_t, int32_t> idToNode{10, 0.8f, 0.25f};
  ZE::Table<ZUtils::RefString, -1> names;
  ZUtils::HashMap<const char*, int32_t> pathToNode{10, 0.8f, 0.25f};
  SelectionSet selection;
  ZE::Table<uint8_t> visited;
  IdList* deselectedRecorder = nullptr;
  IdList* selectedRecorder = nullptr;

 private:
  void unlinkFromParent(int32_t node);
  void forEachChild(int32_t node, void (*fn)(ObjectTree&, int32_t, void*), void* user);
  // Takes the node's path out of pathToNode when the key names this node.
  void erasePathOf(int32_t node);
  void insertPathOf(int32_t node);
  // Whether some member has children: only then can a member lie below another.
  bool anyParentIn(const SelectionSet& set) const;
  // Whether an ancestor of the node is in the set.
  bool hasAncestorIn(int32_t node, const SelectionSet& set) const;
  void moveOne(int32_t node, const ZUtils::Transform& delta, const DecomposedTransform& deltaParts, int32_t mode,
               ObjectTransformCallback* callback);
  void setLocalFromWorld(int32_t node, const ZUtils::Transform& world);
};

}  // namespace zedx
