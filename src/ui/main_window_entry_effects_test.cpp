// What each menu entry and main tool bar control does when used, by a table of the
// effects written out here (not read back from the window): the calls that reach the
// application, the prompts asked, the windows shown and the signals sent. Also the
// selected-entries sort against a plain transcription of the window's ordering
// procedure, and the Debug Log window's small controls.
#include <gtest/gtest.h>

#include <QAction>
#include <QFontInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <functional>
#include <vector>

#include "ui/tesmor_adv_settings_dialog.h"
#include "ui/tesmor_combo_box.h"
#include "ui/tesmor_line_edit.h"
#include "ui/tesmor_prefs_dialog.h"
#include "ui/tesmor_scene_stats_dialog.h"
#include "ui/tesmor_slider.h"
#include "ui/tesmor_slider_edit.h"
#include "ui/tesmor_snapshot_start_dialog.h"
#include "ui/tesmor_video_start_dialog.h"
#include "ui/testing/main_window_fixture.h"
#include "ui/testing/qt_printers.h"

namespace {

class EntryEffectsTest : public MainWindowFixture {
 protected:
  QAction* entry(const QString& text) {
    for (QAction* menu : window->bars->menuBar->actions())
      for (QAction* action : menu->menu()->actions())
        if (action->text() == text) return action;
    ADD_FAILURE() << "no entry " << text.toStdString();
    return nullptr;
  }

