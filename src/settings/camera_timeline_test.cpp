// The camera items as the application builds them: a camera item bound to its slot,
// pauses and transitions of at least 0.1 s, transitions that go with their neighbours,
// and the views and progress a transition shows.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>

#include <memory>

#include "settings/app_props.h"
#include "settings/camera_timeline.h"

namespace {

class CameraTimeline : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "settings_camera_timeline_test";
    static char* argv[] = {name, nullptr};
    app_ = new QGuiApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  void TearDown() override { runDeferredDeletes(); }

  static void runDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

  // A slot whose keyframes sit at x = 0, 1, 2, ... one second apart.
  CameraConfig* slotWith(int keyframes, const char* name) {
    auto* slot = new CameraConfig(&owner_);
    slot->setObjectName(QString::fromLatin1(name));
    for (int i = 0; i < keyframes; ++i) {
      CameraKeyframe k;
      k.position[0] = float(i);
      k.time = 1000.0f * float(i);
      slot->addKeyframe(k);
    }
    return slot;
  }

  static QGuiApplication* app_;
  QObject owner_;
  AppProps app;
};

QGuiApplication* CameraTimeline::app_ = nullptr;

TEST_F(CameraTimeline, CameraItemSpansItsKeyframesAndFollowsItsSlot) {
  CameraConfig* slot = slotWith(3, "Kitchen");
  QPointer<CameraAnimation> item = makeCameraAnimation(&owner_, slot);
  EXPECT_EQ(item->parent(), &owner_);
  EXPECT_EQ(item->camera(), slot);
  EXPECT_EQ(item->objectName(), "Kitchen");
  EXPECT_EQ(item->start(), 0.0);
  EXPECT_EQ(item->duration(), 3.0 / 24.0);
  EXPECT_EQ(item->startFrame(), 0);
  EXPECT_EQ(item->durationFrames(), 3);

  slot->setObjectName("Kitchen from the door");
  EXPECT_EQ(item->objectName(), "Kitchen from the door");

  delete slot;
  ASSERT_TRUE(item);
  EXPECT_EQ(item->camera(), nullptr);
  runDeferredDeletes();
  EXPECT_FALSE(item);
}

TEST_F(CameraTimeline, PausesAndTransitionsLastAtLeastATenthOfASecond) {
  struct Case {
    float transitionTime;
    double duration;
  };
  const Case cases[] = {{2.5f, 2.5}, {0.1f, double(0.1f)}, {0.02f, 0.1}, {0.0f, 0.1}, {-3.0f, 0.1}};
  CameraAnimation* before = makeCameraAnimation(&owner_, slotWith(1, "A"));
  CameraAnimation* after = makeCameraAnimation(&owner_, slotWith(1, "B"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transitionTime);
    app.setCamTransitionTime(c.transitionTime);
    std::unique_ptr<NullAnimation> pause(makePauseAnimation(nullptr, app));
    std::unique_ptr<CameraTransitionAnimation> transition(makeCameraTransition(nullptr, before, after, app));
    EXPECT_EQ(pause->start(), 0.0);
    EXPECT_EQ(pause->duration(), c.duration);
    EXPECT_EQ(transition->start(), 0.0);
    EXPECT_EQ(transition->duration(), c.duration);
    EXPECT_EQ(transition->interpolation(), 0);
    EXPECT_EQ(transition->before(), before);
    EXPECT_EQ(transition->after(), after);
  }
}

// Deleting either neighbour deletes the transition once deferred deletes ran.
TEST_F(CameraTimeline, TransitionGoesWithEitherNeighbour) {
  for (const bool deleteBefore : {true, false}) {
    SCOPED_TRACE(deleteBefore);
    CameraAnimation* before = makeCameraAnimation(&owner_, slotWith(2, "A"));
    CameraAnimation* after = makeCameraAnimation(&owner_, slotWith(2, "B"));
    QPointer<CameraTransitionAnimation> transition = makeCameraTransition(&owner_, before, after, app);
    delete (deleteBefore ? before : after);
    ASSERT_TRUE(transition);
    runDeferredDeletes();
    EXPECT_FALSE(transition);
    delete (deleteBefore ? after : before);
  }
}

// Deleting a slot takes its camera item and, with it, the item's transitions.
TEST_F(CameraTimeline, DeletedSlotTakesItsItemAndTransitions) {
  CameraConfig* slot = slotWith(2, "A");
  CameraAnimation* before = makeCameraAnimation(&owner_, slot);
  CameraAnimation* after = makeCameraAnimation(&owner_, slotWith(2, "B"));
  QPointer<CameraTransitionAnimation> transition = makeCameraTransition(&owner_, before, after, app);
  delete slot;
  EXPECT_FALSE(cameraTransitionStep(*transition, 0.5));  // the item is still there, its slot is not
  runDeferredDeletes();
  runDeferredDeletes();
  EXPECT_FALSE(transition);
}

