/*
 * Checks a spatial tree built over particle spheres and flat discs: which particles it keeps, how
 * a sphere is cut at a split plane, and what stopping, clearing or running out of memory leaves
 * behind. Most tests fill a ParticleData, register it with addParticleSystem, call build and then
 * inspect the root, counts or leaf lists. Lookups are compared with a linear scan, and trees with
 * a second one built under other conditions. The registered system holds pointers into the
 * ParticleData, so that data has to outlive the tree's use of it.
 */
#include "import/meshfile/sd_sphere_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "foundation/failure_sweep.h"
#include "import/meshfile/sd_sphere_tree_impl.h"
#include "import/meshfile/sd_sphere_tree_test_util.h"
#include "zeth/failing_allocator.h"

namespace ZUtils {

// Small blocks, so that records, nodes and leaf lists cross many block boundaries.
template class SDSphereTree<SDSphere, 7, 5>;
template class SDSphereBuildThread<SDSphere, 7, 5>;

namespace {

using namespace testing_util;
using Tree = SDSphereTree<>;

// The box is the full cube around the sphere, so a cut starts from an unclipped record unless the
// test narrows it afterwards.
SDBuildRecord recordOf(const float centre[3], float radius, uint32_t sphere = 0) {
  return {sphere,
          {centre[0] - radius, centre[1] - radius, centre[2] - radius},
          {centre[0] + radius, centre[1] + radius, centre[2] + radius},
          radius};
}

// A tolerance is needed because cap extents such as 0.8 come out of a square root and need not
// match the literal bit for bit.
void expectBox(const SDBox& box, std::vector<float> min, std::vector<float> max) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(box.min[i], min[i], 1e-6f) << i;
    EXPECT_NEAR(box.max[i], max[i], 1e-6f) << i;
  }
}

// The spheres of the tree's leaves around the point that hold it.
template <class T>
std::set<uint32_t> foundAt(const T& tree, const float p[3], const std::vector<ParticleData>& data) {
  // The tree only offers candidates, so the exact distance test is made here. The set merges a
  // sphere that was cut and listed in several leaves. The system id is used as an index into data,
  // so ids must equal positions in that vector.
  std::set<uint32_t> found;
  tree.forSpheresNear(p, [&](uint32_t index) {
    const SDSphere& s = tree.sphere(index);
    const float* c = &data[s.system].positions[3 * s.particle];
    float r = data[s.system].radii[s.particle];
    float dx = p[0] - c[0], dy = p[1] - c[1], dz = p[2] - c[2];
    if (dx * dx + dy * dy + dz * dz <= r * r) found.insert(index);
  });
  return found;
}

TEST(SDSphereTree, RejectedParticlesAreNotStored) {
  ParticleData data;
  const float inf = INFINITY;
  // Each particle has one reason to be dropped: zero radius, negative radius, infinite radius,
  // infinite coordinate, NaN radius, and a radius of 1e-16 that is too small. They still count in
  // totalParticles, and the build still succeeds with an empty leaf as root.
  data.positions = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, inf, 3, 4, 4, 4, 5, 5, 5};
  data.radii = {0.0f, -1.0f, inf, 0.5f, NAN, 1e-16f};
  data.object = {0, 6};
  Tree tree;
  tree.addParticleSystem(data.system());
  EXPECT_EQ(tree.build(nullptr, nullptr, 0), 1);
  EXPECT_EQ(tree.sphereCount(), 0u);
  EXPECT_EQ(tree.totalParticles(), 6u);
  ASSERT_NE(tree.root(), nullptr);
  EXPECT_TRUE(tree.root()->isLeaf());
  EXPECT_EQ(tree.root()->sphereCount(), 0u);
  EXPECT_EQ(tree.leafCount(), 0);

  data.radii[0] = 1e-15f;  // the smallest radius kept
  Tree kept;
  kept.addParticleSystem(data.system());
  kept.build(nullptr, nullptr, 0);
  // The other five particles are still invalid, so exactly one sphere remains, and it keeps its
  // particle number within the system.
  ASSERT_EQ(kept.sphereCount(), 1u);
  EXPECT_EQ(kept.sphere(0).particle, 0u);
}