  // Everything an entry can do that a test sees: the application's calls, the prompts
  // ("kind: title"), the windows made visible and the window's signals.
  QStringList effectsOf(const std::function<void()>& use) {
    app.calls.clear();
    prompts.asked.clear();
    const struct {
      const char* name;
      std::function<QWidget*()> window;
    } windows[] = {
        {"Preferences", [this] { return window->prefsDialog; }},
        {"Advanced Scene Settings", [this] { return window->advSettingsDialog; }},
        {"Scene Stats", [this] { return window->sceneStatsDialog; }},
        {"Snapshot Start", [this] { return window->snapshotStartDialog; }},
        {"Video Start", [this] { return window->videoStartDialog; }},
        {"Shortcuts", [this] { return window->shortcutsWindow; }},
        {"Debug Log", [this] { return window->debugLogWindow; }},
        {"About", [this] { return window->aboutWindow; }},
    };
    std::vector<bool> visibleBefore;
    for (const auto& w : windows) visibleBefore.push_back(w.window() && w.window()->isVisible());
    const bool fullscreenBefore = window->isFullScreen();
    QSignalSpy options(window.get(), &TesmorQMainWindow::dialogOptionsActivated);
    QSignalSpy advanced(window.get(), &TesmorQMainWindow::dialogAdvancedActivated);
    QSignalSpy updates(window.get(), &TesmorQMainWindow::updateCheckRequested);
    QSignalSpy fullscreen(window.get(), &TesmorQMainWindow::fullscreenToggled);

    use();

    QStringList effects = app.calls;
    for (const ScriptedPrompts::Prompt& prompt : prompts.asked) effects << prompt.call + ": " + prompt.title;
    for (size_t i = 0; i < std::size(windows); ++i) {
      QWidget* shown = windows[i].window();
      if (!visibleBefore[i] && shown && shown->isVisible()) effects << QStringLiteral("shown %1").arg(windows[i].name);
    }
    if (options.count()) effects << "dialogOptionsActivated";
    if (advanced.count()) effects << "dialogAdvancedActivated";
    if (updates.count()) effects << "updateCheckRequested";
    if (fullscreen.count()) effects << QStringLiteral("fullscreenToggled(%1)").arg(window->isFullScreen());
    if (window->isFullScreen() != fullscreenBefore) effects << "fullscreen changed";
    return effects;
  }
};

// The entries whose effect is the window's own (those reaching only the application are
// in the action tables' test). A cancelled file dialog goes no further.
TEST_F(EntryEffectsTest, EachWindowEntryByItsEffect) {
  const QString scene = touch(QStringLiteral("s/room.zescene"));
  const QString settings = touch(QStringLiteral("s/room.prosket"));
  const struct {
    const char* text;
    std::function<void(ScriptedPrompts&)> prepare;  // answers, or what the entry needs
    QStringList effects;
  } table[] = {
      {"&Open Scene...", [&](ScriptedPrompts& p) { p.answerFile(scene); },
       {QStringLiteral("onFileOpen(\"%1\")").arg(scene), "openFileName: Open scene file"}},
      {"&Open Scene...", [](ScriptedPrompts& p) { p.answerFile(QString()); }, {"openFileName: Open scene file"}},
      {"Open Scene as Config Only...", [&](ScriptedPrompts& p) { p.answerFile(settings); },
       {QStringLiteral("onFileOpenConfig(\"%1\", false)").arg(settings), "openFileName: Open Prosket file"}},
      {"Ad&vanced Scene Settings...", nullptr, {"shown Advanced Scene Settings", "dialogAdvancedActivated"}},
      {"Scene S&tats...", nullptr, {"shown Scene Stats"}},
      {"Save Scene &As...", [](ScriptedPrompts& p) { p.answerFile(QStringLiteral("/out/a.prosket")); },
       {"onFileSaveConfigAs(\"/out/a.prosket\")", "saveFileName: Save Prosket file"}},
      {"Save &Image...", [](ScriptedPrompts& p) { p.answerFile(QStringLiteral("/out/a.png")); },
       {"onFileSaveImage(\"/out/a.png\")", "saveFileName: Save Image"}},
      {"Save &Image...", [](ScriptedPrompts& p) { p.answerFile(QString()); }, {"saveFileName: Save Image"}},
      {"Save Image in Scene &Folder", [&](ScriptedPrompts&) { app.scene.setFilenameScene(scene); },
       {"onFileSaveImageInDir()"}},
      {"Save Image in Scene &Folder",  // no scene: asks where
       [&](ScriptedPrompts& p) {
         app.scene.setFilenameScene(QString());
         p.answerFile(QString());
       },
       {"saveFileName: Save Image"}},
      {"&Preferences...", nullptr, {"shown Preferences", "dialogOptionsActivated"}},
      {"Save Scene Settings as Default", [](ScriptedPrompts& p) { p.answerButton(QMessageBox::No); },
       {"question: Confirm Settings Overwrite"}},
      {"Reset Default Scene Settings", [](ScriptedPrompts& p) { p.answerButton(QMessageBox::No); },
       {"question: Confirm Settings Reset"}},
      {"&Fullscreen", nullptr, {"fullscreenToggled(1)", "fullscreen changed"}},
      {"Render High Quality &Snapshot...", nullptr, {"shown Snapshot Start"}},
      {"&Record Camera Movement", nullptr, {"onRecordWalkthrough(true)"}},
      {"Quick Record Viewport", nullptr, {"startEncoding(false, \"\", true)"}},
      {"Record Viewport to Video File...", nullptr, {"shown Video Start"}},
      {"Mouse and Key &Shortcuts...", nullptr, {"shown Shortcuts"}},
      {"Open Debug &Log...", nullptr, {"shown Debug Log"}},
      {"Check for &Updates", nullptr, {"updateCheckRequested"}},
      {"&About...", nullptr, {"shown About"}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.text);
    window = newWindow();
    window->show();
    if (row.prepare) row.prepare(prompts);
    QAction* action = entry(QString::fromUtf8(row.text));
    ASSERT_NE(action, nullptr);
    QStringList effects = effectsOf([action] { action->trigger(); });
    effects.removeAll("logTail");  // the Debug Log's first fill
    for (const QString& call : QStringList(effects))
      if (call.startsWith("onResolutionChange") || call.startsWith("resizePresentation") ||
          call.startsWith("setOverlayDisplaySize") || call.startsWith("setGizmoViewport"))
        effects.removeAll(call);
    EXPECT_EQ(effects, row.effects);
  }
}

// The sequence entry is disabled until a scene with an animation allows it; enabled, it
// opens the same start dialog in sequence mode.
TEST_F(EntryEffectsTest, TheSequenceEntryOpensTheStartDialogForASequence) {
  QAction* sequence = entry("Render High Quality Se&quence...");
  EXPECT_FALSE(sequence->isEnabled());
  sequence->setEnabled(true);
  EXPECT_EQ(effectsOf([sequence] { sequence->trigger(); }), QStringList{"shown Snapshot Start"});
  EXPECT_FALSE(window->snapshotStartDialog->outputTypeCombo->isHidden());
}

// The main tool bar's controls by what a use of each records, and the property change
// that sets it back. Scene settings go through the edit rule onto the scene stack.
TEST_F(EntryEffectsTest, ToolBarControlsByTheirEffect) {
  wire();
  MainWindowBars& b = *window->bars;
  const struct {
    const char* control;
    std::function<void()> use;
    QStringList calls;
    std::function<void()> setBack;  // a change from elsewhere
    std::function<bool()> shownBack;
    std::function<bool()> done = nullptr;  // what the use left beyond its calls
  } table[] = {
      {"Pause Rendering", [&] { b.pauseAction->trigger(); }, {"onPauseRender(true)"}, nullptr, nullptr},
      {"Toggle Opacity", [&] { b.opacityAction->trigger(); }, {"changeProperty(renderClipOpacityMaps, true, scene)"},
       [&] { app.scene.setRenderClipOpacityMaps(false); }, [&] { return !b.opacityAction->isChecked(); }},
      // The camera's collision switch is the view's state, not an undo step.
      {"Collision", [&] { b.collisionAction->trigger(); }, {}, [&] { app.scene.setCamCollisionsUI(false); },
       [&] { return !b.collisionAction->isChecked(); },
       [&] { return app.scene.camCollisionsUI() && window->panel->camera.eyeHeight->isEnabled(); }},
      {"Free look", [&] { b.freeLookAction->trigger(); }, {"onFirstPerson(true)"}, nullptr, nullptr},
      {"coordinate space", [&] { b.coordinateSpaceCombo->setCurrentIndex(1); }, {},
       [&] { props.setUseLocalSpace(false); }, [&] { return b.coordinateSpaceCombo->currentIndex() == 0; },
       [&] { return props.useLocalSpace(); }},
      {"Navigate around target", [&] { b.pivotActions[1]->trigger(); }, {"setNavigatorPivotMode(1)"}, nullptr, nullptr,
       [&] { return props.navigationPivotType() == 1 && b.pivotButton->defaultAction() == b.pivotActions[1]; }},
      {"mouse precision", [&] { b.precisionAction->trigger(); }, {"setNavigatorMouseFactor(0.167)"}, nullptr, nullptr},
      {"Exposure", [&] { b.exposureSlider->slider->setValue(1.5); }, {"changeProperty(postExposure, 1.5, scene)"},
       [&] { app.scene.setPostExposure(-2.0); }, [&] { return b.exposureSlider->slider->value == -2.0; }},
      {"Denoiser", [&] { b.denoiserSlider->slider->setValue(37.0); },
       {"changeProperty(postDenoiserAmount, 0.37, scene)"}, [&] { app.scene.setPostDenoiserAmount(0.8); },
       [&] { return b.denoiserSlider->slider->value == 80.0; }},
      {"Toggle Look-Up-Table color correction", [&] { b.lutAction->trigger(); },
       {QStringLiteral("changeProperty(postUseLUT, %1, scene)").arg(!app.scene.postUseLUT() ? "true" : "false")},
       [&] { app.scene.setPostUseLUT(!app.scene.postUseLUT()); },
       [&] { return b.lutAction->isChecked() == app.scene.postUseLUT(); }},
      {"Toggle Bloom", [&] { b.bloomAction->trigger(); },
       {QStringLiteral("changeProperty(postBloom, %1, scene)").arg(!app.scene.postBloom() ? "true" : "false")},
       [&] { app.scene.setPostBloom(!app.scene.postBloom()); },
       [&] { return b.bloomAction->isChecked() == app.scene.postBloom(); }},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.control);
    app.calls.clear();
    row.use();
    QStringList calls = app.calls;
    EXPECT_EQ(calls.filter(QRegularExpression("^(on|change|setNav)")), row.calls);
    if (row.done) EXPECT_TRUE(row.done());
    if (!row.setBack) continue;
    const int steps = app.sceneStack.size() + app.cameraStack.size();
    app.calls.clear();
    row.setBack();
    EXPECT_TRUE(row.shownBack());
    EXPECT_TRUE(app.calls.filter("changeProperty").isEmpty()) << app.calls.join(' ').toStdString();
    EXPECT_EQ(app.sceneStack.size() + app.cameraStack.size(), steps);
  }
}

