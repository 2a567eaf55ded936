// The 768 x 768 sky bake of models 0 (Preetham), 3 (Hosek-Wilkie) and 4 (improved, on a
// dataset of the real layout and size) on 1 and on 8 threads of the worker pool.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "foundation/thread_manager.h"
#include "renderer/lights/sky_model.h"
#include "renderer/lights/sun_cached_data.h"
#include "renderer/lights/testing/sky_synthetic_dataset.h"

namespace {

// Shared by all model and thread combinations; the thread count is passed to each bake instead.
ZUtils::ThreadManager* pool() {
  static ZUtils::ThreadManager* shared = ZUtils::createThreadManager();
  return shared;
}

// The static object owns the dataset, so the returned pointer stays valid for the whole run.
const zedx::ImprovedSkyDataset* improvedData() {
  static const zedx::testing::SyntheticSkyDataset data;
  return &data.dataset;
}

void skyBake(benchmark::State& state) {
  const int model = int(state.range(0));
  const int threads = int(state.range(1));
  zedx::SunSkyParams p;
  p.skyModel = model;
  p.turbidity = 3.5f;
  // Close to unit length: 0.25 + 0.09 + 0.66 = 1.00.
  p.sunDirection = {0.5f, 0.3f, 0.8124f};
  zedx::SunSkyModel sky;
  sky.improvedData = improvedData();
  sky.init(p);
  // Three floats a texel, 768 * 768 * 3 = 1,769,472 in all, reused by every iteration so that
  // allocation is not timed.
  std::vector<float> texels(size_t(zedx::kSkyTextureSize) * zedx::kSkyTextureSize * 3);
  for (auto _ : state) {
    zedx::bakeSkyTexels(pool(), threads, texels.data(), sky, nullptr);
    benchmark::DoNotOptimize(texels.data());
    // Together with the line above, this makes the compiler treat the texels as read, so the
    // writes cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * zedx::kSkyTextureSize * zedx::kSkyTextureSize);
}

}  // namespace

BENCHMARK(skyBake)
    ->ArgNames({"model", "threads"})
    ->Args({0, 1})
    ->Args({0, 8})
    ->Args({3, 1})
    ->Args({3, 8})
    ->Args({4, 1})
    ->Args({4, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