TEST(SDSphereTree, BoxIsPaddedByEachBoundsMagnitude) {
  ParticleData data;
  data.positions = {0.5f, 0.5f, 0.5f};
  data.radii = {0.5f};
  data.object = {0, 1};
  Tree tree;
  tree.addParticleSystem(data.system());
  tree.build(nullptr, nullptr, 0);
  for (int a = 0; a < 3; ++a) {
    // The bare sphere spans 0 to 1 on each axis. The low side moves out by 2^-13 and the high side
    // by 2^-12; these values are exact in float, so equality can be tested without a tolerance.
    EXPECT_EQ(tree.boundingBox().min[a], -std::ldexp(1.0f, -13));
    EXPECT_EQ(tree.boundingBox().max[a], 1.0f + std::ldexp(1.0f, -12));
  }
  EXPECT_EQ(tree.lowFactor(), 1.0f - std::ldexp(1.0f, -12));
  EXPECT_EQ(tree.highFactor(), 1.0f + std::ldexp(1.0f, -12));
}

TEST(SDSphereTree, NodesWithinTheLeafLimitAreLeavesHoweverLarge) {
  ParticleData data;
  data.positions = {0, 0, 0, 1000, 0, 0, 0, 1000, 0, 0, 0, 1000};
  data.radii = {1, 1, 1, 1};
  // The same arrays serve both rounds, since the object's count decides how many particles are
  // read. The spheres lie 1000 apart with radius 1, so none is cut and the leaf index count stays
  // equal to n even when the root splits.
  for (uint32_t n : {3u, 4u}) {
    data.object = {0, n};
    Tree tree;
    tree.addParticleSystem(data.system());
    tree.build(nullptr, nullptr, 0);
    // With leaf factor 2 the root holds up to 3 spheres.
    EXPECT_EQ(tree.root()->isLeaf(), n == 3) << n;
    EXPECT_EQ(tree.leafIndexCount(), int64_t(n)) << n;
  }
}

TEST(SDSphereTree, CutSphereGivesACentrePartAndAClippedCap) {
  const float origin[3] = {0, 0, 0};
  SDBuildRecord record = recordOf(origin, 1.0f);
  // The plane x = 0.6 leaves the centre on the left, so that part keeps the full y and z extents.
  // The right part is a cap whose rim has radius sqrt(1 - 0.36) = 0.8.
  SDSphereCut cut = cutSphere(origin, 1.0f, nullptr, 0, 0.6f, record);
  ASSERT_TRUE(cut.hasLeft && cut.hasRight);
  expectBox(cut.left, {-1, -1, -1}, {0.6f, 1, 1});
  expectBox(cut.right, {0.6f, -0.8f, -0.8f}, {1, 0.8f, 0.8f});

  // The centre on the high side: the cap is the low part.
  cut = cutSphere(origin, 1.0f, nullptr, 1, -0.6f, record);
  expectBox(cut.left, {-0.8f, -1, -0.8f}, {0.8f, -0.6f, 0.8f});
  expectBox(cut.right, {-1, -0.6f, -1}, {1, 1, 1});

  // Parts are clipped to the record's box, and an emptied side is dropped.
  SDBuildRecord clipped = record;
  // The record now ends at 0.5, short of the plane at 0.6, so the right part would run from 0.6 to
  // 0.5 and is dropped.
  clipped.max[0] = 0.5f;
  cut = cutSphere(origin, 1.0f, nullptr, 0, 0.6f, clipped);
  EXPECT_TRUE(cut.hasLeft);
  EXPECT_FALSE(cut.hasRight);
  expectBox(cut.left, {-1, -1, -1}, {0.5f, 1, 1});

  // A disc facing z spans its radius in x and y and nothing in z.
  const float up[3] = {0, 0, 1};
  // Passing a normal selects the disc case. Unlike the sphere's cap, the right part keeps y from
  // -1 to 1 instead of narrowing to 0.8.
  cut = cutSphere(origin, 1.0f, up, 0, 0.6f, record);
  expectBox(cut.left, {-1, -1, 0}, {0.6f, 1, 0});
  expectBox(cut.right, {0.6f, -1, 0}, {1, 1, 0});
}

