/*
 * Exercises events and waits through the public calls: signalling of both kinds, the lifetime of
 * handles, waits on one or several objects, and hand-over between threads. Tests that need a wait
 * to be truly blocked publish the thread's id and call untilAllSleep, which reads the thread state
 * from /proc. The others use zero timeouts to probe a signal, so for an auto-reset event a
 * successful probe also consumes it.
 */
#include "win/event.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "win/error.h"
#include "win/wait.h"

namespace {

using namespace win;

// Closes its handle at the end of the scope, also when an ASSERT leaves the test early. A test
// that closes a handle itself keeps it as a plain HANDLE instead.
struct Handle {
  explicit Handle(HANDLE h) : h(h) {}
  ~Handle() { CloseHandle(h); }
  HANDLE h;
};

HANDLE makeEvent(bool manual, bool initial) {
  return CreateEventW(nullptr, manual, initial, nullptr);
}

// Whether the thread sleeps in the kernel ("S" in its stat line).
bool sleeping(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state letter follows the program name in parentheses. That name may itself contain spaces
  // or parentheses, so the last ")" is the one to look for; the letter is two characters further
  // on.
  const size_t name = line.rfind(')');
  return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'S';
}

// Until every thread has slept at three looks 2 ms apart: then each is blocked in its wait.
void untilAllSleep(const std::vector<std::atomic<pid_t>>& threads) {
  // One look that finds a thread awake starts the count again, since a thread may sleep briefly on
  // its way to the wait. After 5000 looks, at least 10 seconds, the loop gives up so that a fault
  // cannot hang the test here.
  for (int calm = 0, looks = 0; calm < 3 && looks < 5000; ++looks) {
    bool all = true;
    // An id of 0 means that the thread has not stored its id yet.
    for (const auto& t : threads) all = all && t.load() != 0 && sleeping(t.load());
    calm = all ? calm + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST(Event, SignalSemanticsOfBothKinds) {
  // The results first and second belong to two zero-timeout waits in a row; the second one shows
  // whether the first used up the signal.
  struct Case {
    bool manual;
    bool initial;
    bool set;
    DWORD first;
    DWORD second;
  };
  const Case cases[] = {
      {false, false, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {false, true, false, WAIT_OBJECT_0, WAIT_TIMEOUT},  // an auto-reset wait consumes
      {false, false, true, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {true, true, false, WAIT_OBJECT_0, WAIT_OBJECT_0},  // manual stays signalled
      {true, false, true, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {true, false, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const Case& c : cases) {
    Handle event(makeEvent(c.manual, c.initial));
    ASSERT_NE(event.h, nullptr);
    if (c.set) {
      EXPECT_TRUE(SetEvent(event.h));
    }
    EXPECT_EQ(WaitForSingleObject(event.h, 0), c.first) << c.manual << c.initial << c.set;
    EXPECT_EQ(WaitForSingleObject(event.h, 0), c.second) << c.manual << c.initial << c.set;
  }
}

TEST(Event, ResetTurnsAManualEventOff) {
  Handle event(makeEvent(true, true));
  EXPECT_TRUE(ResetEvent(event.h));
  EXPECT_EQ(WaitForSingleObject(event.h, 0), WAIT_TIMEOUT);
}

TEST(Event, RepeatedSetOfAnAutoResetEventReleasesOneWait) {
  // Signals are not counted: with no wait blocked, the second call finds the event already on and
  // adds nothing.
  Handle event(makeEvent(false, false));
  SetEvent(event.h);
  SetEvent(event.h);
  EXPECT_EQ(WaitForSingleObject(event.h, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.h, 0), WAIT_TIMEOUT);
}

TEST(Event, BadHandlesAreRefused) {
  EXPECT_FALSE(SetEvent(nullptr));
  EXPECT_FALSE(ResetEvent(nullptr));
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
}

TEST(Event, ClosedAndForeignHandlesAreRefusedWithoutBeingRead) {
  // A real address that was never a handle: refusing it must not depend on reading what lies
  // there.
  int notAnObject[16] = {};
  HANDLE closed = makeEvent(true, false);
  ASSERT_TRUE(CloseHandle(closed));
  const HANDLE foreign[] = {INVALID_HANDLE_VALUE, closed, static_cast<HANDLE>(notAnObject)};
  for (HANDLE h : foreign) {
    // Cleared first, so that the code read below must come from this CloseHandle.
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(h));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
  }
}

// A closed handle names nothing, while a wait in progress or a holder keeps the event.
TEST(Event, AClosedHandleNamesNothingWhileItsEventLivesOn) {
  HANDLE event = makeEvent(false, false);
  void* held = holdEvent(event);
  ASSERT_NE(held, nullptr);
  // The vector is given its size at construction because atomics cannot be moved, which growing it
  // would require.
  std::vector<std::atomic<pid_t>> id(1);
  DWORD result = WAIT_FAILED;
  std::thread waiter([&] {
    id[0] = gettid();
    result = WaitForSingleObject(event, 10000);
  });
  // The handle may be closed only once the wait is blocked; a wait that began later would be
  // refused and never reach the event.
  untilAllSleep(id);
  EXPECT_TRUE(CloseHandle(event));
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(event)) << "the wait's and the holder's references are not the handle's";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
  // A new hold needs a living handle, even though the object still exists.
  EXPECT_EQ(holdEvent(event), nullptr);
  setHeldEvent(held);  // the holder still reaches the event, and its wait
  waiter.join();
  // Read after join, so the waiter's write to the plain variable is finished and visible.
  EXPECT_EQ(WAIT_OBJECT_0, result);
  releaseHeldEvent(held);
}

// Handles are numbers of their own: one closed, its object freed, never names a later
// object (which may take the freed memory).
TEST(Event, AClosedHandleIsNeverGivenToALaterObject) {
  std::vector<HANDLE> closed;
  for (int i = 0; i < 64; ++i) {
    HANDLE event = makeEvent(false, false);
    // Compares with all earlier handles, not just the last one, so reuse after several rounds
    // would be noticed as well.
    for (HANDLE old : closed) ASSERT_NE(old, event);
    closed.push_back(event);
    ASSERT_TRUE(CloseHandle(event));
    EXPECT_FALSE(SetEvent(event));
  }
}

TEST(Wait, TimeOutExpiresWithoutSignal) {
  Handle event(makeEvent(false, false));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(event.h, 30), WAIT_TIMEOUT);
  // Only the lower bound is checked, because a busy machine may return late but a wait must not
  // end early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(Wait, SetFromAnotherThreadWakesABlockedWait) {
  Handle event(makeEvent(false, false));
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(event.h);
  });
  EXPECT_EQ(WaitForSingleObject(event.h, INFINITE), WAIT_OBJECT_0);
  setter.join();
  // The blocked wait has used up the one signal, so nothing is left for a second.
  EXPECT_EQ(WaitForSingleObject(event.h, 0), WAIT_TIMEOUT);
}

TEST(Wait, AutoResetReleasesExactlyOneOfSeveralWaiters) {
  Handle event(makeEvent(false, false));
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      // The waits that are not released end by this timeout, which lets the joins below return.
      if (WaitForSingleObject(event.h, 300) == WAIT_OBJECT_0) ++released;
    });
  }
  // Gives the threads time to block, but the count does not rest on it: a signal that finds no
  // waiter stays on for the first one to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  SetEvent(event.h);
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(released, 1);
}