TEST_F(CameraTimeline, ReplacingANeighbourMovesTheConnection) {
  CameraAnimation* a = makeCameraAnimation(&owner_, slotWith(1, "A"));
  CameraAnimation* b = makeCameraAnimation(&owner_, slotWith(1, "B"));
  CameraAnimation* c = makeCameraAnimation(&owner_, slotWith(1, "C"));
  QPointer<CameraTransitionAnimation> transition = new CameraTransitionAnimation(&owner_);
  transition->setFromCamera(a);
  transition->setToCamera(a);
  transition->setToCamera(b);  // a stays the from camera and is still followed
  transition->setFromCamera(c);
  EXPECT_EQ(transition->fromCamera(), c);
  EXPECT_EQ(transition->toCamera(), b);
  delete a;
  runDeferredDeletes();
  ASSERT_TRUE(transition);
  delete c;
  runDeferredDeletes();
  EXPECT_FALSE(transition);
  delete b;
}

// Slot A's keyframes sit at x = 0, 1, 2 (0 to 2 s), slot B's at x = 0, 1 (0 to 1 s).
// Untrimmed, the transition runs from A's last keyframe to B's first; trimmed, from A
// at its end minus its end trim to B at its start plus its start trim.
TEST_F(CameraTimeline, TransitionViewsWithAndWithoutTrims) {
  CameraConfig* slotA = slotWith(3, "A");
  CameraConfig* slotB = slotWith(2, "B");
  slotA->setCamera([] {
    CameraLensSettings lens{};
    lens.filmGateMM = 36.0f;
    return lens;
  }());
  slotB->setCamera([] {
    CameraLensSettings lens{};
    lens.filmGateMM = 24.0f;
    return lens;
  }());
  CameraAnimation* before = makeCameraAnimation(&owner_, slotA);
  CameraAnimation* after = makeCameraAnimation(&owner_, slotB);
  before->setSpan(0, 2);
  after->setSpan(0, 1);
  CameraTransitionAnimation* transition = makeCameraTransition(&owner_, before, after, app);
  transition->setSpan(0, 2);

  struct Case {
    double beforeTrimEnd, afterTrimStart;
    float fromX, fromTime, toX;
  };
  const Case cases[] = {
      {0.0, 0.0, 2.0f, 2000.0f, 0.0f},    // the slots' own last and first keyframes
      {0.5, 0.0, 1.5f, 0.0f, 0.0f},       // A at 1.5 s
      {0.0, 0.25, 2.0f, 2000.0f, 0.25f},  // B at 0.25 s
      {1.5, 0.75, 0.5f, 0.0f, 0.75f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.beforeTrimEnd << " / " << c.afterTrimStart);
    before->setTrimEnd(c.beforeTrimEnd);
    after->setTrimStart(c.afterTrimStart);
    const std::optional<CameraTransitionStep> step = cameraTransitionStep(*transition, 1.0);
    ASSERT_TRUE(step);
    EXPECT_FLOAT_EQ(step->from.position[0], c.fromX);
    EXPECT_EQ(step->from.time, c.fromTime);
    EXPECT_FLOAT_EQ(step->to.position[0], c.toX);
    EXPECT_EQ(step->fromLens.filmGateMM, 36.0f);
    EXPECT_EQ(step->toLens.filmGateMM, 24.0f);
    EXPECT_EQ(step->progress, 0.5);
  }
}

TEST_F(CameraTimeline, TransitionProgressIsClampedAndEased) {
  CameraAnimation* before = makeCameraAnimation(&owner_, slotWith(2, "A"));
  CameraAnimation* after = makeCameraAnimation(&owner_, slotWith(2, "B"));
  CameraTransitionAnimation* transition = makeCameraTransition(&owner_, before, after, app);
  transition->setSpan(0, 4);
  struct Case {
    int32_t interpolation;
    double time, progress;
  };
  const Case cases[] = {
      {CameraTransitionAnimation::kLinear, 1.0, 0.25},     {CameraTransitionAnimation::kLinear, -1.0, 0.0},
      {CameraTransitionAnimation::kLinear, 9.0, 1.0},      {CameraTransitionAnimation::kInQuad, 2.0, 0.25},
      {CameraTransitionAnimation::kOutQuad, 2.0, 0.75},    {CameraTransitionAnimation::kInOutQuad, 2.0, 0.5},
      {CameraTransitionAnimation::kInOutQuad, 1.0, 0.125}, {1000, 1.0, 0.25},  // unknown kinds play linearly
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.interpolation << " at " << c.time);
    transition->setInterpolation(c.interpolation);
    const std::optional<CameraTransitionStep> step = cameraTransitionStep(*transition, c.time);
    ASSERT_TRUE(step);
    EXPECT_DOUBLE_EQ(step->progress, c.progress);
  }
}

// One item on both sides, or no length, leaves the view alone.
TEST_F(CameraTimeline, TransitionWithoutTwoNeighboursOrLengthShowsNothing) {
  CameraAnimation* item = makeCameraAnimation(&owner_, slotWith(2, "A"));
  CameraAnimation* other = makeCameraAnimation(&owner_, slotWith(2, "B"));
  CameraTransitionAnimation* transition = makeCameraTransition(&owner_, item, item, app);
  EXPECT_FALSE(cameraTransitionStep(*transition, 0.5));
  transition->setToCamera(other);
  EXPECT_TRUE(cameraTransitionStep(*transition, 0.5));
  transition->setSpan(0, 0);
  EXPECT_FALSE(cameraTransitionStep(*transition, 0.0));
  transition->setSpan(0, 1);
  transition->setToCamera(nullptr);
  EXPECT_FALSE(cameraTransitionStep(*transition, 0.5));
}

}  // namespace
