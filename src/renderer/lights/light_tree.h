#pragma once
// The binary tree the shaders choose bounded lights by: a midpoint split on the widest
// axis of the light centres, built without recursion. Lights whose centres coincide are
// split by count, so any number of lights at one point builds a balanced tree.

#include <cstdint>

#include "foundation/table.h"
#include "renderer/shaders/lightsampling/hlsl_light_records.h"

namespace zedx {

struct LightBounds {
  float pos[3] = {0, 0, 0};
  int32_t lightIdx = -1;  // within the bounded range; -1: no light
  float min[3] = {1e20f, 1e20f, 1e20f};
  float max[3] = {-1e20f, -1e20f, -1e20f};
};

struct LightTreeNode {
  int32_t lightIdx = -1;  // leaf: the light within the bounded range; inner node: -1
  int32_t count = 0;
  int32_t firstChild = -1;
  int32_t parent = -1;
  float centre[3] = {0, 0, 0};
  float sizeSqr = 0;
};

// The box of a record as the tree sees it: rectangles by their corners, spheres by their
// radius, everything else a point.
LightBounds lightBoundsOf(const HLSLLightData& record, int32_t index);

class LightTree {
 public:
  ZE::Table<LightBounds, 0> bounds;
  ZE::Table<LightTreeNode, 0> nodes;
  int32_t maxDepth = 0;
  bool built = false;

  void build();
  void release();

  // The shader nodes: leaves name their record (index + firstRecord) and the records get
  // their leaf's index.
  void convert(int32_t firstRecord, HLSLLightData* records, ZE::Table<HLSLLightTreeNode, 0>& out) const;

 private:
  struct Range {
    int32_t first, count, parent, node, depth;
  };
  void buildNode(ZE::Table<LightBounds, 0>& work, const Range& range, ZE::Table<Range, 0>& pending);
};

}  // namespace zedx
