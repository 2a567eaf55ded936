// The object tree of the main window, shown offscreen:
// BM_ProcessObjectList/N: processObjectList of N entries (1000 top-level parents with
// their children, then a chain of 1000 objects each the child of the one before).
// BM_ItemByItemAnchor/N: the anchor, a plain QTreeWidget, also shown, filled with the
// same objects one call each (addChild, addTopLevelItem) as plain items with the same
// text, id, flags and check state, parents found in a map of the same kind.
// BM_SelectFromScene/consecutive|scattered: updateSelectedObjects with 10^5 consecutive
// ids (whole parents) or 10^4 scattered ones (every tenth child) over a tree of 2 x 10^5
// objects; BM_SetSelectedAnchor: setSelected on each of the same items.
// Each case runs once per repetition: compare the min and median of the ratios.
#include <benchmark/benchmark.h>

#include "offscreen_bench.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QWindow>

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "settings/app_props.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_main_window.h"
#include "ui/tesmor_qtree_widget.h"
#include "ui/testing/fake_app.h"
#include "ui/testing/scripted_prompts.h"

namespace {

constexpr int kParents = 1000;
constexpr int kChain = 1000;

ObjectListTable hierarchy(int count) {
  ObjectListTable list;
  list.reserve(count);
  const int perParent = (count - kChain) / kParents - 1;
  int id = 0;
  for (int p = 0; p < kParents; ++p) {
    const int parent = id++;
    list.append({parent, -1, "Parent"});
    for (int c = 0; c < perParent; ++c) list.append({id++, parent, "Child object"});
  }
  for (int previous = -1; id < count; previous = id++) list.append({id, previous, "Chain link"});
  return list;
}


// The window with its Objects page shown.
struct WindowRig {
  FakeApp app;
  AppProps props;
  ScriptedPrompts prompts;
  std::unique_ptr<TesmorQMainWindow> window;

  WindowRig() {
    window = std::make_unique<TesmorQMainWindow>(&app, &props, &app.scene, &prompts);
    window->postInit();
    window->panel->rightStack->setCurrentIndex(2);
    showExposed(*window);
  }
  TesmorQTreeWidget* tree() const { return window->panel->objects.objectTree; }
};

void BM_ProcessObjectList(benchmark::State& state) {
  WindowRig rig;
  const ObjectListTable list = hierarchy(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    rig.window->clearSceneUi();
    QApplication::processEvents();
    state.ResumeTiming();
    rig.window->processObjectList(list);
    QApplication::processEvents();
  }
  if (rig.window->objectItems.size() != size_t(list.count())) std::abort();
}

// A plain item with the same text, id, flags and check state.
QTreeWidgetItem* plainItem(const ObjectListEntry& entry) {
  auto* item = new QTreeWidgetItem(QStringList{QString::fromUtf8(entry.name)});
  item->setData(0, Qt::UserRole, entry.id);
  item->setFlags(item->flags() | Qt::ItemIsAutoTristate);
  item->setCheckState(0, Qt::Checked);
  return item;
}

// The anchor with plain items (range 1: with the window's own items, which shows the
// share of the batches alone).
void BM_ItemByItemAnchor(benchmark::State& state) {
  const ObjectListTable list = hierarchy(int(state.range(0)));
  const auto makeItem = state.range(1) ? &newObjectTreeItem : &plainItem;
  QTreeWidget tree;
  tree.setHeaderHidden(true);
  tree.resize(300, 700);
  showExposed(tree);
  std::map<zedx::MovableUID, QTreeWidgetItem*> items;
  for (auto _ : state) {
    state.PauseTiming();
    tree.clear();
    items.clear();
    QApplication::processEvents();
    state.ResumeTiming();
    for (const ObjectListEntry& entry : list) {
      QTreeWidgetItem* item = makeItem(entry);
      const auto parent = entry.parent >= 0 ? items.find(entry.parent) : items.end();
      items[entry.id] = item;
      if (parent != items.end()) {
        parent->second->addChild(item);
      } else {
        tree.addTopLevelItem(item);
      }
    }
    QApplication::processEvents();
  }
}

BENCHMARK(BM_ProcessObjectList)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItemByItemAnchor)
    ->ArgNames({"", "ownItems"})
    ->Args({100000, 0})
    ->Args({1000000, 0})
    ->Args({100000, 1})
    ->Args({1000000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// 2 x 10^5 objects: 1000 parents of 199 children. Consecutive: all children of the first
// 503 parents (10^5 ids); scattered: every tenth child of the first 503 (10^4 ids).
MovableUidTable selectionIds(bool scattered) {
  MovableUidTable ids;
  int wanted = scattered ? 10000 : 100000;
  for (int p = 0; p < kParents && ids.count() < wanted; ++p) {
    for (int c = 0; c < 199 && ids.count() < wanted; ++c) {
      if (!scattered || c % 10 == 0) ids.append(p * 200 + 1 + c);
    }
  }
  return ids;
}

struct SelectionRig : WindowRig {
  SelectionRig() {
    window->processObjectList(hierarchy(kParents * 200 + kChain));
    QApplication::processEvents();
  }
  void clearSelection() {
    tree()->clearSelection();
    for (int i = 0; i < tree()->topLevelItemCount(); ++i) tree()->topLevelItem(i)->setExpanded(false);
    QApplication::processEvents();
  }
};

// Each repetition selects the ids in a tree with nothing selected and every parent folded.
template <class Select>
void measureSelection(benchmark::State& state, Select select) {
  SelectionRig rig;
  const MovableUidTable ids = selectionIds(state.range(0) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    rig.clearSelection();
    state.ResumeTiming();
    select(rig, ids);
    QApplication::processEvents();
  }
  if (rig.tree()->selectionModel()->selectedIndexes().size() != ids.count()) std::abort();
}

void BM_SelectFromScene(benchmark::State& state) {
  measureSelection(state, [](SelectionRig& rig, const MovableUidTable& ids) {
    rig.window->updateSelectedObjects(nullptr, &ids, nullptr, nullptr);
  });
}

void BM_SetSelectedAnchor(benchmark::State& state) {
  measureSelection(state, [](SelectionRig& rig, const MovableUidTable& ids) {
    const QSignalBlocker blocker(rig.tree());
    for (zedx::MovableUID id : ids) rig.window->objectItems.at(id)->setSelected(true);
  });
}

BENCHMARK(BM_SelectFromScene)->ArgName("scattered")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetSelectedAnchor)->ArgName("scattered")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
