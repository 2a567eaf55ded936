// The gizmo's and the walk's GPU round trips, each with its anchor in the same run:
//   BM_BandFullReads     a band growing in 4-pixel steps across 1920 x 1080 on the built-in
//                        "primitives", every step re-reading the whole band (the anchor)
//   BM_BandIncremental   the same steps through the pre-selection's strips
//   BM_SevenRoundTrips   seven empty execute, signal and wait round trips on device 0, then
//                        the frame's allocator reset
//   BM_WalkWallStep      a walk step in contact with the wall of the built-in "walk": its
//                        full and ground queries and its probe casts, then the frame's
//                        allocator reset
// Time is per step (per band step, per walk step); the bands count only the steps whose
// band is larger than 40,000 pixels.
#include "renderer/scene/testing/scene_rig.h"  // the plug-in headers before the Direct3D ones

#include <benchmark/benchmark.h>

#include <algorithm>

#include "foundation/log.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/view_params.h"
#include "renderer/scene/gizmo_manager.h"
#include "renderer/scene/testing/builtin_importer.h"

namespace {

using zedx::testing::BuiltinImporter;
using zedx::testing::SceneRig;

void quiet(void*, const char*, int, int) {}

constexpr int kWidth = 1920, kHeight = 1080;
// The band from (x0, y0) to (x0 + 4k, y0 + 4k * 9 / 16): more than 40,000 pixels from k0.
constexpr int kAnchorX = 40, kAnchorY = 40, kFirstStep = 70, kLastStep = 460;

struct Loaded {
  BuiltinImporter importer;
  SceneRig rig;
  Loaded(const char* name, int w, int h) : rig(&importer, uint32_t(w), uint32_t(h)) {
    zedx::Scene& s = rig.scene();
    s.loadScene(name, 255, false, nullptr, nullptr, nullptr, nullptr, false);
    s.setViewportSize(h, w);
    rig.dispatch->buildPipelines();
    rig.rebuild();
    HLSLCameraData camera{};
    s.view.params.update(camera);
  }
  zedx::Scene& scene() { return rig.scene(); }
};

bool mouse(zedx::Scene& s, int x, int y, bool down) {
  ZUtils::Transform out;
  uint8_t flag = 0;
  zedx::IdList removed, added;
  return s.gizmos->onMouse(x, y, down, zedx::kSelectReplace, out, flag, removed, added);
}

void runBand(benchmark::State& state, bool incremental) {
  globalLogHandler() = {&quiet, nullptr};
  Loaded loaded("/scenes/primitives.zescene", kWidth, kHeight);
  zedx::Scene& s = loaded.scene();
  zedx::GizmoSettings settings;
  settings.mode = 1;
  s.gizmos->update(settings);
  int64_t steps = 0, pixels = 0;
  auto corner = [](int k) { return std::pair<int, int>{kAnchorX + 4 * k, kAnchorY + 4 * k * 9 / 16}; };
  for (auto _ : state) {
    state.PauseTiming();
    mouse(s, kAnchorX, kAnchorY, false);
    mouse(s, kAnchorX, kAnchorY, true);
    const auto [sx, sy] = corner(kFirstStep - 1);
    mouse(s, sx, sy, true);
    const int64_t read = s.gizmos->pixelsRead;
    state.ResumeTiming();
    for (int k = kFirstStep; k <= kLastStep; ++k) {
      const auto [x, y] = corner(k);
      // Without a band before it (the step makes the current band the previous one) the
      // step reads the whole band.
      if (!incremental) s.gizmos->rect = zedx::PickRect{kWidth, kHeight, -1, -1, -1, -1};
      mouse(s, std::min(x, kWidth - 1), std::min(y, kHeight - 1), true);
      ++steps;
    }
    state.PauseTiming();
    pixels += s.gizmos->pixelsRead - read;
    const auto [ex, ey] = corner(kLastStep);
    mouse(s, ex, ey, false);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(steps);
  state.counters["steps"] = double(steps);
  state.counters["pixels_per_step"] = steps ? double(pixels) / double(steps) : 0.0;
}

void BM_BandFullReads(benchmark::State& state) { runBand(state, false); }
void BM_BandIncremental(benchmark::State& state) { runBand(state, true); }
BENCHMARK(BM_BandFullReads)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BandIncremental)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SevenRoundTrips(benchmark::State& state) {
  globalLogHandler() = {&quiet, nullptr};
  Loaded loaded("/scenes/walk.zescene", 64, 64);
  zedx::CommandWrapper& commands = *loaded.rig.devices[0].cmdWrapper;
  // A frame's worth: the allocator is reset once per frame, as the core's frame does.
  for (auto _ : state) {
    for (int i = 0; i < 7; ++i) {
      commands.executeAndSignal();
      commands.waitForGpu();
    }
    commands.nextFrame();
  }
}
BENCHMARK(BM_SevenRoundTrips)->Unit(benchmark::kMicrosecond);

int64_t gTicks = 0;
bool tickFrequency(int64_t* f) {
  *f = 1000;
  return true;
}
bool tickCounter(int64_t* t) {
  *t = gTicks;
  return true;
}

void BM_WalkWallStep(benchmark::State& state) {
  globalLogHandler() = {&quiet, nullptr};
  Loaded loaded("/scenes/walk.zescene", 64, 64);
  zedx::Scene& s = loaded.scene();
  s.walk.useClock(ZUtils::TickSource{&tickFrequency, &tickCounter});
  s.walk.applySettings(true, 2.0f, 1.8f, 0.3f, 0.1f, 9.81f);
  s.setMoveKeys(zedx::kWalkForward, true);
  const float radius = 0.05f * 1.8f;
  int64_t queries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Just short of the wall's face, a 50 ms frame: the step touches it and slides.
    s.view.params.position = {0, 5.9f - radius - 0.01f, 1.7f};
    s.walk.pathOpen = 1;
    s.walk.lastPosition = {};
    s.walk.falling = 0;
    gTicks += 50;
    const int64_t before = s.walk.queries;
    state.ResumeTiming();
    benchmark::DoNotOptimize(s.updateWalkNavigation());
    loaded.rig.devices[0].cmdWrapper->nextFrame();
    queries += s.walk.queries - before;
  }
  state.counters["round_trips_per_step"] = double(queries) / double(std::max<int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_WalkWallStep)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
