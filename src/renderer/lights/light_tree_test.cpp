/*
 * Checks the light tree from the light records through to the converted shader nodes. buildOver
 * runs the whole path of collecting bounds, building and converting, and the tests read either the
 * tree or the shader nodes it leaves in Built. Small cases have sizes and links worked out by
 * hand, random lights are compared with a recursive reference, and a large pile of coincident
 * lights bounds the depth.
 */
#include "renderer/lights/light_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "renderer/lights/gpu_lights.h"

namespace zedx {
namespace {

HLSLLightData pointAt(float x, float y, float z) {
  HLSLLightData r = defaultLightData();
  r.pos = {x, y, z};
  return r;
}

// The tree of records [first, end) converted as the scene converts it.
struct Built {
  LightTree tree;
  ZE::Table<HLSLLightTreeNode, 0> nodes;
};
// Light indices count from first, so record first + i enters the tree as light i and convert()
// adds first again. The records are changed, as each covered one receives its leaf index.
void buildOver(std::vector<HLSLLightData>& records, int32_t first, Built& out) {
  const int32_t n = int32_t(records.size()) - first;
  out.tree.bounds.setCount(n);
  for (int32_t i = 0; i < n; ++i) out.tree.bounds[i] = lightBoundsOf(records[size_t(first + i)], i);
  out.tree.build();
  out.tree.convert(first, records.data(), out.nodes);
}

// The recursive build as first written: the order the explicit stack must keep.
struct Reference {
  std::vector<LightBounds> bounds;
  std::vector<LightTreeNode> nodes;
  // Partitions idx instead of the bounds, so bounds[i] stays the box of light i throughout.
  void node(std::vector<int32_t>& idx, int32_t first, int32_t n, int32_t parent, int32_t at) {
    LightTreeNode& nd = nodes[size_t(at)];
    nd.parent = parent;
    if (n == 1) {
      const LightBounds& b = bounds[size_t(idx[size_t(first)])];
      nd.lightIdx = b.lightIdx;
      std::copy(b.pos, b.pos + 3, nd.centre);
      nd.count = 1;
      return;
    }
    float lo[3] = {1e20f, 1e20f, 1e20f}, hi[3] = {-1e20f, -1e20f, -1e20f};
    for (int32_t i = first; i < first + n; ++i)
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], bounds[size_t(idx[size_t(i)])].pos[a]);
        hi[a] = std::max(hi[a], bounds[size_t(idx[size_t(i)])].pos[a]);
      }
    const float e[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
    int axis = e[0] >= e[1] ? 0 : 1;
    if (e[2] > std::max(e[0], e[1])) axis = 2;
    const float s = (lo[axis] + hi[axis]) * 0.5f;
    int32_t i = first, j = first + n - 1;
    for (;;) {
      while (i <= j && bounds[size_t(idx[size_t(i)])].pos[axis] < s) ++i;
      while (j >= i && bounds[size_t(idx[size_t(j)])].pos[axis] >= s) --j;
      if (i >= j) break;
      std::swap(idx[size_t(i)], idx[size_t(j)]);
      ++i, --j;
    }
    // Coincident centres would end here with k = 1 and form a chain, while the real build halves
    // them, so the comparison needs lights with distinct centres.
    int32_t k = std::clamp(i - first, 1, n - 1);
    const int32_t c = int32_t(nodes.size());
    nodes.resize(nodes.size() + 2);
    // The resize may have moved the vector, so the parent is reached by index and not through nd.
    nodes[size_t(at)].firstChild = c;
    // The first subtree is finished before the second starts, which fixes the index of every later
    // pair of children.
    node(idx, first, k, at, c);
    node(idx, first + k, n - k, at, c + 1);
  }
};

TEST(LightTree, EdgeCasesOfThePart) {
  {
    std::vector<HLSLLightData> r = {pointAt(0, 0, 0), pointAt(1, 2, 3)};
    Built b;
    buildOver(r, 1, b);  // one bounded light after one unbounded
    ASSERT_EQ(b.nodes.count(), 1);
    EXPECT_EQ(b.nodes[0].parentIdx, -1);
    // Light 0 of the range is record 1 once first is added, and record 0, outside the range, keeps
    // its -1.
    EXPECT_EQ(b.nodes[0].lightIdx, 1);
    EXPECT_EQ(b.nodes[0].sizeSqr, 0);
    EXPECT_EQ(r[1].lightTreeNodeIdx, 0);
    EXPECT_EQ(r[0].lightTreeNodeIdx, -1);
  }
  {
    // No lights give no nodes at all, not even a root, yet the tree counts as built.
    std::vector<HLSLLightData> r;
    Built b;
    buildOver(r, 0, b);
    EXPECT_EQ(b.nodes.count(), 0);
    EXPECT_TRUE(b.tree.built);
  }
  {
    std::vector<HLSLLightData> r = {pointAt(1, 1, 1), pointAt(1, 1, 1)};
    Built b;
    buildOver(r, 0, b);
    ASSERT_EQ(b.nodes.count(), 3);
    // The root's children are nodes 1 and 2, stored as ~1. The leaves hold lights 0 and 1, so
    // their sum is 1 in either order.
    EXPECT_EQ(b.nodes[0].lightIdx, ~1);
    EXPECT_EQ(b.nodes[1].lightIdx + b.nodes[2].lightIdx, 1);
    EXPECT_EQ(b.nodes[1].parentIdx, 0);
    EXPECT_EQ(b.nodes[2].parentIdx, 0);
  }
  {
    HLSLLightData s = pointAt(0, 0, 0);
    s.typeAndFlags = 8;
    s.uSize = 2;
    std::vector<HLSLLightData> r = {s};
    Built b;
    buildOver(r, 0, b);
    // The box is 4 wide on each axis: 16 + 16 + 16 = 48.
    EXPECT_FLOAT_EQ(b.nodes[0].sizeSqr, 48);
  }
  {
    // A rectangle's box is its corners'.
    HLSLLightData q = defaultLightData();
    q.typeAndFlags = 7;
    q.c0 = {0, 0, 0}, q.c1 = {2, 0, 0}, q.c2 = {2, 1, 0}, q.c3 = {0, 1, 0};
    std::vector<HLSLLightData> r = {q, pointAt(10, 0, 0)};
    Built b;
    buildOver(r, 0, b);
    const HLSLLightTreeNode& leaf = b.nodes[r[0].lightTreeNodeIdx];
    // The 2 by 1 rectangle has a squared diagonal of 4 + 1 = 5 and its centre at (1, 0.5). With
    // the point at x = 10 the root's box spans 0 to 10 in x, hence 5.
    EXPECT_FLOAT_EQ(leaf.sizeSqr, 5);
    EXPECT_FLOAT_EQ(leaf.pos.x, 1);
    EXPECT_FLOAT_EQ(leaf.pos.y, 0.5f);
    EXPECT_FLOAT_EQ(b.nodes[0].pos.x, 5);
  }
}

