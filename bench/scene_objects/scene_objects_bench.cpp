// ObjectTree::moveNodes over 10,000 selected leaves (100 groups of 100 under one root,
// each leaf an instance with a pivot): a world-axes turn about the pivots with a callback
// that marks each instance dirty. The anchor runs the same decompose, multiply and compose
// per object over flat arrays: the move of the decomposed world record, its composition,
// the parent's inverse and the local record's decomposition.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "renderer/scene/object_tree.h"

namespace {

using zedx::DecomposedTransform;
using zedx::ObjectTree;
using ZUtils::Matrix;
using ZUtils::Transform;
using ZUtils::Vector;

constexpr int kGroups = 100;
constexpr int kPerGroup = 100;
// Object i belongs to group i / kPerGroup, in the tree and in the flat arrays alike: object 250 is
// in group 2.
constexpr int kObjects = kGroups * kPerGroup;

// v[0] and v[1] are the x and y axes turned by the angle: a quarter turn gives (0, 1, 0) and (-1,
// 0, 0). v[2] keeps the value Transform starts with.
Transform turnZ(float radians, Vector offset = {}) {
  Transform tm;
  tm.m.v[0] = {std::cos(radians), std::sin(radians), 0};
  tm.m.v[1] = {-std::sin(radians), std::cos(radians), 0};
  tm.offs = offset;
  return tm;
}

// Leaf 250 is turned by 2.5 radians and placed at (50, 2, 1). The 1.5 along z makes the transform
// more than a pure turn, so the decomposition has a stretch to separate.
Transform leafWorld(int i) {
  Transform tm = turnZ(0.01f * float(i), {float(i % 100), float(i / 100), 1});
  tm.m.v[2] = {0, 0, 1.5f};
  return tm;
}

Transform groupWorld(int g) { return turnZ(0.1f * float(g), {0, float(g), 0}); }

Vector pivotOf(int i) { return {0.25f, -0.5f, float(i % 3)}; }

// Ids index the arrays directly with no range check, so they must lie in 0 to 9,999, the range of
// i given to the leaves.
struct DirtyMarks : zedx::ObjectTransformCallback {
  std::vector<Transform> transforms = std::vector<Transform>(kObjects);
  std::vector<uint8_t> dirty = std::vector<uint8_t>(kObjects);
  void onObjectTransform(int32_t id, const Transform& world) override {
    transforms[size_t(id)] = world;
    dirty[size_t(id)] = 1;
  }
};

void BM_ObjectTreeMoveNodes(benchmark::State& state) {
  ObjectTree tree(nullptr);
  const int32_t root = tree.addObject(Transform{}, Vector{}, ZUtils::RefString("root"), -1, -1);
  zedx::IdList leaves;
  for (int g = 0; g < kGroups; ++g) {
    const std::string name = "group" + std::to_string(g);
    const int32_t group = tree.addObject(groupWorld(g), Vector{}, ZUtils::RefString(name.c_str()), root, -1);
    for (int k = 0; k < kPerGroup; ++k) {
      const int i = g * kPerGroup + k;
      const std::string leaf = "object" + std::to_string(i);
      leaves.append(tree.addObject(leafWorld(i), pivotOf(i), ZUtils::RefString(leaf.c_str()), group, i));
    }
  }
  // Only the leaves are selected, not the root or the groups, so the parents stay in place while
  // their children turn.
  tree.selection.addIds(leaves);
  DirtyMarks marks;
  // The two opposite turns alternate, so the objects swing between two poses, apart from rounding,
  // instead of turning further with each iteration.
  const Transform turns[2] = {turnZ(0.2f), turnZ(-0.2f)};
  int round = 0;
  for (auto _ : state) {
    tree.moveNodes(nullptr, turns[round++ & 1], 0, &marks);
    benchmark::DoNotOptimize(marks.dirty.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kObjects);
}

// The move of one decomposed world record, as the tree does it in world axes.
inline void moveRecord(DecomposedTransform& W, const Vector& p, const Transform& delta,
                       const DecomposedTransform& parts) {
  const Matrix R{{W.r[0], W.r[1], W.r[2]}};
  const Matrix S{{W.s[0], W.s[1], W.s[2]}};
  // The pivot's offset from the record's translation, in world axes. It needs the old rotation and
  // stretch, so it is taken before W.r and W.s are overwritten.
  const Vector q = (R * S) * p;
  const Vector Aq = delta.m * q;
  // The shift that undoes what the turn does to the pivot. For a quarter turn about z and q = (1,
  // 0, 0), Aq is (0, 1, 0) and o is (1, -1, 0); o + Aq is q again, so the pivot moves by
  // delta.offs alone.
  const Vector o{q.x - Aq.x, q.y - Aq.y, q.z - Aq.z};
  W.t = W.t + delta.offs;
  const Matrix Ra{{parts.r[0], parts.r[1], parts.r[2]}};
  const Matrix Sa{{parts.s[0], parts.s[1], parts.s[2]}};
  const Matrix newR = Ra * R;
  // The transpose of newR, which is its inverse because newR is a rotation.
  const Matrix T{{{newR.v[0].x, newR.v[1].x, newR.v[2].x},
                  {newR.v[0].y, newR.v[1].y, newR.v[2].y},
                  {newR.v[0].z, newR.v[1].z, newR.v[2].z}}};
  // With T cancelling newR, newR * newS equals Sa * newR * S: the delta's stretch acts along world
  // axes, after both rotations. For a pure turn Sa is the identity and newS comes back to S.
  const Matrix newS = T * Sa * newR * S;
  for (int c = 0; c < 3; ++c) {
    W.r[c] = newR.v[c];
    W.s[c] = newS.v[c];
  }
  W.t = W.t + o;
}

void BM_FlatArrayArithmetic(benchmark::State& state) {
  std::vector<DecomposedTransform> worlds(kObjects), locals(kObjects), parents(kGroups);
  std::vector<Vector> pivots(kObjects);
  for (int g = 0; g < kGroups; ++g) parents[size_t(g)] = zedx::decomposeTransform(groupWorld(g));
  for (int i = 0; i < kObjects; ++i) {
    worlds[size_t(i)] = zedx::decomposeTransform(leafWorld(i));
    pivots[size_t(i)] = pivotOf(i);
  }
  std::vector<Transform> out(kObjects);
  const Transform turns[2] = {turnZ(0.2f), turnZ(-0.2f)};
  int round = 0;
  for (auto _ : state) {
    const Transform& delta = turns[round++ & 1];
    // The delta is the same for every object, so it is decomposed once a round.
    const DecomposedTransform parts = zedx::decomposeTransform(delta);
    for (int i = 0; i < kObjects; ++i) {
      moveRecord(worlds[size_t(i)], pivots[size_t(i)], delta, parts);
      const Transform N = zedx::composeTransform(worlds[size_t(i)]);
      Transform inverse;
      // Inverted anew for each object, although 100 objects share a parent, because the anchor
      // counts this work per object.
      zedx::invertTransform(zedx::composeTransform(parents[size_t(i / kPerGroup)]), inverse);
      // The local record is the parent's inverse times the new world transform, so parent times
      // local gives N back.
      locals[size_t(i)] = zedx::decomposeTransform(zedx::multiplyTransforms(inverse, N));
      out[size_t(i)] = N;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(locals.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kObjects);
}

BENCHMARK(BM_FlatArrayArithmetic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ObjectTreeMoveNodes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
