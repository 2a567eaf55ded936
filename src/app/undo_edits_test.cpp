/*
 * Checks how property edits, pushed actions and camera moves become entries on the scene and
 * camera undo stacks. A test builds an EditRig, advances its scripted clock between edits, then
 * looks at stack sizes, property values and the calls the fake window recorded. Edits close
 * together in time merge, so the clock steps decide how many entries are expected.
 */
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include "app/tesmor_app.h"

#include <gtest/gtest.h>

#include <QSize>

#include <vector>

#include "app/testing/fake_app_window.h"
#include "settings/camera_actions.h"
#include "settings/scene_props.h"
#include "settings/testing/scripted_clock.h"
#include "win/root.h"

namespace {

using settings::testing::ScriptedClock;

// An application over a fake window, without a core: the edits land in the properties
// and the stacks alone.
struct EditRig {
  // Drops what the window recorded while it was being created, so undoCalls() holds only what the
  // test itself causes.
  EditRig() {
    app.createMainWindow();
    window->calls.clear();
  }
  // The factory leaves a raw pointer in *made and gives the ownership away, so that pointer is
  // good only as long as the app keeps its window.
  static AppEnvironment environment(FakeAppWindow** made) {
    AppEnvironment e;
    e.makeWindow = [made](TesmorApp&) {
      auto w = std::make_unique<FakeAppWindow>();
      *made = w.get();
      return std::unique_ptr<AppWindow>(std::move(w));
    };
    return e;
  }
  QStringList undoCalls() const { return window->calls.filter(QStringLiteral("updateUndoRedoActions(")); }

