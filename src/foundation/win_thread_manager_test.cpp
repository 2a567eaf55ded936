/*
 * Checks the worker pool by handing it small jobs and comparing what the parts recorded, such as
 * thread, index, node binding and nice value, with what is expected. A made-up topology takes the
 * place of the machine and keeps the bindings the pool asks for, while a recording callback logs
 * what the pool reports. Lambdas wrapped as jobs write to the test's local variables by reference,
 * which works because runMultiThreaded waits for its parts before it returns. Many jobs hold their
 * parts at a meeting point so that they are known to overlap. The last tests make allocations
 * fail, then use the surviving pool again.
 */
#include "foundation/win_thread_manager.h"
#include "foundation/failure_sweep.h"
#include "foundation/multi_threaded_for.h"
#include "foundation/pool_test_doubles.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "win/event.h"
#include "win/sync.h"
#include "win/wait.h"

namespace {

using namespace ZUtils;
using ZUtils::pooltest::OneNode;
using ZUtils::pooltest::StuckProcedure;

// The pool's diagnostics go to the debug channel; open it before any thread starts.
const bool kDebugChannelOpen = (setenv("PROSKET_DEBUG_OUTPUT", "1", 1), true);

// A machine made up by the test, recording every binding the pool asks for.
class FakeTopology : public ProcessorTopology {
 public:
  // The position in this vector is the node number. It is read without a lock, so a test fills it
  // before it creates the pool.
  std::vector<NodeGroupMask> records;
  bool numa = true, groups = true, failNodeMask = false;
  // All bits set means the process mask takes no processor away from a node unless a test narrows
  // it.
  uint64_t processMask = ~uint64_t(0);

  bool offersNumaQueries() const override { return numa; }
  bool offersGroupQueries() const override { return groups; }
  // With no records the subtraction wraps to the largest unsigned value, so the output means
  // something only when the result is true.
  bool numaHighestNodeNumber(unsigned* highest) const override {
    *highest = unsigned(records.size()) - 1;
    return !records.empty();
  }
  // On failure the output mask is left unwritten. Setting failNodeMask makes the query fail for
  // existing nodes too, which is how a test plays a machine that knows its nodes but not their
  // processors.
  bool numaNodeProcessorMask(unsigned node, uint64_t* mask) const override {
    if (failNodeMask || node >= records.size()) return false;
    *mask = records[node].mask;
    return true;
  }
  bool numaNodeRecords(ZE::Table<NodeGroupMask>* out) const override {
    // Emptying the table first keeps entries from an earlier call out of the answer, even when
    // there are no records and the result is false.
    out->setCount(0);
    for (const NodeGroupMask& record : records) out->append(record);
    return !records.empty();
  }
  bool processAffinityMask(uint64_t* mask) const override {
    *mask = processMask;
    return true;
  }
  int systemProcessorCount() const override { return 4; }

  // Bindings are keyed by thread, so a later one replaces the earlier, while bindCalls_ goes on
  // counting both. The lock is needed because pool threads may be bound while other threads read
  // or change the map.
  bool setThreadGroupAffinity(pthread_t thread, uint16_t group, uint64_t mask) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    bindings_[thread] = {group, mask};
    ++bindCalls_;
    return true;
  }
  bool setThreadAffinityMask(pthread_t thread, uint64_t mask) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The legacy call carries no group, so 0xFFFF is stored as a marker. The binding tests use it
    // to tell which of the two calls the pool made.
    bindings_[thread] = {0xFFFF, mask};
    ++bindCalls_;
    return true;
  }
  // Erasing the entry makes a restored thread look the same to bindingOf as one that was never
  // bound.
  bool restoreProcessAffinity(pthread_t thread) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    bindings_.erase(thread);
    ++restoreCalls_;
    return true;
  }

  // A mask of 0 means that no binding is in force for the thread.
  NodeGroupMask bindingOf(pthread_t thread) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = bindings_.find(thread);
    return it == bindings_.end() ? NodeGroupMask{0, 0} : it->second;
  }
  int bindCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bindCalls_;
  }
  int restoreCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return restoreCalls_;
  }

 private:
  // The interface's methods are const, so the state they record has to be mutable.
  mutable std::mutex mutex_;
  mutable std::map<pthread_t, NodeGroupMask> bindings_;
  mutable int bindCalls_ = 0;
  mutable int restoreCalls_ = 0;
};

