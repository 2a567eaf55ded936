// The photometric profile's two parallel jobs, the 256 x 256 cubic texture bake
// and the flux integration, on 1 and on 8 threads of the worker pool.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "foundation/thread_manager.h"
#include "renderer/lights/ies_file.h"
#include "renderer/lights/ies_texture.h"

namespace {

// A full type-C profile of realistic size: 1 degree polar steps (coarse
// indexed) and 5 degree planes round the whole circle.
const ZUtils::IESProfile& profile() {
  static ZUtils::IESProfile p;
  static bool loaded = [] {
    std::string text = "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 181 73 1 2 0 0 0 1 1 100\n";
    for (int v = 0; v <= 180; ++v) text += std::to_string(v) + " ";
    text += "\n";
    for (int h = 0; h <= 360; h += 5) text += std::to_string(h) + " ";
    text += "\n";
    for (int h = 0; h <= 360; h += 5) {
      for (int v = 0; v <= 180; ++v) {
        const double c = std::cos(v * 3.14159265358979 / 180);
        text += std::to_string(500 * c * c * (1.2 + std::cos(h * 3.14159265358979 / 90))) + " ";
      }
      text += "\n";
    }
    return ZUtils::parseIESText(p, text, "bench.ies").ok();
  }();
  if (!loaded) std::abort();
  return p;
}

// One pool for the whole run, as the program keeps one.
ZUtils::ThreadManager* pool() {
  static ZUtils::ThreadManager* shared = ZUtils::createThreadManager();
  return shared;
}

void BM_CubicBake256(benchmark::State& state) {
  const ZUtils::IESProfile& p = profile();
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    zedx::IESProfileTexture t;
    if (zedx::bakeIESProfileTexture(p, pool(), threads, t)) std::abort();
    benchmark::DoNotOptimize(t.texels.data());
  }
  state.SetItemsProcessed(state.iterations() * 256 * 256);
}
BENCHMARK(BM_CubicBake256)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FluxIntegration(benchmark::State& state) {
  const ZUtils::IESProfile& p = profile();
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    float power = 0.0f;
    if (ZUtils::integrateIESLightPower(p, pool(), threads, &power)) std::abort();
    benchmark::DoNotOptimize(power);
  }
  state.SetItemsProcessed(state.iterations() * 1000 * 1000);
}
BENCHMARK(BM_FluxIntegration)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
