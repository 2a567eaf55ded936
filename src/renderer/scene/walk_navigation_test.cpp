// Walk navigation on the built-in "walk" scene (floor, step, wall, ledge) on a fixed clock.
#include "renderer/scene/testing/scene_rig.h"  // the plug-in headers before the Direct3D ones

#include <gtest/gtest.h>

#include <cmath>

#include "renderer/scene/testing/builtin_importer.h"

namespace zedx {
namespace {

using testing::BuiltinImporter;
using testing::SceneRig;

// The test clock, in milliseconds: fakeFrequency reports 1000 ticks per second.
int64_t gTicks = 0;
bool fakeFrequency(int64_t* f) {
  *f = 1000;
  return true;
}
bool fakeCounter(int64_t* t) {
  *t = gTicks;
  return true;
}
const ZUtils::TickSource kClock{&fakeFrequency, &fakeCounter};

// Places the camera in front of the step, with the eye 1.7 above the floor, and replaces the walk
// timers' clock so that frame times are exact.
class Walk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s().loadScene("/scenes/walk.zescene", kImportAll, false, nullptr, nullptr, nullptr, nullptr, false).ok());
    s().setViewportSize(64, 64);
    ASSERT_TRUE(rig.dispatch->buildPipelines());
    ASSERT_TRUE(rig.rebuild());
    // Reset before the timers are rebuilt on this clock, because the global keeps the count of the
    // previous test.
    gTicks = 0;
    s().walk.useClock(kClock);
    s().view.params.position = {0, -2, 1.7f};
  }
  Scene& s() { return rig.scene(); }
  float eyeY() { return s().view.params.position.y; }
  float eyeZ() { return s().view.params.position.z; }
  // The clock advances before the update, so the update's laps see this frame's time. At speed 2
  // the default 50 ms make a step of 0.1.
  void frame(int ms = 50) {
    gTicks += ms;
    s().updateWalkNavigation();
  }

  // Declared before the rig, which takes its address when it is built.
  BuiltinImporter importer;
  SceneRig rig{&importer, 64, 64};
};

TEST_F(Walk, StopsBeforeTheWall) {
  s().walk.applySettings(true, 2.0f, 1.8f, 0.3f, 0.1f, 9.81f);
  s().setMoveKeys(kWalkForward, true);
  // 200 steps of 0.1 could cover 20 units, far more than the way from -2 to the wall at 5.9.
  for (int i = 0; i < 200; ++i) frame();
  const float radius = 0.05f * 1.8f;
  const float wallFace = 6.0f - 0.1f;
  EXPECT_GT(eyeY(), 4.0f) << "it walked over the step towards the wall";
  // The same 5 % slack as in the acceptance test of the walk.
  EXPECT_GE(wallFace - eyeY(), 0.95f * radius);
  // Held against the wall it stays there.
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_GE(wallFace - eyeY(), 0.95f * radius);
  // A refused step can leave the walker up to one step of 0.1 short of touching; 0.01 more is
  // allowance.
  EXPECT_LE(wallFace - eyeY(), radius + 0.11f);
  s().setMoveKeys(kWalkForward, false);
}

TEST_F(Walk, HeldAgainstTheWallItStopsAskingAndStandsOnTheFloor) {
  s().walk.applySettings(true, 2.0f, 1.8f, 0.3f, 0.1f, 9.81f);
  // 0.9 before the wall. At 0.066 a frame, the 30 frames below could cover 1.98, so the wall is
  // reached.
  s().view.params.position = {0, 5.0f, 1.7f};
  for (int i = 0; i < 10; ++i) frame(33);  // settle
  s().setMoveKeys(kWalkForward, true);
  for (int i = 0; i < 30; ++i) frame(33);
  const float radius = 0.05f * 1.8f;
  EXPECT_GE(5.9f - eyeY(), 0.95f * radius);
  EXPECT_FALSE(s().walk.pathOpen) << "walking on into the wall is refused";
  // Taken after the refusal; another 30 frames with the key held must leave this count unchanged.
  const int64_t queries = s().walk.queries;
  const float y = eyeY();
  for (int i = 0; i < 30; ++i) frame(33);
  EXPECT_EQ(s().walk.queries, queries) << "the refused direction is not tried again";
  EXPECT_EQ(eyeY(), y);
  EXPECT_NEAR(eyeZ(), 1.7f, 1e-4f) << "no fall starts while nothing was asked";
  EXPECT_FALSE(s().walk.falling);
  // Another direction opens the path again.
  s().setMoveKeys(kWalkForward, false);
  s().setMoveKeys(kWalkBackward, true);
  frame(33);
  EXPECT_TRUE(s().walk.pathOpen);
  // Turning back has to query again, since the new direction differs from the refused one.
  EXPECT_GT(s().walk.queries, queries);
  EXPECT_LT(eyeY(), y);
  s().setMoveKeys(kWalkBackward, false);
}

TEST_F(Walk, AFallStraightDownLandsOnTheFloor) {
  s().walk.applySettings(true, 2.0f, 1.8f, 0.3f, 0.1f, 9.81f);
  s().view.params.position = {0, -1, 6.0f};
  // Falling the 4.3 units down to eye height takes just under a second at 9.81; 90 frames give
  // almost three.
  for (int i = 0; i < 90; ++i) frame(33);
  EXPECT_NEAR(eyeZ(), 1.7f, 0.02f) << "the fall ends at eye height over the floor";
  EXPECT_FALSE(s().walk.falling);
}

TEST_F(Walk, ClimbsTheStepAndKeepsTheEyeHeight) {
  s().walk.applySettings(true, 2.0f, 1.8f, 0.3f, 0.1f, 9.81f);
  for (int i = 0; i < 40; ++i) frame();  // settle on the floor
  const float standing = eyeZ();
  s().setMoveKeys(kWalkForward, true);
  while (eyeY() < 2.0f) frame();
  for (int i = 0; i < 10; ++i) frame(10);
  // The step's 0.2 is just over the 0.18 of height tolerance, so the eye follows it even when the
  // floor history shows no steady approach.
  EXPECT_NEAR(eyeZ() - standing, 0.2f, 0.05f) << "on the step";
}

// Walk mode is left off, so the keys move the camera freely: speed 2 for 500 ms gives 1 unit. The
// query count at the end confirms that no collision query ran.
TEST_F(Walk, FreeFlightMovesWithoutTheGPU) {
  const float z = eyeZ();
  s().setMoveKeys(kWalkUp, true);
  frame(500);
  EXPECT_NEAR(eyeZ() - z, 1.0f, 1e-4f);
  s().setMoveKeys(kWalkUp, false);
  // Run is 2.5 times, a diagonal no faster than straight on.
  const float y = eyeY();
  s().setMoveKeys(kWalkForward, true);
  frame(500);
  const float straight = eyeY() - y;
  EXPECT_NEAR(straight, 1.0f, 1e-4f);
  s().setMoveKeys(kWalkRun, true);
  const float y2 = eyeY();
  frame(500);
  EXPECT_NEAR(eyeY() - y2, 2.5f, 1e-4f);
  s().setMoveKeys(kWalkRun, false);
  s().setMoveKeys(kWalkRight, true);
  const ZUtils::Vector3f p = s().view.params.position;
  frame(500);
  const float dx = s().view.params.position.x - p.x, dy = s().view.params.position.y - p.y;
  EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), straight, 1e-4f);
  EXPECT_EQ(s().walk.queries, 0);
}

TEST_F(Walk, FallVelocityIsCappedAndEqualFloorsEmptyTheHistory) {
  // Off the ledge into a deep fall: no floor below far out.
  s().walk.applySettings(true, 2.0f, 1.8f, 0.3f, 0.1f, 100.0f);
  // Even at top speed, 40 frames of 100 ms fall at most 216 of these 500 units, so the fall does
  // not end early.
  s().view.params.position = {30, 0, 500};
  for (int i = 0; i < 40; ++i) {
    frame(100);
    EXPECT_LE(s().walk.fallVelocity, 54.0f);
  }
  // Each frame adds 10 to the speed, so the sixth would reach 60 and is held at 54.
  EXPECT_EQ(s().walk.fallVelocity, 54.0f);
  s().walk.floorHistory.setCount(0);
  // The 33rd sample takes the history past 32, where equal values empty it.
  for (int i = 0; i < 33; ++i) s().pushFloorHistory(1.5f);
  EXPECT_EQ(s().walk.floorHistory.count(), 0);
  // Pushes 3, 2 and 1; the 0.5 below continues the approach.
  for (int i = 0; i < 3; ++i) s().pushFloorHistory(3.0f - float(i));
  EXPECT_TRUE(s().pushFloorHistory(0.5f)) << "coming steadily closer";
}

}  // namespace
}  // namespace zedx
