// The application's camera operations on the core's "walk" scene: camera slots with
// their names and limit, overwriting and deleting, slots from a document, walkthrough
// trimming, smooth moves and their merge, lens blends, transitions, thumbnails and the
// scene animation's evaluation.
#include "app/testing/camera_app_rig.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <cmath>

#include "app/walkthrough_trim.h"
#include "settings/animation_group.h"
#include "settings/app_props.h"
#include "settings/camera_actions.h"
#include "settings/camera_animation.h"
#include "settings/camera_config.h"
#include "settings/camera_transition_animation.h"
#include "settings/null_animation.h"
#include "settings/scene_animation.h"
#include "settings/scene_props.h"

namespace {

// Sets only what the trimming cases vary. The remaining fields keep the defaults of
// CameraKeyframe, so they compare equal between keyframes.
CameraKeyframe keyframeAt(float x, float time, float roll = 0.0f, float focal = 35.0f) {
  CameraKeyframe k;
  k.position[0] = x;
  k.time = time;
  k.roll = roll;
  k.focalLength = focal;
  return k;
}

// Runs the deletions that deleteLater has queued, because these tests run no event loop that would
// do it.
void deleteLaterNow() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Trimming keeps the last keyframe of a still start and the first of a still end, then shifts the
// times so that the first is 0. A single keyframe is left alone, its time included.
TEST(WalkthroughTrim, CutsTheStillEnds) {
  struct Case {
    const char* name;
    QVector<CameraKeyframe> in;
    QVector<float> positions, times;  // what is left
  };
  // In the first case the keyframes at 200, 300 and 400 survive, and taking 200 off each leaves 0,
  // 100 and 200. In the roll case the keyframe at 50 goes, as it equals its neighbour apart from
  // roll and time, so 60 and 70 become 0 and 10.
  const Case cases[] = {
      {"still head and tail",
       {keyframeAt(0, 0), keyframeAt(0, 100), keyframeAt(0, 200), keyframeAt(1, 300), keyframeAt(2, 400),
        keyframeAt(2, 500), keyframeAt(2, 600)},
       {0, 1, 2},
       {0, 100, 200}},
      {"all equal", {keyframeAt(5, 10), keyframeAt(5, 20), keyframeAt(5, 30)}, {5}, {0}},
      {"moving throughout", {keyframeAt(0, 0), keyframeAt(1, 40), keyframeAt(2, 80)}, {0, 1, 2}, {0, 40, 80}},
      // Roll and time are not compared; the focal length is.
      {"roll differs only", {keyframeAt(0, 50, 0), keyframeAt(0, 60, 9), keyframeAt(1, 70)}, {0, 1}, {0, 10}},
      {"focal length differs",
       {keyframeAt(0, 0, 0, 35), keyframeAt(0, 10, 0, 50)},
       {0, 0},
       {0, 10}},
      {"one keyframe", {keyframeAt(3, 7)}, {3}, {7}},
  };
  for (const Case& c : cases) {
    QVector<CameraKeyframe> k = c.in;
    trimStillEnds(k);
    // Fatal on purpose: the loop below indexes the expected lists by the actual size.
    ASSERT_EQ(c.positions.size(), k.size()) << c.name;
    for (int i = 0; i < k.size(); ++i) {
      EXPECT_EQ(c.positions[i], k[i].position[0]) << c.name << " " << i;
      EXPECT_EQ(c.times[i], k[i].time) << c.name << " " << i;
    }
  }
}

struct CameraTest : ::testing::Test {
  // A fatal failure here keeps the test body from running on a scene that did not load.
  void SetUp() override { ASSERT_TRUE(rig.loaded); }
  TesmorApp& app() { return *rig.app; }
  // GoogleTest builds a new fixture for each test, so slots, undo entries and recorded window
  // calls do not carry over.
  CameraAppRig rig;
};

TEST_F(CameraTest, SlotNamesFollowTheCountAndRenamesStayUnique) {
  CameraConfig* original = app().addCameraSlot(QStringLiteral("Original Camera"));
  CameraConfig* one = app().addCameraSlot(QString());
  CameraConfig* two = app().addCameraSlot(QString());
  ASSERT_TRUE(original && one && two);
  // One slot existed when this one was added, hence the 1. The name is generated from the count
  // and not from the names in use.
  EXPECT_EQ(QStringLiteral("Camera 1"), one->objectName());
  EXPECT_EQ(QStringLiteral("Camera 2"), two->objectName());
  // The recorded calls show the order of adding, and that each widget is created after its slot
  // has a name.
  EXPECT_EQ(QStringList({"addCameraWidget(Original Camera)", "addCameraWidget(Camera 1)", "addCameraWidget(Camera 2)"}),
            rig.window->calls.filter("addCameraWidget"));
  ASSERT_EQ(1, one->keyframes().size());
  EXPECT_EQ(0.0f, one->keyframes()[0].time);
  EXPECT_EQ(rig.view().position.y, one->keyframes()[0].position[1]);

  // The first rename collides with slot one and gets #2. In the second, "Camera 1" still belongs
  // to slot one and "Camera 1 #2" to the slot being renamed, so #3 follows.
  app().onCamRename(two, QStringLiteral("Camera 1"));
  EXPECT_EQ(QStringLiteral("Camera 1 #2"), two->objectName());
  app().onCamRename(two, QStringLiteral("Camera 1"));
  EXPECT_EQ(QStringLiteral("Camera 1 #3"), two->objectName());
  app().onCamRename(one, QStringLiteral("Camera 1"));  // its own name
  // The slot's present name counts as taken. #2 is free again, since the other slot has moved on
  // to #3.
  EXPECT_EQ(QStringLiteral("Camera 1 #2"), one->objectName());
}

TEST_F(CameraTest, TheHundredAndFirstSlotIsRefused) {
  for (int i = 0; i < 100; ++i) ASSERT_NE(nullptr, app().addCameraSlot(QString())) << i;
  // The answer is queued before the call that asks, because the warning is answered inside
  // addCameraSlot.
  rig.prompts.answerButton(QMessageBox::Ok);
  EXPECT_EQ(nullptr, app().addCameraSlot(QStringLiteral("one more")));
  EXPECT_EQ(100, app().cameras.size());
  ASSERT_EQ(1u, rig.prompts.asked.size());
  EXPECT_EQ(QStringLiteral("warning"), rig.prompts.asked[0].call);
  EXPECT_EQ(QStringLiteral("Camera limit reached"), rig.prompts.asked[0].title);
  EXPECT_EQ(QStringLiteral("You can't save more than 100 camera slots."), rig.prompts.asked[0].text);
  // Recording at the limit keeps the flag without a camera.
  rig.prompts.answerButton(QMessageBox::Ok);
  app().onRecordWalkthrough(true);
  EXPECT_TRUE(app().recordingWalkthrough);
  EXPECT_FALSE(app().walkthroughCamera);
  // A frame drawn while recording without a camera must get through, with sampleWalkthrough
  // returning early.
  app().renderFrame();
}

TEST_F(CameraTest, OverwritingAsksOnlyForAnAnimatedSlot) {
  CameraConfig* slot = app().addCameraSlot(QStringLiteral("A"));
  // Moves the view away from the saved pose, so an overwrite can be told from a slot that was left
  // alone.
  rig.view().position.x = 4.0f;
  app().onCamOverwrite(slot);
  EXPECT_TRUE(rig.prompts.asked.empty());
  ASSERT_EQ(1, slot->keyframes().size());
  EXPECT_EQ(4.0f, slot->keyframes()[0].position[0]);
  EXPECT_TRUE(rig.window->calls.contains("showStatusMessage(Updated camera A, 10000)"));

  // Two keyframes are the smallest number that counts as an animation worth asking about.
  slot->setKeyframes({keyframeAt(1, 0), keyframeAt(2, 100)});
  rig.prompts.answerButton(QMessageBox::No);
  app().onCamOverwrite(slot);
  ASSERT_EQ(1u, rig.prompts.asked.size());
  EXPECT_EQ(QStringLiteral("Discard camera animation?"), rig.prompts.asked[0].title);
  EXPECT_EQ(QStringLiteral("This will discard existing saved animation.\n\nContinue?"), rig.prompts.asked[0].text);
  // Answering No leaves both keyframes, and answering Yes below replaces them with the current
  // pose.
  EXPECT_EQ(2, slot->keyframes().size());
  rig.prompts.answerButton(QMessageBox::Yes);
  app().onCamOverwrite(slot);
  EXPECT_EQ(1, slot->keyframes().size());
}

TEST_F(CameraTest, DeletingTheRecordedSlotStopsTheRecording) {
  app().addCameraSlot(QStringLiteral("Original Camera"));
  app().onRecordWalkthrough(true);
  // A guarded pointer, so the test can see the object go away and never touches it afterwards.
  QPointer<CameraConfig> recorded = app().walkthroughCamera;
  ASSERT_TRUE(recorded);
  EXPECT_EQ(QStringLiteral("Recorded Camera"), recorded->objectName());
  app().renderFrame();
  app().renderFrame();
  EXPECT_EQ(3, recorded->keyframes().size());  // the pose, then one sample a frame
  app().onCamDelete(recorded);
  EXPECT_FALSE(app().recordingWalkthrough);
  EXPECT_TRUE(rig.window->calls.contains("stopWalkthroughRecording()"));
  EXPECT_TRUE(rig.window->calls.contains("removeCameraWidget(Recorded Camera)"));
  // Only the recorded slot has left the list, and the first one stays.
  EXPECT_EQ(1, app().cameras.size());
  // The slot is still alive at this point. It goes when the queued deletion runs, which the next
  // check relies on.
  deleteLaterNow();
  EXPECT_FALSE(recorded);
}

// Seven keyframes are recorded: the starting pose, three samples before the move and three after
// it. The test does not switch autoTrimCamera on, so it relies on that setting being on already.
TEST_F(CameraTest, ARecordingEndsTrimmedWhenAsked) {
  app().onRecordWalkthrough(true);
  // Taken while recording, because stopping clears walkthroughCamera.
  CameraConfig* recorded = app().walkthroughCamera;
  ASSERT_TRUE(recorded);
  for (int i = 0; i < 3; ++i) app().renderFrame();
  rig.view().position.x += 1.0f;
  for (int i = 0; i < 3; ++i) app().renderFrame();
  app().onRecordWalkthrough(false);
  // Still until the move, still after it: the last view before and the first after.
  ASSERT_EQ(2, recorded->keyframes().size());
  // The survivor was sampled some time into the recording, so a time of 0 shows that the times
  // were shifted.
  EXPECT_EQ(0.0f, recorded->keyframes()[0].time);
  EXPECT_FALSE(app().walkthroughCamera);
}

TEST_F(CameraTest, ASlotFromADocumentReplacesTheOneOfItsName) {
  app().addCameraSlot(QStringLiteral("Original Camera"));
  // Sits at index 1, the first position at which onCamNew looks for a slot to replace.
  CameraConfig* mine = app().addCameraSlot(QStringLiteral("Hall"));
  // Has no parent. onCamNew disposes of it once its contents are handed over, so the test must not
  // delete it.
  QPointer<CameraConfig> loaded = new CameraConfig;
  loaded->setObjectName(QStringLiteral("Hall"));
  loaded->setKeyframes({keyframeAt(1, 0), keyframeAt(2, 100), keyframeAt(3, 200)});
  app().onCamNew(loaded, true);
  EXPECT_EQ(2, app().cameras.size());
  // The existing object has received the three keyframes, so pointers to it remain good.
  EXPECT_EQ(3, mine->keyframes().size());
  deleteLaterNow();
  EXPECT_FALSE(loaded);
  // The first slot is never replaced: a document's "Original Camera" is added beside it.
  auto* other = new CameraConfig;
  other->setObjectName(QStringLiteral("Original Camera"));
  app().onCamNew(other, true);
  EXPECT_EQ(3, app().cameras.size());
  EXPECT_EQ(QStringLiteral("Original Camera #2"), other->objectName());
}

// One transition time of 2.5 is used for both moves. Switching cameras takes all of it, while
// levelling passes the cap and gets 1.0.
TEST_F(CameraTest, SwitchesTakeTheTransitionTimeAndLevellingAtMostASecond) {
  app().appSettings->setCamTransitionTime(2.5);
  CameraConfig* slot = app().addCameraSlot(QStringLiteral("A"));
  rig.view().position.x = 3.0f;
  app().onCamLoad(slot, false);
  ASSERT_EQ(1, app().cameraUndo.size());
  auto* action = dynamic_cast<SmoothChangeCameraAction*>(app().cameraUndo.top());
  ASSERT_NE(nullptr, action);
  EXPECT_DOUBLE_EQ(2.5, action->duration());
  EXPECT_STREQ("Switch Camera", action->name());
  // The action is pushed and is also the running one: the undo stack owns it and
  // activeCameraAction only points at it.
  EXPECT_EQ(action, app().activeCameraAction);
  EXPECT_TRUE(rig.window->calls.contains("setCurrentCamera(A)"));

  // An instant load of the same camera while the move runs: absorbed, at the target.
  app().onCamLoad(slot, true);
  // The count staying at 1 shows that the second load was merged. The view check below shows that
  // it still took effect at once.
  EXPECT_EQ(1, app().cameraUndo.size());
  EXPECT_EQ(slot->firstKeyframe().position[0], rig.view().position.x);

  app().moveCameraTo(app().cameraUndo.size() ? zedx::viewTransformOf(rig.view()) : ZUtils::Transform(), 0.0f,
                     slot->camera(), true, true, kCameraLevel);
  // The levelling move is the top entry now, so it was not absorbed by the camera switch below it.
  auto* level = dynamic_cast<SmoothChangeCameraAction*>(app().cameraUndo.top());
  ASSERT_NE(nullptr, level);
  EXPECT_DOUBLE_EQ(1.0, level->duration());
  EXPECT_STREQ("Level Camera", level->name());
}

// A new slot's thumbnail is taken in a later frame, and a running camera move holds it back, since
// a picture taken on the way would not show the slot's own view.
TEST_F(CameraTest, ASmoothMoveRunsInTheFrameStepAndItsSlotWaitsForTheThumbnail) {
  CameraConfig* original = app().addCameraSlot(QStringLiteral("Original Camera"));
  // Connected right after the slot is made, so that a thumbnail taken too early would be counted.
  QSignalSpy thumbnails(original, &CameraConfig::thumbnailUpdated);
  for (int frame = 1; frame <= 5; ++frame) app().renderFrame();
  EXPECT_EQ(0, thumbnails.count());
  app().renderFrame();  // the sixth frame after the open
  EXPECT_EQ(1, thumbnails.count());

  // Long enough that the move is still running after the single frame drawn below.
  app().appSettings->setCamTransitionTime(30.0);
  rig.view().position.x = 2.0f;
  app().onCamLoad(original, false);
  // Created during the move, so its thumbnail is pending while the camera travels.
  CameraConfig* during = app().addCameraSlot(QStringLiteral("During"));
  QSignalSpy waiting(during, &CameraConfig::thumbnailUpdated);
  app().renderFrame();
  EXPECT_EQ(0, waiting.count());
  EXPECT_NE(nullptr, app().activeCameraAction);
  // The move ends: an instant load to the same view absorbs it.
  app().onCamLoad(original, true);
  // One frame is enough both to finish the absorbed move and to take the waiting thumbnail.
  app().renderFrame();
  EXPECT_EQ(nullptr, app().activeCameraAction);
  EXPECT_EQ(1, waiting.count());
}

TEST_F(CameraTest, LensBlendsRoundInTheOrderOfTheProperties) {
  // Both lenses start as copies of the current one, so fields the test does not set blend to their
  // own value.
  CameraLensSettings a = rig.app->core->readSettings()->camera, b = a;
  a.filmGateMM = 36.0f;
  b.filmGateMM = 24.0f;
  a.iso = 100.0f;
  b.iso = 300.0f;
  a.whiteBalance[0] = 1.0f;
  b.whiteBalance[0] = 0.0f;
  // A quarter of the way, 36 * 0.75 + 24 * 0.25 = 33 for the film gate and 100 * 0.75 + 300 * 0.25
  // = 150 for the ISO.
  app().interpolateCameraProps(0.25, a, b);
  EXPECT_DOUBLE_EQ(33.0, app().sceneSettings->camFilmGateMM());
  EXPECT_DOUBLE_EQ(150.0, app().sceneSettings->camISO());
  // Needs a tolerance, because QColor keeps its channels as 16 bit integers and 0.75 comes back
  // slightly off.
  EXPECT_NEAR(0.75, app().sceneSettings->camWhiteBalance().redF(), 1e-4);
  // A value that float cannot hold is rounded to float.
  a.zoom = 1.0f;
  b.zoom = 2.0f;
  app().interpolateCameraProps(0.1, a, b);
  // Compared exactly: a blend left in double would store 1.1 itself and fail here.
  EXPECT_EQ(double(float(1.1)), app().sceneSettings->camZoomFactor());
}

TEST_F(CameraTest, TransitionsBlendTheirCamerasAndLeaveOneCameraAlone) {
  CameraConfig* left = app().addCameraSlot(QStringLiteral("Left"));
  CameraConfig* right = app().addCameraSlot(QStringLiteral("Right"));
  // Both start from the same keyframe, so the two cameras differ in x alone and the expected
  // positions follow from that one coordinate.
  CameraKeyframe l = left->firstKeyframe(), r = left->firstKeyframe();
  l.position[0] = -2.0f;
  r.position[0] = 2.0f;
  left->setKeyframes({l});
  right->setKeyframes({r});
  CameraAnimation* from = app().newCameraAnimation(left);
  CameraAnimation* to = app().newCameraAnimation(right);
  CameraTransitionAnimation* eased = app().newCameraTransition(from, to);
  ASSERT_TRUE(from && to && eased);
  // This easing is symmetric and gives 0.5 at half time, so x is -2 * 0.5 + 2 * 0.5 = 0 there and
  // 2 at the end.
  eased->setInterpolation(CameraTransitionAnimation::kInOutQuad);
  eased->setCurrentTime(eased->duration() / 2.0, true);
  EXPECT_NEAR(0.0f, rig.view().position.x, 1e-6f);
  eased->setCurrentTime(eased->duration(), true);
  EXPECT_NEAR(2.0f, rig.view().position.x, 1e-6f);

  // With the same camera on both sides there is nothing to blend, and the view has to stay exactly
  // where it was, hence the comparisons without tolerance.
  CameraTransitionAnimation* itself = app().newCameraTransition(from, from);
  const ZUtils::Vector3f before = rig.view().position;
  itself->setCurrentTime(itself->duration() / 2.0, true);
  EXPECT_EQ(before.x, rig.view().position.x);
  EXPECT_EQ(before.y, rig.view().position.y);
  EXPECT_EQ(before.z, rig.view().position.z);

  // Pauses and transitions last at least 0.1 s.
  app().appSettings->setCamTransitionTime(0.0);
  EXPECT_DOUBLE_EQ(0.1, app().newPauseAnimation()->duration());
  EXPECT_DOUBLE_EQ(0.1, app().newCameraTransition(from, to)->duration());
}

TEST_F(CameraTest, AFieldOfViewCameraNeverShowsMoreThanTheLensMaximum) {
  // The built-in scene brings no lens; an imported one has zoom 1 and focus 10 at least.
  app().sceneSettings->setCamZoomFactor(1.0);
  app().sceneSettings->setCamFocusDistance(10.0);
  app().sceneSettings->setCamUseFov(true);
  // Three rotation rows followed by the position (0, -1, 1.7), the order setViewCamera reads.
  const float transform[12] = {1, 0, 0, 0, 0, 1, 0, -1, 0, 0, -1, 1.7f};
  // A shorter focal length gives a wider angle, so the first value presses hardest against the
  // upper limit and 35 is an ordinary lens.
  for (double focal : {0.0001, 0.5, 35.0}) {
    app().setViewCamera(transform, 0.0f, focal);
    EXPECT_LE(app().sceneSettings->camFov(), 178.2) << focal;
    EXPECT_GT(app().sceneSettings->camFov(), 0.0) << focal;
  }
  app().sceneSettings->setCamUseFov(false);
  app().setViewCamera(transform, 0.0f, 50.0);
  // With the field of view switched off the millimetres are stored directly, with no trip through
  // scene units or float.
  EXPECT_DOUBLE_EQ(50.0, app().sceneSettings->camFocalLengthMM());
}

// A scene track that counts its evaluations.
struct CountingTarget : zedx::AnimDestination<ZUtils::Transform> {
  // The transform itself is ignored. One call stands for one evaluation of the track that points
  // here.
  void apply(const ZUtils::Transform&, zedx::AnimationContext&) override { ++applied; }
  int applied = 0;
};

TEST_F(CameraTest, ScrubbingToTheSameTimeEvaluatesTheSceneOnce) {
  // The count of 2 below also holds if the timeline was connected before, since a repeated call
  // adds nothing.
  app().connectTimeline();
  ASSERT_NE(nullptr, app().sceneAnimation);
  EXPECT_EQ(2, app().rootAnimation->animationCount());
  zedx::Scene& scene = app().core->scene();
  auto* track = new zedx::AnimatedTransformTrack(4);
  CountingTarget target;
  track->target = &target;
  scene.animTracks.tracks.append(track);
  app().sceneAnimation->setSpan(0.0, 1.0);
  app().sceneAnimation->setParts(SceneAnimation::kLights);
  app().sceneAnimation->setCurrentTime(0.5, true);
  // Same time as the line before, so the handler must skip the evaluation. Both the application's
  // counter and the target's own count have to stay at 1.
  app().sceneAnimation->setCurrentTime(0.5, true);
  EXPECT_EQ(1u, app().sceneEvaluations);
  EXPECT_EQ(1, target.applied);
  EXPECT_EQ(SceneAnimation::kLights, scene.animation.targetMask);
  // A different time has to evaluate again, which shows that the skip depends on the time and does
  // not simply block later calls.
  app().sceneAnimation->setCurrentTime(0.75, true);
  EXPECT_EQ(2u, app().sceneEvaluations);
  // The target lives on this function's stack while the scene lives on in the fixture, so the
  // track has to let go of it before the test returns.
  track->target = nullptr;
}

TEST_F(CameraTest, FirstPersonLocksTheToolsAndRestoresThemAfter) {
  // Any tool other than 0 would do, as the lock itself selects 0.
  app().appSettings->setCurrentTool(3);
  app().onFirstPerson(true);
  EXPECT_EQ(0, app().appSettings->currentTool());
  EXPECT_EQ(3, app().navigator()->keyRow);
  EXPECT_TRUE(rig.window->calls.contains("setToolsEnabled(false)"));
  EXPECT_TRUE(rig.window->calls.contains("setPanelsHidden(true)"));
  app().onToggleAnimation(true);  // a second lock keeps the tool put aside first
  app().onFirstPerson(false);
  // First person has ended but playback still holds the lock, so the tool is not given back yet.
  EXPECT_EQ(0, app().appSettings->currentTool());
  app().onToggleAnimation(false);
  EXPECT_EQ(3, app().appSettings->currentTool());
  // The key row has returned from 3 to 0, so leaving the mode also undoes the navigator's part.
  EXPECT_EQ(0, app().navigator()->keyRow);
  EXPECT_TRUE(rig.window->calls.contains("setToolsEnabled(true)"));
}

}  // namespace

