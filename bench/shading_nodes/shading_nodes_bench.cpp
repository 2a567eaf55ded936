// TexTiles' largest hole table (701 x 701 cells) against its arithmetic floor:
// the same number of sine calls and 48-bit LCG steps in a plain loop. Also the
// time to build the registry of node types.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "plugin/plugin_manager_impl.h"
#include "renderer/materials/node_test_fixture.h"

namespace {

// One step per cell and one per row, as the table draws them.
constexpr int64_t kDraws = 701 * 701 + 701;

void BM_SineAndLcgFloor(benchmark::State& state) {
  for (auto _ : state) {
    uint64_t s = 3;
    for (int64_t i = 0; i < kDraws; ++i) {
      uint64_t t = s * 0x5DEECE66Dull + 11;
      double sine = std::sin(static_cast<double>(static_cast<int64_t>(t) >> 16));
      uint64_t bits;
      std::memcpy(&bits, &sine, sizeof bits);
      s = (t + (bits >> 32)) & ((uint64_t(1) << 48) - 1);
    }
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_SineAndLcgFloor)->Unit(benchmark::kMillisecond);

void BM_TexTilesHoleTable(benchmark::State& state) {
  NodeBench bench;
  ShadingNodeInstance& n = bench.node("TexTiles");
  NodeBench::value(n, "horizontal_count").setFloat(700);
  NodeBench::value(n, "vertical_count").setFloat(700);
  NodeBench::value(n, "holes").setInt(40);
  NodeBench::value(n, "random_shift").setFloat(0.5f);
  NodeBench::value(n, "random_seed").setInt(3);
  for (auto _ : state) {
    bench.init(n);
    benchmark::DoNotOptimize(NodeBench::value(n, "holesBitmap").ints());
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_TexTilesHoleTable)->Unit(benchmark::kMillisecond);

// Over no plug-ins (argument 0) and over the descriptor library (1).
void BM_RegistryConstruction(benchmark::State& state) {
  DefaultPluginManager* plugins = newDefaultPluginManager();
  if (state.range(0) && !plugins->loadLibrary(PROSKET_SHELLDESCS_LIB, nullptr, nullptr))
    state.SkipWithError("no descriptor library");
  for (auto _ : state) {
    ShadingGraphManager manager(plugins);
    manager.registerAllNodeTypes();
    manager.resolveCommonParamIndices();
    benchmark::DoNotOptimize(manager.nodeTypeCount());
  }
  plugins->release();
}
BENCHMARK(BM_RegistryConstruction)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