// Only a user's use writes a scene setting: the check mark set from code records nothing
// (the property's own change sets it the same way).
TEST_F(EntryEffectsTest, LookUpTableAndBloomWriteOnTriggerOnly) {
  wire();
  for (QAction* action : {window->bars->lutAction, window->bars->bloomAction}) {
    SCOPED_TRACE(action->text().toStdString());
    app.calls.clear();
    action->setChecked(!action->isChecked());
    EXPECT_TRUE(app.calls.isEmpty()) << app.calls.join(' ').toStdString();
    action->trigger();
    EXPECT_EQ(app.calls.filter("changeProperty").size(), 1);
  }
}

// The denoiser follows its amount quietly: its slider reports nothing, its field shows
// the clamped percentage.
TEST_F(EntryEffectsTest, TheDenoiserFollowsItsAmountWithoutItsOwnSignal) {
  wire();
  TesmorSliderEdit* denoiser = window->bars->denoiserSlider;
  QSignalSpy sliderChanged(denoiser->slider, &TesmorSlider::valueChanged);
  app.scene.setPostDenoiserAmount(2.0);
  EXPECT_EQ(denoiser->slider->value, 100.0);
  EXPECT_EQ(denoiser->edit->text(), "100.000");
  app.scene.setPostDenoiserAmount(0.25);
  EXPECT_EQ(denoiser->slider->value, 25.0);
  EXPECT_EQ(denoiser->edit->text(), "25.000");
  EXPECT_EQ(sliderChanged.count(), 0);
}