// Equal parents, children and light indices at each position show that the explicit stack numbers
// the nodes as the recursion does.
TEST(LightTree, MatchesTheRecursiveBuildNodeForNode) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-10, 10);
  for (int n : {2, 3, 17, 300}) {
    std::vector<HLSLLightData> r;
    // Every fifth light lies at z = 1, so centres also tie on one axis. The fixed seed repeats the
    // same lights on each run.
    for (int i = 0; i < n; ++i) r.push_back(pointAt(u(rng), u(rng), i % 5 == 0 ? 1.0f : u(rng)));
    Built b;
    buildOver(r, 0, b);
    Reference ref;
    std::vector<int32_t> idx;
    for (int i = 0; i < n; ++i) {
      ref.bounds.push_back(lightBoundsOf(r[size_t(i)], i));
      LightBounds& lb = ref.bounds.back();
      // build() fills pos only in its own working copy, so the reference has to compute the
      // centres itself.
      for (int a = 0; a < 3; ++a) lb.pos[a] = (lb.min[a] + lb.max[a]) * 0.5f;
      idx.push_back(i);
    }
    ref.nodes.resize(1);
    ref.node(idx, 0, n, -1, 0);
    ASSERT_EQ(size_t(b.tree.nodes.count()), ref.nodes.size()) << n;
    ASSERT_EQ(b.nodes.count(), 2 * n - 1);
    for (size_t i = 0; i < ref.nodes.size(); ++i) {
      EXPECT_EQ(b.tree.nodes[int(i)].parent, ref.nodes[i].parent) << i;
      EXPECT_EQ(b.tree.nodes[int(i)].firstChild, ref.nodes[i].firstChild) << i;
      EXPECT_EQ(b.tree.nodes[int(i)].lightIdx, ref.nodes[i].lightIdx) << i;
    }
    // Inner nodes decode to consecutive children naming them as parent; every leaf
    // is named back by its record.
    for (int i = 0; i < b.nodes.count(); ++i) {
      const HLSLLightTreeNode& nd = b.nodes[i];
      if (nd.lightIdx < 0) {
        // The complement of a negative lightIdx is the first child, and the second follows
        // directly after it.
        const int c = ~nd.lightIdx;
        EXPECT_EQ(b.nodes[c].parentIdx, i);
        EXPECT_EQ(b.nodes[c + 1].parentIdx, i);
      } else {
        EXPECT_EQ(r[size_t(nd.lightIdx)].lightTreeNodeIdx, i);
      }
    }
  }
}

TEST(LightTree, ManyCoincidentLightsBuildABalancedTree) {
  const int n = 100000;
  std::vector<HLSLLightData> r(size_t(n), pointAt(3, 3, 3));
  Built b;
  buildOver(r, 0, b);
  EXPECT_EQ(b.nodes.count(), 2 * n - 1);
  // Halving 100000 lights reaches single ones after 17 levels, since 2^17 is 131072; a chain would
  // be about as deep as there are lights.
  EXPECT_LE(b.tree.maxDepth, 18);
  std::vector<int> seen(size_t(n), 0);
  for (int i = 0; i < b.nodes.count(); ++i)
    if (b.nodes[i].lightIdx >= 0) ++seen[size_t(b.nodes[i].lightIdx)];
  // Each light must appear in exactly one leaf, so every counter has to end at 1.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), n);
  // A cluster beside one light apart: still no deep chain.
  r.push_back(pointAt(100, 0, 0));
  Built c;
  buildOver(r, 0, c);
  // The x axis is widest and its midpoint is 51.5, which cuts off the lone light at the root. The
  // cluster starts one level lower and ends at depth 18.
  EXPECT_LE(c.tree.maxDepth, 19);
}

}  // namespace
}  // namespace zedx
