// The status line's frame-step refresh, offscreen, on a shown main window:
// BM_StatusInfoSteady: updateStatusInfo with the same figures every call, as between
// frames of a still view (texts and tool tips written, the colours left alone).
// BM_StatusInfoRestyled: the anchor, the same update with both labels' style sheets set
// again every call, as a refresh that re-set its colours would. The steady refresh should
// take at most a quarter of the anchor.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>

#include <memory>

#include "settings/app_props.h"
#include "ui/main_window_bars.h"
#include "ui/status_figures.h"
#include "ui/tesmor_main_window.h"
#include "ui/testing/fake_app.h"
#include "ui/testing/scripted_prompts.h"

namespace {

struct ShownWindow {
  FakeApp app;
  AppProps props;
  ScriptedPrompts prompts;
  std::unique_ptr<TesmorQMainWindow> window;

  ShownWindow() {
    window = std::make_unique<TesmorQMainWindow>(&app, &props, &app.scene, &prompts);
    window->postInit();
    window->setGpuNames({QStringLiteral("Device A"), QStringLiteral("Device B")});
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
  }
};

StatusFigures steadyFigures() {
  StatusFigures figures;
  figures.samples = 64;
  figures.fps = 30.0f;
  figures.renderTime = 2.5f;
  figures.postProcessTime = 1.25f;
  figures.memoryUsed = uint64_t(3) << 30;
  figures.memoryBudget = uint64_t(7) << 30;
  figures.memoryTotal = uint64_t(8) << 30;
  figures.blasCount = 120;
  figures.deviceCount = 2;
  figures.deviceBalance[0] = 60;
  figures.deviceBalance[1] = 40;
  return figures;
}

void BM_StatusInfoSteady(benchmark::State& state) {
  ShownWindow shown;
  const StatusFigures figures = steadyFigures();
  for (auto _ : state) shown.window->updateStatusInfo(figures);
}
BENCHMARK(BM_StatusInfoSteady)->Unit(benchmark::kMicrosecond);

void BM_StatusInfoRestyled(benchmark::State& state) {
  ShownWindow shown;
  const StatusFigures figures = steadyFigures();
  MainWindowBars& bars = *shown.window->bars;
  for (auto _ : state) {
    shown.window->updateStatusInfo(figures);
    for (QLabel* label : {bars.fpsLabel, bars.vramLabel}) label->setStyleSheet(label->styleSheet());
  }
}
BENCHMARK(BM_StatusInfoRestyled)->Unit(benchmark::kMicrosecond);

}  // namespace
