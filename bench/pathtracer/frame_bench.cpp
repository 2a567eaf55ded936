// The anchor and one whole frame. anchor: the primary and bounce rays of one frame,
// recorded from the device, traced by raw Embree rtcIntersect1 on eight threads against
// the same scene built directly. frame: TesmorCore::renderFrame at 1280 x 720 on the
// built-in bench scene, GI with 3 bounces, post chain inactive, waited for. Both count
// the recorded rays as items: the frame's items per second over the anchor's is the
// ratio to report (target at least 0.6).
// Run with --benchmark_repetitions=3 (or more) and compare within one run.
#include <benchmark/benchmark.h>

#include "pathtracer_rig.h"

namespace {

void BM_anchor(benchmark::State& state) {
  const std::vector<pathtracer::RecordedRay>& rays = pathtracer::frameRays();
  RTCScene scene = pathtracer::embreeScene();
  uint64_t hits = 0;
  for (auto _ : state) hits = pathtracer::traceWithEmbree(scene, rays);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rays.size()));
  state.counters["rays"] = double(rays.size());
  state.counters["hit_fraction"] = rays.empty() ? 0.0 : double(hits) / double(rays.size());
}

void BM_frame(benchmark::State& state) {
  const size_t rays = pathtracer::frameRays().size();
  for (auto _ : state)
    if (!pathtracer::renderFrame()) state.SkipWithError("the core refused the frame");
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rays));
  state.counters["rays"] = double(rays);
  state.counters["samples_per_second"] = benchmark::Counter(
      double(state.iterations()) * pathtracer::kWidth * pathtracer::kHeight, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_anchor)->Name("anchor")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_frame)->Name("frame")->Unit(benchmark::kMillisecond)->UseRealTime();
