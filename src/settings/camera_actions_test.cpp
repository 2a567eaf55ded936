// Smooth camera moves against a host stepped once per frame as the application steps
// them (one current transition; a null step stops it), on a scripted clock: the eased
// path and its end, undo while moving, the instant move that merges into a running
// one, a dropped entry that leaves the next move running, and the names.
#include <gtest/gtest.h>

#include <QEasingCurve>

#include <cmath>
#include <memory>

#include "settings/camera_actions.h"
#include "settings/testing/scripted_clock.h"
#include "settings/undo_stack.h"

namespace {

using settings::testing::ScriptedClock;

constexpr int64_t kFrameMs = 20;

// The application's side: the current (action, step), called once per frame and
// cleared when it is null or reports the end; the view the last blend showed.
class FrameHost : public CameraTransitionHost {
 public:
  void registerStep(SmoothChangeCameraAction* action, CameraStepFunction step) override {
    if (!step && action == active) {
      active = nullptr;
      return;
    }
    active = action;
    this->step = step;
  }
  void releaseStep(SmoothChangeCameraAction* action) override {
    if (action == active) {
      active = nullptr;
      step = nullptr;
    }
  }
  void applyBlend(const CameraKeyframe& from, const CameraLensSettings& fromLens, const CameraKeyframe& to,
                  const CameraLensSettings& toLens, double eased) override {
    view = interpolateCamera(from, to, eased);
    lastEased = eased;
    filmGate = float(fromLens.filmGateMM * (1 - eased) + toLens.filmGateMM * eased);
    ++blends;
  }
  void syncCameraProperties() override { ++syncs; }

  // One rendered frame: the clock moves on, then the current step runs.
  void frame(ScriptedClock& clock) {
    clock.advance(kFrameMs);
    if (active && (!step || step(*active))) active = nullptr;
  }
  bool running() const { return active && step; }

  SmoothChangeCameraAction* active = nullptr;
  CameraStepFunction step = nullptr;
  CameraKeyframe view;
  double lastEased = -1;
  float filmGate = 0;
  int blends = 0;
  int syncs = 0;
};

CameraKeyframe at(float x, float focal = 35) {
  CameraKeyframe k;
  k.position[0] = x;
  k.focalLength = focal;
  return k;
}

CameraLensSettings lens(float filmGate) {
  CameraLensSettings l{};
  l.filmGateMM = filmGate;
  return l;
}

class SmoothCamera : public ::testing::Test {
 protected:
  // Builds and records a move from the host's current view, as the application does.
  RecordResult moveTo(const CameraKeyframe& target, const CameraLensSettings& targetLens, double seconds,
                      int32_t kind = kCameraSwitch) {
    auto action = std::make_unique<SmoothChangeCameraAction>(host.view, currentLens, target, targetLens,
                                                             seconds, &host, kind);
    currentLens = targetLens;
    return recordEdit(stack, std::move(action));
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) host.frame(clock);
  }

  ScriptedClock clock;
  FrameHost host;
  CameraLensSettings currentLens = lens(36);
  UndoStack stack{UndoStack::kCameraLimit};
};

TEST_F(SmoothCamera, SwitchOfTwoSecondsFollowsTheEasingAndEndsAtTheTarget) {
  const QEasingCurve inOutQuad(QEasingCurve::InOutQuad);
  ASSERT_EQ(moveTo(at(10), lens(24), 2.0), RecordResult::kPushed);
  EXPECT_TRUE(host.running());
  EXPECT_EQ(stack.undoText(), "Switch Camera");
  for (int quarter = 1; quarter <= 3; ++quarter) {
    frames(500 / kFrameMs);
    SCOPED_TRACE(quarter);
    EXPECT_DOUBLE_EQ(host.lastEased, inOutQuad.valueForProgress(quarter * 0.25));
    EXPECT_NEAR(host.view.position[0], 10 * inOutQuad.valueForProgress(quarter * 0.25), 1e-5);
    EXPECT_TRUE(host.running());
    EXPECT_EQ(host.syncs, 0);
  }
  frames(500 / kFrameMs - 1);
  EXPECT_TRUE(host.running()) << "one frame before 2 s";
  frames(1);
  EXPECT_FALSE(host.running());
  EXPECT_EQ(host.view.position[0], 10.0f);
  EXPECT_EQ(host.filmGate, 24.0f);
  EXPECT_EQ(host.syncs, 1);
  EXPECT_FALSE(static_cast<SmoothChangeCameraAction*>(stack.top())->isRunning());
  const int blends = host.blends;
  frames(5);
  EXPECT_EQ(host.blends, blends) << "a finished move is stepped no more";
}

