/*
 * Builds a binary tree over the boxes of a set of lights and turns it into shader nodes. Each
 * record first becomes a box through lightBoundsOf, and the caller collects the boxes in bounds.
 * build() then copies them into a work table and splits ranges of it through an explicit stack,
 * appending two adjacent child nodes for each split. convert() must follow build(), since it reads
 * the finished nodes and also writes each leaf's index back into the light records.
 */
#include "renderer/lights/light_tree.h"

#include <algorithm>
#include <utility>

namespace zedx {
namespace {

float sqrDiagonal(const float min[3], const float max[3]) {
  float s = 0;
  for (int a = 0; a < 3; ++a) s += (max[a] - min[a]) * (max[a] - min[a]);
  return s;
}

// A box starting at min 1e20 and max -1e20 is empty, and its first point becomes both of its
// corners.
void include(float min[3], float max[3], const float p[3]) {
  for (int a = 0; a < 3; ++a) {
    min[a] = std::min(min[a], p[a]);
    max[a] = std::max(max[a], p[a]);
  }
}

}  // namespace

// Leaves pos at its default, because build() derives it from the box. A sphere of radius 2 at the
// origin gives -2 to 2 on each axis, so its leaf's sizeSqr is 3 * 4 * 4 = 48.
LightBounds lightBoundsOf(const HLSLLightData& r, int32_t index) {
  LightBounds b;
  b.lightIdx = index;
  const int32_t type = r.typeAndFlags & kLightTypeMask;
  if (type == 7) {
    for (const swd::float3* c : {&r.c0, &r.c1, &r.c2, &r.c3}) {
      const float p[3] = {c->x, c->y, c->z};
      include(b.min, b.max, p);
    }
  } else {
    const float p[3] = {r.pos.x, r.pos.y, r.pos.z};
    include(b.min, b.max, p);
    if (type == 8) {
      for (int a = 0; a < 3; ++a) b.min[a] -= r.uSize, b.max[a] += r.uSize;
    }
  }
  return b;
}

void LightTree::build() {
  // The collected bounds themselves are partitioned: neighbours in a range stay
  // neighbours in memory.
  ZE::Table<LightBounds, 0> work;
  work.reserve(bounds.count());
  for (int32_t i = 0; i < bounds.count(); ++i) {
    // A negative index marks an entry without a light, which gets no leaf.
    if (bounds[i].lightIdx < 0) continue;
    LightBounds& b = work.append(bounds[i]);
    bool inverted = false;
    for (int a = 0; a < 3; ++a) inverted |= b.min[a] > b.max[a];
    // An inverted box has no usable centre, so here pos is the input and the box grows to hold it;
    // otherwise pos is computed from the box.
    if (inverted) {
      include(b.min, b.max, b.pos);
    } else {
      for (int a = 0; a < 3; ++a) b.pos[a] = (b.min[a] + b.max[a]) * 0.5f;
    }
  }
  if (work.count() > 0) {
    nodes.setCount(1);
    nodes[0] = LightTreeNode{};
    // Depth first, first child before second: the node order of the recursive build.
    ZE::Table<Range, 0> pending;
    pending.append({0, work.count(), -1, 0, 0});
    while (pending.count() > 0) {
      // Taken by value, because buildNode appends to pending while it still reads the range.
      const Range range = pending[pending.count() - 1];
      pending.setCount(pending.count() - 1);
      buildNode(work, range, pending);
    }
  }
  built = true;
}

// Fills one node from its range, and for more than one light partitions the range in place and
// queues both halves. The n lights end as n leaves under n - 1 inner nodes.
void LightTree::buildNode(ZE::Table<LightBounds, 0>& work, const Range& range, ZE::Table<Range, 0>& pending) {
  LightBounds* list = work.items() + range.first;
  const int32_t n = range.count;
  LightTreeNode& node = nodes[range.node];
  node.parent = range.parent;
  node.lightIdx = -1;
  maxDepth = std::max(maxDepth, range.depth);
  if (n == 1) {
    const LightBounds& b = list[0];
    node.lightIdx = b.lightIdx;
    for (int a = 0; a < 3; ++a) node.centre[a] = b.pos[a];
    node.sizeSqr = sqrDiagonal(b.min, b.max);
    node.firstChild = -1;
    node.count = 1;
    return;
  }
  // Two boxes are gathered: the one around the centres chooses the split, the one around the light
  // boxes gives the node's centre and size.
  float cx0 = 1e20f, cy0 = 1e20f, cz0 = 1e20f, cx1 = -1e20f, cy1 = -1e20f, cz1 = -1e20f;
  float ux0 = 1e20f, uy0 = 1e20f, uz0 = 1e20f, ux1 = -1e20f, uy1 = -1e20f, uz1 = -1e20f;
  for (int32_t i = 0; i < n; ++i) {
    const LightBounds& b = list[i];
    cx0 = std::min(cx0, b.pos[0]), cy0 = std::min(cy0, b.pos[1]), cz0 = std::min(cz0, b.pos[2]);
    cx1 = std::max(cx1, b.pos[0]), cy1 = std::max(cy1, b.pos[1]), cz1 = std::max(cz1, b.pos[2]);
    ux0 = std::min(ux0, b.min[0]), uy0 = std::min(uy0, b.min[1]), uz0 = std::min(uz0, b.min[2]);
    ux1 = std::max(ux1, b.max[0]), uy1 = std::max(uy1, b.max[1]), uz1 = std::max(uz1, b.max[2]);
  }
  // A box's maximum may lie below another's minimum only for inverted boxes, which the
  // build has already extended.
  const float cmin[3] = {cx0, cy0, cz0}, cmax[3] = {cx1, cy1, cz1};
  const float umin[3] = {std::min(ux0, ux1), std::min(uy0, uy1), std::min(uz0, uz1)};
  const float umax[3] = {std::max(ux0, ux1), std::max(uy0, uy1), std::max(uz0, uz1)};
  node.count = n;
  for (int a = 0; a < 3; ++a) node.centre[a] = (umin[a] + umax[a]) * 0.5f;
  node.sizeSqr = sqrDiagonal(umin, umax);

  const float ex = cmax[0] - cmin[0], ey = cmax[1] - cmin[1], ez = cmax[2] - cmin[2];
  // On a tie x wins over y, and z is taken only when strictly wider than both.
  int axis = ex >= ey ? 0 : 1;
  if (ez > std::max(ex, ey)) axis = 2;
  const float extent = axis == 0 ? ex : axis == 1 ? ey : ez;
  int32_t k;
  if (!(extent > 0)) {
    // Coincident centres: no split value separates them.
    k = n / 2;
  } else {
    // Centres below the midpoint go to the first child, the rest to the second: for 0, 1 and 10
    // the midpoint is 5 and k becomes 2.
    const float s = (cmin[axis] + cmax[axis]) * 0.5f;
    int32_t i = 0, j = n - 1;
    for (;;) {
      while (i <= j && list[i].pos[axis] < s) ++i;
      while (j >= i && list[j].pos[axis] >= s) --j;
      if (i >= j) break;
      std::swap(list[i], list[j]);
      ++i, --j;
    }
    k = i;
  }
  // Rounding can put the midpoint on the smallest centre, so that none lies below it. Each child
  // still needs a light, or one half would repeat its parent's range without end.
  if (k == 0) k = 1;
  if (k == n) k = n - 1;

  const int32_t c = nodes.count();
  nodes.setCount(c + 2);
  nodes[c] = LightTreeNode{};
  nodes[c + 1] = LightTreeNode{};
  nodes[range.node].firstChild = c;  // the append may have moved the table
  // The second half is pushed first so that the first is popped next, and its whole subtree takes
  // node indices before the second half is split.
  pending.append({range.first + k, n - k, range.node, c + 1, range.depth + 1});
  pending.append({range.first, k, range.node, c, range.depth + 1});
}

void LightTree::release() {
  bounds.clear();
  nodes.clear();
  maxDepth = 0;
  built = false;
}

// records is the whole array, not offset by firstRecord. The sign of lightIdx tells the node kinds
// apart: a leaf's is a record index from 0 up, while first child 1 is stored as ~1 = -2. The root
// is no node's child, so an inner node's value is at most -2.
void LightTree::convert(int32_t firstRecord, HLSLLightData* records, ZE::Table<HLSLLightTreeNode, 0>& out) const {
  out.setCount(nodes.count());
  for (int32_t i = 0; i < nodes.count(); ++i) {
    const LightTreeNode& n = nodes[i];
    HLSLLightTreeNode& g = out[i];
    if (n.firstChild < 0) {
      g.lightIdx = n.lightIdx + firstRecord;
      records[g.lightIdx].lightTreeNodeIdx = i;
    } else {
      g.lightIdx = ~n.firstChild;
    }
    g.parentIdx = n.parent;
    g.pos = swd::float3{n.centre[0], n.centre[1], n.centre[2]};
    g.sizeSqr = n.sizeSqr;
  }
}

}  // namespace zedx
