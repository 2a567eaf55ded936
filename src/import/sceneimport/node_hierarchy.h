#pragma once
// The Node plug-ins of one load by object-tree index, with the parents they hang under,
// so that the final pass sets every converted node's transform and pivot, children first.

#include <cstdint>

#include "foundation/hash_map.h"
#include "foundation/ref_string.h"
#include "foundation/table.h"
#include "zeth/math_types.h"

namespace ZUtils {
class ZethPlugin;
}

namespace zedx {

class ObjectTree;

class NodeHierarchy {
 public:
  struct Entry {
    ZUtils::ZethPlugin* plugin = nullptr;  // null for an entry made only as a parent
    ZUtils::RefString name;
    ZE::Table<Entry*, -1> children;
    int32_t parent = -1;
    int32_t own = -1;
  };

  // The root entry stands for the import's root group (-1: none).
  NodeHierarchy(ObjectTree& tree, int32_t rootIndex);
  ~NodeHierarchy() { clear(); }
  NodeHierarchy(const NodeHierarchy&) = delete;
  NodeHierarchy& operator=(const NodeHierarchy&) = delete;

  void addNode(ZUtils::ZethPlugin* plugin, const ZUtils::RefString& name, int32_t parent, int32_t own);
  void linkToParent(int32_t parent, Entry* entry);
  Entry* find(int32_t own) const;
  void clear();
  // Sets each node's transform (under the import transform, when given) and pivot, then
  // the world transforms below the root.
  void applyTransforms(const ZUtils::Transform* importTransform);

  Entry* root() const { return root_; }
  int count() const { return int(map_.size()); }

 private:
  ObjectTree& tree_;
  ZUtils::HashMap<int32_t, Entry*> map_{16, 0.8f, 0.25f};
  Entry* root_ = nullptr;
};

}  // namespace zedx
