// The application's viewport input and object edits over the renderer core's built-in
// scenes and a fake window: drops by kind and drop behaviour, hot keys, the focus-loss
// pause, selection, visibility, material and light edits with their records, deletion,
// and the replay of a document's object changes.
#include "renderer/core/core_test_rig.h"  // first: the thread header before Direct3D

#include "app/tesmor_app.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <string>
#include <vector>

#include "app/testing/fake_app_window.h"
#include "settings/app_props.h"
#include "settings/config_load.h"
#include "settings/config_save.h"
#include "settings/lens_model.h"
#include "settings/scene_object_paths.h"
#include "settings/scene_props.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/scripted_prompts.h"
#include "win/root.h"

namespace {

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;

// The core travels between two owners. It rests in the suite's rig, load() has the rig build a
// scene in it and then moves it into the application, and TearDown moves it back. The application,
// its window and its prompts are made anew for each test, so settings and modes do not carry over
// from one test to the next.
class AppInput : public ::testing::Test {
 protected:
  // One core for the suite (making one is most of a test's time); each test loads a
  // scene afresh and lends the core to its application.
  static void SetUpTestSuite() {
    rig_ = new zedx::testing::CoreRig(32, 16, 1);
    rig_->plainSettings();
    zedx::testing::BuiltinLight light;
    // The lights stand at x 0, 1 and 2, and they keep the default intensity, which the
    // grouped-light test expects to be 1 after its undo.
    for (int i = 0; i < 3; ++i) {
      light.position = {float(i), 0, 2};
      rig_->importer.lights.push_back(light);
    }
  }
  static void TearDownTestSuite() {
    delete rig_;
    rig_ = nullptr;
  }
  void SetUp() override { load("primitives"); }
  void TearDown() override {
    // Without this the application would take the shared core down with it, and the next test
    // would have none to load into.
    if (app.core) rig().core = std::move(app.core);
  }
  // May be called again inside a test to change scenes, which is why it first returns a core the
  // application still holds. The assertions end only this helper, not the test that called it.
  void load(const char* builtin) {
    if (app.core) rig().core = std::move(app.core);
    ASSERT_TRUE(rig().load(builtin));
    ASSERT_TRUE(rig().frames(1));
    app.core = std::move(rig().core);
    // The application's records must be rebuilt from the new scene before a test looks one up. The
    // undo stack and the window's call list are emptied afterwards, so tests can count from zero.
    app.mirrorScene();
    app.sceneUndo.clear();
    window->calls.clear();
    ASSERT_FALSE(app.isSceneNotReady());
  }
  static zedx::testing::CoreRig& rig() { return *rig_; }
  zedx::ObjectTree& tree() { return app.core->scene().objectTree; }
  int32_t node(const char* name) {
    // Objects of the primitives scene are found by their full path, so node("cube") looks for
    // "primitives/cube". A negative result fails the test but is still returned.
    const int32_t found = tree().findByName((std::string("primitives/") + name).c_str());
    EXPECT_GE(found, 0) << name;
    return found;
  }
  std::vector<int32_t> selection() {
    zedx::IdList ids;
    tree().selection.getIds(ids);
    std::vector<int32_t> out(ids.begin(), ids.end());
    // Sorted, so that comparisons do not depend on the order in which the tree keeps its
    // selection.
    std::sort(out.begin(), out.end());
    return out;
  }
  void select(std::vector<int32_t> ids) {
    MovableUidTable added;
    for (int32_t id : ids) added.append(id);
    // Goes through the handler that also serves clicks in the object tree, with nothing reported
    // as removed. A change of selection made this way leaves an undo entry.
    app.onObjectsSelectionChanged(added, MovableUidTable());
  }
  void key(int code, Qt::KeyboardModifiers modifiers = kNone, QEvent::Type type = QEvent::KeyPress,
           quint32 scanCode = 0) {
    QKeyEvent event(type, code, modifiers, scanCode, 0, 0);
    app.handleKey(&event);
  }
  void drop(const char* path, Qt::KeyboardModifiers modifiers = kNone) { app.onDrop(QByteArray(path), modifiers); }
  int flagsOf(int32_t id) {
    HierarchyEntry* entry = app.hierarchy.find(id);
    EXPECT_NE(entry, nullptr) << id;
    return entry ? entry->flags : 0;
  }
  AppEnvironment environment() {
    AppEnvironment e;
    e.prompts = &prompts;
    // The application owns the window; the fixture keeps a plain pointer for reading the recorded
    // calls and setting its state. That pointer is good for as long as the application keeps the
    // window.
    e.makeWindow = [this](TesmorApp&) {
      auto made = std::make_unique<FakeAppWindow>();
      window = made.get();
      return std::unique_ptr<AppWindow>(std::move(made));
    };
    return e;
  }

  static zedx::testing::CoreRig* rig_;
  win::ScopedRoot root;
  // The members are built in this order. The prompts and the window pointer must exist before the
  // application, whose environment refers to both, and windowMade comes last because its
  // initializer makes the window that load() then uses.
  ScriptedPrompts prompts;
  FakeAppWindow* window = nullptr;
  TesmorApp app{environment()};
  bool windowMade = app.createMainWindow();
};

zedx::testing::CoreRig* AppInput::rig_ = nullptr;

TEST_F(AppInput, AnUpperCaseSceneDragIsTakenWithTheMarkerAndResetsThePlacement) {
  // A leftover placement that the drag must replace with the default one.
  app.dropPlacement.offs = {1, 2, 3};
  EXPECT_TRUE(app.onDragEnter("/scenes/HOUSE.ZESCENE"));
  EXPECT_TRUE(app.sceneDrag);
  EXPECT_EQ(ZUtils::Transform{}, app.dropPlacement);
  ASSERT_NE(app.core->scene().gizmos, nullptr);
  EXPECT_TRUE(app.core->scene().gizmos->placementActive);
  // The scene drag begun above is not needed here: this path is judged by its suffix alone and
  // refused.
  EXPECT_FALSE(app.onDragEnter("/notes/readme.txt"));
  EXPECT_TRUE(app.onDragEnter("/tests/folder"));
  // The drop ends the scene drag and the marker.
  app.sceneDrag = true;
  // The text file is of no use to the application, yet dropping it must still end the drag,
  // because onDrop clears that state before it looks at the kind of file.
  drop("/notes/readme.txt");
  EXPECT_FALSE(app.sceneDrag);
  EXPECT_FALSE(app.core->scene().gizmos->placementActive);
}

TEST_F(AppInput, ASceneDropOpensPlacesOrMergesByTheBehaviourAndTheAnswer) {
  // A quarter turn with an offset, which differs both from the default placement and from the
  // all-zero one that a merge sets. Each outcome can therefore be told apart.
  const ZUtils::Transform dragged{{{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}}, {4, 5, 6}};
  const ZUtils::Transform zero{{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, {0, 0, 0}};
  struct Case {
    int behavior;
    // Null also means that the number of questions asked must not grow.
    const char* answer;  // null: not asked
    const char* opened;
    const char* merged;
    bool zeroed;
  };
  // Behaviour 0 asks, 1 opens, 2 merges, 3 places and 4 does nothing. In the row for 2, the path
  // must end up in pendingAppendPath and the dragged placement must be replaced by zeros, all
  // without a question.
  const Case cases[] = {
      {0, "Open", "/d/new.zescene", "", false},
      {0, "Place", "", "/d/new.zescene", false},
      {0, "Merge", "", "/d/new.zescene", true},
      {0, "Cancel", "", "", false},
      {1, nullptr, "/d/new.zescene", "", false},
      {2, nullptr, "", "/d/new.zescene", true},
      {3, nullptr, "", "/d/new.zescene", false},
      {4, nullptr, "", "", false},
  };
  // A scene file name is what counts as an open scene, so no scene has to be loaded from that
  // path.
  app.sceneSettings->setFilenameScene(QStringLiteral("/d/open.zescene"));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "behaviour " << c.behavior << " " << (c.answer ? c.answer : "-"));
    app.appSettings->setDropBehavior(c.behavior);
    app.pendingScenePath.clear();
    app.pendingAppendPath.clear();
    const size_t before = prompts.asked.size();
    if (c.answer) prompts.answerChoice(QString::fromUtf8(c.answer));
    app.onDragEnter("/d/new.zescene");
    // Set after onDragEnter, which resets the placement. It stands for what pointer moves would
    // have left there.
    app.dropPlacement = dragged;
    drop("/d/new.zescene");
    EXPECT_EQ(QString::fromUtf8(c.opened), app.pendingScenePath);
    EXPECT_EQ(QString::fromUtf8(c.merged), app.pendingAppendPath);
    // The placement is checked only where something is merged, since opening a scene makes no use
    // of it here.
    if (c.merged[0]) EXPECT_EQ(c.zeroed ? zero : dragged, app.dropPlacement);
    ASSERT_EQ(before + (c.answer ? 1 : 0), prompts.asked.size());
    if (c.answer) {
      EXPECT_EQ(QStringLiteral("Open or merge scene?"), prompts.asked.back().title);
      EXPECT_EQ((QStringList{"Open", "Place", "Merge", "Cancel"}), prompts.asked.back().namedButtons);
    }
  }
  // Without a scene open, behaviour 0 opens without asking, and a merge becomes an open.
  app.sceneSettings->setFilenameScene(QString());
  // Behaviour 0 has no answer scripted, so the drop has to open the file without a question.
  // Behaviour 2 would merge, but with nothing to merge into its path must land in
  // pendingScenePath.
  for (int behavior : {0, 2}) {
    app.appSettings->setDropBehavior(behavior);
    app.pendingScenePath.clear();
    drop("/d/first.zescene");
    EXPECT_EQ(QStringLiteral("/d/first.zescene"), app.pendingScenePath) << behavior;
    EXPECT_TRUE(app.pendingAppendPath.isEmpty());
  }
}

TEST_F(AppInput, ImagesSuitesAndDocumentsGoToTheirBranches) {
  QTemporaryDir folder;
  const QString suite = folder.filePath(QStringLiteral("suite.prosket"));
  QFile file(suite);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"({"tests": {"base_path": "/scenes", "results_file": "results.txt", "test_cases": [{"name": "one", "zescene": "one.zescene"}]}})");
  file.close();
  // The log only grows, so its length now marks where the text of the two drops will begin.
  const QByteArray before = app.logCopy();
  drop("/sky/clouds.jpeg");
  // Ctrl would open a settings document in a different way. Holding it here shows that the check
  // for a suite comes before that choice.
  drop(suite.toUtf8().constData(), Qt::ControlModifier);
  const QString log = QString::fromUtf8(app.logCopy().mid(before.size()));
  // The environment loader took the image (it is not there).
  EXPECT_TRUE(log.contains(QStringLiteral("Loading '/sky/clouds.jpeg' failed"))) << log.toStdString();
  // The suite went to the runner, not to the document loader.
  EXPECT_TRUE(log.contains(QStringLiteral(": 1 tests"))) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("settings document"))) << log.toStdString();
}

