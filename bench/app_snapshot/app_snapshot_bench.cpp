// The GUI thread's share of saving a sequence image at 1920 x 1080 on the software device:
// BM_SaveImageAsync: TesmorApp::saveImageAsync in its asynchronous mode (the read-back
// into the task's pixels and the hand-over to the core's task manager; the PNG is
// written on the task threads and waited for outside the timing);
// BM_ReadBackAnchor: TesmorCore::readBackBeauty alone into a buffer of the same size.
// The save should take at most 1.2 times the anchor.
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include <benchmark/benchmark.h>

#include <QStandardPaths>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/testing/app_rig.h"
#include "renderer/scene/testing/builtin_importer.h"
#include "win/root.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
namespace fs = std::filesystem;

// An application with a presentation object and a core on the built-in primitives,
// one frame rendered.
struct SnapshotRig {
  SnapshotRig() {
    QStandardPaths::setTestModeEnabled(true);
    app = std::make_unique<TesmorApp>(fakeWindowEnvironment(&window));
    app->createMainWindow();
    attachCore(*app, *window, kWidth, kHeight, &importer);
    if (!app->renderer->errorText.empty()) std::abort();
    folder = fs::temp_directory_path() / ("app_snapshot_bench_" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path scene = folder / "primitives.zescene";
    if (FILE* f = std::fopen(scene.c_str(), "wb")) std::fclose(f);
    if (!app->core->loadScene(scene.c_str(), 255, nullptr, nullptr, 0)) std::abort();
    app->core->renderFrame(nullptr, nullptr);
    app->core->waitForGpus();
  }
  // The queued images written, and their files gone.
  void drain() {
    while (TesmorApp::pendingImageBytes.load() > 0) QThread::usleep(200);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
      if (entry.path().extension() == ".png") fs::remove(entry.path(), ec);
  }

  win::ScopedRoot root;
  zedx::testing::BuiltinImporter importer;
  FakeAppWindow* window = nullptr;
  std::unique_ptr<TesmorApp> app;
  fs::path folder;
};

SnapshotRig& rig() {
  static SnapshotRig* made = new SnapshotRig;  // lives to the end: the core's threads outlast statics
  return *made;
}

void BM_SaveImageAsync(benchmark::State& state) {
  SnapshotRig& r = rig();
  int image = 0;
  for (auto _ : state) {
    const std::string path = (r.folder / ("image_" + std::to_string(++image) + ".png")).string();
    benchmark::DoNotOptimize(r.app->saveImageAsync(path, true));
    state.PauseTiming();
    r.drain();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SaveImageAsync)->Unit(benchmark::kMillisecond)->Iterations(16)->Repetitions(5);

void BM_ReadBackAnchor(benchmark::State& state) {
  SnapshotRig& r = rig();
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
  for (auto _ : state) benchmark::DoNotOptimize(r.app->core->readBackBeauty(pixels.data()));
}
BENCHMARK(BM_ReadBackAnchor)->Unit(benchmark::kMillisecond)->Iterations(16)->Repetitions(5);

}  // namespace
