/*
 * Drives a real main window against a fake application and scripted answers to its prompts, then
 * checks what the user would see and which calls reached the application. The fixture builds the
 * window without showing it, so tests that need sizes, focus or visibility call postInit() or
 * show() first. The fake keeps a text log of calls that tests compare as a whole, and tests clear
 * it after showing the window. The rest pins the layout, the close prompt, the key routing, the
 * order of signals and slots, and the program's resources.
 */
#include "ui/tesmor_main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QIcon>
#include <QMenuBar>
#include <QMetaMethod>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <functional>
#include <memory>

#include "settings/app_props.h"
#include "settings/undo_stack.h"
#include "ui/aspect_ratio_widget.h"
#include "ui/tesmor_adv_settings_dialog.h"
#include "ui/tesmor_prefs_dialog.h"
#include "ui/tesmor_scene_stats_dialog.h"
#include "ui/tesmor_snapshot_start_dialog.h"
#include "ui/tesmor_video_start_dialog.h"
#include "ui/main_window_bars.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_side_bar.h"
#include "ui/tesmor_viewport_widget.h"
#include "ui/testing/fake_app.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/scripted_prompts.h"

namespace {

// The window holds pointers to the fake application, the properties and the prompts. It is
// declared last so that it is destroyed first, while they still exist.
class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() {
    window = std::make_unique<TesmorQMainWindow>(&app, &props, &app.scene, &prompts);
    // Set right after construction, so that what the window writes there lands in a temporary
    // folder that goes away with the fixture.
    window->appDataFolder = dataDir.path();
  }

  QGridLayout* centralGrid() const { return qobject_cast<QGridLayout*>(window->centralWidget()->layout()); }

  FakeApp app;
  AppProps props;
  ScriptedPrompts prompts;
  // Where the window keeps prosket.ini.
  QTemporaryDir dataDir;
  std::unique_ptr<TesmorQMainWindow> window;
};

// A widget's place in the grid. The defaulted comparison includes the alignment, so a widget in
// the right cell with the wrong alignment fails too.
struct Cell {
  int row, column, rowSpan, columnSpan;
  Qt::Alignment alignment;
  bool operator==(const Cell&) const = default;
};

Cell cellOf(QGridLayout* grid, QWidget* widget) {
  const int index = grid->indexOf(widget);
  // A widget outside the grid gets a cell that matches no expected one, so the check fails instead
  // of reading the item at index -1.
  if (index < 0) return {-1, -1, 0, 0, {}};
  Cell cell{};
  grid->getItemPosition(index, &cell.row, &cell.column, &cell.rowSpan, &cell.columnSpan);
  cell.alignment = grid->itemAt(index)->alignment();
  return cell;
}

TEST_F(MainWindowTest, CentralGridPlacesBarsSideBarsAndViewport) {
  QGridLayout* grid = centralGrid();
  ASSERT_TRUE(grid);
  EXPECT_EQ(window->centralWidget()->objectName(), "centralwidget");
  EXPECT_EQ(grid->spacing(), 0);
  EXPECT_EQ(grid->contentsMargins(), QMargins());
  const MainWindowBars& bars = *window->bars;
  // Columns 1 and 3 of row 2 have no entry: the two side panels are pinned there by postInit(),
  // which a later test covers.
  const struct {
    QWidget* widget;
    Cell cell;
  } cells[] = {
      {bars.menuBar, {0, 0, 1, 5, {}}},
      {bars.toolBar, {1, 0, 1, 5, {}}},
      {window->leftSideBar, {2, 0, 1, 1, Qt::AlignTop}},
      {window->aspectWrapper, {2, 2, 1, 1, {}}},
      {window->rightSideBar, {2, 4, 1, 1, Qt::AlignTop}},
      {bars.animationBar, {3, 0, 1, 5, {}}},
      {bars.bottomStrip, {4, 0, 1, 5, {}}},
  };
  // The index in the failure message tells a missing widget (-1) from a misplaced one.
  for (const auto& [widget, cell] : cells) EXPECT_TRUE(cellOf(grid, widget) == cell) << grid->indexOf(widget);
  // Only the viewport's column and row stretch, so extra window space goes to the picture and not
  // to the bars.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(grid->columnStretch(i), i == 2 ? 1 : 0) << "column " << i;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(grid->rowStretch(i), i == 2 ? 1 : 0) << "row " << i;

  // The viewport sits in its frame, the frame in the 16:9 wrapper.
  EXPECT_EQ(window->viewportFrame->objectName(), "vpFrame");
  EXPECT_EQ(window->aspectWrapper->objectName(), "vpAspectWrapper");
  EXPECT_EQ(window->viewport->parentWidget(), window->viewportFrame);
  EXPECT_EQ(window->viewportFrame->parentWidget(), window->aspectWrapper);
  EXPECT_EQ(window->aspectWrapper->aspectWidth, 16.0f);
  EXPECT_EQ(window->aspectWrapper->aspectHeight, 9.0f);
  EXPECT_TRUE(window->viewport->hasMouseTracking());
  EXPECT_EQ(window->viewport->focusPolicy(), Qt::WheelFocus);
  // A minimum of one pixel lets the layout shrink the viewport almost freely.
  EXPECT_EQ(window->viewport->minimumSize(), QSize(1, 1));
  EXPECT_EQ(window->windowTitle(), "Zubra Prosket");
  // This attribute belongs to the whole application, not to the window, and stays set for the
  // tests that follow.
  EXPECT_TRUE(QApplication::testAttribute(Qt::AA_DisableWindowContextHelpButton));
}

TEST_F(MainWindowTest, SideBarsCarryTheSixPagesInOrder) {
  // Joins each tab's text with its data, so one comparison covers the order, the names and the
  // numbers. The numbering starts again from 0 on each side.
  const auto tabsOf = [](TesmorSideBar* bar) {
    QStringList tabs;
    for (int i = 0; i < bar->count(); ++i) tabs << bar->tabText(i) + "=" + bar->tabData(i).toString();
    return tabs;
  };
  EXPECT_EQ(tabsOf(window->leftSideBar), (QStringList{"Camera=0", "Post=1", "Render=2"}));
  EXPECT_EQ(tabsOf(window->rightSideBar), (QStringList{"Lights=0", "Materials=1", "Objects=2"}));
  // The bar must hold the very stack that the panel owns, not just one with equal pages.
  EXPECT_EQ(window->leftSideBar->panel, window->panel->leftStack);
  EXPECT_FALSE(window->leftSideBar->rightSide);
  EXPECT_TRUE(window->rightSideBar->rightSide);
  EXPECT_EQ(window->panel->leftStack->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
}

// Needs postInit(), since the panels enter the grid and the sections fold only there.
TEST_F(MainWindowTest, PostInitPinsBothPanelsAndFoldsTheClosedSections) {
  window->postInit();
  QGridLayout* grid = centralGrid();
  EXPECT_TRUE(cellOf(grid, window->panel->leftStack) == (Cell{2, 1, 1, 1, {}}));
  EXPECT_TRUE(cellOf(grid, window->panel->rightStack) == (Cell{2, 3, 1, 1, {}}));
  // isVisible() is true only when all parents are shown as well, so this also proves that
  // postInit() shows the window.
  EXPECT_TRUE(window->panel->leftStack->isVisible());
  EXPECT_TRUE(window->panel->rightStack->isVisible());
  const SidePanelWidgets& panel = *window->panel;
  // isHidden() looks at the widget's own state, so it also works for sections on pages that are
  // not in front, where isVisible() would be false either way.
  for (QWidget* folded : {panel.render.advancedContainer, panel.lights.backgroundContainer,
                          panel.lights.backgroundDetails, panel.lights.advancedContainer, panel.lights.toolsContainer})
    EXPECT_TRUE(folded->isHidden());
  EXPECT_FALSE(panel.lights.mainContainer->isHidden());
  EXPECT_FALSE(panel.camera.optionsContainer->isHidden());
}

TEST_F(MainWindowTest, FirstSizeGivesTheViewportItsPreferredSize) {
  window->postInit();
  const MainWindowBars& bars = *window->bars;
  const QSize hint = window->viewport->sizeHint();
  EXPECT_EQ(hint, QSize(1280, 720));
  // The bars around the viewport are added to its hint, plus 6 pixels each way. The width counts
  // the two side bars but not the panels next to them.
  EXPECT_EQ(window->size(), QSize(hint.width() + window->leftSideBar->width() + window->rightSideBar->width() + 6,
                                  hint.height() + bars.menuBar->height() + bars.toolBar->height() +
                                      bars.animationBar->height() + bars.statusBar->height() + 6));
}

// The dialogs have the window as parent and are deleted with it, yet remain top-level windows of
// their own.
TEST_F(MainWindowTest, OwnsItsDialogsAndShortcutTables) {
  for (QWidget* dialog : {static_cast<QWidget*>(window->prefsDialog), static_cast<QWidget*>(window->advSettingsDialog),
                          static_cast<QWidget*>(window->sceneStatsDialog),
                          static_cast<QWidget*>(window->snapshotStartDialog),
                          static_cast<QWidget*>(window->videoStartDialog)}) {
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->parentWidget(), window.get());
    EXPECT_TRUE(dialog->isWindow());
  }
  for (const auto& table : window->shortcutTables) {
    ASSERT_TRUE(table);
    // Without a parent, Qt's object tree does not delete the tables, so their lifetime rests on
    // what the window holds them with.
    EXPECT_FALSE(table->parent());
    EXPECT_EQ(table->columnCount(), 2);
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "Command");
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "Shortcut");
    EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_FALSE(table->verticalHeader()->isVisible());
  }
}

// What the close prompt does, from the state a case sets up, with the answer given
// (NoButton: no question may come).
struct CloseCase {
  const char* name;
  // Runs once the window is shown and before the prompt log is cleared, so prompts raised by the
  // setup itself are not counted.
  std::function<void(FakeApp&, TesmorQMainWindow&)> setUp;
  QMessageBox::StandardButton answer;
  // Expected both as the result of close() and as the window being gone from the screen
  // afterwards.
  bool closes;
  // After Save without a scene file: the Save As dialog's answer ("" cancels it).
  const char* savedTo = nullptr;
};

// Makes one undoable change. The flag picks the property and is passed on, so that the edit lands
// on the camera's or the scene's stack.
void editOnce(FakeApp& app, bool camera) {
  app.changeProperty(camera ? "camMoveSpeed" : "renderGI", camera ? QVariant(3.5) : QVariant(false), camera);
}

// Covers the ways work can be unsaved (a scene edit, a camera edit, the window's own flag) against
// the answers, and the ways it can be clean again. Cases with NoButton expect no prompt at all.
const CloseCase kCloseCases[] = {
    {"fresh stacks", [](FakeApp&, TesmorQMainWindow&) {}, QMessageBox::NoButton, true},
    {"scene edit, cancel", [](FakeApp& app, TesmorQMainWindow&) { editOnce(app, false); }, QMessageBox::Cancel,
     false},
    {"scene edit, discard", [](FakeApp& app, TesmorQMainWindow&) { editOnce(app, false); }, QMessageBox::Discard,
     true},
    {"camera edit, discard", [](FakeApp& app, TesmorQMainWindow&) { editOnce(app, true); }, QMessageBox::Discard,
     true},
    {"scene edit, save cancelled", [](FakeApp& app, TesmorQMainWindow&) { editOnce(app, false); },
     QMessageBox::Save, false, ""},
    {"scene edit, save fails",
     [](FakeApp& app, TesmorQMainWindow&) {
       editOnce(app, false);
       // Makes the fake report a failed save. The path was chosen, so this differs from a
       // cancelled dialog, but the window must stay open all the same.
       app.results.insert(QStringLiteral("onFileSaveConfigAs"), false);
     },
     QMessageBox::Save, false, "/nowhere/scene.prosket"},
    {"work no stack records, saved", [](FakeApp&, TesmorQMainWindow& window) { window.setSceneModified(true); },
     QMessageBox::Save, true, "/somewhere/scene.prosket"},
    {"undone to the saved position",
     [](FakeApp& app, TesmorQMainWindow&) {
       editOnce(app, false);
       // The undo returns the stack to the position it was last saved at, so there is nothing to
       // ask about although an edit was made.
       app.sceneStack.undo();
     },
     QMessageBox::NoButton, true},
    {"saved after the edit",
     [](FakeApp& app, TesmorQMainWindow&) {
       editOnce(app, false);
       // Here the saved mark moves to the edit instead of the edit being taken back.
       app.sceneStack.markSaved();
     },
     QMessageBox::NoButton, true},
    {"work no stack records", [](FakeApp&, TesmorQMainWindow& window) { window.setSceneModified(true); },
     QMessageBox::Discard, true},
    {"work no stack records, cancel", [](FakeApp&, TesmorQMainWindow& window) { window.setSceneModified(true); },
     QMessageBox::Cancel, false},
};

// Runs each case on a new window. After a refused close it also checks that nothing was lost.
TEST_F(MainWindowTest, ClosePromptAsksOnlyWithUnsavedWork) {
  for (const CloseCase& c : kCloseCases) {
    SCOPED_TRACE(c.name);
    // The stacks and the scripted results belong to the fixture's application and outlive each
    // window, so the previous case must be wiped by hand.
    app.sceneStack.clear();
    app.cameraStack.clear();
    app.results.clear();
    window = std::make_unique<TesmorQMainWindow>(&app, &props, &app.scene, &prompts);
    // Without this the visibility check after close() would hold for a window that had never been
    // shown.
    window->show();
    c.setUp(app, *window);
    // Taken after the setup and before closing, to compare with when the close is refused.
    const int scenePosition = app.sceneStack.position();
    const bool modified = window->isSceneModified();
    prompts.asked.clear();
    // An answer is queued only where a question is due.
    if (c.answer != QMessageBox::NoButton) prompts.answerButton(c.answer);
    // Tests the pointer, not the text: "" still queues an answer, the one that cancels the file
    // dialog, while null queues none.
    if (c.savedTo) prompts.answerFile(QString::fromUtf8(c.savedTo));

    EXPECT_EQ(window->close(), c.closes);

    EXPECT_EQ(window->isVisible(), !c.closes);
    if (c.answer == QMessageBox::NoButton) {
      EXPECT_TRUE(prompts.asked.empty());
      continue;
    }
    // Saving without a scene file asks twice, first the warning and then the file name. ASSERT is
    // needed because front() and back() below require an entry.
    ASSERT_EQ(prompts.asked.size(), c.savedTo ? 2u : 1u);
    const ScriptedPrompts::Prompt& asked = prompts.asked.front();
    EXPECT_EQ(asked.call, "warning");
    EXPECT_EQ(asked.title, "Zubra Prosket");
    EXPECT_EQ(asked.text, "The scene has been modified.\nDo you want to save your changes to a .prosket file?");
    EXPECT_EQ(asked.standardButtons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    // The file dialog must come second, after the user has chosen Save.
    if (c.savedTo) EXPECT_EQ(prompts.asked.back().call, "saveFileName");
    if (!c.closes) {
      // Kept as it was: the stack and the flag, so a second close asks again.
      EXPECT_EQ(app.sceneStack.position(), scenePosition);
      // The flag has to survive as well, since in some cases it is the only trace of unsaved work.
      EXPECT_EQ(window->isSceneModified(), modified);
    } else if (c.answer == QMessageBox::Save) {
      // Checked for Save only; a discarded scene closes without any claim about the flag.
      EXPECT_FALSE(window->isSceneModified());
    }
  }
}

TEST_F(MainWindowTest, KeysReachTheApplicationOnceEach) {
  window->show();
  // Key handling depends on the window being active, which the window system grants with a delay.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  app.calls.clear();  // the viewport's resizes
  QTest::keyPress(window.get(), Qt::Key_W);
  QTest::keyRelease(window.get(), Qt::Key_W);
  // Comparing the whole log catches a key delivered twice as well as one that is lost.
  EXPECT_EQ(app.calls, (QStringList{"handleKey(press, W)", "handleKey(release, W)"}));
}

// The same key is both a menu shortcut and a hot key. With the override on, the application gets
// the press and the action stays quiet.
TEST_F(MainWindowTest, AMenuShortcutThatIsAHotKeyReachesTheApplication) {
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  app.calls.clear();  // the viewport's resizes
  auto* action = new QAction(QStringLiteral("Frame view"), window.get());
  action->setShortcut(QKeySequence(Qt::Key_F));
  // An action takes part in shortcut matching only once it has been added to a widget; being a
  // child of the window is not enough.
  window->addAction(action);
  QSignalSpy triggered(action, &QAction::triggered);

  QTest::keyClick(window.get(), Qt::Key_F);
  EXPECT_EQ(triggered.count(), 0);
  EXPECT_EQ(app.calls, (QStringList{"handleKey(press, F)", "handleKey(release, F)"}));

  // Without the override the shortcut fires and the application sees only the release.
  app.calls.clear();
  // The shortcut now consumes the press, and only the release travels on as an ordinary key event.
  window->shortcutOverride = false;
  QTest::keyClick(window.get(), Qt::Key_F);
  EXPECT_EQ(triggered.count(), 1);
  EXPECT_EQ(app.calls, (QStringList{"handleKey(release, F)"}));
}

// The function is static, so no window is needed. The keys of a case are applied one after another
// to the same action.
TEST(SetActionShortcutHint, RewritesTheBracketedKeyOfTheToolTip) {
  const struct {
    const char* tip;
    std::vector<int> keys;
    const char* shortcut;
    const char* expectedTip;
  } cases[] = {
      {"Play loop", {Qt::Key_Space}, "Space", "Play loop [Space]"},
      {"Play loop [Space]", {0}, "", "Play loop"},
      {"Render", {Qt::Key_F1, Qt::Key_F2}, "F2", "Render [F2]"},
      {"Render", {Qt::CTRL | Qt::Key_R, 0}, "", "Render"},
  };
  for (const auto& c : cases) {
    QAction action(QStringLiteral("Text"));
    action.setToolTip(QString::fromLatin1(c.tip));
    for (int key : c.keys) TesmorQMainWindow::setActionShortcutHint(&action, key);
    EXPECT_EQ(action.shortcut().toString(), QString::fromLatin1(c.shortcut)) << c.tip;
    EXPECT_EQ(action.toolTip(), QString::fromLatin1(c.expectedTip)) << c.tip;
    // The menu text must stay untouched, since the hint goes into the tool tip only.
    EXPECT_EQ(action.text(), "Text");
  }
}

TEST_F(MainWindowTest, MaterialButtonsAndSelectionSlots) {
  QListWidget* list = window->panel->materials.materialsList;
  list->addItems({QStringLiteral("Wood"), QStringLiteral("Glass")});
  // Rows count from zero, so "Glass" is row 1, the number expected in both calls.
  list->setCurrentRow(1);
  window->onSelectByMtl_internal();
  window->onAssignMtlToSel_internal();
  // The log was not cleared before, so this also shows that neither building the window nor
  // filling the list calls the application.
  EXPECT_EQ(app.calls, (QStringList{"onMaterialSelectBy(1)", "onMaterialAssignToSelection(1)"}));
  // Going to false and then to true checks both directions, whatever state the buttons started in.
  window->onSelectionAvailable(false);
  EXPECT_FALSE(window->panel->materials.assignToSelectionButton->isEnabled());
  EXPECT_FALSE(window->panel->lights.ungroupButton->isEnabled());
  window->onSelectionAvailable(true);
  EXPECT_TRUE(window->panel->materials.assignToSelectionButton->isEnabled());
  EXPECT_TRUE(window->panel->lights.ungroupButton->isEnabled());
}

// Reads the static meta object, so no window is created. Adding, removing, renaming or moving a
// signal or slot changes the list and fails the test.
TEST(MainWindowMetaObject, SignalsThenSlotsInTableOrder) {
  const QMetaObject& meta = TesmorQMainWindow::staticMetaObject;
  EXPECT_STREQ(meta.className(), "TesmorQMainWindow");
  QStringList methods;
  // Starting at methodOffset() leaves out the methods inherited from QMainWindow and its bases.
  for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
    const QMetaMethod method = meta.method(i);
    // Name and parameter count only: a changed parameter type with the same count would pass here.
    methods << QString::fromLatin1(method.methodType() == QMetaMethod::Signal ? "signal " : "slot ") +
                   QString::fromLatin1(method.name()) + "/" + QString::number(method.parameterCount());
  }
  EXPECT_EQ(methods,
            (QStringList{"signal fullscreenToggled/1",
                         "signal lightModeUsed/1",
                         "signal dialogAdvancedActivated/0",
                         "signal dialogOptionsActivated/0",
                         "signal viewportStrechingDisabled/0",
                         "signal updateLinkClicked/0",
                         "signal updateCheckRequested/0",
                         "signal animationEdited/0",
                         "slot updateLoadInfo/1",
                         "slot updateGeomInfo/1",
                         "slot updateLight/2",
                         "slot updateSelectedObjects/4",
                         "slot updateObjectVisibility/2",
                         "slot beginSnapshotSequence/1",
                         "slot updateSnapshotProgress/3",
                         "slot endSnapshot/4",
                         "slot endSequence/4",
                         "slot onToggleHoverTabs_internal/1",
                         "slot onChangeIconSize_internal/1",
                         "slot onNavigationPresetChanged/0",
                         "slot onNavigationPivotTypeChanged/1",
                         "slot onShowAllLightsChanged/1",
                         "slot onAlwaysOnTop/1",
                         "slot onUpdateAvailable/3",
                         "slot onUpdateNotAvailable/0",
                         "slot onPause_internal/1",
                         "slot onRecord_internal/1",
                         "slot onQuickRecordVideo/1",
                         "slot onRecordVideo/2",
                         "slot onStopVideo/0",
                         "slot onLightsEnabledOne_internal/2",
                         "slot onLightsMode_internal/1",
                         "slot onSceneFilename_internal/1",
                         "slot onToolChoice_internal/1",
                         "slot onObjectExpanded_internal/1",
                         "slot onObjectSelectionChanged_internal/2",
                         "slot onObjectItemChange_internal/2",
                         "slot onObjectTreeCustomMenu/1",
                         "slot onObjectDelete_internal/3",
                         "slot onSelectByMtl_internal/0",
                         "slot onAssignMtlToSel_internal/0",
                         "slot onCamListRangeChange_internal/2",
                         "slot onToggleAnimation_internal/1",
                         "slot onAnimationPos_internal/1",
                         "slot onToggleAllLights_internal/1",
                         "slot onExpandAllLights_internal/1",
                         "slot onUngroupSelectedLights_internal/0",
                         "slot onSelectionAvailable/1",
                         "slot onToggleAnimEditor/1",
                         "slot onLUTMenuAboutToShow/0",
                         "slot onEnvMenuAboutToShow/0",
                         "slot onBackgroundMenuAboutToShow/0",
                         "slot onEnvironmentWidgetsUpdate/0",
                         "slot onBackgroundWidgetsUpdate/0",
                         "slot onExposureModeUpdate/1",
                         "slot onUseFoV/1"}));
  // Parameter and signal names are part of the meta object too, so the spellings expected here are
  // kept exactly as they stand.
  const QMetaMethod showAll = meta.method(meta.indexOfSlot("onShowAllLightsChanged(bool)"));
  EXPECT_EQ(showAll.parameterNames(), (QList<QByteArray>{"ahowAllLightsCheked"}));
  EXPECT_GE(meta.indexOfSignal("viewportStrechingDisabled()"), 0);
}

// A queued call or a QVariant can carry a type only if the meta-type system knows it, so the types
// are looked up by the names given here.
TEST_F(MainWindowTest, CarriedTypesAreRegisteredAndCastsAnswerTheWindow) {
  for (const char* type : {"LightUIMode", "zedx::Light", "zedx::MovableUID", "const ZE::Table<zedx::MovableUID>*",
                           "const ZE::Table<int,-1>*"})
    EXPECT_NE(QMetaType::type(type), int(QMetaType::UnknownType)) << type;
  QObject* object = window.get();
  // The cast by class name must lead back to the same object, and the cast to the base class must
  // work as well.
  EXPECT_EQ(object->qt_metacast("TesmorQMainWindow"), window.get());
  EXPECT_EQ(qobject_cast<QMainWindow*>(object), window.get());
  // A queued light-mode signal carries its value.
  QSignalSpy used(window.get(), &TesmorQMainWindow::lightModeUsed);
  // Queued delivery stores a copy of the argument until the event loop runs, which fails for an
  // unregistered type.
  QMetaObject::invokeMethod(window.get(), "lightModeUsed", Qt::QueuedConnection,
                            Q_ARG(LightUIMode, LightUIMode::Advanced));
  // Runs the event loop for at most a second. Stopping here keeps front() below from reading an
  // empty spy.
  ASSERT_TRUE(used.wait(1000));
  EXPECT_EQ(used.front().front().value<LightUIMode>(), LightUIMode::Advanced);
}

