/*
 * Checks the light tree's random descent against the leaf-to-root walk on trees built from random
 * lights. randomTree fills light records, builds the tree over their bounds and converts it to the
 * node table that the sampling functions read. The tests then compare the two probabilities
 * directly, compare them with observed frequencies, and cover the trees with no inner node. Fixed
 * seeds make the runs repeatable.
 */
#include "renderer/shaders/lightsampling/light_tree_sampling.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "renderer/lights/gpu_lights.h"
#include "renderer/lights/light_tree.h"

namespace zedx {
namespace {

struct Tree {
  std::vector<HLSLLightData> records;
  ZE::Table<HLSLLightTreeNode, 0> nodes;
};

// n lights (a quarter spheres) in a 20-unit box, some sharing points, after `first`
// unbounded records.
Tree randomTree(int n, int first, unsigned seed) {
  Tree t;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-10, 10);
  t.records.assign(size_t(first + n), defaultLightData());
  for (int i = 0; i < n; ++i) {
    HLSLLightData& r = t.records[size_t(first + i)];
    // Light 3 copies light 2, light 10 copies light 9, and so on, so the build also meets lights
    // with coincident centres.
    r.pos = i % 7 == 3 ? t.records[size_t(first + i - 1)].pos : swd::float3{u(rng), u(rng), u(rng)};
    if (i % 4 == 0) r.typeAndFlags = 8, r.uSize = 0.5f;
  }
  LightTree tree;
  tree.bounds.setCount(n);
  for (int i = 0; i < n; ++i) tree.bounds[i] = lightBoundsOf(t.records[size_t(first + i)], i);
  tree.build();
  // Bounds are numbered from 0 but records from `first`, so the conversion needs the offset; the
  // tests later use each record's lightTreeNodeIdx as its leaf.
  tree.convert(first, t.records.data(), t.nodes);
  return t;
}

TEST(LightTreeSampling, LeafProbabilitiesSumToOneAndTheWalkEqualsTheDescent) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-15, 15), unit(0, 1);
  for (int n : {1, 2, 5, 64, 1000}) {
    const Tree t = randomTree(n, 3, unsigned(n));
    // The extremes matter: an even split of 0 leaves distance alone to decide, while 1 halves the
    // probability at each level wherever the point is.
    for (const LightTreeParams params : {LightTreeParams{0.5f, 0.1f}, LightTreeParams{0.0f, 0.0f},
                                         LightTreeParams{1.0f, 1.0f}, LightTreeParams{0.2f, 4.0f}}) {
      for (int k = 0; k < 20; ++k) {
        const swd::float3 p{u(rng), u(rng), u(rng)};
        double sum = 0;
        for (int i = 3; i < 3 + n; ++i) {
          const float pr = lightTreeProbability(t.nodes.items(), t.nodes.count(), t.records[size_t(i)].lightTreeNodeIdx,
                                                p, params);
          EXPECT_GT(pr, 0.0f);
          sum += pr;
        }
        EXPECT_NEAR(sum, 1.0, 1e-5) << "n " << n;
        for (int s = 0; s < 10; ++s) {
          const LightTreeChoice c = chooseLightFromTree(t.nodes.items(), t.nodes.count(), p, unit(rng), params);
          // Asserted rather than expected, because the index is used on the records below; the
          // first three records are outside the tree and must not be drawn.
          ASSERT_GE(c.lightIdx, 3);
          ASSERT_LT(c.lightIdx, 3 + n);
          const float walk = lightTreeProbability(t.nodes.items(), t.nodes.count(),
                                                  t.records[size_t(c.lightIdx)].lightTreeNodeIdx, p, params);
          EXPECT_NEAR(walk, c.probability, 1e-6f * std::max(1.0f, c.probability));
        }
      }
    }
  }
}

TEST(LightTreeSampling, DescentFollowsTheProbabilities) {
  // Frequencies of 200000 descents against the walk, with an even split of 0 (pure
  // distance) so near lights dominate.
  const Tree t = randomTree(16, 0, 9);
  const LightTreeParams params{0.0f, 0.1f};
  const swd::float3 p{1, 2, 3};
  std::vector<int> hits(16, 0);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> unit(0, 1);
  const int runs = 200000;
  for (int s = 0; s < runs; ++s) ++hits[size_t(chooseLightFromTree(t.nodes.items(), t.nodes.count(), p, unit(rng), params).lightIdx)];
  for (int i = 0; i < 16; ++i) {
    const double pr = lightTreeProbability(t.nodes.items(), t.nodes.count(), t.records[size_t(i)].lightTreeNodeIdx, p, params);
    // Allows four standard deviations of a binomial frequency: for pr = 0.25 that is about 0.0039
    // over 200000 runs. The added 1e-4 keeps the bound from vanishing for very unlikely lights.
    EXPECT_NEAR(hits[size_t(i)] / double(runs), pr, 4 * std::sqrt(pr * (1 - pr) / runs) + 1e-4) << i;
  }
}

TEST(LightTreeSampling, EmptyTreeAndSingleLeaf) {
  // With a count of 0 both functions must return before reading the null nodes.
  EXPECT_EQ(chooseLightFromTree(nullptr, 0, {0.0f, 0.0f, 0.0f}, 0.5f, {}).lightIdx, -1);
  EXPECT_EQ(lightTreeProbability(nullptr, 0, 0, {0.0f, 0.0f, 0.0f}, {}), 0.0f);
  const Tree t = randomTree(1, 2, 4);
  // The root is itself the leaf, so no split is evaluated: the result is exactly 1 even with the
  // point on the light, and u has no effect.
  const LightTreeChoice c = chooseLightFromTree(t.nodes.items(), t.nodes.count(), t.records[2].pos, 0.9f, {});
  EXPECT_EQ(c.lightIdx, 2);
  EXPECT_EQ(c.probability, 1.0f);
}

}  // namespace
}  // namespace zedx