TEST(SDSphereTree, QuietBuildsStopOnlyOnOneOrThree) {
  ParticleData data = randomParticles(500, 3);
  struct Case {
    int options, answer;
    // Without the quiet option an answer of 2 stops the build; with it the same answer is ignored,
    // while 1 and 3 still stop.
    bool stops;
  } cases[] = {{0, 2, true},
               {kSphereTreeQuiet, 2, false},
               {kSphereTreeQuiet, 1, true},
               {kSphereTreeQuiet, 3, true},
               {0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "options " << c.options << " answer " << c.answer);
    RecordingProgress progress;
    progress.answer = c.answer;
    progress.askedBefore = 500;  // every record is made, then the build is asked
    Tree tree;
    tree.addParticleSystem(data.system());
    // A stopped build returns 1 as well, so the return value cannot tell the two outcomes apart.
    // The root can: an empty leaf after a stop, an inner node after a full build of 500 spheres.
    EXPECT_EQ(tree.build(&progress, nullptr, c.options), 1);
    ASSERT_NE(tree.root(), nullptr);
    if (c.stops) {
      EXPECT_TRUE(tree.root()->isLeaf());
      EXPECT_EQ(tree.root()->sphereCount(), 0u);
    } else {
      EXPECT_FALSE(tree.root()->isLeaf());
    }
    if (c.options & kSphereTreeQuiet) {
      EXPECT_TRUE(progress.messages.empty());
    }
  }
}

TEST(SDSphereTree, AStopWhileMakingRecordsBuildsOverThoseMade) {
  ParticleData data = randomParticles(100, 4);
  RecordingProgress progress;
  progress.answer = 1;
  progress.askedBefore = 9;  // stops after the tenth record
  // Queries 0 to 8 get 0, query 9 gets 1, and later ones get 0 again. Without this the next query
  // would stop the build before the ten records became a tree.
  progress.once = true;
  Tree tree;
  tree.addParticleSystem(data.system());
  tree.build(&progress, nullptr, kSphereTreeQuiet);
  // Stopping limits the records, not the stored spheres: all 100 are counted, though the leaves
  // list only the first ten.
  EXPECT_EQ(tree.sphereCount(), 100u);
  std::set<uint32_t> listed;
  std::vector<const SDSphereTreeNode*> pending = {tree.root()};
  while (!pending.empty()) {
    const SDSphereTreeNode* node = pending.back();
    pending.pop_back();
    if (!node->isLeaf()) {
      pending.push_back(&node->children()[0]);
      pending.push_back(&node->children()[1]);
      continue;
    }
    listed.insert(node->spheres(), node->spheres() + node->sphereCount());
  }
  std::set<uint32_t> first10;
  for (uint32_t i = 0; i < 10; ++i) first10.insert(i);
  EXPECT_EQ(listed, first10);
}

