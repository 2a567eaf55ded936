// The timeline items and groups: spans, trims, loops, frame rates, tracks laid end to
// end or side by side, and children that are destroyed while in a group.
#include <gtest/gtest.h>

#include <QObject>
#include <QSignalSpy>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "settings/animation.h"
#include "settings/animation_group.h"
#include "settings/null_animation.h"
#include "settings/scene_animation.h"

namespace {

// An item of `seconds` starting at 0.
std::unique_ptr<NullAnimation> item(double seconds) {
  // Starts from a default item, so its rate is 24 fps until a test or a group changes it.
  auto animation = std::make_unique<NullAnimation>();
  animation->setSpan(0.0, seconds);
  return animation;
}

// One edge case: what it does and the numbers it ends with.
struct EdgeCase {
  // Becomes the last part of the test's name, so it has to be unique and made of letters and
  // digits.
  const char* name;
  // Builds its own objects on every call, so the cases share no state and can run in any order.
  std::function<std::vector<double>()> observe;
  // Matched with the observed values by position; flags and counts are written as doubles.
  std::vector<double> expected;
};

const EdgeCase kEdgeCases[] = {
    {"NewItem",
     [] {
       // The last value is isFinished: an item of zero length at time 0 already stands at its end,
       // so it reports 1.
       NullAnimation a;
       return std::vector<double>{a.fps(),
                                  a.speed(),
                                  double(a.timeSignal()),
                                  a.start(),
                                  a.duration(),
                                  a.currentTime(),
                                  a.trimStart(),
                                  a.trimEnd(),
                                  double(a.startFrame()),
                                  double(a.durationFrames()),
                                  double(a.currentFrame()),
                                  double(a.loop()),
                                  double(a.reverse()),
                                  double(a.isFinished())};
     },
     {24, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    {"TimeBeyondTheSpanStopsOrWrapsOnce",
     [] {
       auto a = item(10);
       a->setCurrentTime(12, false);
       const double stopped = a->currentTime();
       a->setLoop(true);
       a->setCurrentTime(12, false);
       const double wrapped = a->currentTime();
       // One wrap takes off a single length of 10. 12 became 2, but 25 becomes 15 and stays beyond
       // the end.
       a->setCurrentTime(25, false);
       return std::vector<double>{stopped, wrapped, a->currentTime()};
     },
     {10, 2, 15}},
    {"TrimsKeepTheTimeInside",
     [] {
       auto a = item(10);
       a->setTrimStart(1);
       a->setTrimEnd(2);
       // Setting the trims left the time at 0. The allowed range is now 1 to 1 + 7 = 8, so 0 rises
       // to 1 and 9.5 falls to 8; 7 s at 24 fps are 168 frames.
       a->setCurrentTime(0, false);
       const double low = a->currentTime();
       a->setCurrentTime(9.5, false);
       return std::vector<double>{low, a->currentTime(), a->trimmedDuration(),
                                  double(a->trimmedDurationFrames())};
     },
     {1, 8, 7, 168}},
    {"ShorterSpanLowersBothTrims",
     [] {
       auto a = item(10);
       a->setTrimStart(6);
       a->setTrimEnd(3);
       // The start trim of 6 is cut to the whole new length, 4. Nothing is left after it, so the
       // end trim drops from 3 to 0.
       a->setSpan(0, 4);
       return std::vector<double>{a->trimStart(), a->trimEnd()};
     },
     {4, 0}},
    {"ShorterSpanLowersTheEndTrim",
     [] {
       auto a = item(12);
       a->setTrimEnd(6);
       // The end trim is limited to what remains after both trims, 10 - (0 + 6) = 4, and so goes
       // from 6 to 4.
       a->setSpan(0, 10);
       return std::vector<double>{a->trimStart(), a->trimEnd()};
     },
     {0, 4}},
    {"FpsZeroIsOneAndKeptFramesStretchTheSpan",
     [] {
       NullAnimation zero;
       zero.setFps(0, false);
       NullAnimation a;
       a.setSpanFrames(0, 48);
       a.setCurrentFrame(24, false);
       // 48 frames last 2 s at 24 fps and 1.6 s at 30. The old time of 1 s would be frame 30 at
       // the new rate, so frame 24 has to be set again, at 0.8 s.
       a.setFps(30, true);
       return std::vector<double>{zero.fps(), a.duration(), double(a.durationFrames()),
                                  double(a.currentFrame()), a.currentTime()};
     },
     {1, 1.6, 48, 24, 0.8}},
    {"FpsWithoutKeptFramesRecountsThem",
     [] {
       auto a = item(2);
       // The 2 s stay and the count follows the rate, from 48 frames to 60.
       a->setFps(30, false);
       return std::vector<double>{a->duration(), double(a->durationFrames())};
     },
     {2, 60}},
    {"TrackOfPauseAndTransitionAtTime4",
     [] {
       // Declared before its items, the track outlives them. As the function returns, each item's
       // destruction takes it off the track, after the results have been collected.
       AnimationGroupSequential track;
       auto pause = item(3);
       auto transition = item(5);
       track.insertAnimation(pause.get(), -1);
       track.insertAnimation(transition.get(), -1);
       const double length = track.duration();
       // The pause fills 0 to 3 of the track's 8 s, so it is put at its end, 3, and the transition
       // at 4 - 3 = 1.
       track.setCurrentTime(4, false);
       return std::vector<double>{length, pause->currentTime(), transition->currentTime()};
     },
     {8, 3, 1}},
    {"TrackInsertAndRemoveAtIndex0",
     [] {
       AnimationGroupSequential track;
       auto pause = item(3);
       auto transition = item(5);
       auto first = item(2);
       track.insertAnimation(pause.get(), -1);
       track.insertAnimation(transition.get(), -1);
       // Index 0 is below the count of 2 and is used as given, where -1 would append. The track
       // grows from 8 to 10.
       const int index = track.insertAnimation(first.get(), 0);
       const double grown = track.duration();
       // Takes off just this child's 2 s, back to 8; removing the other two then ends at exactly 0
       // with no children.
       const int removed = track.removeAnimation(first.get(), 0);
       const double shrunk = track.duration();
       track.removeAnimation(pause.get(), 0);
       track.removeAnimation(transition.get(), 0);
       return std::vector<double>{
           double(index), grown, double(removed), shrunk, track.duration(), double(track.animationCount())};
     },
     {0, 10, 0, 8, 0, 0}},
    {"TrackFollowsAChildsSpanAndTrims",
     [] {
       AnimationGroupSequential track;
       auto a = item(3);
       auto b = item(5);
       track.insertAnimation(a.get(), -1);
       track.insertAnimation(b.get(), -1);
       // Reaches the track through offsetsChanged: 3 + (5 - 1) = 7. The shorter span of the first
       // item below arrives through spanChanged: 1 + 4 = 5.
       b->setTrimStart(1);
       const double trimmed = track.duration();
       a->setSpan(0, 1);
       return std::vector<double>{trimmed, track.duration()};
     },
     {7, 5}},
    {"ParallelSpansItsTracks",
     [] {
       AnimationGroupParallel root;
       auto first = item(8);
       NullAnimation second;
       // The second argument is a duration, so this track ends at 12 and sets the end of the
       // root's span.
       second.setSpan(2, 10);
       root.insertAnimation(first.get(), -1);
       root.insertAnimation(&second, -1);
       const std::vector<double> both{root.start(), root.end()};
       // The removed track ended where the root did, so the root recounts from the first one alone
       // and gets 0 to 8. Without children it falls back to (0, 0).
       root.removeAnimation(&second, 0);
       const std::vector<double> one{root.start(), root.end()};
       root.removeAnimation(first.get(), 0);
       return std::vector<double>{both[0], both[1], one[0], one[1], root.start(), root.end()};
     },
     {0, 12, 0, 8, 0, 0}},
    {"ParallelFollowsATrackSpan",
     [] {
       AnimationGroupParallel root;
       AnimationGroupSequential track;
       // The track is still empty here, so the root's length can only come from the later
       // insertion: the track's own spanChanged makes the root recount.
       root.insertAnimation(&track, -1);
       auto a = item(4);
       track.insertAnimation(a.get(), -1);
       return std::vector<double>{root.duration()};
     },
     {4}},
    {"RemoveFromMinusOneSearchesOnlyTheLastChild",
     [] {
       AnimationGroupSequential track;
       auto a = item(1);
       auto b = item(1);
       track.insertAnimation(a.get(), -1);
       track.insertAnimation(b.get(), -1);
       // -1 becomes index 1, which is past this child at index 0, so nothing is found and the list
       // stays whole.
       const int notLast = track.removeAnimation(a.get(), -1);
       const int last = track.removeAnimation(b.get(), -1);
       // One child is left, so a start index of 1 is already outside the list, although the child
       // itself is still there at 0.
       const int beyond = track.removeAnimation(a.get(), 1);
       return std::vector<double>{double(notLast), double(last), double(beyond),
                                  double(track.animationCount())};
     },
     {-1, 1, -1, 1}},
    {"GroupFpsReachesChildrenAndNewcomers",
     [] {
       AnimationGroupSequential track;
       auto a = item(1);
       track.insertAnimation(a.get(), -1);
       // The child listed already goes from 24 to 30 frames for its 1 s. The later one brings 2 s
       // counted at 24 fps and gets 60 frames on insertion.
       track.setFps(30, false);
       NullAnimation late;
       late.setSpan(0, 2);
       track.insertAnimation(&late, -1);
       return std::vector<double>{a->fps(), double(a->durationFrames()), late.fps(),
                                  double(late.durationFrames())};
     },
     {30, 30, 30, 60}},
    {"GroupResetEmptiesItAndLeavesItsTrims",
     [] {
       AnimationGroupSequential track;
       auto a = item(3);
       auto b = item(4);
       track.insertAnimation(a.get(), -1);
       track.insertAnimation(b.get(), -1);
       track.setTrimEnd(1);
       // Removing the second item leaves 3 s, which still has room for the trim of 1. Removing the
       // first leaves 0 s, and setSpan lowers the trim to 0.
       track.reset();
       // The empty span leaves no room for the trim either.
       return std::vector<double>{double(track.animationCount()), track.duration(), track.trimEnd()};
     },
     {0, 0, 0}},
    // The group hears of a destruction after the child's destructors ran: it must drop
    // every occurrence by address, without calling the child (UBSan's vptr check would
    // report any call), and take its span from the children left.
    {"DestroyedChildLeavesEveryOccurrence",
     [] {
       // Recorded as addresses: a QSignalSpy's variant would cast the dead object.
       std::vector<Animation*> removed;
       // Both groups come after the vector on purpose: the remaining item is destroyed at the end
       // while the track is still connected, and the handler then writes to the vector once more.
       AnimationGroupParallel root;
       AnimationGroupSequential track;
       root.insertAnimation(&track, -1);
       auto kept = item(2);
       auto* doomed = new NullAnimation;
       // Converted while the object is alive; after the delete it serves for comparison only.
       Animation* const address = doomed;
       doomed->setSpan(0, 3);
       track.insertAnimation(doomed, -1);
       track.insertAnimation(kept.get(), -1);
       // The same child for the second time, on either side of the kept one: 3 + 2 + 3 = 8.
       track.insertAnimation(doomed, -1);
       const double before = root.duration();
       QObject::connect(&track, &AnimationGroup::animationRemoved,
                        [&removed](Animation* a) { removed.push_back(a); });
       // One delete causes two removals, one for each occurrence. The track drops to the kept
       // item's 2 s and the root follows through the track's spanChanged.
       delete doomed;
       return std::vector<double>{before,
                                  double(removed.size()),
                                  double(std::count(removed.begin(), removed.end(), address)),
                                  double(track.animations() == QList<Animation*>{kept.get()}),
                                  track.duration(),
                                  root.duration()};
     },
     {8, 2, 2, 1, 2, 2}},
    {"DestroyedTrackLeavesTheRoot",
     [] {
       AnimationGroupParallel root;
       auto* track = new AnimationGroupSequential;
       auto a = item(6);
       auto other = item(1);
       track->insertAnimation(a.get(), -1);
       root.insertAnimation(track, -1);
       root.insertAnimation(other.get(), -1);
       const double before = root.duration();
       // The track does not own its item, which lives on. The root recounts from the other child,
       // 1 s, and the connections from the item to the track end with the track.
       delete track;
       const double after = root.duration();
       a->setSpan(0, 9);  // no longer reported to anyone
       return std::vector<double>{before, after, double(root.animationCount()), root.duration()};
     },
     {6, 1, 1, 1}},
    {"RemovedChildsDestructionChangesNothing",
     [] {
       int removed = 0;
       AnimationGroupSequential track;
       auto kept = item(2);
       track.insertAnimation(kept.get(), -1);
       auto* gone = new NullAnimation;
       track.insertAnimation(gone, -1);
       // The group goes on watching the child after this, so the delete below still runs its
       // handler, which finds no occurrence and emits nothing.
       track.removeAnimation(gone, 0);
       QObject::connect(&track, &AnimationGroup::animationRemoved, [&removed] { ++removed; });
       delete gone;
       return std::vector<double>{double(removed), double(track.animationCount()), track.duration()};
     },
     {0, 1, 2}},
};

class AnimationEdgeCase : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(AnimationEdgeCase, EndsWithTheExpectedNumbers) {
  const std::vector<double> observed = GetParam().observe();
  // Stops here on a mismatch, since the loop below indexes both vectors with one counter.
  ASSERT_EQ(observed.size(), GetParam().expected.size());
  // Compared with a tolerance because seconds derived from frames, such as 48 / 30, have no exact
  // double.
  for (size_t i = 0; i < observed.size(); ++i)
    EXPECT_NEAR(observed[i], GetParam().expected[i], 1e-12) << "value " << i;
}

INSTANTIATE_TEST_SUITE_P(Timeline, AnimationEdgeCase, ::testing::ValuesIn(kEdgeCases),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Animation, SpeedZeroKeepsTheTimeAndReverseRunsBack) {
  auto a = item(10);
  a->setCurrentTime(4, false);
  QSignalSpy times(a.get(), &Animation::timeChanged);
  a->setSpeed(0);
  // 1.5 x 0 leaves the time equal to the current one, and an unforced equal time returns before
  // the signal.
  a->advance(1.5);
  EXPECT_EQ(a->currentTime(), 4);
  EXPECT_EQ(times.count(), 0);

  a->setSpeed(2);
  a->setReverse(true);
  // 1.5 s at speed 2 go back 3 s, from 4 to 1. In reverse the item finishes at its start, so it is
  // not done yet.
  a->advance(1.5);
  EXPECT_EQ(a->currentTime(), 1);
  ASSERT_EQ(times.count(), 1);
  EXPECT_EQ(times[0][0].toDouble(), 1);
  EXPECT_FALSE(a->isFinished());
  // Would reach 1 - 2 = -1; without looping the time stops at 0, which counts as finished in this
  // direction.
  a->advance(1);
  EXPECT_EQ(a->currentTime(), 0);
  EXPECT_TRUE(a->isFinished());
}

TEST(Animation, TrimAndSpanSignalsCarryTheNewValues) {
  NullAnimation a;
  QSignalSpy spans(&a, &Animation::spanChanged);
  QSignalSpy offsets(&a, &Animation::offsetsChanged);
  a.setSpan(2, 6);
  // Repeats the same values, as the second setTrimStart does below: neither may emit again, which
  // the counts of 1 and 2 confirm.
  a.setSpan(2, 6);
  a.setTrimStart(1);
  a.setTrimStart(1);
  // 12 frames at the default 24 fps are 0.5 s, the second value of the last offsets signal.
  a.setTrimEndFrames(12);
  ASSERT_EQ(spans.count(), 1);
  EXPECT_EQ(spans[0][0].toDouble(), 2);
  EXPECT_EQ(spans[0][1].toDouble(), 8);
  ASSERT_EQ(offsets.count(), 2);
  EXPECT_EQ(offsets[1][0].toDouble(), 1);
  EXPECT_EQ(offsets[1][1].toDouble(), 0.5);
}

// A whole frame count must survive the trip through seconds: at 25 fps, 29 frames are
// 1.16 s, which times 25 comes back as 28.999...
TEST(Animation, FrameCountsSurviveSecondsAtEveryRate) {
  for (const double fps : {15.0, 23.976, 25.0, 29.97, 30.0, 60.0}) {
    for (int frames = 1; frames < 2000; ++frames) {
      NullAnimation a;
      a.setFps(fps, false);
      a.setSpanFrames(0, frames);
      a.setSpan(0, a.duration() + 1.0);  // re-derives the frames from the seconds
      // The longer span set just before matters: setSpan ignores values equal to the stored ones,
      // so without it this call would do nothing.
      a.setSpan(0, frames / fps);
      ASSERT_EQ(a.durationFrames(), frames) << fps << " fps";
    }
  }
}

TEST(Animation, StepFrameAdvancesPastEveryFrame) {
  NullAnimation a;
  a.setFps(25, false);
  a.setSpanFrames(0, 100);
  // Passes frame 29, where plain truncation would stall, and ends on frame 100 at 4 s, the end of
  // the span itself, which is still allowed.
  for (int frame = 1; frame <= 100; ++frame) {
    a.stepFrame();
    ASSERT_EQ(a.currentFrame(), frame);
  }
  a.setReverse(true);
  a.stepFrame();
  EXPECT_EQ(a.currentFrame(), 99);
}

TEST(SceneAnimation, PartsAreNoneUntilResetGivesAll) {
  SceneAnimation scene;
  EXPECT_EQ(scene.parts(), 0);
  // Gives reset a span and a trim to clear, so that the zeros expected below are not just initial
  // values.
  scene.setSpan(0, 5);
  scene.setTrimStart(1);
  scene.reset();
  EXPECT_EQ(scene.useFlags(), 255);
  EXPECT_EQ(scene.duration(), 0);
  EXPECT_EQ(scene.trimStart(), 0);
}

// A track that is off emits no time and moves none of its items.
TEST(AnimationGroup, TrackOffDrivesNothingUntilForcedOn) {
  AnimationGroupParallel root;
  AnimationGroupSequential track;
  auto a = item(5);
  track.insertAnimation(a.get(), -1);
  root.insertAnimation(&track, -1);
  QSignalSpy trackTimes(&track, &Animation::timeChanged);
  QSignalSpy itemTimes(a.get(), &Animation::timeChanged);

  track.setTrackOn(false);
  // The root hands its time to the track, which stores 2 and stops there: being off, it neither
  // emits nor walks its items.
  root.setCurrentTime(2, false);
  EXPECT_EQ(trackTimes.count(), 0);
  EXPECT_EQ(itemTimes.count(), 0);
  EXPECT_EQ(track.currentTime(), 2);
  EXPECT_EQ(a->currentTime(), 0);

  track.setTrackOn(true);
  // The track is already at 2, so only a forced call gets past the equality test; the flag travels
  // on to the item as well.
  track.setCurrentTime(track.currentTime(), true);
  EXPECT_EQ(trackTimes.count(), 1);
  ASSERT_EQ(itemTimes.count(), 1);
  EXPECT_EQ(a->currentTime(), 2);
}

TEST(AnimationGroup, RefusesNullAndItself) {
  AnimationGroupSequential track;
  EXPECT_EQ(track.insertAnimation(nullptr, 0), -1);
  EXPECT_EQ(track.insertAnimation(&track, 0), -1);
  EXPECT_EQ(track.animationCount(), 0);
  // A plain item holds no children and answers -1 to both calls, whatever it is given.
  NullAnimation leaf;
  EXPECT_EQ(leaf.insertAnimation(&track, 0), -1);
  EXPECT_EQ(leaf.removeAnimation(&track, 0), -1);
}

// A child listed twice keeps the group following it until its last occurrence leaves.
TEST(AnimationGroup, DuplicateChildIsFollowedUntilItsLastOccurrenceLeaves) {
  AnimationGroupSequential track;
  auto a = item(2);
  track.insertAnimation(a.get(), -1);
  track.insertAnimation(a.get(), -1);
  // One 2 s occurrence of the original 4 s remains, and the single connection stays with it, so
  // the new length of 5 is still followed.
  track.removeAnimation(a.get(), 0);
  ASSERT_EQ(track.duration(), 2);
  a->setSpan(0, 5);
  EXPECT_EQ(track.duration(), 5);
  track.removeAnimation(a.get(), 0);
  // The last occurrence has taken the connection with it, so the track stays at 0.
  a->setSpan(0, 7);
  EXPECT_EQ(track.duration(), 0);
}

}  // namespace
