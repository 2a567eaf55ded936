#include "foundation/multi_threaded_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/win_thread_manager.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

using namespace ZUtils;

class Loop : public MultiThreadedFor {
 public:
  explicit Loop(std::function<void(int, std::atomic<int32_t>*, int, int)> item) : item_(std::move(item)) {}
  void processItem(int index, std::atomic<int32_t>* stop, int threadIndex, int threadCount) override {
    item_(index, stop, threadIndex, threadCount);
  }

 private:
  std::function<void(int, std::atomic<int32_t>*, int, int)> item_;
};

class OneNode : public ProcessorTopology {
 public:
  bool offersNumaQueries() const override { return false; }
  bool offersGroupQueries() const override { return false; }
  bool numaHighestNodeNumber(unsigned*) const override { return false; }
  bool numaNodeProcessorMask(unsigned, uint64_t*) const override { return false; }
  bool numaNodeRecords(std::vector<NodeGroupMask>*) const override { return false; }
  bool processAffinityMask(uint64_t*) const override { return false; }
  int systemProcessorCount() const override { return 2; }
  bool setThreadGroupAffinity(pthread_t, uint16_t, uint64_t) const override { return true; }
  bool setThreadAffinityMask(pthread_t, uint64_t) const override { return true; }
  bool restoreProcessAffinity(pthread_t) const override { return true; }
};

TEST(MultiThreadedFor, WithoutAPoolRunsEveryItemInOrderOnTheCaller) {
  std::vector<int> order;
  const auto caller = std::this_thread::get_id();
  Loop loop([&](int index, std::atomic<int32_t>*, int threadIndex, int threadCount) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    EXPECT_EQ(threadIndex, 0);
    EXPECT_EQ(threadCount, 1);
    order.push_back(index);
  });
  EXPECT_EQ(MultiThreadedFor::execute(&loop, nullptr, 6, 4, nullptr, 0), 0);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
#if defined(__x86_64__)
  EXPECT_EQ(_mm_getcsr() & 0x8040, 0x8040u);  // switched on and left on
  _mm_setcsr(_mm_getcsr() & ~0x8040u);
#endif
}

TEST(MultiThreadedFor, AStopSetByAnItemEndsTheLoopAfterIt) {
  std::vector<int> order;
  Loop loop([&](int index, std::atomic<int32_t>* stop, int, int) {
    order.push_back(index);
    if (index == 2) stop->store(5);
  });
  EXPECT_EQ(MultiThreadedFor::execute(&loop, nullptr, 10, 1, nullptr, 0), 5);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(MultiThreadedFor, ZeroItemsCallNothing) {
  OneNode topology;
  WinThreadManager pool(nullptr, topology);
  int calls = 0;
  Loop loop([&](int, std::atomic<int32_t>*, int, int) { ++calls; });
  EXPECT_EQ(MultiThreadedFor::execute(&loop, nullptr, 0, 1, nullptr, 0), 0);
  EXPECT_EQ(MultiThreadedFor::execute(&loop, &pool, 0, 3, nullptr, 0), 0);
  EXPECT_EQ(calls, 0);
}

TEST(MultiThreadedFor, OnThePoolEveryItemRunsExactlyOnce) {
  OneNode topology;
  WinThreadManager pool(nullptr, topology);
  constexpr int kItems = 10000;
  std::vector<std::atomic<int>> hits(kItems);
  std::atomic<int> badThread{0};
  Loop loop([&](int index, std::atomic<int32_t>*, int threadIndex, int threadCount) {
    if (threadIndex < 0 || threadIndex >= threadCount || threadCount != 4) ++badThread;
    hits[index]++;
  });
  for (int round = 0; round < 3; ++round) {  // a job object can be run again
    for (auto& h : hits) h = 0;
    EXPECT_EQ(MultiThreadedFor::execute(&loop, &pool, kItems, 4, nullptr, 0), 0);
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(hits[i].load(), 1) << "item " << i;
  }
  EXPECT_EQ(badThread.load(), 0);
}

TEST(MultiThreadedFor, AStopOnThePoolLeavesLaterItemsUndoneButFinishesStartedOnes) {
  OneNode topology;
  WinThreadManager pool(nullptr, topology);
  constexpr int kItems = 100000;
  std::atomic<int> started{0}, finished{0};
  Loop loop([&](int index, std::atomic<int32_t>* stop, int, int) {
    ++started;
    if (index == 100) stop->store(2);
    ++finished;
  });
  EXPECT_EQ(MultiThreadedFor::execute(&loop, &pool, kItems, 3, nullptr, 0), 2);
  EXPECT_EQ(started.load(), finished.load());
  EXPECT_LT(started.load(), kItems);
  EXPECT_GE(started.load(), 101);
}

}  // namespace