// The window's sort of selected entries, as its procedure states it: a quicksort over an
// inclusive index range that finishes short ranges by a selection sort and loops on the
// larger side.
using Entry = TesmorQMainWindow::ObjectTreeEntry;

void selectionSort(std::vector<Entry>& v, int first, int last) {
  for (int i = first; i < last; ++i) {
    int least = i;
    for (int j = i + 1; j <= last; ++j)
      if (TesmorQMainWindow::treeItemLess(v[size_t(j)], v[size_t(least)])) least = j;
    std::swap(v[size_t(i)], v[size_t(least)]);
  }
}

void procedureSort(std::vector<Entry>& v, int first, int last) {
  while (first < last) {
    if (last - first < 10) {
      selectionSort(v, first, last);
      return;
    }
    const Entry pivot = v[size_t((first + last) / 2)];
    int i = first, j = last;
    while (i <= j) {
      while (TesmorQMainWindow::treeItemLess(v[size_t(i)], pivot)) ++i;
      while (TesmorQMainWindow::treeItemLess(pivot, v[size_t(j)])) --j;
      if (i <= j) std::swap(v[size_t(i++)], v[size_t(j--)]);
    }
    if (j - first < last - i) {
      procedureSort(v, first, j);
      first = i;
    } else {
      procedureSort(v, i, last);
      last = j;
    }
  }
}

