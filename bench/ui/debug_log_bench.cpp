// The Debug Log window's refresh, offscreen: a 1 MB log grown in 4 KB steps.
// BM_DebugLogRefresh: refreshDebugLog after every step, appending only what was added.
// BM_DebugLogReload: the anchor, the same view given the whole text (setPlainText) after
// every step. The appending refresh should take at most 0.05 of the anchor.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>

#include <memory>

#include "settings/app_props.h"
#include "ui/tesmor_main_window.h"
#include "ui/testing/fake_app.h"
#include "ui/testing/scripted_prompts.h"

namespace {

constexpr int kStep = 4096;
constexpr int kTotal = 1 << 20;

// 4 KB of log lines, 64 bytes each.
QByteArray logStep(int step) {
  QByteArray chunk;
  for (int line = 0; chunk.size() < kStep; ++line) {
    QByteArray text = QByteArray("step ") + QByteArray::number(step) + " line " + QByteArray::number(line) +
                      ": frame rendered, 64 samples";
    text = text.leftJustified(63, '.', true);
    chunk += text + '\n';
  }
  chunk.resize(kStep);
  return chunk;
}

struct LogWindow {
  FakeApp app;
  AppProps props;
  ScriptedPrompts prompts;
  std::unique_ptr<TesmorQMainWindow> window;
  QPlainTextEdit* view = nullptr;

  LogWindow() {
    window = std::make_unique<TesmorQMainWindow>(&app, &props, &app.scene, &prompts);
    window->showDebugLogWindow();
    view = window->debugLogWindow->findChild<QPlainTextEdit*>();
  }
};

void BM_DebugLogRefresh(benchmark::State& state) {
  // One pass per run (Iterations(1)): the window is made before the timing starts.
  LogWindow log;
  for (auto _ : state) {
    for (int step = 0; step * kStep < kTotal; ++step) {
      log.app.logText += logStep(step);
      log.window->refreshDebugLog(log.view);
    }
    benchmark::DoNotOptimize(log.view->blockCount());
  }
}
BENCHMARK(BM_DebugLogRefresh)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_DebugLogReload(benchmark::State& state) {
  // One pass per run (Iterations(1)): the window is made before the timing starts.
  LogWindow log;
  for (auto _ : state) {
    for (int step = 0; step * kStep < kTotal; ++step) {
      log.app.logText += logStep(step);
      log.view->setPlainText(QString::fromUtf8(log.app.logText));
    }
    benchmark::DoNotOptimize(log.view->blockCount());
  }
}
BENCHMARK(BM_DebugLogReload)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace
