// The light cache's worth at equal time. cache/off (the anchor) and cache each render a
// frame untimed, then per iteration restart the accumulation and the cache, render 32
// frames of the "bench" scene (GI with 3 bounces) at 384 x 216 on a core of their own,
// and report the RMSE of the luminance against a 1024-sample reference without the
// cache, and that RMSE times the seconds per iteration (the `rmse_x_seconds` counter):
// cache/off's over cache's is the gain.
// The camera stands 3.5 units in front of the spheres' first row, so that they fill the
// frame: from the scene's own camera (12 units back) they cover a sixth of it, the error
// is their silhouettes' (which no radiance cache touches) and at the small frames that
// camera allows a frame's time is the dispatch's fixed cost, not its rays.
// Run with --benchmark_repetitions=3 (or more) and compare within one run.
#include "renderer/core/core_test_rig.h"  // first: the thread header before Direct3D

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "pathtracer_rig.h"
#include "renderer/scene/testing/accumulation.h"
#include "renderer/scene/testing/readback.h"
#include "renderer/shaders/rt/rt_records.h"
#include "renderer/shaders/tracer/adaptive_sampling.h"

namespace {

constexpr int kW = 384, kH = 216, kFrames = 32, kReferenceFrames = 1024;

struct CacheRig {
  zedx::testing::CoreRig rig{kW, kH, 1};
  std::vector<double> reference;  // luminance per pixel
  bool ready = false;
  CacheRig() {
    rig.plainSettings();
    zedx::CoreSettings* s = rig.core->readSettings();
    s->gi = 1;
    s->giBounces = pathtracer::kGIBounces;
    rig.core->applySettings();
    if (!rig.load("bench")) return;
    zedx::ViewParams& view = rig.core->scene().view.params;
    view.position = {0, -3.5f, 1};
    view.changed = 1;
    if (!rig.frames(kReferenceFrames)) return;
    reference = luminance();
    ready = reference.size() == size_t(kW * kH);
  }
  std::vector<double> luminance() {
    const zedx::testing::Accumulation a = zedx::testing::readAccumulation(rig.core->scene(), kW, kH);
    std::vector<double> l;
    for (const swd::float3& p : a.pixels) l.push_back(0.2126 * p.x + 0.7152 * p.y + 0.0722 * p.z);
    return l;
  }
  // The last frame's forward rays and paths ended in a cell.
  zedx::shaders::HLSLCounters counters() {
    zedx::Scene& scene = rig.core->scene();
    const std::vector<uint8_t> b = zedx::testing::readBack(*scene.devices[0], scene.perDevice[0].counters.get(), 0,
                                                           sizeof(zedx::shaders::HLSLCounters),
                                                           D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    zedx::shaders::HLSLCounters c{};
    if (b.size() == sizeof c) std::memcpy(&c, b.data(), sizeof c);
    return c;
  }
  void setCache(bool on) {
    zedx::CoreSettings* s = rig.core->readSettings();
    s->lightCache = on ? 1 : 0;
    s->cellSize = 0.25f;
    s->filterPrimaryRays = 1;
    s->sampleLimit = 256;
    s->retraceThreshold = 0.25f;
    rig.core->applySettings();
  }
};

CacheRig& cacheRig() {
  static std::unique_ptr<CacheRig> r = std::make_unique<CacheRig>();
  return *r;
}

void run(benchmark::State& state, bool cache) {
  CacheRig& r = cacheRig();
  if (!r.ready) {
    state.SkipWithError("the reference did not render");
    return;
  }
  r.setCache(cache);
  // One frame untimed: the cache's maps and path states are first touched (page faults)
  // there, not in the first timed iteration. Each iteration restarts the accumulation and
  // the cache, so the timed frames are as without it.
  if (!r.rig.frames(1)) state.SkipWithError("the core refused a frame");
  double error = 0, seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    r.rig.core->onSceneChanged(false, true);
    if (!r.rig.frames(kFrames)) state.SkipWithError("the core refused a frame");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    const std::vector<double> l = r.luminance();
    double s = 0;
    for (size_t i = 0; i < l.size() && i < r.reference.size(); ++i) s += (l[i] - r.reference[i]) * (l[i] - r.reference[i]);
    error += std::sqrt(s / double(std::max<size_t>(l.size(), 1)));
    state.ResumeTiming();
  }
  const double n = double(std::max<int64_t>(state.iterations(), 1));
  const zedx::shaders::HLSLCounters c = r.counters();
  state.counters["rays"] = c.words[zedx::tracer::kTracedRaysWord];
  state.counters["cache_ends"] = c.words[zedx::tracer::kCacheEndsWord];
  state.counters["rmse"] = error / n;
  state.counters["rmse_x_seconds"] = error / n * seconds / n;
  r.setCache(false);
}

void BM_cacheOff(benchmark::State& state) { run(state, false); }
void BM_cache(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_cacheOff)->Name("cache/off")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_cache)->Name("cache")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