  // Declaration order matters: root and clock are built before app and destroyed after it, and
  // window is already null when app is built with its address.
  win::ScopedRoot root;
  ScriptedClock clock;
  FakeAppWindow* window = nullptr;
  TesmorApp app{environment(&window)};
};

// An action that counts its destructions, named or not.
struct CountedAction : Action {
  CountedAction(int id, std::vector<int>* destroyed, const char* name = "Counted")
      : id(id), destroyed(destroyed), text(name) {}
  ~CountedAction() override { destroyed->push_back(id); }
  int32_t redo() override { return 0; }
  // May return null, which the menu text test uses for an action without a name.
  const char* name() const override { return text; }
  int id;
  // Not owned. The vector must outlive every action that points to it, including those still on a
  // stack when the rig is destroyed.
  std::vector<int>* destroyed;
  const char* text;
};

// The gap is measured from the latest merged edit, not from the first: in the first case the third
// edit comes 1700 ms after the first but 900 ms after the second, and all three stay one entry.
// The limit itself still merges (1000 ms does, 1001 ms does not), and so does a negative gap.
// Different keys stay apart even with no time between them.
TEST(UndoEdits, EditsOfOneKeyMergeWithinASecondOfTheLast) {
  struct Step {
    const char* key;
    int64_t gapMs;  // since the step before
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int entries;
  };
  const Case cases[] = {
      {"800 then 900 ms", {{"postExposure", 0}, {"postExposure", 800}, {"postExposure", 900}}, 1},
      {"exactly 1000 ms", {{"postExposure", 0}, {"postExposure", 1000}}, 1},
      {"1001 ms", {{"postExposure", 0}, {"postExposure", 1001}}, 2},
      {"the clock stepped back", {{"postExposure", 0}, {"postExposure", -1}}, 1},
      {"two keys at once", {{"postExposure", 0}, {"postHighlightBurn", 0}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditRig rig;
    SceneProps& p = *rig.app.sceneSettings;
    const double exposure = p.postExposure();
    double value = 10;
    // Each step writes a new value (11, 12, 13), so every edit is a real change.
    for (const Step& s : c.steps) {
      rig.clock.advance(s.gapMs);
      ASSERT_TRUE(rig.app.changeProperty(s.key, value += 1, false));
    }
    EXPECT_EQ(c.entries, rig.app.sceneUndo.size());
    EXPECT_EQ(0, rig.app.cameraUndo.size());
    // One undo per expected entry must lead back to the start, which shows that a merged entry
    // kept the value from before its first edit.
    for (int i = 0; i < c.entries; ++i) rig.app.onEditUndo(false);
    EXPECT_EQ(exposure, p.postExposure()) << "undo restores the value from before the first edit";
  }
}

// With exposure and highlight burn on the stack and the second undone, the position is 1. The next
// exposure edit comes 500 ms after the first one, so it merges into the entry just below the
// position. As nothing new is pushed, the undone highlight burn entry survives and can still be
// redone.
TEST(UndoEdits, AnEditAfterAnUndoMergesBelowThePositionAndKeepsTheRedoTail) {
  EditRig rig;
  SceneProps& p = *rig.app.sceneSettings;
  const double exposure = p.postExposure();
  ASSERT_TRUE(rig.app.changeProperty("postExposure", 2.0, false));
  rig.clock.advance(100);
  ASSERT_TRUE(rig.app.changeProperty("postHighlightBurn", 0.5, false));
  rig.app.onEditUndo(false);
  ASSERT_EQ(1, rig.app.sceneUndo.position());
  rig.clock.advance(400);
  ASSERT_TRUE(rig.app.changeProperty("postExposure", 3.0, false));
  EXPECT_EQ(2, rig.app.sceneUndo.size());
  EXPECT_EQ(1, rig.app.sceneUndo.position());
  EXPECT_EQ(QStringLiteral("Change 'Highlight Burn'"), rig.app.sceneUndo.redoText());
  rig.app.onEditRedo(false);
  EXPECT_EQ(0.5, p.postHighlightBurn());
  rig.app.onEditUndo(false);
  rig.app.onEditUndo(false);
  EXPECT_EQ(exposure, p.postExposure());
  rig.app.onEditRedo(false);
  EXPECT_EQ(3.0, p.postExposure()) << "the entry took the later value";
}

// The scene stack holds 50 entries and the camera stack 100. For the scene, ids 0 to 49 fill it,
// pushing id 50 destroys id 0, and id 1 becomes the oldest.
TEST(UndoEdits, TheStacksEvictTheirOldestEntryAtTheirLimitAndDestroyItOnce) {
  for (const bool camera : {false, true}) {
    SCOPED_TRACE(camera ? "camera" : "scene");
    // Declared outside the block that holds the rig, so it also collects the ids destroyed with
    // the stacks at the end of that block.
    std::vector<int> destroyed;
    const int limit = camera ? 100 : 50;
    {
      EditRig rig;
      for (int i = 0; i < limit; ++i) rig.app.pushAction(std::make_unique<CountedAction>(i, &destroyed), camera);
      EXPECT_TRUE(destroyed.empty());
      rig.app.pushAction(std::make_unique<CountedAction>(limit, &destroyed), camera);
      EXPECT_EQ(std::vector<int>{0}, destroyed);
      const UndoStack& stack = rig.app.undoStack(camera);
      EXPECT_EQ(limit, stack.size());
      // The cast holds because this stack contains nothing but CountedAction objects.
      EXPECT_EQ(1, static_cast<CountedAction*>(stack.at(0))->id);
      // A flagged discard is destroyed at once and leaves the stack as it was.
      auto discard = std::make_unique<CountedAction>(-1, &destroyed);
      discard->flags |= Action::kDiscard;
      rig.app.pushAction(std::move(discard), camera);
      EXPECT_EQ(std::vector<int>({0, -1}), destroyed);
      EXPECT_EQ(limit, stack.size());
    }
    // By now each id from -1 to the limit must appear exactly once, 52 ids for the scene. A
    // missing id would be a leak, a repeated one a double destruction.
    std::sort(destroyed.begin(), destroyed.end());
    std::vector<int> once;
    for (int i = -1; i <= limit; ++i) once.push_back(i);
    EXPECT_EQ(once, destroyed);
  }
}

// Four ways to fail: an unknown property, a value of a type that does not fit, an invalid QVariant
// meant for the camera stack, and a null key. None may change the value, add an entry or refresh
// the menu texts.
TEST(UndoEdits, AFailedWriteRecordsNothing) {
  EditRig rig;
  const double exposure = rig.app.sceneSettings->postExposure();
  EXPECT_FALSE(rig.app.changeProperty("noSuchProperty", 1.0, false));
  EXPECT_FALSE(rig.app.changeProperty("postExposure", QVariant(QSize(3, 4)), false));
  EXPECT_FALSE(rig.app.changeProperty("postExposure", QVariant(), true));
  EXPECT_FALSE(rig.app.changeProperty(nullptr, 1.0, false));
  EXPECT_EQ(exposure, rig.app.sceneSettings->postExposure());
  EXPECT_EQ(0, rig.app.sceneUndo.size());
  EXPECT_EQ(0, rig.app.cameraUndo.size());
  EXPECT_TRUE(rig.undoCalls().isEmpty());
}

// The entry depends on edits made inside the group, so opening and closing it alone neither adds
// one nor refreshes the menu texts.
TEST(UndoEdits, AGroupClosedWithoutAnEditRecordsNothing) {
  EditRig rig;
  rig.app.onBeginUndoGroup(QStringLiteral("Modify Lights"));
  EXPECT_TRUE(rig.app.lightUndoGroup.isOpen());
  rig.app.onEndUndoGroup();
  EXPECT_FALSE(rig.app.lightUndoGroup.isOpen());
  EXPECT_EQ(0, rig.app.sceneUndo.size());
  EXPECT_TRUE(rig.undoCalls().isEmpty());
}

// The loop records 31 moves 100 ms apart. Together they span three seconds, yet each is close
// enough to the one before to merge.
TEST(UndoEdits, AHeldKeyIsOneCameraEntryAndMovesTwoSecondsApartAreTwo) {
  EditRig rig;
  const ZUtils::Transform view{};
  for (int ms = 0; ms <= 3000; ms += 100) {
    rig.app.recordApplied(std::make_unique<CameraMoveAction>(nullptr, view, view), true);
    rig.clock.advance(100);
  }
  EXPECT_EQ(1, rig.app.cameraUndo.size());
  EXPECT_EQ(0, rig.app.sceneUndo.size());
  // The loop already advanced 100 ms past its last move, so the next move comes 2100 ms after it
  // and starts a second entry.
  rig.clock.advance(2000);
  rig.app.recordApplied(std::make_unique<CameraMoveAction>(nullptr, view, view), true);
  EXPECT_EQ(2, rig.app.cameraUndo.size());
  EXPECT_EQ(2, rig.undoCalls().size()) << "one refresh per entry";
}

// Both stacks are driven in turn without advancing the clock, and the whole sequence of refreshes
// is compared at the end.
TEST(UndoEdits, TheMenuTextsFollowPushUndoAndRedoOnEitherStack) {
  std::vector<int> destroyed;  // outlives the stacks, which destroy the action
  EditRig rig;
  ASSERT_TRUE(rig.app.changeProperty("postExposure", 2.0, false));
  rig.app.onEditUndo();
  rig.app.onEditRedo();
  ASSERT_TRUE(rig.app.changeProperty("camFov", 0.5, true));
  rig.app.onEditUndo(true);
  rig.app.onEditRedo(true);
  rig.app.onEditRedo(true);  // at the top: nothing, the texts again
  rig.app.pushAction(std::make_unique<CountedAction>(1, &destroyed, nullptr), false);
  rig.app.onEditUndo(false);
  rig.app.onEditUndo(false);
  rig.app.onEditUndo(false);  // at the bottom: nothing, the texts again
  // The leading number is 0 after a push, 1 after an undo and 2 after a redo; then come the stack,
  // the undo text and the redo text. An action without a name shows as a single space, while an
  // empty text means there is nothing to undo or redo.
  const QStringList expected = {
      "updateUndoRedoActions(0, scene, 'Change 'Exposure'', '')",
      "updateUndoRedoActions(1, scene, '', 'Change 'Exposure'')",
      "updateUndoRedoActions(2, scene, 'Change 'Exposure'', '')",
      "updateUndoRedoActions(0, camera, 'Change 'Camera Field of View'', '')",
      "updateUndoRedoActions(1, camera, '', 'Change 'Camera Field of View'')",
      "updateUndoRedoActions(2, camera, 'Change 'Camera Field of View'', '')",
      "updateUndoRedoActions(2, camera, 'Change 'Camera Field of View'', '')",
      "updateUndoRedoActions(0, scene, ' ', '')",
      "updateUndoRedoActions(1, scene, 'Change 'Exposure'', ' ')",
      "updateUndoRedoActions(1, scene, '', 'Change 'Exposure'')",
      "updateUndoRedoActions(1, scene, '', 'Change 'Exposure'')",
  };
  EXPECT_EQ(expected, rig.undoCalls());
}

}  // namespace