TEST(SDSphereTree, WalkingTheTreeFindsWhatAScanFinds) {
  std::vector<ParticleData> data = {randomParticles(3000, 11), randomParticles(500, 12, true)};
  Tree tree;
  // The id given here is the position in data, which foundAt relies on. The vector is complete
  // before this loop, so the registered pointers stay valid.
  for (size_t i = 0; i < data.size(); ++i) tree.addParticleSystem(data[i].system(int32_t(i)));
  ASSERT_EQ(tree.build(nullptr, nullptr, 0), 1);
  ASSERT_EQ(tree.sphereCount(), 3500u);
  EXPECT_FALSE(tree.singleAnonymousSystem());

  std::mt19937 random(5);
  // Centres lie between 0 and 10 and radii reach 1, so points slightly outside that range also
  // test spheres that stick out past it.
  std::uniform_real_distribution<float> place(-0.5f, 10.5f);
  int hits = 0;
  for (int q = 0; q < 2000; ++q) {
    float p[3] = {place(random), place(random), place(random)};
    std::set<uint32_t> scan;
    for (uint32_t i = 0; i < tree.sphereCount(); ++i) {
      const SDSphere& s = tree.sphere(i);
      // Discs are left out of both sets, because a point within a disc's radius but off its plane
      // need not be offered by the tree. They get their own check below.
      if (s.system != 0) continue;
      const float* c = &data[0].positions[3 * s.particle];
      float r = data[0].radii[s.particle];
      float dx = p[0] - c[0], dy = p[1] - c[1], dz = p[2] - c[2];
      if (dx * dx + dy * dy + dz * dz <= r * r) scan.insert(i);
    }
    std::set<uint32_t> walked;
    for (uint32_t i : foundAt(tree, p, data))
      if (tree.sphere(i).system == 0) walked.insert(i);
    ASSERT_EQ(walked, scan) << q;
    hits += static_cast<int>(scan.size());
  }
  // Guards against a comparison that passes only because both sets were nearly always empty.
  EXPECT_GT(hits, 500);

  // Every point of a disc finds the disc.
  std::uniform_real_distribution<float> unit(-0.95f, 0.95f);
  for (uint32_t i = 0; i < tree.sphereCount(); ++i) {
    const SDSphere& s = tree.sphere(i);
    if (s.system != 1) continue;
    const float* c = &data[1].positions[3 * s.particle];
    const float* n = &data[1].normals[3 * s.particle];
    float r = data[1].radii[s.particle];
    // Two directions in the disc's plane.
    float t[3] = {n[1], -n[0], 0};
    // The first choice shrinks towards zero length as the normal nears the z axis, so this one
    // takes over there. Both are perpendicular to n: here the dot product is n[1]*n[2] - n[2]*n[1]
    // = 0.
    if (std::fabs(n[2]) > 0.9f) t[0] = 0, t[1] = n[2], t[2] = -n[1];
    float tl = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    for (float& v : t) v /= tl;
    // The cross product of two perpendicular unit vectors, so u has unit length and needs no
    // normalising.
    float u[3] = {n[1] * t[2] - n[2] * t[1], n[2] * t[0] - n[0] * t[2], n[0] * t[1] - n[1] * t[0]};
    for (int k = 0; k < 5; ++k) {
      // Keeps a*a + b*b at about 0.9 or less, so the point stays inside the rim despite rounding.
      // At a = 0.95 the difference is 0.9 - 0.9025, which the max turns into 0 before the square
      // root.
      float a = unit(random), b = unit(random) * std::sqrt(std::max(0.0f, 0.9f - a * a));
      float p[3];
      for (int j = 0; j < 3; ++j) p[j] = c[j] + r * (a * t[j] + b * u[j]);
      bool seen = false;
      tree.forSpheresNear(p, [&](uint32_t index) { seen = seen || index == i; });
      ASSERT_TRUE(seen) << "disc " << i;
    }
  }
}

TEST(SDSphereTree, SmallBlocksBuildTheSameTree) {
  ParticleData data = randomParticles(4000, 21);
  Tree tree;
  SDSphereTree<SDSphere, 7, 5> small;
  tree.addParticleSystem(data.system());
  small.addParticleSystem(data.system());
  tree.build(nullptr, nullptr, 0);
  small.build(nullptr, nullptr, 0);
  std::string where;
  // On a mismatch, where holds the path to the first differing node, such as "rootLR sphere 3" for
  // the fourth entry of the left child's right child.
  EXPECT_TRUE(sameNodes(tree.root(), small.root(), &where)) << where;
  EXPECT_EQ(tree.nodeCount(), small.nodeCount());
  EXPECT_EQ(tree.leafIndexCount(), small.leafIndexCount());
}

