/*
 * Tests registration and the start and stop counts of MemoryTracker with a fake that counts its
 * calls, and checks that the global tracker is one object.
 */
#include "zeth/memory_tracker.h"

#include <gtest/gtest.h>

namespace {

class FakeTracked : public ZUtils::MemoryTracked {
 public:
  int startTracking() override { return ++starts, 1; }
  // Answers 0 so that stopAll, which counts nonzero answers and not calls, gives 0 even though
  // both fakes were stopped.
  int stopTracking() override { return ++stops, 0; }
  bool isTracking() override { return starts > stops; }
  bool isTrackingCurrentThread() override { return false; }
  void collectTagNames(ZUtils::TagNameMap&) override {}
  int starts = 0, stops = 0;
};

}  // namespace

TEST(MemoryTracker, RegisteredObjectsAreAskedToTrack) {
  ZUtils::MemoryTracker tracker;
  FakeTracked a, b;
  tracker.registerTracked(&a);
  tracker.registerTracked(&b);
  tracker.registerTracked(&a);
  EXPECT_EQ(tracker.trackedCount(), 2);
  EXPECT_EQ(tracker.startAll(), 2);
  EXPECT_EQ(tracker.stopAll(), 0);
  tracker.unregisterTracked(&a);
  // Only b is left, so b reaches 2 starts while a stays at 1.
  EXPECT_EQ(tracker.startAll(), 1);
  EXPECT_EQ(a.starts, 1);
  EXPECT_EQ(b.starts, 2);
  tracker.unregisterTracked(&a);
  tracker.registerTracked(nullptr);
  EXPECT_EQ(tracker.trackedCount(), 1);
}

TEST(MemoryTracker, TheProcessHasOneTracker) {
  EXPECT_NE(ZUtils::getGlobalMemoryTracker(), nullptr);
  EXPECT_EQ(ZUtils::getGlobalMemoryTracker(), ZUtils::getGlobalMemoryTracker());
}
