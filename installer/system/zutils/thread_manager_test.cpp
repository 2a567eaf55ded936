/*
 * Checks the pool from outside: procedures run on numbered pool threads, a job returns only after
 * its parts have run, and the progress lines are exact. The helper types record what happened;
 * their counters are atomic because pool threads write them. Ending the pool joins its threads,
 * which is what makes the later checks on the counters reliable.
 */
#include "system/zutils/thread_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace ZUtils {
namespace {

struct Counting : ThreadProcedure {
  std::atomic<int> runs{0};
  // -2 is neither a pool index nor the -1 of a thread outside a pool, so it would show that run
  // stored nothing.
  std::atomic<int> index{-2};
  void run(void* data) override {
    index = currentIndexOf(static_cast<WinThreadManager*>(data));
    ++runs;
  }
  static int currentIndexOf(WinThreadManager* m) { return m->currentThreadIndex(); }
  const char* getName() override { return "InstallerRunProgramThread"; }
};

struct Summing : MultiThreaded {
  std::atomic<int> sum{0};
  // Adding index + 1 makes part 0 count too, so one missing or repeated part changes the sum.
  void run(int*, int index, int) override { sum += index + 1; }
};

struct Messages : ProgressCallback {
  std::vector<std::string> lines;
  void message(int zero, int level, const char* format, ...) override {
    char buf[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    lines.push_back(std::to_string(zero) + "/" + std::to_string(level) + " " + buf);
  }
};

TEST(ThreadManager, ProceduresRunOnPoolThreads) {
  deleteThreadManager(nullptr);  // nothing happens
  WinThreadManager* m = createThreadManager();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->currentThreadIndex(), -1);
  Counting proc;
  EXPECT_EQ(m->startThread(&proc, m), 0);
  m->terminateAll(1);  // waits for the procedure to finish
  EXPECT_EQ(proc.runs, 1);
  EXPECT_EQ(proc.index, 0);
  EXPECT_EQ(m->threadCount(), 0);
  // The manager still takes work after terminateAll, on a new thread; deleting the manager joins
  // it, so the second run is counted by then.
  EXPECT_EQ(m->startThread(&proc, m), 0);
  EXPECT_EQ(m->openEvents(), 0);  // procedures need no completion event
  deleteThreadManager(m);
  EXPECT_EQ(proc.runs, 2);
}

TEST(ThreadManager, MultiThreadedJobsWaitForAllThreads) {
  WinThreadManager* m = createThreadManager();
  Summing job;
  Messages progress;
  EXPECT_EQ(m->runMultiThreaded(4, &job, &progress, 0), 0);
  EXPECT_EQ(job.sum, 1 + 2 + 3 + 4);
  ASSERT_EQ(progress.lines.size(), 2u);
  EXPECT_EQ(progress.lines[0], "0/30000 Setting up 4 thread(s)\n");
  EXPECT_EQ(progress.lines[1], "0/30000 Threads completed\n");
  m->runMultiThreaded(2, &job, nullptr, 0);
  EXPECT_EQ(job.sum, 10 + 3);
  EXPECT_EQ(m->openEvents(), 1);  // the one record is reused
  deleteThreadManager(m);
}

TEST(ThreadManager, DefaultThreadCount) {
  EXPECT_GE(getDefaultThreadCount(), 1);
}

}  // namespace
}  // namespace ZUtils