TEST_F(SmoothCamera, UndoWhileMovingGoesBackAtOnce) {
  moveTo(at(10), lens(24), 2.0);
  frames(1000 / kFrameMs);
  ASSERT_NEAR(host.view.position[0], 5, 1e-5);
  ASSERT_TRUE(stack.undo());
  EXPECT_TRUE(host.running());
  EXPECT_EQ(host.step, &SmoothChangeCameraAction::backwardStep);
  frames(1);
  EXPECT_GT(host.view.position[0], 9.9f) << "the way back starts from the target";
  frames(2000 / kFrameMs - 1);
  EXPECT_FALSE(host.running());
  EXPECT_EQ(host.view.position[0], 0.0f);
  EXPECT_EQ(host.filmGate, 36.0f);
  EXPECT_EQ(stack.redoText(), "Switch Camera");
}

TEST_F(SmoothCamera, AnInstantMoveToTheRunningTargetMergesIntoIt) {
  moveTo(at(10), lens(24), 2.0);
  frames(10);
  // The instant move starts from where the running one shows the camera now.
  EXPECT_EQ(moveTo(at(10), lens(24), 0.0), RecordResult::kMerged);
  EXPECT_EQ(stack.size(), 1);
  EXPECT_EQ(host.view.position[0], 10.0f) << "at the target at once";
  EXPECT_FALSE(host.running()) << "the transition stopped";
  auto* entry = static_cast<SmoothChangeCameraAction*>(stack.top());
  EXPECT_FALSE(entry->isRunning());
  EXPECT_EQ(entry->duration(), 0.0);
  // Its undo is instant too, back to where the first move started.
  stack.undo();
  EXPECT_EQ(host.view.position[0], 0.0f);
  EXPECT_FALSE(host.running());
}

TEST_F(SmoothCamera, InstantMovesThatDoNotMatchARunningOneArePushed) {
  const struct Case {
    const char* what;
    CameraKeyframe target;
    CameraLensSettings targetLens;
    int framesFirst;
  } cases[] = {
      {"another place", at(11), lens(24), 10},
      {"another focal length", at(10, 50), lens(24), 10},
      {"another lens", at(10), lens(25), 10},
      {"the first has finished", at(10), lens(24), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stack.clear();
    host.view = at(0);
    moveTo(at(10), lens(24), 2.0);
    frames(c.framesFirst);
    EXPECT_EQ(moveTo(c.target, c.targetLens, 0.0), RecordResult::kPushed);
    EXPECT_EQ(stack.size(), 2);
    EXPECT_EQ(host.view.position[0], c.target.position[0]);
  }
  // A negative length is an instant move too: it ends at its target.
  EXPECT_EQ(moveTo(at(-3), lens(36), -1.0), RecordResult::kPushed);
  EXPECT_EQ(host.view.position[0], -3.0f);
  EXPECT_FALSE(host.running());
}

TEST_F(SmoothCamera, ADroppedEntryLeavesTheNextMoveRunning) {
  // Slot 1, wait, undo it (moving back), then load slot 2: recording it drops the
  // undone entry, which must not stop the move to slot 2.
  moveTo(at(10), lens(24), 2.0);
  frames(2000 / kFrameMs);
  stack.undo();
  frames(10);
  ASSERT_EQ(moveTo(at(20), lens(50), 2.0), RecordResult::kPushed);
  EXPECT_EQ(stack.size(), 1);
  EXPECT_TRUE(host.running());
  frames(2000 / kFrameMs);
  EXPECT_EQ(host.view.position[0], 20.0f);
  EXPECT_EQ(host.filmGate, 50.0f);

  // An entry destroyed while its own move runs ends that move.
  moveTo(at(30), lens(50), 2.0);
  frames(3);
  stack.clear();
  EXPECT_EQ(host.active, nullptr);
}

TEST(SmoothCameraNames, EachKindNamesItsEntry) {
  const struct Case {
    int32_t kind;
    const char* name;
  } cases[] = {{kCameraMoveTo, "Move Camera"},
               {kCameraSwitch, "Switch Camera"},
               {kCameraLevel, "Level Camera"},
               {kCameraFrameView, "Frame Selection/Scene"},
               {4, ""},
               {-1, ""}};
  for (const Case& c : cases) {
    const SmoothChangeCameraAction action(at(0), lens(36), at(1), lens(36), 0.0, nullptr, c.kind);
    EXPECT_STREQ(action.name(), c.name) << c.kind;
  }
}

}  // namespace
