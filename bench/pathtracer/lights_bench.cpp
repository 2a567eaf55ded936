// Direct light's cost. lights/one: the bench scene lit by one point light; lights: the
// same scene lit by 10^4 small point lights spread over it, chosen through the light
// tree with one sample per hit. Both count every ray of their frames (closest-hit and
// shadow rays) as items, so the ratio of lights' items per second to lights/one's is rays
// per second with the tree's many lights against one light (target at least 0.7).
// lights/redrawn: as lights, but the markers turn highlighted or back every frame (as
// under a hover; the bench's lights share one id), so every frame draws them all again.
// Run with --benchmark_repetitions=3 (or more) and compare within one run.
#include <benchmark/benchmark.h>
#include <swd/swd.h>

#include <atomic>
#include <cstdint>

#include "pathtracer_rig.h"
#include "renderer/scene/gizmo_manager.h"

namespace {

void countRay(void* user, uint64_t, const float*, float, const float*, float, uint32_t, uint32_t) {
  static_cast<std::atomic<uint64_t>*>(user)->fetch_add(1, std::memory_order_relaxed);
}

// Replaces the scene's lights by n point lights of equal total power over the spheres.
void placeLights(int n) {
  zedx::Scene& scene = pathtracer::core().scene();
  scene.clearLights();
  uint32_t state = 2463534242u;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return float(state >> 8) / 16777216.0f;
  };
  for (int i = 0; i < n; ++i) {
    const int32_t index = scene.lights.allocate();
    zedx::LightEx& L = *scene.lights[index];
    zedx::initLightDefaults(L.entry.light);
    L.entry.light.type = zedx::kLightOmni;
    L.entry.light.intensity = 20.0f / float(n);
    L.entry.enabled = true;
    L.name = ZUtils::RefString("bench light");
    L.transform.offs = {next() * 12 - 6, next() * 9 - 3.5f, 0.5f + next() * 4};
  }
  scene.lightsChanged = true;
}

uint64_t raysOfOneFrame() {
  pathtracer::renderFrame();  // the change restarts before the counted frame
  std::atomic<uint64_t> rays{0};
  swdSetRayObserver(&countRay, &rays);
  pathtracer::renderFrame();
  swdSetRayObserver(nullptr, nullptr);
  return rays.load();
}

void run(benchmark::State& state, int lights, bool tree, bool redrawMarkers = false) {
  placeLights(lights);
  pathtracer::configure([&](zedx::CoreSettings& s) {
    s.lightsOn = 1;
    s.lightTree = tree ? 1 : 0;
    s.lightSamples = 1;
  });
  const uint64_t rays = raysOfOneFrame();
  zedx::Scene& scene = pathtracer::core().scene();
  ZUtils::HashMap<int32_t>& highlights = scene.gizmos->lightIconHighlights;
  const int32_t hovered = scene.lights[0]->entry.uid;  // every bench light's
  for (auto _ : state) {
    if (redrawMarkers) {
      if (highlights.contains(hovered))
        highlights.erase(hovered);
      else
        highlights.insert(hovered);
    }
    if (!pathtracer::renderFrame()) state.SkipWithError("the core refused the frame");
  }
  highlights.erase(hovered);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rays));
  state.counters["rays"] = double(rays);
  pathtracer::restoreSettings();
  // The other entries run on the unlit scene.
  placeLights(0);
  pathtracer::renderFrame();
}

void BM_oneLight(benchmark::State& state) { run(state, 1, false); }
void BM_treeLights(benchmark::State& state) { run(state, 10000, true); }
void BM_treeLightsRedrawn(benchmark::State& state) { run(state, 10000, true, true); }

}  // namespace

BENCHMARK(BM_oneLight)->Name("lights/one")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_treeLights)->Name("lights")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_treeLightsRedrawn)->Name("lights/redrawn")->Unit(benchmark::kMillisecond)->UseRealTime();