class TreeSortTest : public EntryEffectsTest {
 protected:
  TreeSortTest() {
    // Three levels: 10 top items, each with 10 children, each with 9 grandchildren.
    tree.setColumnCount(1);
    for (int t = 0; t < 10; ++t) {
      auto* top = new QTreeWidgetItem(&tree);
      items.push_back(top);
      for (int c = 0; c < 10; ++c) {
        auto* child = new QTreeWidgetItem(top);
        items.push_back(child);
        for (int g = 0; g < 9; ++g) items.push_back(new QTreeWidgetItem(child));
      }
    }
  }
  Entry entryOf(QTreeWidgetItem* item) {
    return {item, tree.indexFromItem(item)};
  }
  struct Tree : QTreeWidget {
    using QTreeWidget::indexFromItem;
  } tree;
  std::vector<QTreeWidgetItem*> items;
};

TEST_F(TreeSortTest, TheWindowsOrderMatchesTheProcedureOverRandomAndEqualInputs) {
  QRandomGenerator random(1234);
  std::vector<std::vector<Entry>> inputs;
  for (const int size : {0, 1, 2, 5, 9, 10, 11, 37, 200, 1000}) {
    std::vector<Entry> input;
    for (int i = 0; i < size; ++i) input.push_back(entryOf(items[random.bounded(int(items.size()))]));
    inputs.push_back(input);
  }
  inputs.push_back(std::vector<Entry>(300, entryOf(items[17])));  // all equal
  std::vector<Entry> reversed;
  for (auto it = items.rbegin(); it != items.rend(); ++it) reversed.push_back(entryOf(*it));
  inputs.push_back(reversed);

  for (const std::vector<Entry>& input : inputs) {
    SCOPED_TRACE(input.size());
    std::vector<Entry> stable = input, windows = input, procedure = input;
    std::stable_sort(stable.begin(), stable.end(), &TesmorQMainWindow::treeItemLess);
    std::sort(windows.begin(), windows.end(), &TesmorQMainWindow::treeItemLess);
    if (!procedure.empty()) procedureSort(procedure, 0, int(procedure.size()) - 1);
    // Entries that compare equal are the same item, so the orders agree entry by entry.
    const auto itemsOf = [](const std::vector<Entry>& v) {
      std::vector<QTreeWidgetItem*> out;
      for (const Entry& e : v) out.push_back(e.first);
      return out;
    };
    EXPECT_EQ(itemsOf(windows), itemsOf(stable));
    EXPECT_EQ(itemsOf(procedure), itemsOf(stable));
    EXPECT_TRUE(std::is_sorted(windows.begin(), windows.end(), &TesmorQMainWindow::treeItemLess));
  }
}

// The Debug Log window's controls and timer; "Previous" and "Next" with an empty field.
TEST_F(EntryEffectsTest, TheDebugLogsControlsAndAnEmptySearch) {
  app.logText = "alpha\nbeta\nalpha\n";
  window->showDebugLogWindow();
  QWidget* log = window->debugLogWindow;
  auto* view = log->findChild<QPlainTextEdit*>(QStringLiteral("logView"));
  auto* size = log->findChild<QSpinBox*>();
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->minimum(), 8);
  EXPECT_EQ(size->maximum(), 18);
  EXPECT_EQ(size->value(), 8);
  EXPECT_TRUE(view->isReadOnly());
  EXPECT_EQ(view->font().family(), "Courier New");
  EXPECT_EQ(QFontInfo(view->font()).family(), "DejaVu Sans Mono");
  size->setValue(12);
  EXPECT_EQ(view->font().pointSize(), 12);
  auto* timer = log->findChild<QTimer*>(QStringLiteral("refreshTimer"));
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->interval(), 1000);
  EXPECT_TRUE(timer->isActive());

  QTextCursor at(view->document());
  at.setPosition(3);
  view->setTextCursor(at);
  for (const char* button : {"Previous", "Next"}) {
    for (QPushButton* push : log->findChildren<QPushButton*>())
      if (push->text() == button) push->click();
    EXPECT_EQ(view->textCursor().position(), 3) << button;
    EXPECT_FALSE(view->textCursor().hasSelection()) << button;
  }
}

}  // namespace
