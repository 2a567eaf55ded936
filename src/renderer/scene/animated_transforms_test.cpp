/*
 * Checks frame wrapping and blending on bare tracks, then the effect of the targets on a small
 * scene. The fixture gives the camera, lamp and box tracks distinct start values of 10, 20 and 30,
 * so a value that reaches the wrong target shows up in the numbers.
 */
#include "renderer/scene/animated_transforms.h"

#include <gtest/gtest.h>

#include <cmath>

#include "renderer/scene/testing/scene_rig.h"

namespace zedx {
namespace {

using ZUtils::Transform;

Transform at(float x) {
  Transform tm;
  tm.offs = {x, 0, 0};
  return tm;
}

// The rows cover both wrapping formulas, including exact multiples and more than one loop below
// zero. With 4 keys from frame -2, frame -3 lies at -1 and wraps to key 3, while frame -2 is key
// 0.
TEST(AnimationKeys, FramesWrapAroundTheTrack) {
  struct Case {
    int32_t n, start, frameA, frameB, a, b;
  } cases[] = {
      {10, 0, 12, 13, 2, 3},   {10, 0, -1, 0, 9, 0},   {10, 0, 3, 3, 3, 3},    {10, 0, -10, -9, 0, 1},
      {10, 0, -11, -10, 9, 0}, {10, 5, 4, 5, 9, 0},    {10, 5, 15, 16, 0, 1},  {1, 0, 7, 8, 0, 0},
      {4, -2, -3, -2, 3, 0},   {10, 0, -21, -20, 9, 0}, {10, 0, 9, 10, 9, 0},
  };
  for (const Case& c : cases) {
    int32_t a = -1, b = -1;
    animationKeys(c.n, c.start, c.frameA, c.frameB, a, b);
    EXPECT_EQ(a, c.a) << c.n << " keys from " << c.start << ", frames " << c.frameA << "," << c.frameB;
    EXPECT_EQ(b, c.b) << c.n << " keys from " << c.start << ", frames " << c.frameA << "," << c.frameB;
  }
}

TEST(AnimationKeys, BlendsEntryWiseAndStepsFromTheLastKey) {
  AnimatedTransformTrack track(10, 0);
  for (int i = 0; i < 10; ++i) track.keys[i] = at(float(i));
  EXPECT_EQ(evaluateTrack(track, 4, 4, 0.0f).offs.x, 4.0f) << "a time on a frame gives key a";
  // Frames 12 and 13 wrap to keys 2 and 3: 2 * 0.75 + 3 * 0.25 = 2.25.
  EXPECT_FLOAT_EQ(evaluateTrack(track, 12, 13, 0.25f).offs.x, 2.25f);
  // Frame -1 is key 9, the last one, so 0.4 keeps 9 and 0.6 jumps to key 0. A linear mix would
  // have given 5.4 for the first.
  EXPECT_EQ(evaluateTrack(track, -1, 0, 0.4f).offs.x, 9.0f) << "from the last key: a step at 0.5";
  EXPECT_EQ(evaluateTrack(track, -1, 0, 0.6f).offs.x, 0.0f);
  // Two keys a quarter turn apart blend into a matrix that is not orthonormal.
  AnimatedTransformTrack turn(3, 0);
  turn.keys[1].m.v[0] = {0, 1, 0};
  turn.keys[1].m.v[1] = {-1, 0, 0};
  const Transform half = evaluateTrack(turn, 0, 1, 0.5f);
  // Row 0 is halfway between (1, 0, 0) and (0, 1, 0), so its length is about 0.71 instead of 1.
  EXPECT_FLOAT_EQ(half.m.v[0].x, 0.5f);
  EXPECT_FLOAT_EQ(half.m.v[0].y, 0.5f);
  EXPECT_FLOAT_EQ(half.m.v[1].x, -0.5f);
}

class AnimationTargets : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig.buildSmallScene());
    Scene& s = rig.scene();
    // Cleared so that a later 1 can only come from a camera target.
    s.view.params.changed = 0;
    auto track = [&](AnimDestination<Transform>* target, float x) {
      auto* t = new AnimatedTransformTrack(2, 0);
      t->keys[0] = at(x);
      t->keys[1] = at(x + 1);
      t->target = target;
      s.animTracks.tracks.append(t);
    };
    track(&s.renderViewTarget, 10);
    auto* light = new AnimDstLightTransform(rig.small.lamp, -1);
    // A track does not delete its target, so the scene's target lists take the allocated ones.
    s.lightTargets.append(light);
    track(light, 20);
    auto* object = new AnimDstBLASInstancesTransforms(rig.small.box0Node, rig.small.box0);
    s.objectTargets.append(object);
    track(object, 30);
    track(nullptr, 40);  // no target: skipped
  }
  testing::SceneRig rig;
};