// The sequence runs through the toggle: Q selects tool 1, a second Q returns to 0, Shift+Q selects
// 7 and T selects 6. With the left button held W changes nothing, so 6 stays.
TEST_F(AppInput, ToolKeysToggleTheirToolAndLeaveItAlongsideTheLeftButton) {
  key(Qt::Key_Q);
  EXPECT_EQ(1, app.appSettings->currentTool());
  key(Qt::Key_Q);
  EXPECT_EQ(0, app.appSettings->currentTool());
  key(Qt::Key_Q, Qt::ShiftModifier);
  EXPECT_EQ(7, app.appSettings->currentTool());
  key(Qt::Key_T);
  EXPECT_EQ(6, app.appSettings->currentTool());
  app.leftButtonHeld = true;
  key(Qt::Key_W);
  EXPECT_EQ(6, app.appSettings->currentTool());
  app.leftButtonHeld = false;
  // A Cyrillic letter on the Q key position selects too.
  key(0x0419, kNone, QEvent::KeyPress, 24);
  // The code 0x0419 matches no binding by itself; the scan code 24 leads to Q.
  EXPECT_EQ(1, app.appSettings->currentTool());
}

TEST_F(AppInput, DigitKeysStoreWithCtrlAndRecallWithShiftedDigits) {
  const int32_t cube = node("cube"), torus = node("torus");
  select({cube, torus});
  // With Shift held, the 1 key of a US keyboard reports an exclamation mark, which has to count as
  // digit 1. Ctrl makes it store the selection instead of recalling it.
  key(Qt::Key_Exclam, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(2, app.selectionSets[1].count());
  app.clearSelection();
  EXPECT_TRUE(selection().empty());
  // Clearing the selection may have left an entry of its own, so the count is taken only now.
  const int32_t entries = app.sceneUndo.size();
  key(Qt::Key_Exclam, Qt::ShiftModifier);
  EXPECT_EQ((std::vector<int32_t>{std::min(cube, torus), std::max(cube, torus)}), selection());
  EXPECT_EQ(entries + 1, app.sceneUndo.size());
  // An empty set replaces the selection with nothing.
  key(Qt::Key_2);
  // Set 2 was never stored. Recalling it is still a replacement, so the two objects do not stay
  // selected.
  EXPECT_TRUE(selection().empty());
}

TEST_F(AppInput, EscapeLeavesFirstPersonElseClearsTheSelectionElseShowsThePanels) {
  const int32_t cube = node("cube");
  select({cube});
  // Set directly, without entering the mode through onFirstPerson, so that only the branch in
  // handleKey is under test. While it is set, Escape must leave the selection alone.
  app.firstPersonMode = true;
  key(Qt::Key_Escape);
  EXPECT_EQ(std::vector<int32_t>{cube}, selection());
  app.firstPersonMode = false;
  // The release of Escape is swallowed, or one stroke would act twice.
  key(Qt::Key_Escape, kNone, QEvent::KeyRelease);
  EXPECT_EQ(std::vector<int32_t>{cube}, selection());
  key(Qt::Key_Escape);
  EXPECT_TRUE(selection().empty());
  // With the panels hidden, Escape shows them again instead of clearing the selection.
  window->panelsShown = false;
  window->calls.clear();
  key(Qt::Key_Escape);
  EXPECT_EQ(QStringList{"setPanelsVisible(true)"}, window->calls);
}

TEST_F(AppInput, FirstPersonKeysSetAndClearTheMovementAndTurnBits) {
  app.firstPersonMode = true;
  const zedx::WalkState& walk = app.core->scene().walk;
  struct Case {
    int code;
    uint32_t move, turn;
  };
  // Each key sets one bit in one of the two words: W gives 4 in moveKeys and leaves turnKeys at 0,
  // the up arrow the reverse. Letting go must bring both words back to 0 before the next row.
  const Case cases[] = {{Qt::Key_W, 4, 0},  {Qt::Key_S, 8, 0},    {Qt::Key_A, 2, 0},    {Qt::Key_D, 1, 0},
                        {Qt::Key_E, 16, 0}, {Qt::Key_Q, 32, 0},   {Qt::Key_Up, 0, 4},   {Qt::Key_Down, 0, 8},
                        {Qt::Key_Left, 0, 2}, {Qt::Key_Right, 0, 1}};
  for (const Case& c : cases) {
    key(c.code);
    EXPECT_EQ(c.move, walk.moveKeys) << c.code;
    EXPECT_EQ(c.turn, walk.turnKeys) << c.code;
    key(c.code, kNone, QEvent::KeyRelease);
    EXPECT_EQ(0u, walk.moveKeys | walk.turnKeys) << c.code;
  }
  // Unlike the bits, this mark stays set after the keys are released.
  EXPECT_TRUE(app.movementKeyUsed);
  // Movement keys are no tool keys in first person.
  EXPECT_EQ(0, app.appSettings->currentTool());
  // Shift held moves fast until it is let go (a modifier key's own event carries the
  // state before it, which Qt turns round).
  key(Qt::Key_Shift, kNone);
  // QKeyEvent flips the bit of the modifier whose own key is reported. The press sent with no
  // modifiers therefore reads as Shift held and sets 0x40, and the release sent with Shift reads
  // as none held and clears it.
  EXPECT_EQ(0x40u, walk.moveKeys);
  key(Qt::Key_Shift, Qt::ShiftModifier, QEvent::KeyRelease);
  EXPECT_EQ(0u, walk.moveKeys);
}

TEST_F(AppInput, WindowKeysReachTheWindow) {
  key(Qt::Key_Return, Qt::AltModifier);
  key(Qt::Key_C);
  key(Qt::Key_Pause);
  // The pause request is recorded by the fake main window inside the application window, not in
  // this list. Only the first two keys are compared here.
  EXPECT_EQ((QStringList{"toggleFullscreen()", "setCollisions(true)"}), window->calls.mid(0, 2));
  // False stands for rendering switched off, matching the unchecked action on the next line.
  EXPECT_EQ(QStringLiteral("onPause_internal(false)"), window->fake.calls.last());
  EXPECT_FALSE(window->fake.renderToggle.isChecked());
  window->calls.clear();
  key(Qt::Key_QuoteLeft, Qt::ControlModifier);
  EXPECT_EQ(QStringList{"setPanelsVisible(false)"}, window->calls);
}

TEST_F(AppInput, HotKeyHidingActsOnTheSelectionAndIsOneEntry) {
  const int32_t cube = node("cube");
  select({cube});
  const int32_t entries = app.sceneUndo.size();
  key(Qt::Key_V);
  EXPECT_EQ(entries + 1, app.sceneUndo.size());
  // Hiding clears the visible bit and leaves the mark that the visibility was changed.
  EXPECT_EQ(HierarchyEntry::kVisibilityChanged, flagsOf(cube) & (HierarchyEntry::kVisible | 0x20));
  key(Qt::Key_V, Qt::ShiftModifier);
  // Showing the object again brings back the visible bit but does not remove the change mark.
  EXPECT_EQ(HierarchyEntry::kVisible | 0x20, flagsOf(cube) & (HierarchyEntry::kVisible | 0x20));
}

TEST_F(AppInput, MousePressesPickFocusHoldTheLeftButtonOrStartRightButtonNavigation) {
  app.renderWidth = 32;
  app.renderHeight = 16;
  const auto mouse = [&](QEvent::Type type, Qt::MouseButton button, Qt::KeyboardModifiers modifiers = kNone) {
    // A release reports no buttons as still held, as Qt does for a single button let go.
    QMouseEvent event(type, QPointF(160, 90), button, type == QEvent::MouseButtonRelease ? Qt::NoButton : button,
                      modifiers);
    app.onViewportMouseEvent(&event);
  };
  struct Case {
    int tool;
    Qt::MouseButton button;
    Qt::KeyboardModifiers modifiers;
    bool held, navigating;
  };
  // Each row is a press followed by its release. Ctrl+Alt with the left button matches the binding
  // of entry 1, so it picks a focus distance with tool 0 as well, and leftButtonHeld stays false.
  // Alt with the right button starts nothing, because navigation asks for a press without
  // modifiers.
  const Case cases[] = {
      {0, Qt::LeftButton, kNone, true, false},
      {6, Qt::LeftButton, kNone, false, false},  // the pick-focus tool picks instead
      {0, Qt::LeftButton, Qt::ControlModifier | Qt::AltModifier, false, false},  // so does its binding
      {0, Qt::RightButton, kNone, false, true},
      {0, Qt::RightButton, Qt::AltModifier, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tool " << c.tool << " button " << c.button);
    app.appSettings->setCurrentTool(c.tool);
    mouse(QEvent::MouseButtonPress, c.button, c.modifiers);
    EXPECT_EQ(c.held, app.leftButtonHeld);
    EXPECT_EQ(c.navigating, app.fpsNavigationMode);
    mouse(QEvent::MouseButtonRelease, c.button, c.modifiers);
    // Both states must be off after the release whichever button it was, so one row cannot affect
    // the next.
    EXPECT_FALSE(app.leftButtonHeld);
    EXPECT_FALSE(app.fpsNavigationMode);
  }
  // Right-button navigation does not start in first person; paused, nothing is taken.
  app.firstPersonMode = true;
  mouse(QEvent::MouseButtonPress, Qt::RightButton);
  EXPECT_FALSE(app.fpsNavigationMode);
  app.firstPersonMode = false;
  // The handler returns on a paused application before it looks at the button, so the press is not
  // noted.
  app.paused = true;
  app.appSettings->setCurrentTool(0);
  mouse(QEvent::MouseButtonPress, Qt::LeftButton);
  EXPECT_FALSE(app.leftButtonHeld);
  // Nothing in these presses, focus picking included, may leave an undo entry.
  EXPECT_EQ(0, app.sceneUndo.size());
}

TEST_F(AppInput, ADragOverTheSceneMovesTheDropPlacementAndActivatesTheWindow) {
  app.renderWidth = 32;
  app.renderHeight = 16;
  // This sets sceneDrag, which makes handleScenePointer treat the following move as a placement.
  ASSERT_TRUE(app.onDragEnter("/d/new.zescene"));
  QMouseEvent move(QEvent::MouseMove, QPointF(160, 130), Qt::NoButton, Qt::NoButton, kNone);
  app.onViewportMouseEvent(&move);
  // The placement was reset to the default when the drag came in, so any difference comes from
  // this one move.
  EXPECT_NE(ZUtils::Transform{}, app.dropPlacement);
  EXPECT_TRUE(window->calls.contains(QStringLiteral("activate()")));
  // The drag is no edit.
  EXPECT_EQ(0, app.sceneUndo.size());
}

TEST_F(AppInput, LosingFocusPausesUnlessALiveLinkClientIsConnected) {
  // State 2 suppresses the pause alone. The flag autoPaused stays false, so a later onFocusIn has
  // nothing to resume.
  app.liveLinkState = 2;
  app.onFocusOut();
  EXPECT_FALSE(app.autoPaused);
  EXPECT_TRUE(window->fake.calls.isEmpty());
  app.liveLinkState = 1;
  // Losing focus must end a held button and right-button navigation too, since their releases may
  // never arrive.
  app.leftButtonHeld = true;
  app.fpsNavigationMode = true;
  app.onFocusOut();
  EXPECT_TRUE(app.autoPaused);
  EXPECT_FALSE(app.leftButtonHeld);
  EXPECT_FALSE(app.fpsNavigationMode);
  EXPECT_FALSE(window->fake.renderToggle.isChecked());
  // The list holds one call although two focus losses were reported, so the first one really
  // paused nothing.
  EXPECT_EQ(QStringList{"onPause_internal(false)"}, window->fake.calls);
  app.onFocusIn();
  EXPECT_FALSE(app.autoPaused);
  EXPECT_TRUE(window->fake.renderToggle.isChecked());
  // The calls come as a pair, false to stop and true to start again, and the action is checked
  // once more.
  EXPECT_EQ((QStringList{"onPause_internal(false)", "onPause_internal(true)"}), window->fake.calls);
  // A pause of the user's own is left to the user.
  app.paused = true;
  app.onFocusOut();
  EXPECT_FALSE(app.autoPaused);
}

TEST_F(AppInput, ATreeClickThatSwapsOneObjectIsOneEntryAndUndoesBoth) {
  const int32_t cube = node("cube"), sphere = node("sphere");
  select({cube});
  const int32_t entries = app.sceneUndo.size();
  window->calls.clear();
  // One tree click reports both sides of the swap together, and they must not turn into two undo
  // entries.
  MovableUidTable added, removed;
  added.append(sphere);
  removed.append(cube);
  app.onObjectsSelectionChanged(added, removed);
  EXPECT_EQ(entries + 1, app.sceneUndo.size());
  EXPECT_EQ(std::vector<int32_t>{sphere}, selection());
  // The application's own list and the flags on its records have to follow the selection in the
  // tree, and they do so again after the undo.
  EXPECT_EQ(std::vector<zedx::MovableUID>{sphere}, app.selectedObjects());
  EXPECT_EQ(HierarchyEntry::kSelected, flagsOf(sphere) & HierarchyEntry::kSelected);
  EXPECT_EQ(0, flagsOf(cube) & HierarchyEntry::kSelected);
  // One call for the object that left the selection and one for the object that joined it.
  EXPECT_EQ(2, window->calls.filter(QStringLiteral("updateSelectedObjects(")).size());
  ASSERT_TRUE(app.sceneUndo.undo());
  EXPECT_EQ(std::vector<int32_t>{cube}, selection());
  EXPECT_EQ(std::vector<zedx::MovableUID>{cube}, app.selectedObjects());
  // Selecting the one selected object again, or by a material no object has, records
  // nothing.
  select({cube});
  app.onMaterialSelectBy(999);
  EXPECT_EQ(entries + 1, app.sceneUndo.size());
  // After the undo the position is back at the old count while the stack still holds the extra
  // entry. A new record would have moved the position forward, so this shows that neither call
  // above recorded anything.
  EXPECT_EQ(entries + 1, app.sceneUndo.position() + 1);
}

TEST_F(AppInput, HidingAParentMarksEveryDescendant) {
  const int32_t group = tree().findByName("primitives");
  MovableUidTable objects;
  objects.append(group);
  window->calls.clear();
  app.onObjectsToggleVisibility(objects, false);
  // The handler takes the ids out of the caller's table, which is empty afterwards.
  EXPECT_EQ(0, objects.count());
  EXPECT_EQ(1, app.sceneUndo.size());
  int reached = 0;
  for (const char* name : {"floor", "cube", "sphere", "cylinder", "cone", "torus"}) {
    // The mask covers the visible bit and the change mark, so this passes only if the first is
    // gone and the second is set.
    EXPECT_EQ(HierarchyEntry::kVisibilityChanged, flagsOf(node(name)) & 0x22) << name;
    ++reached;
  }
  EXPECT_EQ(HierarchyEntry::kVisibilityChanged, flagsOf(group) & 0x22);
  // The window is told about each object once: six shapes and their group make seven calls.
  EXPECT_EQ(reached + 1, window->calls.filter(QStringLiteral(", false)")).size());
  ASSERT_TRUE(app.sceneUndo.undo());
  // Undo makes the object visible again, but its change mark remains, so both bits of the mask are
  // set.
  EXPECT_EQ(0x22, flagsOf(node("torus")) & 0x22);
}

TEST_F(AppInput, MaterialsBySelectionAndAssignmentKeepTheRecords) {
  // The built-in scene's objects carry their own materials, none of the material list.
  const int32_t cube = node("cube");
  HierarchyEntry* record = app.hierarchy.find(cube);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(-1, record->materialIndex);
  // Written into the application's record by hand, since no object of this scene uses the material
  // list. Selecting by material works from these records.
  record->materialIndex = 5;
  app.onMaterialSelectBy(5);
  EXPECT_EQ(std::vector<int32_t>{cube}, selection());
  app.onMaterialAssignToSelection(2);
  EXPECT_EQ(2, record->materialIndex);
  EXPECT_EQ(HierarchyEntry::kMaterialChanged, flagsOf(cube) & HierarchyEntry::kMaterialChanged);
  ASSERT_TRUE(app.sceneUndo.undo());
  // The undo returns to -1, the index the object had in the scene, and not to the 5 written into
  // the record above.
  EXPECT_EQ(-1, record->materialIndex);
}

TEST_F(AppInput, ThreeGroupedLightsAreOneEntryNamedForThree) {
  load("lights");
  ASSERT_EQ(3u, app.lightEntries.size());
  // While the group is open, changes are gathered instead of being pushed one at a time.
  app.lightGroup.open();
  for (int i = 0; i < 3; ++i) {
    zedx::LightEntry after = app.lightEntries[size_t(i)].entry;
    after.light.intensity = 4;
    app.onLightsChange(i, after);
  }
  // The changes take effect as they come in, but the stack gets its single entry only when the
  // group closes.
  EXPECT_EQ(0, app.sceneUndo.size());
  EXPECT_EQ(RecordResult::kPushed, app.lightGroup.close(app.sceneUndo));
  ASSERT_EQ(1, app.sceneUndo.size());
  EXPECT_EQ(QStringLiteral("Modify 3 Lights"), app.sceneUndo.undoText());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(4, app.lightEntries[size_t(i)].entry.light.intensity) << i;
  window->calls.clear();
  ASSERT_TRUE(app.sceneUndo.undo());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(1, app.lightEntries[size_t(i)].entry.light.intensity) << i;
  // Undoing the one entry refreshes the editor of each light it covers.
  EXPECT_EQ(3, window->calls.filter(QStringLiteral("reloadLightEditor(")).size());
  // Outside a group one change is one entry.
  zedx::LightEntry dim = app.lightEntries[0].entry;
  dim.light.intensity = 0.5f;
  app.onLightsChange(0, dim);
  EXPECT_EQ(QStringLiteral("Modify Light"), app.sceneUndo.undoText());
}

TEST_F(AppInput, AUserDeletionEmptiesTheStackAndMarksTheWindowAReplayedOneDoesNeither) {
  const int32_t cube = node("cube"), cone = node("cone");
  select({cube});
  ASSERT_EQ(1, app.sceneUndo.size());
  // The last argument tells a deletion by the user, true, from a replayed one, false. A replayed
  // deletion removes the record but keeps the undo entry made by the selection above.
  app.onObjectsDelete(cone, false, false);
  EXPECT_EQ(1, app.sceneUndo.size());
  EXPECT_FALSE(window->sceneModified);
  EXPECT_EQ(nullptr, app.hierarchy.find(cone));
  app.onObjectsDelete(cube, false, true);
  // A user's deletion drops the earlier entries, even the one that selected this very object.
  EXPECT_EQ(0, app.sceneUndo.size());
  EXPECT_TRUE(window->sceneModified);
  EXPECT_TRUE(app.selectedObjects().empty());
  // Both kinds of deletion are noted, in order, with the path and the index the object had.
  ASSERT_EQ(2, app.deletedObjects.count());
  EXPECT_STREQ("primitives/cone", app.deletedObjects[0].name.c_str());
  EXPECT_EQ(cone, app.deletedObjects[0].index);
  EXPECT_STREQ("primitives/cube", app.deletedObjects[1].name.c_str());
  // Deleting it again does nothing.
  app.onObjectsDelete(cube, false, true);
  // The object no longer exists, so a second request must not add a second record.
  EXPECT_EQ(2, app.deletedObjects.count());
}

TEST_F(AppInput, ResettingAmbientOcclusionRecordsNothing) {
  // Values other than the defaults, so that a reset which skipped one of them would be noticed.
  app.sceneSettings->setAoRadius(3);
  app.sceneSettings->setAoSamples(9);
  app.sceneSettings->setAoInvert(1);
  app.resetAmbientOcclusion();
  // The defaults are a radius of 0, one sample and no inversion.
  EXPECT_EQ(0, app.sceneSettings->aoRadius());
  EXPECT_EQ(1, app.sceneSettings->aoSamples());
  EXPECT_EQ(0, app.sceneSettings->aoInvert());
  EXPECT_EQ(0, app.sceneUndo.size());
}

TEST_F(AppInput, ChangeRecordsMatchByNameByLastPartOrByPath) {
  const int32_t cube = node("cube"), sphere = node("sphere");
  struct Case {
    const char* name;
    // The index goes in as the recorded one and comes back corrected if the name leads elsewhere.
    int32_t index;
    bool matches;
    int32_t after;
  };
  // An empty name never matches, even at the right index. A last part that agrees is enough, so
  // "root/cube" matches at the cube's index. When the index is wrong, too large or negative, the
  // full path decides: "primitives/cube" with the sphere's index comes back with the cube's. If
  // neither fits, the index is left as it was.
  const Case cases[] = {
      {"", cube, false, cube},
      {"cube", cube, true, cube},
      {"root/cube", cube, true, cube},
      // Another object at the index: the one found by the path, its index taken.
      {"primitives/cube", sphere, true, cube},
      {"primitives/cube", 1 << 30, true, cube},
      {"primitives/cube", -7, true, cube},
      {"elsewhere/lamp", 1 << 30, false, 1 << 30},
      {"elsewhere/lamp", sphere, false, sphere},
  };
  for (const Case& c : cases) {
    int32_t index = c.index;
    EXPECT_EQ(c.matches, app.core->matchChangeRecord(ZUtils::RefString(c.name), index)) << c.name << " " << c.index;
    EXPECT_EQ(c.after, index) << c.name << " " << c.index;
  }
}

// The records a document save gathers from the application's records: a light record
// for each light whose object is marked light-changed, a material record for each object
// marked material-changed.
SceneChanges gatheredForSave(TesmorApp& app) {
  SceneChanges out;
  for (const TesmorApp::SceneLightEntry& scene : app.lightEntries) {
    const zedx::LightEntry& entry = scene.entry;
    HierarchyEntry* record = app.hierarchy.find(entry.uid);
    // A light whose object has no record, or whose record carries no light mark, is left out, so
    // lights that were not changed do not reach the document.
    if (!record || !(record->flags & HierarchyEntry::kLightChanged)) continue;
    LightChange light;
    light.index = entry.uid;
    light.enabled = entry.enabled;
    for (int c = 0; c < 3; ++c) light.color[c] = entry.light.color[c];
    light.intensity = entry.light.intensity;
    out.lights.append(light);
  }
  // Materials are gathered from the records themselves, since each record holds its object's index
  // and material. The name is left empty here.
  app.hierarchy.forEach([&](const HierarchyEntry& record) {
    if (record.flags & HierarchyEntry::kMaterialChanged)
      out.materials.append({ZUtils::RefString(), record.objectIndex, record.materialIndex});
  });
  return out;
}

std::string documentWith(zedx::TesmorCore& core, const SceneChanges& changes) {
  SceneObjectPaths paths(core);
  // The writer is given paths built from the core, so a scene has to be loaded in it before the
  // changes are written.
  ConfigSaveImpl writer(paths);
  writer.saveLights(changes.lights);
  writer.saveMaterials(changes.materials);
  return writer.finishText();
}

TEST_F(AppInput, ReplayedLightAndMaterialChangesSaveAsTheSameRecords) {
  load("lights");
  zedx::Scene& scene = app.core->scene();
  // The second light as an object of the tree, as a converted scene has its lights.
  const int32_t lamp = tree().addObject(ZUtils::Transform{}, ZUtils::Vector{}, ZUtils::RefString("lamp"), -1, -101);
  // The light gets the new object's id, which is how gatheredForSave finds the record that belongs
  // to it. The id has to be in place before the scene is mirrored.
  zedx::LightEntry entry = scene.lights[1]->entry;
  entry.uid = lamp;
  scene.changeLight(1, entry);
  const int32_t plane = 0;
  // The tree has gained an object since load() mirrored it, so the records are rebuilt to include
  // the lamp.
  app.mirrorScene();
  ASSERT_NE(app.hierarchy.find(plane), nullptr);

  SceneChanges recorded;
  LightChange light;
  light.index = lamp;
  // The values differ from those the light starts with, so a change that is not applied cannot
  // pass for one that is.
  light.enabled = false;
  light.color[1] = 0.25f;
  light.intensity = 7;
  recorded.lights.append(light);
  recorded.materials.append({ZUtils::RefString(), plane, 0});
  QTemporaryDir folder;
  const QString first = folder.filePath(QStringLiteral("first.prosket"));
  const QString second = folder.filePath(QStringLiteral("second.prosket"));
  const std::string text = documentWith(*app.core, recorded);
  {
    QFile out(first);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text.data(), qint64(text.size()));
  }

  // Read back as a document load does, then replayed.
  SceneChanges read;
  PhysicalLensModel lens;
  {
    ConfigLoadImpl reader(*app.sceneSettings, lens);
    // The text is parsed first; the two calls after it fill the change lists from what was read.
    ASSERT_TRUE(reader.loadText(text, "first.prosket").ok());
    reader.loadLights(read.lights);
    reader.loadMaterials(read.materials);
  }
  ASSERT_EQ(1, read.lights.count());
  window->calls.clear();
  const QByteArray before = app.logCopy();
  app.replaySceneChanges(read);
  const QString log = QString::fromUtf8(app.logCopy().mid(before.size()));
  EXPECT_TRUE(log.contains(QStringLiteral("Replaying: 0 object position changes; 0 pivot changes; 0 objects "
                                          "shown/hidden; 1 lights changed; 1 materials changed; 0 objects deleted")))
      << log.toStdString();
  // The scene itself must have changed, not just the application's records.
  EXPECT_EQ(7, scene.lights[1]->entry.light.intensity);
  EXPECT_FALSE(scene.lights[1]->entry.enabled);
  // Light 1 alone is refreshed, although the scene has three.
  EXPECT_EQ(QStringList{"reloadLightEditor(1)"}, window->calls.filter(QStringLiteral("reloadLightEditor")));
  EXPECT_EQ(0, app.hierarchy.find(plane)->materialIndex);

  // The second document is built from what the replay left in the scene and the records, not from
  // the list that was replayed. Equal documents therefore show that nothing was lost on the way.
  const std::string again = documentWith(*app.core, gatheredForSave(app));
  {
    QFile out(second);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(again.data(), qint64(again.size()));
  }
  QProcess python;
  // Python compares the parsed "changes" sections, so spacing and the order of keys do not matter.
  // The section must be present in the first document, or two files without one would count as the
  // same.
  python.start(QStringLiteral(PROSKET_PYTHON),
               {"-I", "-S", "-c",
                "import json, sys\n"
                "a, b = (json.load(open(p, encoding='utf-8')) for p in sys.argv[1:3])\n"
                "print('same' if 'changes' in a and a['changes'] == b.get('changes') else 'differ')",
                first, second});
  // Fails if the interpreter does not start or takes longer than 30 seconds, before any output is
  // read.
  ASSERT_TRUE(python.waitForFinished(30000));
  EXPECT_EQ("same", python.readAllStandardOutput().trimmed().toStdString());
}

TEST_F(AppInput, AReplayOfImportsOnlyLogsNoSummary) {
  SceneChanges changes;
  changes.imports.append({ZUtils::RefString("/d/extra.zescene"), ZUtils::Transform{}});
  const QByteArray before = app.logCopy();
  app.replaySceneChanges(changes);
  const QString log = QString::fromUtf8(app.logCopy().mid(before.size()));
  EXPECT_TRUE(log.contains(QStringLiteral("Replaying scene import: /d/extra.zescene"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Scene changes replayed in"))) << log.toStdString();
  // The colon matters: the import line begins "Replaying scene import" and does not contain this
  // text, which belongs to the summary of counts.
  EXPECT_FALSE(log.contains(QStringLiteral("Replaying:"))) << log.toStdString();
  // Nothing at all to replay logs nothing.
  const QByteArray quiet = app.logCopy();
  app.replaySceneChanges(SceneChanges());
  // Comparing the whole log shows that an empty set of changes adds nothing, not even the time
  // taken.
  EXPECT_EQ(quiet, app.logCopy());
}

TEST_F(AppInput, ReplayedTransformsVisibilityAndDeletionsReachTheScene) {
  const int32_t cube = node("cube"), sphere = node("sphere"), torus = node("torus"), cone = node("cone");
  // The replay deletes through the window's object item. This makes the fake report the deletion
  // back to the application, with the flag for a deletion not made by the user.
  window->onDeleteItem = [this](zedx::MovableUID uid) { app.onObjectsDelete(uid, false, false); };
  SceneChanges changes;
  TransformChange move;
  move.name = ZUtils::RefString("primitives/cube");
  // The path names the cube while the index belongs to the sphere. The path has to win, so the
  // cube moves and the sphere stays unmarked.
  move.index = sphere;  // the index of another version of the scene
  move.transform.offs = {5, 6, 7};
  changes.transforms.append(move);
  changes.visibility.append({ZUtils::RefString("primitives/sphere"), sphere, false});
  changes.pivots.append({ZUtils::RefString("primitives/torus"), torus, ZUtils::Vector{1, 2, 3}});
  changes.deleted.append({ZUtils::RefString("primitives/cone"), cone});
  // Neither this path nor this index leads to an object, so the record has to be passed over
  // without deleting anything.
  changes.deleted.append({ZUtils::RefString("primitives/nothing"), 1 << 30});
  app.replaySceneChanges(changes);
  EXPECT_EQ((ZUtils::Vector{5, 6, 7}), tree().worldTransform(cube).offs);
  EXPECT_EQ(HierarchyEntry::kMoved, flagsOf(cube) & HierarchyEntry::kMoved);
  // The sphere carries a visibility change of its own, but no trace of the move that gave its
  // index.
  EXPECT_EQ(0, flagsOf(sphere) & HierarchyEntry::kMoved);
  EXPECT_EQ(HierarchyEntry::kVisibilityChanged, flagsOf(sphere) & 0x22);
  EXPECT_EQ((ZUtils::Vector{1, 2, 3}), tree().node(torus).pivot);
  EXPECT_EQ(HierarchyEntry::kPivotChanged, flagsOf(torus) & HierarchyEntry::kPivotChanged);
  EXPECT_EQ(QStringList{QStringLiteral("deleteObjectItem(%1)").arg(cone)},
            window->calls.filter(QStringLiteral("deleteObjectItem(")));
  // Two deletions were listed and one object was found, so one is noted.
  EXPECT_EQ(1, app.deletedObjects.count());
  // Replaying a document's changes is not an edit by the user, so the window must not be marked as
  // modified.
  EXPECT_FALSE(window->sceneModified);
}

}  // namespace
