/*
 * Exercises the parallel loop on the calling thread and on a real pool: order, stop values, empty
 * ranges, exceptions and the memory layout of the shared counter. Loop turns a lambda into a job,
 * so each test states only what an item does. Items on a pool run at the same time, so the tests
 * gather results in atomics and judge them after execute has returned.
 */
#include "foundation/multi_threaded_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/pool_test_doubles.h"
#include "foundation/win_thread_manager.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

using namespace ZUtils;
using ZUtils::pooltest::OneNode;
using ZUtils::pooltest::StuckProcedure;

class Loop : public MultiThreadedFor {
 public:
  explicit Loop(std::function<void(int, std::atomic<int32_t>*, int, int)> item) : item_(std::move(item)) {}
  void processItem(int index, std::atomic<int32_t>* stop, int threadIndex, int threadCount) override {
    item_(index, stop, threadIndex, threadCount);
  }

 private:
  std::function<void(int, std::atomic<int32_t>*, int, int)> item_;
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
  // The thread count of 4 has no effect without a pool: the items see a single part, number 0 of
  // 1.
  EXPECT_EQ(MultiThreadedFor::execute(&loop, nullptr, 6, 4, nullptr, 0), 0);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
#if defined(__x86_64__)
  EXPECT_EQ(_mm_getcsr() & 0x8040, 0x8040u);  // switched on and left on
  // Clears both bits again so that later tests on this thread compute with denormals as usual.
  _mm_setcsr(_mm_getcsr() & ~0x8040u);
#endif
}

TEST(MultiThreadedFor, AStopSetByAnItemEndsTheLoopAfterIt) {
  std::vector<int> order;
  Loop loop([&](int index, std::atomic<int32_t>* stop, int, int) {
    order.push_back(index);
    // The stop value is looked at before the next index is drawn, so item 2 still completes and
    // item 3 is never started. The value itself, 5, is what execute returns.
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
    // Counted rather than asserted here, so that the check costs little per item and is reported
    // once, after all the rounds.
    if (threadIndex < 0 || threadIndex >= threadCount || threadCount != 4) ++badThread;
    hits[index]++;
  });
  for (int round = 0; round < 3; ++round) {  // a job object can be run again
    // The hits are cleared for each round, so an item skipped in one round cannot be hidden by a
    // second run in another.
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
  // Equal counts show that execute did not return while an item was still running, and that none
  // was cut short by the stop.
  EXPECT_EQ(started.load(), finished.load());
  EXPECT_LT(started.load(), kItems);
  // Indices are drawn in increasing order and a drawn item is always run, so by the time item 100
  // sets the stop, items 0 to 100 have all been taken: 101 items.
  EXPECT_GE(started.load(), 101);
}

// An item that throws ends the loop and reaches the caller, with or without a
// pool; a pool goes on running later jobs.
TEST(MultiThreadedFor, AnItemsExceptionReachesTheCaller) {
  OneNode topology;
  WinThreadManager pool(nullptr, topology);
  for (WinThreadManager* on : {static_cast<WinThreadManager*>(nullptr), &pool}) {
    std::atomic<int> ran{0};
    // Later items hold their part until the failure has raised the stop value, so a
    // loaded machine cannot let the other parts run the whole range first.
    Loop failing([&](int index, std::atomic<int32_t>* stop, int, int) {
      ++ran;
      // Two neighbouring items throw, so on the pool two parts can fail at nearly the same time.
      // Only one exception can reach the caller and either may be the one; without a pool it is
      // item 37, as item 38 never starts.
      if (index == 37 || index == 38) throw std::runtime_error("item " + std::to_string(index));
      if (index > 38) {
        // The wait is bounded at 5000 sleeps of at least 1 ms, so the test fails instead of
        // hanging if the stop value never rises.
        for (int i = 0; i < 5000 && stop->load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    try {
      MultiThreadedFor::execute(&failing, on, 10000, 4, nullptr, 0);
      ADD_FAILURE() << "no exception, pool " << on;
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(std::string(e.what()) == "item 37" || std::string(e.what()) == "item 38") << e.what();
    }
    // The failing part stops the others early.
    EXPECT_LT(ran.load(), 10000) << on;

    // A fresh job on the same pool must run all its items, which shows that the failed job's stop
    // value and exception do not carry over.
    std::atomic<int> next{0};
    Loop healthy([&](int, std::atomic<int32_t>*, int, int) { ++next; });
    EXPECT_EQ(MultiThreadedFor::execute(&healthy, on, 1000, 4, nullptr, 0), 0);
    EXPECT_EQ(next.load(), 1000) << on;
  }
}

TEST(MultiThreadedFor, FoundationOutOfMemoryInAnItemIsTheCallersToHandle) {
  OneNode topology;
  WinThreadManager pool(nullptr, topology);
  Loop failing([&](int index, std::atomic<int32_t>*, int, int) {
    if (index == 3) throw ExceptionMsg("[Table] Could not allocate memory for %d elements", 7);
  });
  try {
    MultiThreadedFor::execute(&failing, &pool, 100, 2, nullptr, 0);
    ADD_FAILURE() << "no exception";
  } catch (const ExceptionMsg& e) {
    // The exception arrives as its own type with the formatted text intact, so a caller can handle
    // it by type as if the item had run on its own thread.
    EXPECT_STREQ(e.getMessage(), "[Table] Could not allocate memory for 7 elements");
  }
}

// The index every part writes shares no cache line with what they read per item.
TEST(MultiThreadedFor, TheNextIndexHasACacheLineOfItsOwn) {
  // Derives from the loop because the counter and the item count are protected.
  struct Probe : MultiThreadedFor {
    void processItem(int, std::atomic<int32_t>*, int, int) override {}
    static void check() {
      Probe p;
      // Dividing an address by 64 numbers its cache line: addresses 128 to 191 all give 2.
      const auto line = [](const void* a) { return reinterpret_cast<uintptr_t>(a) / 64; };
      EXPECT_NE(line(&p.nextIndex_), line(&p.stopValue));
      EXPECT_NE(line(&p.nextIndex_), line(&p.doneCount));
      EXPECT_NE(line(&p.nextIndex_), line(&p.itemCount_));
      // The alignment also rounds the counter's size up to 64 bytes, so a field placed after it
      // starts on the next line.
      EXPECT_NE(line(&p.nextIndex_), line(&p.after));
    }
    int after = 0;  // a loop's own field
  };
  Probe::check();
}

}  // namespace