TEST_F(AnimationTargets, TheMaskSelectsWhichTargetsApply) {
  Scene& s = rig.scene();
  // Only the object bit is set, so the camera and the lamp must stay put while the box goes to key
  // 0 at 30.
  s.animation.targetMask = 4;
  s.evaluateAnimatedTransforms(0, 0, 0.0f);
  EXPECT_EQ(s.animation.cameraChanged, 0);
  EXPECT_EQ(s.animation.lightsChanged, 0);
  EXPECT_EQ(s.view.params.position.x, 0.0f);
  EXPECT_EQ(s.lights[rig.small.lamp]->transform.offs, testing::SceneRig::lampWorld().offs);
  EXPECT_EQ(s.mainTLAS->findInstance(rig.small.box0)->transform.offs.x, 30.0f);
  EXPECT_EQ(s.mainTLAS->dirtyMap().find(rig.small.box0).value() & TLASWrapper::kChangeTransform, 1u);
  EXPECT_EQ(s.objectTree.worldTransform(rig.small.box0Node).offs.x, 30.0f);

  s.animation.targetMask = 255;
  // Reset by hand so that the check below proves this evaluation marked the light.
  s.lights[rig.small.lamp]->dirty = false;
  // With two keys, frame 1 is the last key, so blend 0 yields key 1 of each track: 11 for the
  // camera and 21 for the lamp.
  s.evaluateAnimatedTransforms(1, 2, 0.0f);
  EXPECT_EQ(s.animation.cameraChanged, 1);
  EXPECT_EQ(s.view.params.changed, 1);
  EXPECT_EQ(s.view.params.position.x, 11.0f);
  EXPECT_EQ(s.animation.lightsChanged, 1);
  EXPECT_EQ(s.lights[rig.small.lamp]->transform.offs.x, 21.0f);
  EXPECT_TRUE(s.lights[rig.small.lamp]->dirty);
  EXPECT_EQ(s.objectTree.worldTransform(rig.small.lampNode).offs.x, 21.0f) << "the light's node follows";
}

TEST_F(AnimationTargets, ALightTargetWithoutANodeMovesTheLightOnly) {
  Scene& s = rig.scene();
  // No object 555 has a node, so apply stops after moving the light itself.
  AnimDstLightTransform orphan(rig.small.lamp, 555);
  s.animation.targetMask = 2;
  const Transform before = s.objectTree.worldTransform(rig.small.lampNode);
  orphan.apply(at(5), s.animation);
  EXPECT_EQ(s.lights[rig.small.lamp]->transform.offs.x, 5.0f);
  EXPECT_EQ(s.objectTree.worldTransform(rig.small.lampNode).offs.x, before.offs.x);
  AnimDstLightTransform outside(99, -1);
  // Nothing is compared here; the call only has to get through a failed light and node lookup.
  outside.apply(at(5), s.animation);  // no such light: nothing to move
}

// Tracks and targets are held in separate lists, so each list is checked to be empty.
TEST_F(AnimationTargets, ClearDeletesTracksAndTargets) {
  Scene& s = rig.scene();
  s.clear(0);
  EXPECT_EQ(s.animTracks.tracks.count(), 0);
  EXPECT_EQ(s.lightTargets.count(), 0);
  EXPECT_EQ(s.objectTargets.count(), 0);
  EXPECT_EQ(s.animTracks.framesPerSecond, 24.0);
}

}  // namespace
}  // namespace zedx