// Each call with waits blocked releases one of them: none is lost to a call that came
// before the last woken wait took its signal.
TEST(Wait, AutoResetReleasesOneWaiterPerCall) {
  for (int waiters : {1, 2, 4, 8}) {
    SCOPED_TRACE(waiters);
    Handle event(makeEvent(false, false));
    std::atomic<int> released{0};
    std::vector<std::atomic<pid_t>> ids(static_cast<size_t>(waiters));
    std::vector<std::thread> threads;
    for (int i = 0; i < waiters; ++i) {
      threads.emplace_back([&, i] {
        ids[size_t(i)] = gettid();
        if (WaitForSingleObject(event.h, 10000) == WAIT_OBJECT_0) ++released;
      });
    }
    untilAllSleep(ids);
    // The calls come in quick succession, likely before a woken thread has run. With 8 waiters, 8
    // calls must release 8 waits, which a mere on/off flag would not ensure.
    for (int i = 0; i < waiters; ++i) EXPECT_TRUE(SetEvent(event.h));
    for (auto& t : threads) t.join();
    EXPECT_EQ(waiters, released.load());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event.h, 0)) << "each call went to a waiter";
  }
}

// A wait on several objects takes one call; a call on another of them that comes before
// the wait has returned finds no waiter and stays signalled.
TEST(Wait, AWaitOnSeveralTakesOneCallAndLeavesTheNext) {
  Handle a(makeEvent(false, false)), b(makeEvent(false, false));
  HANDLE handles[] = {a.h, b.h};
  std::vector<std::atomic<pid_t>> id(1);
  DWORD result = WAIT_FAILED;
  std::thread waiter([&] {
    id[0] = gettid();
    result = WaitForMultipleObjects(2, handles, 0, 10000);
  });
  untilAllSleep(id);
  // The first call satisfies the wait with index 1. The call on a must not be absorbed by the same
  // wait, even if its thread has not run again yet.
  SetEvent(b.h);
  SetEvent(a.h);
  waiter.join();
  EXPECT_EQ(WAIT_OBJECT_0 + 1, result);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(a.h, 0)) << "the second call found no waiter";
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(b.h, 0));
}

