// Filling the lights panel, offscreen, with N point-light editors in Basic mode:
// BM_LightPanelFill: addLightWidget for each light, then filterLightWidgets with the lights
// in groups of four (one editor shows per group).
// BM_PlainColumnAnchor: the anchor, the same editors made and added to a plain QVBoxLayout.
// The fill should stay within 1.5 times the anchor.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEvent>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

#include "settings/app_props.h"
#include "ui/light_file_choice.h"
#include "ui/tesmor_light_widget.h"
#include "ui/tesmor_main_window.h"
#include "ui/testing/fake_app.h"
#include "ui/testing/scripted_prompts.h"

namespace {

zedx::LightEntry pointLight(int index) {
  zedx::LightEntry entry;
  zedx::initLightEntry(entry);
  entry.uid = 1000 + index;
  return entry;
}

// Outside the timing: the layout requests the fill posted go first, as an event loop
// would take them, so that each widget's destruction does not search a long queue.
void dropDeleted() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_LightPanelFill(benchmark::State& state) {
  const int count = int(state.range(0));
  FakeApp app;
  AppProps props;
  ScriptedPrompts prompts;
  TesmorQMainWindow window(&app, &props, &app.scene, &prompts);
  const ZUtils::RefString name("Point light");
  zedx::LightGroups groups;
  for (int first = 0; first < count; first += 4) groups.push_back({first, first + 1, first + 2, first + 3});
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) window.addLightWidget(pointLight(i), i, name);
    window.filterLightWidgets(groups);
    state.PauseTiming();
    QCoreApplication::sendPostedEvents();
    window.clearLightWidgets();
    dropDeleted();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_PlainColumnAnchor(benchmark::State& state) {
  const int count = int(state.range(0));
  FakeApp app;
  ScriptedPrompts prompts;
  LightFileChoice iesFiles;
  LightFileChoice textureFiles;
  const ZUtils::RefString name("Point light");
  for (auto _ : state) {
    auto content = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(content.get());
    for (int i = 0; i < count; ++i)
      column->addWidget(new TesmorLightWidget(content.get(), &app, pointLight(i), i, name, LightUIMode::Basic,
                                              &iesFiles, &textureFiles, &prompts));
    state.PauseTiming();
    QCoreApplication::sendPostedEvents();
    content.reset();
    dropDeleted();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

BENCHMARK(BM_LightPanelFill)->Arg(1000)->Arg(10000)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainColumnAnchor)->Arg(1000)->Arg(10000)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