TEST_F(MainWindowTest, OwnResourcesLoadAndTheStyleSheetReachesTheFrame) {
  // A QIcon made from a missing path is still a valid object, so the test asks for a pixmap, which
  // is null when nothing could be loaded.
  for (const char* icon :
       {":/res/icons/camera_settings.svg", ":/res/icons/post_processing_settings.svg",
        ":/res/icons/render_settings.svg", ":/res/icons/lights.svg", ":/res/icons/materials_settings.svg",
        ":/res/icons/objects.svg", ":/res/icons/create_camera.svg", ":/res/icons/main_app_icon_green.svg"})
    EXPECT_FALSE(QIcon(QString::fromLatin1(icon)).pixmap(32, 32).isNull()) << icon;
  // The frame needs its real size before its inner rectangle can be compared with it.
  window->postInit();
  // The test main installs the program's style sheet: the frame draws a border inside.
  EXPECT_LT(window->viewportFrame->contentsRect().width(), window->viewportFrame->width());
  // "tight" buttons are smaller than plain ones with the same text.
  QPushButton* tight = window->panel->lights.enableAllButton;
  QPushButton plain(tight->text());
  // Style sheet rules take effect on polishing, so both buttons are polished before their size
  // hints are compared.
  plain.ensurePolished();
  tight->ensurePolished();
  // Both buttons carry the same text, so a lower height can come only from the styling.
  EXPECT_LT(tight->sizeHint().height(), plain.sizeHint().height());
}

}  // namespace
