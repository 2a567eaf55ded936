// The edits that merge by time, on a scripted clock: a property dragged for two seconds,
// the one-second window, properties that do not merge or are refused, a navigation
// gesture, light changes, and a group edit of three lights, on the renderer core's
// built-in "lights" scene.
#include "renderer/core/core_test_rig.h"  // first: the thread header before Direct3D

#include <gtest/gtest.h>

#include <QVariant>

#include <memory>

#include "renderer/gpu/view_params.h"
#include "settings/camera_actions.h"
#include "settings/light_change_action.h"
#include "settings/scene_prop_change_action.h"
#include "settings/scene_props.h"
#include "settings/testing/recording_listener.h"
#include "settings/testing/scripted_clock.h"
#include "settings/undo_stack.h"

namespace {

using settings::testing::RecordingListener;
using settings::testing::ScriptedClock;

// Members are destroyed in reverse order: the stack and its entries go before the properties they
// were recorded against, and the scripted clock goes last.
class PropertyEdits : public ::testing::Test {
 protected:
  RecordResult edit(const char* key, const QVariant& value) {
    return recordPropertyChange(stack, &props, key, value);
  }

  ScriptedClock clock;
  SceneProps props;
  UndoStack stack{UndoStack::kSceneLimit};
};

// Twenty steps of 100 ms last two seconds, twice the merge window, yet stay one entry because each
// step comes only 100 ms after the one before it.
TEST_F(PropertyEdits, ATwoSecondDragIsOneEntryWithTheValueFromBefore) {
  ASSERT_EQ(props.lightsGlobalMult(), 1.0);
  for (int step = 1; step <= 20; ++step) {
    clock.advance(100);
    // The first step finds an empty stack and has to be pushed; the value climbs from 1.1 to about
    // 3.0, which is why the end value is compared with EXPECT_DOUBLE_EQ.
    EXPECT_EQ(edit("lightsGlobalMult", 1.0 + 0.1 * step),
              step == 1 ? RecordResult::kPushed : RecordResult::kMerged);
  }
  ASSERT_EQ(stack.size(), 1);
  // The cast is unchecked and relies on the stack having received nothing but property edits; the
  // size assertion above guarantees that top() is not null.
  auto* entry = static_cast<ScenePropChangeAction*>(stack.top());
  EXPECT_EQ(entry->oldValue().toDouble(), 1.0);
  EXPECT_DOUBLE_EQ(props.lightsGlobalMult(), 3.0);
  EXPECT_EQ(stack.undoText(), "Change 'Global Light Multiplier'");
  stack.undo();
  EXPECT_EQ(props.lightsGlobalMult(), 1.0);
  stack.redo();
  EXPECT_DOUBLE_EQ(props.lightsGlobalMult(), 3.0);
}

TEST_F(PropertyEdits, EditsMergeWithinOneSecondOfTheLast) {
  const struct Case {
    // In {600, 600, 1001, 1000} the first two gaps merge into the first entry, 1001 ms starts a
    // second one and exactly 1000 ms still joins it, which makes two entries. In {800, 900} the
    // last edit comes 1700 ms after the first but merges, since only the 900 ms from the edit
    // before it count.
    std::vector<int64_t> gaps;  // before each edit after the first
    int32_t entries;
  } cases[] = {
      {{1000}, 1},
      {{1001}, 2},
      {{800, 900}, 1},  // the window slides with each merged edit
      {{600, 600, 1001, 1000}, 2},
      {{0}, 1},
  };
  for (const Case& c : cases) {
    // The case before this one undid all its entries, so the property is back at 2 and only a redo
    // tail is left to clear.
    stack.clear();
    edit("renderBouncesGI", 3);
    int value = 3;
    for (int64_t gap : c.gaps) {
      clock.advance(gap);
      // The value rises with every edit, so no edit repeats the current value and the number of
      // entries depends on the gaps alone.
      edit("renderBouncesGI", ++value);
    }
    EXPECT_EQ(stack.size(), c.entries) << ::testing::PrintToString(c.gaps);
    // undo() returns false once the position is 0, which ends the loop however many entries the
    // case made.
    while (stack.undo()) {
    }
    EXPECT_EQ(props.renderBouncesGI(), 2) << "the first entry holds the value before the first edit";
  }
}

// The third edit comes 200 ms after the first one to the same property, but only the entry below
// the position may absorb an edit, and that one belongs to the other property. Undoing it
// therefore gives 4 and not the initial 2.
TEST_F(PropertyEdits, TwoPropertiesAreTwoEntries) {
  edit("renderBouncesGI", 4);
  clock.advance(100);
  edit("renderBouncesRefl", 5);
  clock.advance(100);
  edit("renderBouncesGI", 6);
  EXPECT_EQ(stack.size(), 3);
  stack.undo();
  EXPECT_EQ(props.renderBouncesGI(), 4);
  EXPECT_EQ(props.renderBouncesRefl(), 5);
}

TEST_F(PropertyEdits, ARefusedEditRecordsNothing) {
  const struct Case {
    const char* key;
    QVariant value;
  } cases[] = {
      {"noSuchProperty", 1},
      {"renderBouncesGI", QVariant(QStringLiteral("many"))},
      {"renderBouncesGI", QVariant()},
      {"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(edit(c.key, c.value), RecordResult::kRefused);
    EXPECT_EQ(stack.size(), 0);
    // QObject::setProperty creates a dynamic property when the name is not declared, so an unknown
    // key that got that far would show up here.
    EXPECT_TRUE(props.dynamicPropertyNames().isEmpty()) << "no dynamic property is made";
    EXPECT_EQ(props.renderBouncesGI(), 2);
  }
  // The target's going makes its entries refuse rather than reach for it.
  auto doomed = std::make_unique<SceneProps>();
  ScenePropChangeAction action(doomed.get(), "renderBouncesGI", 5);
  // The action has to succeed once while its target lives, so that the failing undo below can only
  // come from the target being gone.
  ASSERT_EQ(action.redo(), 0);
  doomed.reset();
  EXPECT_EQ(action.undo(), 1);
}

// The core's "lights" scene with three lights of their own colours and uids.
class CoreEdits : public ::testing::Test {
 protected:
  // One core for the suite (making one is most of a test's time); each test loads the
  // scene afresh.
  static void SetUpTestSuite() {
    // The lights go into the importer before any test loads the scene, coloured red, green and
    // blue at x = 0, 1 and 2, so that a state handed to the wrong light shows in its colour.
    rig_ = new zedx::testing::CoreRig(16, 8, 1);
    rig_->plainSettings();
    zedx::testing::BuiltinLight light;
    for (int i = 0; i < 3; ++i) {
      light.color[0] = i == 0, light.color[1] = i == 1, light.color[2] = i == 2;
      light.position = {float(i), 0, 2};
      rig_->importer.lights.push_back(light);
    }
  }
  static void TearDownTestSuite() {
    delete rig_;
    rig_ = nullptr;
  }
  // Loading again discards what the previous test did to the shared core, and the uids 101 to 103
  // are then set anew. A failed load is a fatal failure, on which GoogleTest skips the test body.
  void SetUp() override {
    ASSERT_TRUE(rig.load("lights"));
    for (int i = 0; i < 3; ++i) {
      zedx::LightEntry entry = stateOf(i);
      entry.uid = 101 + i;
      scene().changeLight(i, entry);
    }
  }
  zedx::Scene& scene() { return rig.core->scene(); }
  // This is a reference to the scene's record and not a snapshot; a test that needs a state from
  // before an edit has to copy it.
  const zedx::LightEntry& stateOf(int i) { return scene().lightRecord(i)->entry; }
  // The edit the lights panel makes: the light's state with one setting changed.
  RecordResult changeLight(int i, void (*change)(zedx::LightEntry&)) {
    // The change is made on a copy, so the scene still holds the old state when both are handed to
    // the group. With the group closed the edit is recorded at once; with it open the result is
    // kHeld.
    zedx::LightEntry after = stateOf(i);
    change(after);
    return group.lightChange(stack, rig.core.get(), i, stateOf(i), after, &listener);
  }

  static zedx::testing::CoreRig* rig_;
  // GoogleTest builds a fixture object for each test after SetUpTestSuite has run, so rig_ is set
  // when this reference is bound.
  zedx::testing::CoreRig& rig = *rig_;
  ScriptedClock clock;
  RecordingListener listener;
  // Declared after the listener, whose address is handed over with each light edit, so the entries
  // are destroyed before it.
  UndoStack stack{UndoStack::kSceneLimit};
  UndoStack cameraStack{UndoStack::kCameraLimit};
  LightUndoGroup group;
};

zedx::testing::CoreRig* CoreEdits::rig_ = nullptr;

void brighter(zedx::LightEntry& e) {
  e.light.intensity *= 2;
}
void yellow(zedx::LightEntry& e) {
  e.light.color[0] = e.light.color[1] = 1;
  e.light.color[2] = 0;
}

// Ninety frames of 16 ms take 1440 ms, longer than the merge window, but each step follows the
// last by 16 ms, so a single undo returns to the start of the gesture.
TEST_F(CoreEdits, ANavigationGestureIsOneCameraMove) {
  zedx::ViewParams& view = scene().view.params;
  const ZUtils::Transform start = zedx::viewTransformOf(view);
  for (int frame = 0; frame < 90; ++frame) {
    clock.advance(16);
    const ZUtils::Transform before = zedx::viewTransformOf(view);
    zedx::orbitCamera(view, 2.0f, 0.5f);
    view.position.x += 0.01f;
    auto step = std::make_unique<CameraMoveAction>(rig.core.get(), before, zedx::viewTransformOf(view));
    // The view has already moved, so the step is recorded as applied and its redo is not run.
    recordEdit(cameraStack, std::move(step), {.applied = true});
  }
  const ZUtils::Transform end = zedx::viewTransformOf(view);
  ASSERT_EQ(cameraStack.size(), 1);
  EXPECT_EQ(cameraStack.undoText(), "Camera Move");
  cameraStack.undo();
  EXPECT_EQ(zedx::viewTransformOf(view), start);
  EXPECT_EQ(view.changed, 1);
  cameraStack.redo();
  EXPECT_EQ(zedx::viewTransformOf(view), end);

  // After a pause of more than a second the next step is a gesture of its own.
  clock.advance(1001);
  // The redo above left the view at end, which makes end the right starting transform for this
  // step.
  zedx::orbitCamera(view, 2.0f, 0.0f);
  recordEdit(cameraStack,
             std::make_unique<CameraMoveAction>(rig.core.get(), end, zedx::viewTransformOf(view)),
             {.applied = true});
  EXPECT_EQ(cameraStack.size(), 2);
  EXPECT_TRUE(rig.frames(1));
}

// Edits 300 ms apart double the intensity three times, hence the factor 8. Doubling a float is
// exact here, so plain equality will do, and one undo takes back all three.
TEST_F(CoreEdits, OneSettingChangedRepeatedlyIsOneLightEntry) {
  const float intensity = stateOf(0).light.intensity;
  for (int i = 0; i < 3; ++i) {
    clock.advance(300);
    EXPECT_EQ(changeLight(0, brighter), i == 0 ? RecordResult::kPushed : RecordResult::kMerged);
  }
  EXPECT_EQ(stack.size(), 1);
  EXPECT_EQ(stack.undoText(), "Modify Light");
  EXPECT_EQ(stateOf(0).light.intensity, intensity * 8);
  stack.undo();
  EXPECT_EQ(stateOf(0).light.intensity, intensity);
  EXPECT_EQ(listener.lights[0].light.intensity, intensity);
  EXPECT_EQ(stateOf(0).uid, 101);
  stack.redo();
  EXPECT_EQ(stateOf(0).light.intensity, intensity * 8);
}

TEST_F(CoreEdits, LightChangesThatDoNotMerge) {
  // Each case breaks one condition for merging and keeps the others: the same setting, a gap of at
  // most 1000 ms, the same light.
  const struct Case {
    const char* what;
    int secondLight;
    void (*second)(zedx::LightEntry&);
    int64_t gap;
  } cases[] = {
      {"intensity, then colour", 0, yellow, 200},
      {"intensity after more than a second", 0, brighter, 1001},
      {"another light", 1, brighter, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing destroys the entries without undoing them, so the intensity keeps growing from case
    // to case; only the results and the entry count are checked.
    stack.clear();
    changeLight(0, brighter);
    clock.advance(c.gap);
    EXPECT_EQ(changeLight(c.secondLight, c.second), RecordResult::kPushed);
    EXPECT_EQ(stack.size(), 2);
  }
  // Three states that differ in one setting each way still count it once.
  zedx::LightEntry a = stateOf(0), b = a, x = a;
  // The intensity differs between all three states and still counts as one setting; flipping
  // enabled in x alone then adds the second.
  b.light.intensity = 2, x.light.intensity = 3;
  EXPECT_EQ(changedLightSettings(a, b, x), 1);
  x.enabled = !x.enabled;
  EXPECT_EQ(changedLightSettings(a, b, x), 2);
  b = a, x = a;
  x.uid = 7, x.light.type = zedx::kLightSpot, x.tracked = true;
  EXPECT_EQ(changedLightSettings(a, b, x), 0) << "not settings of the panel";
  x.light.texturePath = ZUtils::RefString("a.png");
  b.light.texturePath = ZUtils::RefString("a.png");
  EXPECT_EQ(changedLightSettings(a, b, x), 1) << "texts compare by their characters";
}

TEST_F(CoreEdits, AGroupOfThreeIsOneEntryAndEachLightGetsItsOwnStateBack) {
  // These are copies, because stateOf returns references whose contents change when the group is
  // applied.
  const zedx::LightEntry before[3] = {stateOf(0), stateOf(1), stateOf(2)};
  group.open();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(changeLight(i, brighter), RecordResult::kHeld);
  EXPECT_EQ(stateOf(0).light.intensity, before[0].light.intensity) << "applied when the group closes";
  EXPECT_TRUE(listener.reports.empty());
  EXPECT_EQ(group.close(stack), RecordResult::kPushed);
  EXPECT_FALSE(group.isOpen());
  ASSERT_EQ(stack.size(), 1);
  EXPECT_EQ(stack.undoText(), "Modify 3 Lights");

  // Every light takes the edited light's new state under its own uid.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(stateOf(i).uid, 101 + i);
    EXPECT_EQ(stateOf(i).light.intensity, before[0].light.intensity * 2);
    // The lights were imported in different colours, so this shows that lights 1 and 2 took the
    // state of light 0 and not their own brightened one.
    EXPECT_EQ(stateOf(i).light.color[0], before[0].light.color[0]);
  }
  // Drops the reports made when the group closed, leaving only those of the undo, which come in
  // light order and not reversed.
  listener.reports.clear();
  stack.undo();
  EXPECT_EQ(listener.reports,
            (std::vector<std::string>{"light 0 uid 101", "light 1 uid 102", "light 2 uid 103"}));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(stateOf(i).uid, 101 + i);
    EXPECT_EQ(stateOf(i).light.intensity, before[i].light.intensity);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(stateOf(i).light.color[k], before[i].light.color[k]);
  }
  EXPECT_TRUE(rig.frames(1));

  // A group closed without an edit records nothing.
  group.open();
  EXPECT_EQ(group.close(stack), RecordResult::kNothing);
  // The undone group entry is still there as the redo tail, so the size stays 1.
  EXPECT_EQ(stack.size(), 1);
  EXPECT_FALSE(group.isOpen());
}

}  // namespace
