// Material shading's cost. materials/lambertian: the built-in bench scene as the rig
// loads it (every sphere plain diffuse); materials: the same spheres as
// "bench-materials", alternately textured GGX over diffuse and smooth glass, with
// refraction on. Both count the closest-hit rays of their frames as items, so the ratio
// of materials' items per second to materials/lambertian's is rays per second with
// materials against the lambertian shading on the same geometry (target at least 0.7).
// Run with --benchmark_repetitions=3 (or more) and compare within one run.
#include <benchmark/benchmark.h>
#include <swd/swd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include "pathtracer_rig.h"

namespace {

constexpr uint32_t kShadowFlags =
    D3D12_RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH | D3D12_RAY_FLAG_SKIP_CLOSEST_HIT_SHADER;

void countRay(void* user, uint64_t, const float*, float, const float*, float, uint32_t flags, uint32_t) {
  if ((flags & kShadowFlags) != kShadowFlags) static_cast<std::atomic<uint64_t>*>(user)->fetch_add(1);
}

// Closest-hit rays of one frame on the core as it is.
uint64_t raysOfOneFrame() {
  pathtracer::renderFrame();  // a settings or scene change restarts before the counted frame
  std::atomic<uint64_t> rays{0};
  swdSetRayObserver(&countRay, &rays);
  pathtracer::renderFrame();
  swdSetRayObserver(nullptr, nullptr);
  return rays.load();
}

bool loadBuiltin(const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("materials-bench-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path file = folder / (name + ".zescene");
  if (FILE* f = std::fopen(file.c_str(), "wb")) std::fclose(f);
  const bool ok = pathtracer::core().loadScene(file.c_str(), 255, nullptr, nullptr, 0);
  fs::remove_all(folder, ec);
  return ok;
}

void frames(benchmark::State& state) {
  const uint64_t rays = raysOfOneFrame();
  for (auto _ : state)
    if (!pathtracer::renderFrame()) state.SkipWithError("the core refused the frame");
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rays));
  state.counters["rays"] = double(rays);
}

void withRefraction(zedx::CoreSettings& s) {
  s.refractions = 1;
  s.reflections = 1;
}

void BM_lambertian(benchmark::State& state) {
  pathtracer::configure(withRefraction);
  frames(state);
  pathtracer::restoreSettings();
}

void BM_materials(benchmark::State& state) {
  if (!loadBuiltin("bench-materials")) {
    state.SkipWithError("bench-materials did not load");
    return;
  }
  pathtracer::configure(withRefraction);
  frames(state);
  pathtracer::restoreSettings();
  // The other entries run on the rig's scene.
  if (!loadBuiltin("bench")) state.SkipWithError("bench did not load again");
  pathtracer::configure([](zedx::CoreSettings&) {});
}

}  // namespace

BENCHMARK(BM_lambertian)->Name("materials/lambertian")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_materials)->Name("materials")->Unit(benchmark::kMillisecond)->UseRealTime();
