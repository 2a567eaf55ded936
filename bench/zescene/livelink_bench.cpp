// The scene operations the live link runs per change: findInstanceById and
// deleteInstance on scenes of 10,000 and 80,000 instances (half of them nodes, each
// referencing a mesh of its own), against std::unordered_map::find over the same
// ids. Finding must stay within 2x of the map; deleting must not grow with the scene.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "plugin/plugin_manager_impl.h"
#include "plugin/plugins_folder.h"
#include "zeth/scene.h"
#include "zeth/zeth_plugin.h"

namespace {

constexpr PluginID kNode = 2004101811;

DefaultPluginManager* manager() {
  static DefaultPluginManager* m = [] {
    DefaultPluginManager* made = newDefaultPluginManager();
    loadPluginsBesideProgram(made, nullptr);
    return made;
  }();
  return m;
}

// A scene of instances mesh<i> and node<i>, the node referencing its mesh.
struct LiveScene {
  ZUtils::ZethScene scene{manager(), nullptr, ZUtils::ZethScene::modeLiveLink};
  std::vector<uint64_t> ids;    // every instance, shuffled
  std::vector<uint64_t> nodes;  // the nodes, shuffled

  explicit LiveScene(int instances) {
    std::string text;
    for (int i = 0; i < instances / 2; ++i) {
      std::string n = std::to_string(i);
      text += "GeomStaticMesh mesh" + n + " { }\nNode node" + n + " { geometry = mesh" + n + "; }\n";
    }
    if (scene.parseText(text.data(), text.size(), "live.zescene") != 0) std::abort();
    struct Collect : EnumPluginCallback {
      LiveScene* s;
      int visit(Plugin* p) override {
        s->ids.push_back(p->getInstanceId());
        if (getPluginTypeId(p) == kNode) s->nodes.push_back(p->getInstanceId());
        return 1;
      }
    } collect;
    collect.s = this;
    scene.enumInstances(&collect);
    std::mt19937_64 random(7);
    std::shuffle(ids.begin(), ids.end(), random);
    std::shuffle(nodes.begin(), nodes.end(), random);
  }
};

void BM_FindInstanceById(benchmark::State& state) {
  LiveScene live(static_cast<int>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(live.scene.findInstanceById(live.ids[i]));
    if (++i == live.ids.size()) i = 0;
  }
}

void BM_UnorderedMapFind(benchmark::State& state) {
  LiveScene live(static_cast<int>(state.range(0)));
  std::unordered_map<uint64_t, Plugin*> map;
  for (uint64_t id : live.ids) map[id] = live.scene.findInstanceById(id);
  size_t i = 0;
  for (auto _ : state) {
    auto it = map.find(live.ids[i]);
    benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
    if (++i == live.ids.size()) i = 0;
  }
}

// Only the delete is timed; the node is then made again, referencing its mesh,
// so that the scene keeps its size.
void BM_DeleteInstance(benchmark::State& state) {
  LiveScene live(static_cast<int>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    uint64_t id = live.nodes[i];
    Plugin* node = live.scene.findInstanceById(id);
    std::string name = node->getInstanceName();
    auto* geometry = ZUtils::zethPluginOf(node)->getParameter("geometry");
    uint64_t mesh = static_cast<Plugin*>(geometry->getPlugin(0, 0, nullptr))->getInstanceId();
    auto start = std::chrono::steady_clock::now();
    int deleted = live.scene.deleteInstance(id, 1);
    auto end = std::chrono::steady_clock::now();
    if (!deleted) state.SkipWithError("the node was not deleted");
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    Plugin* again = live.scene.createInstance(kNode, name.c_str(), 0);
    unsigned char reference[12] = {};
    std::memcpy(reference + 4, &mesh, 8);
    live.scene.indirectParamValueChange(again->getInstanceId(), "geometry", reference, sizeof reference,
                                        ZUtils::paramPlugin);
    live.nodes[i] = again->getInstanceId();
    if (++i == live.nodes.size()) i = 0;
  }
}

BENCHMARK(BM_UnorderedMapFind)->Arg(10'000)->Arg(80'000);
BENCHMARK(BM_FindInstanceById)->Arg(10'000)->Arg(80'000);
BENCHMARK(BM_DeleteInstance)->Arg(10'000)->Arg(80'000)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