// One node with eight processors (0xFF). With a single node the pool has nothing to spread over
// and binds no thread, which keeps binding out of the tests that are about something else.
struct SingleNodeTopology : FakeTopology {
  SingleNodeTopology() { records = {{0, 0xFF}}; }
};

// A job from a lambda.
template <class F>
class LambdaJob : public MultiThreaded {
 public:
  // The callable is copied, but what it captured by reference is not, and neither is the name's
  // text. Both must outlive the job.
  explicit LambdaJob(F f, const char* name = nullptr) : f_(f), name_(name) {}
  int run(std::atomic<int32_t>* stop, std::atomic<int32_t>* done, int index, int count) override {
    return f_(stop, done, index, count);
  }
  const char* getName() override { return name_; }

 private:
  F f_;
  const char* name_;
};
// Deduces the lambda's type, which cannot be written out. The returned object is built directly in
// the caller's variable, so the job needs no copy or move.
template <class F>
LambdaJob<F> job(F f, const char* name = nullptr) {
  return LambdaJob<F>(f, name);
}

// Each part waits until all have arrived: the parts must run at the same time, on
// as many threads.
bool arriveAndWait(std::atomic<int>& arrived, int count) {
  // The deadline turns a pool that runs parts one after another into a false result instead of an
  // endless wait. With count 3, the first two parts loop here until the third has raised the
  // counter.
  arrived++;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (arrived.load() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Records what the pool tells its progress callback.
class RecordingProgress : public ProgressCallback {
 public:
  int unnamed7() override { return 1; }
  void setProgress(int done) override {
    // Stored before the hook runs, so a hook that asks getProgress gets the new value.
    lastProgress = done;
    onSetProgress(done);
  }
  int getProgress() override { return lastProgress; }
  void unnamed13() override {}
  void unnamed14() override {}
  int abortRequested() override { return abortValue; }
  int unnamed16() override { return 0; }
  int needsEventProcessing() override { return pumping ? 1 : 0; }
  void processEvents() override {
    ++eventRounds;
    onProcessEvents();
  }
  int unnamed23() override { return 0; }
  void unnamed24() override {}
  void unnamed26() override {}
  void unnamed27() override {}
  void beginMultiThreaded() override {
    log.push_back("begin");
    onBegin();
  }
  void endMultiThreaded() override { log.push_back("end"); }
  void unnamed30() override {}
  void unnamed31() override {}
  void vmessage(int level, const char* format, va_list args) override {
    // Longer messages are cut to 255 characters. The level goes in front of the text: level 30000
    // with "Threads completed\n" is logged as "30000:Threads completed\n".
    char text[256];
    vsnprintf(text, sizeof text, format, args);
    log.push_back(std::to_string(level) + ":" + text);
  }

  // Has no lock, so it relies on the callback's methods not being called at the same time from two
  // threads.
  std::vector<std::string> log;
  int lastProgress = -1;
  int abortValue = 0;
  bool pumping = false;
  int eventRounds = 0;
  // The hooks start as empty lambdas because calling an empty std::function throws.
  std::function<void(int)> onSetProgress = [](int) {};
  std::function<void()> onProcessEvents = [] {};
  std::function<void()> onBegin = [] {};
};

// The pool keeps a reference to the topology, so the topology must be declared first: members are
// built in this order and destroyed in reverse.
class PoolTest : public ::testing::Test {
 protected:
  SingleNodeTopology topology;
  WinThreadManager pool{nullptr, topology};
};

TEST_F(PoolTest, EveryPartRunsOnceOnItsOwnThreadWhileTheCallerWaits) {
  for (int n : {1, 3, 8, 17}) {
    std::vector<std::atomic<int>> runs(n);
    std::vector<pthread_t> threads(n);
    std::atomic<int> finished{0}, arrived{0};
    auto work = job([&](std::atomic<int32_t>*, std::atomic<int32_t>*, int index, int count) {
      EXPECT_EQ(count, n);
      EXPECT_EQ(pool.currentThreadIndex(), index);
      runs[index]++;
      // Each part writes only its own slot, so the plain vector needs no lock. The slots are read
      // after the call has returned.
      threads[index] = pthread_self();
      EXPECT_TRUE(arriveAndWait(arrived, n));
      // Parts end 0, 1 or 2 ms apart, so a call that returned with the first finished part would
      // leave the finished count short of n.
      std::this_thread::sleep_for(std::chrono::milliseconds(index % 3));
      finished++;
      return 0;
    });
    EXPECT_EQ(pool.runMultiThreaded(n, &work, nullptr, 0), 0);
    EXPECT_EQ(finished.load(), n) << "returned before every part ended";
    for (int i = 0; i < n; ++i) EXPECT_EQ(runs[i].load(), 1) << "part " << i << " of " << n;
    std::set<pthread_t> distinct(threads.begin(), threads.end());
    EXPECT_EQ(int(distinct.size()), n);
    EXPECT_FALSE(distinct.count(pthread_self()));
  }
  // Threads are kept for reuse: no job above needed more than 17.
  EXPECT_EQ(pool.threadCount(), 17);
  // The test's own thread is not one of the pool's, which is reported as -1.
  EXPECT_EQ(pool.currentThreadIndex(), -1);
}

// There is no meeting point here on purpose: part 0 may be over before part 5 is handed out, and
// its thread must still not be given a second part of the same call.
TEST_F(PoolTest, PartsThatEndAtOnceStillRunOnDistinctThreads) {
  for (int round = 0; round < 20; ++round) {
    std::vector<pthread_t> threads(6);
    auto work = job([&](auto*, auto*, int index, int) {
      threads[index] = pthread_self();
      return 0;
    });
    pool.runMultiThreaded(6, &work, nullptr, 0);
    EXPECT_EQ(std::set<pthread_t>(threads.begin(), threads.end()).size(), 6u);
  }
  EXPECT_EQ(pool.threadCount(), 6);  // each call reuses the threads of the one before
}

TEST_F(PoolTest, ZeroThreadsMeansTheDefaultCount) {
  std::atomic<int> parts{0};
  auto work = job([&](auto*, auto*, int, int count) {
    EXPECT_EQ(count, getDefaultThreadCount());
    return ++parts;
  });
  pool.runMultiThreaded(0, &work, nullptr, 0);
  EXPECT_EQ(parts.load(), getDefaultThreadCount());
}

TEST_F(PoolTest, NestedJobsFromPoolThreadsGetFurtherThreads) {
  std::atomic<int> inner{0};
  auto innerJob = job([&](auto*, auto*, int, int) { return ++inner; });
  std::atomic<int> arrived{0};
  auto outer = job([&](auto*, auto*, int, int count) {
    arriveAndWait(arrived, count);  // both outer parts stay busy meanwhile
    pool.runMultiThreaded(3, &innerJob, nullptr, 0);
    return 0;
  });
  pool.runMultiThreaded(2, &outer, nullptr, 0);
  // Two outer parts each run three inner ones, which makes 6.
  EXPECT_EQ(inner.load(), 6);
  // The two busy outer threads plus three for one inner call make 5. It is a lower bound because
  // the inner calls may overlap and need up to 8 threads, or follow each other and share the same
  // three.
  EXPECT_GE(pool.threadCount(), 5);  // busy threads are never handed a second job
}

TEST_F(PoolTest, ThreadsRunWithFlushToZero) {
  std::atomic<int> flushed{0};
  auto work = job([&](auto*, auto*, int, int) {
#if defined(__x86_64__)
    // In the x86 control register 0x8000 flushes denormal results to zero and 0x0040 treats
    // denormal inputs as zero. Both bits must be set.
    if ((_mm_getcsr() & 0x8040) == 0x8040) flushed++;
#else
    flushed++;
#endif
    // The exact product is about 1e-41, which a float can still hold as a denormal, so 0 shows
    // that flushing is on. Without volatile the compiler could work out the product itself and the
    // thread's mode would not be tested.
    volatile float tiny = 1e-38f;
    volatile float product = tiny * 1e-3f;
    EXPECT_EQ(product, 0.0f);
    return 0;
  });
  pool.runMultiThreaded(4, &work, nullptr, 0);
  EXPECT_EQ(flushed.load(), 4);
}

// The parts return 0 and leave their loop only when the stop value changes, so the 3 can come only
// from the callback's abort answer.
TEST_F(PoolTest, AbortAnswerBecomesTheStopValueAndTheResult) {
  RecordingProgress progress;
  progress.abortValue = 3;
  auto work = job([&](std::atomic<int32_t>* stop, auto*, int, int) {
    while (stop->load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
  });
  EXPECT_EQ(pool.runMultiThreaded(4, &work, &progress, 0), 3);
  EXPECT_EQ(work.stopValue.load(), 3);
}

TEST_F(PoolTest, PartsPickedUpAfterTheStopValueIsSetAreSkipped) {
  // The callback's begin comes after the call cleared the stop value and before
  // any part is handed out: every part then finds it set.
  RecordingProgress progress;
  std::atomic<int> ran{0};
  // The hook is set up before the job exists, so it reaches the job through this pointer, which is
  // filled in before the call.
  MultiThreaded* current = nullptr;
  progress.onBegin = [&] { current->stopValue.store(9); };
  auto work = job([&](auto*, auto*, int, int) { return ++ran; });
  current = &work;
  EXPECT_EQ(pool.runMultiThreaded(4, &work, &progress, 0), 9);
  EXPECT_EQ(ran.load(), 0);
  // The next call starts with a cleared stop value.
  EXPECT_EQ(pool.runMultiThreaded(4, &work, nullptr, 0), 0);
  EXPECT_EQ(ran.load(), 4);
}

TEST_F(PoolTest, EventProcessingWaitsForNewThreadsToStart) {
  RecordingProgress progress;
  progress.pumping = true;
  auto work = job([&](auto*, auto*, int, int) { return 0; });
  EXPECT_EQ(pool.runMultiThreaded(3, &work, &progress, 0), 0);
  EXPECT_EQ(progress.log.back(), "30000:Threads completed\n");
}

TEST_F(PoolTest, ProgressSeesMessagesAndTheSumOfDoneCounters) {
  RecordingProgress progress;
  std::atomic<bool> seenAll{false};
  // The expected total is 45: 5 from the job's own count plus 10 from each of four parts. The
  // parts stay in their loop until the callback has seen it, so the counters cannot go out of use
  // before the full sum is reported.
  progress.onSetProgress = [&](int done) {
    if (done == 5 + 4 * 10) seenAll = true;
  };
  // The job's own done count (reset by the call) is part of the total: part 0 adds to it.
  MultiThreaded* self = nullptr;
  auto work = job([&](auto*, std::atomic<int32_t>* done, int index, int) {
    if (index == 0) self->doneCount += 5;
    for (int i = 0; i < 10; ++i) ++*done;
    while (!seenAll) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
  });
  // A lambda cannot name the variable whose type is being deduced from it, so it captures this
  // pointer by reference. It must be set before the run.
  self = &work;
  EXPECT_EQ(pool.runMultiThreaded(4, &work, &progress, 1), 0);
  EXPECT_TRUE(seenAll);
  ASSERT_GE(progress.log.size(), 4u);
  EXPECT_EQ(progress.log.front(), "30000:Setting up 4 thread(s)\n");
  EXPECT_EQ(progress.log[1], "begin");
  EXPECT_EQ(progress.log[progress.log.size() - 2], "end");
  EXPECT_EQ(progress.log.back(), "30000:Threads completed\n");
}

// A procedure that notes what it sees and then waits for the test's signal. The plain fields may
// be read once finished is signalled, since run writes them before that.
class Procedure : public ThreadProcedure {
 public:
  explicit Procedure(WinThreadManager& pool, const char* name = nullptr) : pool_(pool), name_(name) {
    // Manual-reset events that start unsignalled. They stay set once signalled, so a test may set
    // go before the thread has started.
    go = win::CreateEventW(nullptr, 1, 0, nullptr);
    finished = win::CreateEventW(nullptr, 1, 0, nullptr);
  }
  ~Procedure() override {
    win::CloseHandle(go);
    win::CloseHandle(finished);
  }
  void run(void* data) override {
    started = true;
    seenData = data;
    seenIndex = pool_.currentThreadIndex();
    // Linux needs room for 16 bytes here, 15 characters and the terminator.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    threadName = name;
    win::WaitForSingleObject(go, 5000);
    win::SetEvent(finished);
  }
  const char* getName() override { return name_; }

  win::HANDLE go, finished;
  std::atomic<bool> started{false};
  void* seenData = nullptr;
  // Starts at -2 because -1 is already the answer for a thread outside the pool.
  int seenIndex = -2;
  std::string threadName;

 private:
  WinThreadManager& pool_;
  const char* name_;
};

TEST_F(PoolTest, StartThreadReturnsBeforeTheProcedureRuns) {
  Procedure procedure(pool, "zedx TextureManager Ctrl Thread");
  int payload = 0;
  EXPECT_EQ(pool.startThread(&procedure, &payload, 7), 0);
  // Set only after startThread has returned, so the procedure is still held at its wait, or has
  // not begun, when the result is checked.
  win::SetEvent(procedure.go);
  ASSERT_EQ(win::WaitForSingleObject(procedure.finished, 5000), win::WAIT_OBJECT_0);
  EXPECT_EQ(procedure.seenData, &payload);
  EXPECT_EQ(procedure.seenIndex, 7);
  EXPECT_EQ(procedure.threadName, "zedx TextureMan");  // the kernel keeps 15 characters
  // A procedure does not bind its thread to a node.
  EXPECT_EQ(topology.restoreCalls(), 1);
}

TEST_F(PoolTest, TwoArgumentStartSeesIndexZero) {
  Procedure procedure(pool);
  win::SetEvent(procedure.go);
  EXPECT_EQ(pool.startThread(&procedure, nullptr), 0);
  ASSERT_EQ(win::WaitForSingleObject(procedure.finished, 5000), win::WAIT_OBJECT_0);
  EXPECT_EQ(procedure.seenIndex, 0);
}

TEST_F(PoolTest, PriorityIndexOutsideTheThreeValuesIsIgnored) {
  pool.setPriority(2);
  EXPECT_EQ(pool.priorityIndex(), 2);
  pool.setPriority(3);
  pool.setPriority(-1);
  EXPECT_EQ(pool.priorityIndex(), 2);
  pool.setPriority(0);
  EXPECT_EQ(pool.priorityIndex(), 0);
}

TEST_F(PoolTest, PriorityIndexSetsTheNiceValueOfThreadsHandedWorkAfterwards) {
  auto niceOfParts = [&](int n) {
    std::vector<int> nice(n);
    std::atomic<int> arrived{0};
    auto work = job([&](auto*, auto*, int index, int count) {
      // On Linux the nice value belongs to the single thread, so asking with the thread id gives
      // this part's own value.
      nice[index] = getpriority(PRIO_PROCESS, id_t(gettid()));
      arriveAndWait(arrived, count);
      return 0;
    });
    pool.runMultiThreaded(n, &work, nullptr, 0);
    return nice;
  };
  // Steps above the nice value the test was started with (a CI runner may start it niced).
  const int base = getpriority(PRIO_PROCESS, 0);
  EXPECT_EQ(niceOfParts(3), std::vector<int>(3, base));
  pool.setPriority(1);
  // With a base of 0 the three indexes give 0, 1 and 19. With a base of 19, the highest nice
  // value, they all give 19, hence the min.
  EXPECT_EQ(niceOfParts(3), std::vector<int>(3, std::min(19, base + 1)));
  pool.setPriority(2);
  EXPECT_EQ(niceOfParts(2), std::vector<int>(2, 19));
  if (geteuid() == 0) {  // lowering the nice value again needs the privilege
    pool.setPriority(0);
    EXPECT_EQ(niceOfParts(3), std::vector<int>(3, base));
  }
}

TEST(PoolTermination, NothingRunningPrintsCountZero) {
  SingleNodeTopology topology;
  // Capturing starts before the pool is built and ends after its block is left, so both the
  // constructor's and the destructor's lines are in the text.
  testing::internal::CaptureStderr();
  {
    WinThreadManager pool(nullptr, topology);
    pool.terminateAll(0);
  }
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("[WinThreadManager] Constructor.\n"), std::string::npos);
  EXPECT_NE(out.find("[WinThreadManager] Terminating 0 threads\n"
                     "[WinThreadManager] All threads terminated\n"),
            std::string::npos);
  EXPECT_NE(out.find("[WinThreadManager] Destructor.\n"), std::string::npos);
}

TEST(PoolTermination, IdleThreadsEndPromptly) {
  SingleNodeTopology topology;
  WinThreadManager pool(nullptr, topology);
  std::atomic<int> arrived{0};
  auto work = job([&](auto*, auto*, int, int count) { return arriveAndWait(arrived, count); });
  pool.runMultiThreaded(3, &work, nullptr, 0);
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  pool.terminateAll(0);
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string out = testing::internal::GetCapturedStderr();
  // Must stay below kTerminateTimeoutMs (2000), so that even one thread waited for until the
  // timeout fails the test.
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  EXPECT_NE(out.find("Terminating 3 threads"), std::string::npos);
  EXPECT_EQ(out.find("did not terminate"), std::string::npos);
  EXPECT_EQ(pool.threadCount(), 0);
  // The pool starts again after a stop.
  std::atomic<int> again{0};
  auto more = job([&](auto*, auto*, int, int) { return ++again; });
  pool.runMultiThreaded(2, &more, nullptr, 0);
  EXPECT_EQ(again.load(), 2);
}

TEST(PoolTermination, UnforcedStopLeavesAStuckThreadThatLaterEndsOnItsOwn) {
  SingleNodeTopology topology;
  // Declared outside the pool's block because the stuck thread goes on using it after the pool is
  // destroyed.
  StuckProcedure stuck;
  {
    WinThreadManager pool(nullptr, topology);
    pool.startThread(&stuck, nullptr);
    while (stuck.heartbeat == 0) win::Sleep(1);
    testing::internal::CaptureStderr();
    pool.terminateAll(0);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("did not terminate"), std::string::npos);
  }
  // The pool is gone; the thread still finishes and ends without touching it.
  stuck.release = true;
  while (!stuck.ended) win::Sleep(1);
  // The ended flag is set while the thread is still inside the procedure. The pause lets it run
  // its way out while the procedure and the topology still exist.
  win::Sleep(20);
}

struct BindingCase {
  const char* name;
  std::vector<NodeGroupMask> records;
  bool groups;
  int threads;
  std::vector<int> expectedNode;  // node of each part, -1 for no binding
};

class PoolBinding : public ::testing::TestWithParam<BindingCase> {};

TEST_P(PoolBinding, PartsFillEachNodeInTurn) {
  const BindingCase& c = GetParam();
  FakeTopology topology;
  topology.records = c.records;
  topology.groups = c.groups;
  // The process mask becomes the union of the node masks, so it cuts no processor off and the
  // expected masks are those of the records.
  topology.processMask = 0;
  for (const NodeGroupMask& r : c.records) topology.processMask |= r.mask;
  WinThreadManager pool(nullptr, topology);
  std::vector<pthread_t> threads(c.threads);
  std::atomic<int> arrived{0};
  auto work = job([&](auto*, auto*, int index, int count) {
    threads[index] = pthread_self();
    arriveAndWait(arrived, count);
    return 0;
  });
  pool.runMultiThreaded(c.threads, &work, nullptr, 0);
  for (int i = 0; i < c.threads; ++i) {
    const NodeGroupMask bound = topology.bindingOf(threads[i]);
    const int node = c.expectedNode[i];
    if (node < 0) {
      EXPECT_EQ(bound.mask, 0u) << "part " << i;
      continue;
    }
    EXPECT_EQ(bound.mask, c.records[node].mask) << "part " << i;
    EXPECT_EQ(bound.group, c.groups ? c.records[node].group : 0xFFFF) << "part " << i;
  }
}

// Turns runs of node and count into one entry per part: {{0, 4}, {1, 2}, {0, 1}} becomes 0 0 0 0 1
// 1 0.
std::vector<int> repeatNodes(std::initializer_list<std::pair<int, int>> runs) {
  std::vector<int> out;
  for (auto [node, count] : runs) out.insert(out.end(), count, node);
  return out;
}

// Each node takes as many parts as its mask has bits, then the count wraps to the first node. In
// TwoNodesOfEight parts 0 to 7 go to node 0, 8 to 15 to node 1 and 16 to 19 to node 0 again. A
// node with an empty mask takes none.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PoolBinding,
    ::testing::Values(
        BindingCase{
            "TwoNodesOfEight", {{0, 0xFF}, {0, 0xFF00}}, true, 20, repeatNodes({{0, 8}, {1, 8}, {0, 4}})},
        BindingCase{"NodesInTwoGroups", {{0, 0xF}, {1, 0x3}}, true, 7, repeatNodes({{0, 4}, {1, 2}, {0, 1}})},
        BindingCase{"LegacyMasks", {{0, 0xF}, {0, 0xF0}}, false, 9, repeatNodes({{0, 4}, {1, 4}, {0, 1}})},
        BindingCase{"SingleNodeNeverBinds", {{0, 0xFF}}, true, 4, repeatNodes({{-1, 4}})},
        BindingCase{"EmptyNodeIsSkipped",
                    {{0, 0x3}, {0, 0}, {0, 0xC}},
                    true,
                    5,
                    repeatNodes({{0, 2}, {2, 2}, {0, 1}})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PoolBindingLegacy, ProcessMaskLimitsNodesAndAFailedQueryDisablesBinding) {
  FakeTopology topology;
  topology.groups = false;
  topology.records = {{0, 0xF}, {0, 0xF0}};
  topology.processMask = 0x3C;  // two processors of each node
  {
    WinThreadManager pool(nullptr, topology);
    std::vector<pthread_t> threads(5);
    std::atomic<int> arrived{0};
    auto work = job([&](auto*, auto*, int index, int count) {
      threads[index] = pthread_self();
      arriveAndWait(arrived, count);
      return 0;
    });
    pool.runMultiThreaded(5, &work, nullptr, 0);
    EXPECT_EQ(pool.totalProcessors(), 4);
    // 0xF & 0x3C is 0xC and 0xF0 & 0x3C is 0x30, two processors each. Parts 0 and 1 fill the first
    // node, 2 and 3 the second, and part 4 wraps to the first.
    const uint64_t expected[] = {0xC, 0xC, 0x30, 0x30, 0xC};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(topology.bindingOf(threads[i]).mask, expected[i]) << i;
  }
  FakeTopology failing;
  failing.groups = false;
  failing.records = topology.records;
  // The node count is still answered but the masks are not. The job has to run all the same, with
  // no binding asked for.
  failing.failNodeMask = true;
  WinThreadManager pool(nullptr, failing);
  auto work = job([](auto*, auto*, int, int) { return 0; });
  pool.runMultiThreaded(4, &work, nullptr, 0);
  EXPECT_EQ(failing.bindCalls(), 0);
}

TEST(PoolTracking, RegistersWithTheTrackerAndHandsItTagNames) {
  MemoryTracker tracker;
  SingleNodeTopology topology;
  {
    WinThreadManager pool(&tracker, topology);
    EXPECT_EQ(tracker.trackedCount(), 1);
    EXPECT_FALSE(pool.isTracking());
    // Returns 1 when the call changes the state and 0 when tracking is already on; stopTracking
    // answers the same way.
    EXPECT_EQ(pool.startTracking(), 1);
    EXPECT_TRUE(pool.isTracking());
    EXPECT_TRUE(pool.isTrackingCurrentThread());
    EXPECT_EQ(pool.startTracking(), 0);  // already active
    EXPECT_EQ(pool.stopTracking(), 1);
    EXPECT_EQ(pool.stopTracking(), 0);
    TagNameMap names;
    pool.collectTagNames(names);
    // Read just before the stop, so the one further map is known to come from terminateAll.
    const int before = tracker.acceptedMaps();
    pool.terminateAll(0);
    EXPECT_EQ(tracker.acceptedMaps(), before + 1);
  }
  // The pool must be destroyed before this check, as its destructor takes it off the tracker's
  // list. The tracker therefore has to outlive the pool.
  EXPECT_EQ(tracker.trackedCount(), 0);
}

}  // namespace

namespace {

// Counts each item it runs; its counters are made before any allocation can fail.
class CountingLoop : public MultiThreadedFor {
 public:
  explicit CountingLoop(int items) : hits_(size_t(items)) {}
  void processItem(int index, std::atomic<int32_t>*, int, int) override { hits_[size_t(index)]++; }
  bool eachRanOnce() const {
    for (const auto& h : hits_)
      if (h.load() != 1) return false;
    return true;
  }
  // The check for a loop that ended in an error: items may have been left out, but none may have
  // run twice.
  bool noneRanTwice() const {
    for (const auto& h : hits_)
      if (h.load() > 1) return false;
    return true;
  }

 private:
  std::vector<std::atomic<int>> hits_;
};

// A question another thread asks the pool, answered within a few seconds or not at all.
bool answersFromAnotherThread(WinThreadManager& pool) {
  // The question comes from a second thread because a Windows critical section lets its owner
  // enter again. A lock left held by the test's own thread would not show if that thread asked.
  std::atomic<bool> answered{false};
  std::thread asker([&] {
    pool.threadCount();
    answered = true;
  });
  for (int i = 0; i < 5000 && !answered; ++i) win::Sleep(1);
  if (!answered) {
    asker.detach();  // stuck on the pool lock: leave it, the test has failed
    return false;
  }
  asker.join();
  return true;
}

}  // namespace

// Pool creation on the machine's own topology and an 8-thread loop, with each of
// their allocations failing in turn: an error or a complete loop, never a crash, a
// held lock or a leak.
TEST(PoolOutOfMemory, CreationAndALoopSurviveEveryFailedAllocation) {
  constexpr int kItems = 2000;
  int outcomes[2] = {0, 0};  // errors, complete loops
  const int calls = sweepFailedAllocations([&](int failAt) {
    CountingLoop loop(kItems);
    ThreadManager* created = nullptr;
    bool failed = false;
    int seen = 0;
    {
      // Limited to this block, so the checks, the second loop and the deletion below run with
      // working allocations. The number of calls has to be read before the block ends.
      zeth::FailingAllocator failing(failAt);
      created = createThreadManager();
      if (created) {
        try {
          MultiThreadedFor::execute(&loop, created, kItems, 8, nullptr, 0);
        } catch (const ExceptionMsg&) {
          failed = true;
        }
      }
      seen = failing.calls();
    }
    // Creation may fail, but then it must give null. There is no pool to check or delete in that
    // case.
    if (!created) {
      ++outcomes[0];
      return seen;
    }
    auto* pool = static_cast<WinThreadManager*>(created);
    EXPECT_TRUE(answersFromAnotherThread(*pool)) << "allocation " << failAt;
    if (failed) {
      EXPECT_TRUE(loop.noneRanTwice()) << failAt;
    } else {
      EXPECT_TRUE(loop.eachRanOnce()) << failAt;
    }
    ++outcomes[failed ? 0 : 1];
    // The pool goes on working.
    CountingLoop again(kItems);
    EXPECT_EQ(MultiThreadedFor::execute(&again, pool, kItems, 8, nullptr, 0), 0) << failAt;
    EXPECT_TRUE(again.eachRanOnce()) << failAt;
    deleteThreadManager(created);
    return seen;
  });
  EXPECT_GT(calls, 8) << "allocations seen";  // the thread records at least
  // Both outcomes must turn up. Otherwise the sweep could pass without an allocation failure ever
  // being felt, or without a loop ever completing.
  EXPECT_GT(outcomes[0], 0);
  EXPECT_GT(outcomes[1], 0);
}

TEST(PoolOutOfMemory, ProcessorQueriesFallBackWhenEveryAllocationFails) {
  const ProcessorTopology& system = systemProcessorTopology();
  ZE::Table<NodeGroupMask> records;
  // Asked before the failing allocator is in place. The answer appears only in the failure message
  // below, to tell whether this machine gives node records at all.
  const bool answered = system.numaNodeRecords(&records);
  zeth::FailingAllocator failing(1, true);
  ZE::Table<NodeGroupMask> none;
  EXPECT_FALSE(system.numaNodeRecords(&none));
  const int count = computeDefaultThreadCount(system);
  // The comparison is skipped when the variable is set, since the thread count may then differ
  // from the processor count.
  if (std::getenv("ZETH_NUM_THREADS") == nullptr) {
    EXPECT_EQ(count, system.systemProcessorCount()) << "node records answered " << answered;
  }
  unsigned highest = 0;
  uint64_t mask = 0;
  // These queries write to plain integers instead of a table, so they are expected to answer even
  // while allocations fail.
  if (system.numaHighestNodeNumber(&highest)) {
    EXPECT_TRUE(system.numaNodeProcessorMask(0, &mask));
  }
}
