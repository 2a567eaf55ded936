// The application core's per-frame cost at 1280 x 720 on the software device:
// BM_IdleTick: one idle tick (the frame step, the core's frame into the swap chain's back
// buffer, the present and its hand-over to the viewport's mailbox, the statistics);
// BM_CoreFrameAnchor: the core's renderFrame alone on the same scene. The tick should
// take at most 1.1 times the anchor.
// BM_PresentToMailbox: the presenter's copy of a presented image into the mailbox;
// BM_QImageCopyAnchor: a plain QImage copy of the same pixels. At most 1.5 times.
// Both frame benchmarks wait for the device after each frame.
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include <benchmark/benchmark.h>

#include <QImage>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/app_renderer.h"
#include "app/tesmor_app.h"
#include "app/testing/fake_app_window.h"
#include "renderer/scene/testing/builtin_importer.h"
#include "win/root.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

// An application with a presentation object and a core on the built-in primitives.
struct TickRig {
  TickRig() {
    QStandardPaths::setTestModeEnabled(true);
    AppEnvironment environment;
    environment.makeWindow = [this](TesmorApp&) {
      auto made = std::make_unique<FakeAppWindow>();
      window = made.get();
      return std::unique_ptr<AppWindow>(std::move(made));
    };
    app = std::make_unique<TesmorApp>(std::move(environment));
    app->createMainWindow();
    SystemFacts facts;
    facts.kernelRelease = "bench";
    app->renderer = std::make_unique<AppRenderer>(&window->mailbox, kWidth, kHeight, ZE::Table<int>(), facts);
    if (!app->renderer->errorText.empty()) std::abort();
    app->core = std::make_unique<zedx::TesmorCore>(kWidth, kHeight, app->renderer->deviceList(),
                                                   app->renderer->presentQueue(), &importer);
    namespace fs = std::filesystem;
    scene = fs::temp_directory_path() / ("app_tick_bench_" + std::to_string(getpid())) / "primitives.zescene";
    fs::create_directories(scene.parent_path());
    if (FILE* f = std::fopen(scene.c_str(), "wb")) std::fclose(f);
    const bool loaded = app->core->loadScene(scene.c_str(), 255, nullptr, nullptr, 0);
    std::error_code ec;
    fs::remove_all(scene.parent_path(), ec);
    if (!loaded) std::abort();
  }

  win::ScopedRoot root;
  zedx::testing::BuiltinImporter importer;
  FakeAppWindow* window = nullptr;
  std::unique_ptr<TesmorApp> app;
  std::filesystem::path scene;
};

TickRig& rig() {
  static TickRig* made = new TickRig;  // lives to the end: the core's threads outlast statics
  return *made;
}

void BM_IdleTick(benchmark::State& state) {
  TickRig& r = rig();
  for (auto _ : state) {
    r.app->onIdleTick();
    r.app->core->waitForGpus();
  }
  state.counters["frames"] = double(r.window->mailbox.handOverCount());
}
BENCHMARK(BM_IdleTick)->Unit(benchmark::kMillisecond)->Iterations(6)->Repetitions(3);

void BM_CoreFrameAnchor(benchmark::State& state) {
  TickRig& r = rig();
  for (auto _ : state) {
    r.app->core->renderFrame(nullptr, nullptr);
    r.app->core->waitForGpus();
  }
}
BENCHMARK(BM_CoreFrameAnchor)->Unit(benchmark::kMillisecond)->Iterations(6)->Repetitions(3);

std::vector<uint8_t> pixels() {
  std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 4);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 4096);
  return bytes;
}

void BM_PresentToMailbox(benchmark::State& state) {
  const std::vector<uint8_t> bytes = pixels();
  FrameMailbox mailbox;
  FramePixels shown;
  const SwdImage image{bytes.data(), kWidth, kHeight, kWidth * 4, DXGI_FORMAT_R8G8B8A8_UNORM};
  for (auto _ : state) {
    AppRenderer::presentToMailbox(&mailbox, &image);
    mailbox.takeNewest(shown);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_PresentToMailbox)->Unit(benchmark::kMicrosecond);

void BM_QImageCopyAnchor(benchmark::State& state) {
  const std::vector<uint8_t> bytes = pixels();
  for (auto _ : state) {
    QImage copy = QImage(bytes.data(), kWidth, kHeight, kWidth * 4, QImage::Format_RGBA8888).copy();
    benchmark::DoNotOptimize(copy.constBits());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_QImageCopyAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace
