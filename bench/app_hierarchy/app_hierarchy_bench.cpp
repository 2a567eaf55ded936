// What fillHierarchyList does for a whole scene of 1,010,100 objects (100 groups of 100
// groups of 100 leaves): the pair walk, an entry per object from the pool with its name,
// the map, the children tables and the object tree panel's records, after the mirror of
// the previous fill was emptied as closing a scene does. The anchor is the pair walk
// alone: the object tree's depth-first walk from every root collecting the pairs.
#include <benchmark/benchmark.h>

#include <string>

#include "app/hierarchy_mirror.h"
#include "renderer/scene/object_tree.h"

namespace {

constexpr int kFanOut = 100;

zedx::ObjectTree& generatedTree() {
  static zedx::ObjectTree* tree = [] {
    auto* t = new zedx::ObjectTree(nullptr);
    const ZUtils::Transform identity{};
    const ZUtils::Vector noPivot{};
    for (int g = 0; g < kFanOut; ++g) {
      const std::string group = "group" + std::to_string(g);
      const int32_t top = t->addObject(identity, noPivot, ZUtils::RefString(group.c_str()), -1, -1);
      for (int h = 0; h < kFanOut; ++h) {
        const std::string sub = "sub" + std::to_string(h);
        const int32_t middle = t->addObject(identity, noPivot, ZUtils::RefString(sub.c_str()), top, -1);
        for (int k = 0; k < kFanOut; ++k) {
          const std::string leaf = "object" + std::to_string(k);
          t->addObject(identity, noPivot, ZUtils::RefString(leaf.c_str()), middle, -1);
        }
      }
    }
    return t;
  }();
  return *tree;
}

void BM_PairWalk(benchmark::State& state) {
  const zedx::ObjectTree& tree = generatedTree();
  for (auto _ : state) {
    zedx::IdList pairs;
    for (int32_t i = 0; i < tree.nodeCount(); ++i)
      if (tree.node(i).parent < 0) tree.collectNodeIds(i, pairs);
    benchmark::DoNotOptimize(pairs.count());
  }
  state.SetItemsProcessed(state.iterations() * tree.nodeCount());
}

void BM_FillHierarchy(benchmark::State& state) {
  const zedx::ObjectTree& tree = generatedTree();
  HierarchyMirror mirror;
  const HierarchyMirror::MaterialOf noMaterial = [](int32_t) { return -1; };
  for (auto _ : state) {
    mirror.clear();
    ObjectListTable list;
    mirror.fill(tree, -1, noMaterial, &list);
    benchmark::DoNotOptimize(list.count());
  }
  state.SetItemsProcessed(state.iterations() * tree.nodeCount());
}

void BM_FillMirrorOnly(benchmark::State& state) {
  const zedx::ObjectTree& tree = generatedTree();
  HierarchyMirror mirror;
  for (auto _ : state) {
    mirror.clear();
    mirror.fill(tree, -1, nullptr, nullptr);
  }
}
BENCHMARK(BM_FillMirrorOnly)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PairWalk)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FillHierarchy)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