TEST(Wait, ManualResetReleasesEveryWaiter) {
  Handle event(makeEvent(true, false));
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(event.h, 5000) == WAIT_OBJECT_0) ++released;
    });
  }
  // Threads may still be starting here; the event stays on, so a late wait succeeds at once.
  SetEvent(event.h);
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(released, 4);
}

TEST(Wait, AnyReturnsTheLowestSignalledIndexAndConsumesOnlyIt) {
  // With a off and b and c on, the three waits give index 1, then index 2, then a timeout: each
  // takes just the signal it reports.
  Handle a(makeEvent(false, false)), b(makeEvent(false, true)), c(makeEvent(false, true));
  HANDLE handles[] = {a.h, b.h, c.h};
  EXPECT_EQ(WaitForMultipleObjects(3, handles, 0, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, handles, 0, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, handles, 0, 0), WAIT_TIMEOUT);
}

TEST(Wait, AllWaitsForEveryObjectAndConsumesThemTogether) {
  Handle a(makeEvent(false, true)), b(makeEvent(false, false)), m(makeEvent(true, true));
  HANDLE handles[] = {a.h, b.h, m.h};
  EXPECT_EQ(WaitForMultipleObjects(3, handles, 1, 0), WAIT_TIMEOUT);
  // Nothing was taken by the failed attempt.
  EXPECT_EQ(WaitForSingleObject(a.h, 0), WAIT_OBJECT_0);
  // The check above used up a's signal, so it is set again and only b is missing.
  SetEvent(a.h);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(b.h);
  });
  EXPECT_EQ(WaitForMultipleObjects(3, handles, 1, 2000), WAIT_OBJECT_0);
  setter.join();
  // The joint wait took the signals of a and b together, while the manual-reset m stays on.
  EXPECT_EQ(WaitForSingleObject(a.h, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(b.h, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(m.h, 0), WAIT_OBJECT_0);
}

TEST(Wait, MultipleWaitRejectsBadArguments) {
  Handle a(makeEvent(false, true));
  HANDLE twice[] = {a.h, a.h};
  HANDLE withNull[] = {a.h, nullptr};
  // A count of zero, a handle given twice and a null handle are refused, also when another handle
  // in the list is signalled.
  EXPECT_EQ(WaitForMultipleObjects(0, twice, 0, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(2, twice, 0, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(2, withNull, 0, 0), WAIT_FAILED);
  // The array holds only two handles, so the count has to be refused before the handles are read.
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, twice, 0, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(a.h, 0), WAIT_OBJECT_0);  // still signalled
}

TEST(Wait, PingPongLosesNoWakeUp) {
  Handle ping(makeEvent(false, false)), pong(makeEvent(false, false));
  // Each side can go on only after the other's signal. A single lost wake-up would therefore show
  // as a wait that times out after 10 seconds.
  constexpr int kRounds = 5000;
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_EQ(WaitForSingleObject(ping.h, 10000), WAIT_OBJECT_0);
      SetEvent(pong.h);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    SetEvent(ping.h);
    ASSERT_EQ(WaitForSingleObject(pong.h, 10000), WAIT_OBJECT_0);
  }
  other.join();
}

TEST(Wait, WaitOnSeveralWakesForWhicheverIsSetFromAnotherThread) {
  Handle a(makeEvent(false, false)), b(makeEvent(false, false)), ack(makeEvent(false, false));
  HANDLE handles[] = {a.h, b.h};
  constexpr int kRounds = 2000;
  std::thread setter([&] {
    for (int i = 0; i < kRounds; ++i) {
      // The setter waits for ack, so at most one of the two events is on at a time and the index
      // expected in each round is certain.
      ASSERT_EQ(WaitForSingleObject(ack.h, 10000), WAIT_OBJECT_0);
      SetEvent(i % 2 ? b.h : a.h);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    SetEvent(ack.h);
    // Even rounds set a and expect index 0; odd rounds set b and expect index 1.
    ASSERT_EQ(WaitForMultipleObjects(2, handles, 0, 10000), WAIT_OBJECT_0 + DWORD(i % 2));
  }
  setter.join();
}

TEST(Sync, TickCountAdvancesWithSleep) {
  const DWORD start = GetTickCount();
  Sleep(15);
  // The unsigned difference stays right when the counter wraps: from 0xFFFFFFF8 to 7 it is 15. The
  // bound of 14 leaves a millisecond for rounding of the ticks.
  EXPECT_GE(DWORD(GetTickCount() - start), 14u);
}

}  // namespace
