/*
 * Tests nesting, trying, spin counts and mutual exclusion of critical sections with real threads.
 * The fixture initialises a section with a spin count and deletes it after each test, so a test
 * must have left it as often as it entered.
 */
#include "win/critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace win;

class CriticalSectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section, 2000)); }
  void TearDown() override { DeleteCriticalSection(&section); }

  // Needs a thread of its own, because the owner's try would succeed on a recursive section. The
  // join makes the thread's write to entered visible before it is read, and the section is left
  // again, so the probe changes nothing.
  bool otherThreadCanEnter() {
    bool entered = false;
    std::thread([&] {
      entered = TryEnterCriticalSection(&section) != 0;
      if (entered) LeaveCriticalSection(&section);
    }).join();
    return entered;
  }

  CRITICAL_SECTION section;
};

TEST_F(CriticalSectionTest, OwnerMayEnterAgainAndEveryEnterNeedsItsLeave) {
  EnterCriticalSection(&section);
  EXPECT_TRUE(TryEnterCriticalSection(&section));
  EnterCriticalSection(&section);
  // The section is now held three times by this thread, the successful try included, so only the
  // third leave below frees it.
  EXPECT_FALSE(otherThreadCanEnter());
  LeaveCriticalSection(&section);
  LeaveCriticalSection(&section);
  EXPECT_FALSE(otherThreadCanEnter());
  LeaveCriticalSection(&section);
  EXPECT_TRUE(otherThreadCanEnter());
}

TEST_F(CriticalSectionTest, TryEnterOnAFreeSectionEnters) {
  EXPECT_TRUE(TryEnterCriticalSection(&section));
  EXPECT_FALSE(otherThreadCanEnter());
  LeaveCriticalSection(&section);
}

TEST_F(CriticalSectionTest, SpinCountCanBeChanged) {
  // The call returns the previous count: first the 2000 from SetUp, then the 10 just set.
  EXPECT_EQ(SetCriticalSectionSpinCount(&section, 10), 2000u);
  EXPECT_EQ(SetCriticalSectionSpinCount(&section, 0), 10u);
}

TEST_F(CriticalSectionTest, ExcludesOtherThreadsUnderContention) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 20000;
  long plainCounter = 0;  // deliberately not atomic: the lock must protect it
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Mixes both ways of entering, shifted by the thread number, so that tries and blocking
        // enters compete with each other.
        if ((i + t) % 3 == 0) {
          while (!TryEnterCriticalSection(&section)) {
          }
        } else {
          EnterCriticalSection(&section);
        }
        // fetch_add returns the number of threads inside before this one; anything but 0 means two
        // were in together.
        if (inside.fetch_add(1) != 0) overlap = true;
        ++plainCounter;
        inside.fetch_sub(1);
        LeaveCriticalSection(&section);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlap);
  // 6 * 20000 = 120000; a lost update would make the counter smaller.
  EXPECT_EQ(plainCounter, long(kThreads) * kRounds);
}

TEST(CriticalSectionPlain, WithoutSpinCountStillExcludes) {
  CRITICAL_SECTION section;
  // Leaves the spin count at 0, so contended enters go directly to the blocking lock.
  InitializeCriticalSection(&section);
  int value = 0;
  std::thread a([&] {
    for (int i = 0; i < 10000; ++i) {
      EnterCriticalSection(&section);
      ++value;
      LeaveCriticalSection(&section);
    }
  });
  for (int i = 0; i < 10000; ++i) {
    EnterCriticalSection(&section);
    ++value;
    LeaveCriticalSection(&section);
  }
  a.join();
  EXPECT_EQ(value, 20000);
  DeleteCriticalSection(&section);
}

}  // namespace