TEST(SDSphereTree, StatisticsLinesInTheirOrder) {
  ParticleData data = randomParticles(2000, 31);
  RecordingProgress progress;
  Tree tree;
  // The id -1 is what makes a lone system anonymous here.
  tree.addParticleSystem(data.system(-1));
  EXPECT_TRUE(tree.singleAnonymousSystem());
  tree.build(&progress, nullptr, 0);
  EXPECT_EQ(progress.at(kLevelProgress), std::vector<std::string>{"Initializing sphere build data."});
  std::vector<std::string> lines = progress.at(kLevelInfo);
  ASSERT_EQ(lines.size(), 11u);
  const SDBox& b = tree.boundingBox();
  char text[256];
  snprintf(text, sizeof text, "  Bounding box: (%f, %f, %f)-(%f, %f, %f)", b.min[0], b.min[1], b.min[2],
           b.max[0], b.max[1], b.max[2]);
  int64_t nodes = tree.nodeCount(), indices = tree.leafIndexCount();
  // Counts 16 bytes per node, 4 per leaf index and 8 per stored sphere. The 2000 spheres take
  // 16000 bytes, which is why the sizes below print as 0 MB.
  EXPECT_EQ(tree.getMemoryUsage(), uint64_t(nodes) * 16 + uint64_t(indices) * 4 + 8 * 2000u);
  // Only this heading carries a newline; the lines after it are expected without one.
  EXPECT_EQ(lines[0], "SDSphereTree statistics:\n");
  EXPECT_EQ(lines[1], text);
  EXPECT_EQ(lines[2], "  Memory usage: 0 MB");
  EXPECT_EQ(lines[3], "  Number of particle systems : 1");
  EXPECT_EQ(lines[4], "  Total number of spheres stored: 2000 (0 MB)");
  EXPECT_EQ(lines[5], "  Max tree depth: " + std::to_string(tree.maxDepth()));
  // The cast keeps the fraction that integer division of the depth sum by the leaf count would
  // lose.
  snprintf(text, sizeof text, "  Average tree depth: %g", double(tree.leafDepthSum()) / tree.leafCount());
  EXPECT_EQ(lines[6], text);
  EXPECT_EQ(lines[7], "  Number of tree nodes: " + std::to_string(nodes) + " (0 MB)");
  EXPECT_EQ(lines[8], "  Number of leaf spheres: " + std::to_string(indices) + " (0 MB)");
  EXPECT_EQ(lines[9], "  Number of tree leaves: " + std::to_string(tree.leafCount()));
  snprintf(text, sizeof text, "  Average spheres/leaf: %g", double(indices) / tree.leafCount());
  EXPECT_EQ(lines[10], text);
  EXPECT_GT(tree.leafCount(), 100);
  EXPECT_GE(indices, 2000);  // cut spheres are listed on both sides
}

TEST(SDSphereTree, ClearEmptiesTheTree) {
  ParticleData data = randomParticles(100, 41);
  Tree tree;
  tree.addParticleSystem(data.system());
  tree.build(nullptr, nullptr, 0);
  // Clearing also forgets the registered systems, so a later build succeeds with no spheres. The
  // root is null at this point, unlike after a build that rejected all its particles.
  tree.clear();
  EXPECT_EQ(tree.root(), nullptr);
  EXPECT_EQ(tree.particleSystemCount(), 0);
  EXPECT_EQ(tree.getMemoryUsage(), 0u);
  EXPECT_EQ(tree.build(nullptr, nullptr, 0), 1);  // nothing to build
  EXPECT_EQ(tree.sphereCount(), 0u);
}

// Each allocation of a build fails in turn: an empty tree and 0, or the full tree.
TEST(SDSphereTreeOutOfMemory, BuildGivesAnEmptyTreeOrTheTree) {
  ParticleData data = randomParticles(300, 51);
  SDSphereTree<SDSphere, 7, 5> reference;
  reference.addParticleSystem(data.system());
  reference.build(nullptr, nullptr, 0);
  int failures = 0;
  sweepFailedAllocations([&](int failAt) {
    SDSphereTree<SDSphere, 7, 5> tree;
    tree.addParticleSystem(data.system());
    int result, calls;
    {
      // The inner scope confines the failing allocator to the build, so registering the system and
      // the checks below run outside it. The call count has to be read before the scope ends.
      zeth::FailingAllocator failing(failAt);
      result = tree.build(nullptr, nullptr, 0);
      calls = failing.calls();
    }
    if (result == 0) {
      ++failures;
      // After a failure the root may be null or an empty leaf; a partly built tree is not
      // accepted.
      if (tree.root()) {
        EXPECT_TRUE(tree.root()->isLeaf());
        EXPECT_EQ(tree.root()->sphereCount(), 0u);
      }
    } else {
      std::string where;
      EXPECT_TRUE(sameNodes(reference.root(), tree.root(), &where)) << failAt << " " << where;
    }
    return calls;
  });
  // Shows that the sweep really reached failing builds, as the checks above would also pass if
  // each build had succeeded.
  EXPECT_GT(failures, 10);
}

}  // namespace
}  // namespace ZUtils
