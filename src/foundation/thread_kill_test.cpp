#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "foundation/win_thread_manager.h"
#include "win/event.h"
#include "win/sync.h"
#include "win/wait.h"

// Killing a thread is thread cancellation, which ThreadSanitizer does not follow;
// these cases run in the ordinary and the address-sanitizer builds.
namespace {

using namespace ZUtils;

const bool kDebugChannelOpen = (setenv("PROSKET_DEBUG_OUTPUT", "1", 1), true);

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

// Loops until released; sleeping keeps it killable.
class StuckProcedure : public ThreadProcedure {
 public:
  void run(void*) override {
    while (!release) {
      ++heartbeat;
      win::Sleep(2);
    }
    ended = true;
  }
  const char* getName() override { return "Stuck"; }
  std::atomic<bool> release{false};
  std::atomic<bool> ended{false};
  std::atomic<long> heartbeat{0};
};

TEST(PoolTermination, ForcedStopKillsAStuckThread) {
  OneNode topology;
  StuckProcedure stuck;
  {
    WinThreadManager pool(nullptr, topology);
    pool.startThread(&stuck, nullptr);
    while (stuck.heartbeat == 0) win::Sleep(1);
    testing::internal::CaptureStderr();
    pool.terminateAll(1);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("[WinThreadManager] Thread with name \"Stuck\" did not terminate for the timeout "
                       "interval.\n"),
              std::string::npos);
  }
  // The killed thread makes no more progress and never finished its run.
  win::Sleep(50);
  const long beat = stuck.heartbeat;
  win::Sleep(50);
  EXPECT_EQ(stuck.heartbeat.load(), beat);
  EXPECT_FALSE(stuck.ended);
}

class BlockedProcedure : public ThreadProcedure {
 public:
  void run(void*) override {
    started = true;
    win::WaitForSingleObject(never, win::INFINITE);  // stuck on an event nobody sets
    ended = true;
  }
  win::HANDLE never = win::CreateEventW(nullptr, 1, 0, nullptr);
  std::atomic<bool> started{false}, ended{false};
};

TEST(PoolTermination, ForcedStopKillsAThreadBlockedInAWait) {
  OneNode topology;
  BlockedProcedure blocked;
  {
    WinThreadManager pool(nullptr, topology);
    pool.startThread(&blocked, nullptr);
    while (!blocked.started) win::Sleep(1);
    pool.terminateAll(1);
  }
  win::Sleep(20);
  EXPECT_FALSE(blocked.ended);
  // The wait released its hold on the event as the thread unwound: closing works.
  EXPECT_TRUE(win::CloseHandle(blocked.never));
}

}  // namespace
