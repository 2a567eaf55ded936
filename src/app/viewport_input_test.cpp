// The rules viewport input decides by: which dragged files are taken and where a drop
// goes, what a scene drop does by the drop behaviour, the click selection modes of the
// three navigation presets, keys of other layouts, and the camera switch keys.
#include <gtest/gtest.h>

#include <Qt>

#include "app/drop_dispatch.h"
#include "app/layout_keys.h"
#include "app/pointer_selection.h"
#include "renderer/scene/selection_set.h"

namespace {

using drops::DropKind;

TEST(DroppedFiles, TheDragTestAndTheDropBranchGoBySuffix) {
  struct Case {
    const char* path;
    bool accepted;
    bool scene;
    DropKind kind;
  };
  const Case cases[] = {
      {"/scenes/House.ZESCENE", true, true, DropKind::kScene},
      {"/scenes/proxy.zemesh", true, true, DropKind::kScene},
      {"/scenes/cache.abc", true, true, DropKind::kScene},
      {"/notes/readme.txt", false, false, DropKind::kIgnored},
      {"/tests/folder", true, false, DropKind::kFolder},
      // A dot in a folder's name is no suffix: still a folder for the runner.
      {"/my.tests/folder", true, false, DropKind::kFolder},
      {"/sky/clouds.jpeg", true, false, DropKind::kEnvironment},
      {"/sky/clouds.JPG", true, false, DropKind::kEnvironment},
      {"/sky/studio.hdr", true, false, DropKind::kEnvironment},
      {"/grade/film.3DL", true, false, DropKind::kLookUpTable},
      {"/grade/film.cube", true, false, DropKind::kLookUpTable},
      {"/work/house.prosket", true, false, DropKind::kSettings},
      {"/work/house.ZEDX", true, false, DropKind::kSettings},
      {"/work/archive.zip", false, false, DropKind::kIgnored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.accepted, drops::acceptsDrag(QString::fromUtf8(c.path)));
    EXPECT_EQ(c.scene, drops::isSceneSuffix(QString::fromUtf8(c.path)));
    EXPECT_EQ(c.kind, drops::kindOf(QString::fromUtf8(c.path)));
  }
}

TEST(DroppedFiles, TheDropBehaviourAsksOnlyWithASceneOpen) {
  using drops::SceneDrop;
  using drops::SceneDropAnswer;
  struct Case {
    int behavior;
    bool sceneOpen;
    SceneDropAnswer answer;
    SceneDrop result;
    bool asked;
  };
  const Case cases[] = {
      {0, false, SceneDropAnswer::kCancel, SceneDrop::kOpen, false},
      {0, true, SceneDropAnswer::kOpen, SceneDrop::kOpen, true},
      {0, true, SceneDropAnswer::kPlace, SceneDrop::kPlace, true},
      {0, true, SceneDropAnswer::kMerge, SceneDrop::kMerge, true},
      {0, true, SceneDropAnswer::kCancel, SceneDrop::kNothing, true},
      {1, true, SceneDropAnswer::kCancel, SceneDrop::kOpen, false},
      {2, true, SceneDropAnswer::kCancel, SceneDrop::kMerge, false},
      {3, true, SceneDropAnswer::kCancel, SceneDrop::kPlace, false},
      {4, true, SceneDropAnswer::kOpen, SceneDrop::kNothing, false},
      {-1, false, SceneDropAnswer::kOpen, SceneDrop::kNothing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "behaviour " << c.behavior << " open " << c.sceneOpen);
    bool asked = false;
    EXPECT_EQ(c.result, drops::sceneDropFor(c.behavior, c.sceneOpen, [&] {
                asked = true;
                return c.answer;
              }));
    EXPECT_EQ(c.asked, asked);
  }
}

TEST(ClickSelection, EachPresetMapsTheSixModifierRows) {
  using namespace zedx;
  constexpr int kShift = Qt::ShiftModifier, kCtrl = Qt::ControlModifier, kAlt = Qt::AltModifier;
  struct Row {
    int modifiers;
    int32_t modes[4];  // presets 0, 1, 2, 3
  };
  const Row rows[] = {
      {0, {kSelectReplace, kSelectReplace, kSelectReplace, kSelectReplace}},
      {kCtrl, {kSelectAdd, kSelectRemove, kSelectAdd, kSelectReplace}},
      {kAlt, {kSelectRemove, 0, 0, kSelectReplace}},
      {kShift, {kSelectToggle, kSelectToggle, kSelectToggle, kSelectReplace}},
      {kCtrl | kShift, {kSelectToggle, kSelectAdd, kSelectRemove, kSelectReplace}},
      {kCtrl | kAlt, {0, 0, 0, 0}},
      {kAlt | kShift, {0, 0, 0, 0}},
  };
  for (const Row& row : rows)
    for (int preset = 0; preset < 4; ++preset)
      EXPECT_EQ(row.modes[preset], pointerSelectionMode(row.modifiers, preset))
          << "modifiers 0x" << std::hex << row.modifiers << std::dec << " preset " << preset;
  // Keypad and Meta bits other than the three do not change the row.
  EXPECT_EQ(kSelectAdd, pointerSelectionMode(kCtrl | Qt::KeypadModifier, 0));
}

TEST(LayoutKeys, OtherLayoutsLettersAreTakenByTheirPlace) {
  struct Case {
    int32_t key;
    uint32_t scanCode;
    int32_t expected;
  };
  const Case cases[] = {
      {0x0419, 24, Qt::Key_Q},      // Cyrillic short i on the Q key
      {0x0424, 38, Qt::Key_A},      // Cyrillic ef on the A key
      {0x044F, 52, Qt::Key_Z},      // Cyrillic ya on the Z key
      {0x03C9, 25, Qt::Key_W},      // Greek omega on the W key
      {0x0419, 200, 0x0419},        // not a letter position: the code stays
      {Qt::Key_Q, 24, Qt::Key_Q},   // Latin keys are left alone
      {Qt::Key_Escape, 9, Qt::Key_Escape},
      {0xE9, 26, 0xE9},             // Latin-1 is below 256
      {0x0661, 10, Qt::Key_1},      // an Arabic-Indic digit on the 1 key
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, layoutIndependentKey(c.key, c.scanCode)) << std::hex << c.key;
}

TEST(LayoutKeys, ShiftedDigitsOfAUsLayoutAreDigits) {
  const int32_t shifted[] = {Qt::Key_ParenRight, Qt::Key_Exclam,    Qt::Key_At,        Qt::Key_NumberSign,
                             Qt::Key_Dollar,     Qt::Key_Percent,   Qt::Key_AsciiCircum, Qt::Key_Ampersand,
                             Qt::Key_Asterisk,   Qt::Key_ParenLeft};
  for (int digit = 0; digit < 10; ++digit) {
    EXPECT_EQ(digit, digitOfKey(Qt::Key_0 + digit));
    EXPECT_EQ(digit, digitOfKey(shifted[digit]));
  }
  EXPECT_EQ(-1, digitOfKey(Qt::Key_A));
  EXPECT_EQ(-1, digitOfKey(Qt::Key_F1));
}

TEST(CameraKeys, HomeNextAndPreviousWrapRoundTheList) {
  struct Case {
    int entry, current, count, expected;
  };
  const Case cases[] = {
      {45, 2, 3, 0}, {46, 0, 3, 1}, {46, 2, 3, 0}, {47, 0, 3, 2}, {47, 2, 3, 1},
      {46, 0, 1, 0}, {47, 0, 1, 0}, {45, 0, 0, -1}, {46, 0, 0, -1}, {44, 1, 3, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, switchedCameraIndex(c.entry, c.current, c.count))
        << c.entry << " from " << c.current << " of " << c.count;
}

}  // namespace