namespace {

TEST_F(CameraTest, FrameViewIsOneSmoothEntryAndSetsTheOrbitDistance) {
  // Places the camera well away from the scene, so that framing has a real move to make and the
  // start can be recognised in the action.
  rig.view().position = {0, -20, 1.7f};
  app().onFrameView();
  ASSERT_EQ(1, app().cameraUndo.size());
  auto* action = dynamic_cast<SmoothChangeCameraAction*>(app().cameraUndo.top());
  ASSERT_NE(nullptr, action);
  EXPECT_STREQ("Frame Selection/Scene", action->name());
  // Framing levels the camera, so the target's roll is 0 whatever it was before.
  EXPECT_EQ(0.0f, action->to().roll);
  EXPECT_EQ(-20.0f, action->from().position[1]);
  // Read from the action's target and not from the view, which may still be moving. The orbit
  // distance is set at once from the final position.
  const ZUtils::Vector3f framed{action->to().position[0], action->to().position[1], action->to().position[2]};
  // About the scene box's centre: x 0.5, y 0, z 1.5 (the floor to the wall's top).
  const ZUtils::Vector3f away = framed - ZUtils::Vector3f{0.5f, 0.0f, 1.5f};
  EXPECT_NEAR(std::sqrt(ZUtils::dot(away, away)), app().navigator()->orbitDistance, 0.01f);
}

// Only the exact value 1 turns the mode on, while 0 and any other text leave it off.
TEST_F(CameraTest, TheRemoteDesktopVariableTurnsRemoteModeOn) {
  for (const char* value : {"1", "0", "x"}) {
    ::setenv("ZEDX_REMOTE_DESKTOP", value, 1);
    // A new navigator is built for each value after the variable is set, so every pass sees its
    // own setting.
    ViewportNavigator n(&app(), app().core.get(), &rig.viewport, app().sceneSettings, app().appSettings, rig.cursor);
    // Wrapping the value in a string compares the text, where comparing the bare pointers would
    // not.
    EXPECT_EQ(std::string(value) == "1", n.isRemote()) << value;
  }
  ::unsetenv("ZEDX_REMOTE_DESKTOP");
}

}  // namespace
