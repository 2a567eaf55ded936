// The worker pool behind heavy commands: SWD_THREADS sets how many threads a dispatch
// runs on, and a queue's copy proceeds while another queue's dispatch holds the workers.
#include <gtest/gtest.h>
#include <sched.h>

#include <swd/shader.h>
#include <swd/swd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "test_device.h"
#include "worker_pool.h"

namespace swd::test {
namespace {

using Clock = std::chrono::steady_clock;

// What the kernels report, shared with the test.
struct Seen {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::set<uint32_t> workers;
  uint32_t expected = 0;
  std::atomic<bool> release{false};
} g_seen;

// Each group notes its thread and then waits until the expected number of threads has
// turned up (each waiting thread holds its chunk, so every thread of the pool gets one).
void rendezvous(ComputeContext& c) {
  {
    std::lock_guard lock(g_seen.mutex);
    g_seen.threads.insert(std::this_thread::get_id());
    g_seen.workers.insert(c.worker);
  }
  auto give_up = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    {
      std::lock_guard lock(g_seen.mutex);
      if (g_seen.threads.size() >= g_seen.expected) return;
    }
    if (Clock::now() > give_up) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Holds every worker until the test lets it go.
void hold(ComputeContext&) {
  auto give_up = Clock::now() + std::chrono::seconds(20);
  while (!g_seen.release.load() && Clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

const ShaderEntry kEntries[] = {computeEntry("rendezvous", rendezvous, 1), computeEntry("hold", hold, 1)};
const ShaderLibrary kRendezvous = makeLibrary(kEntries, "rendezvous");
const ShaderLibrary kHold = makeLibrary(kEntries, "hold");

struct Kernel {
  Ref<ID3D12RootSignature> sig;
  Ref<ID3D12PipelineState> pso;
  Kernel(TestDevice& t, const ShaderLibrary& lib) {
    sig.p = t.rootSignature(CD3DX12_ROOT_SIGNATURE_DESC(0, nullptr));
    pso.p = t.computePipeline(sig, bytecode(lib));
  }
  void record(ID3D12GraphicsCommandList* list, uint32_t groups) {
    list->SetComputeRootSignature(sig);
    list->SetPipelineState(pso);
    list->Dispatch(groups, 1, 1);
  }
};

uint32_t threadsOfOneDispatch(const char* setting, uint32_t expected) {
  if (setting)
    setenv("SWD_THREADS", setting, 1);
  else
    unsetenv("SWD_THREADS");
  {
    std::lock_guard lock(g_seen.mutex);
    g_seen.threads.clear();
    g_seen.workers.clear();
    g_seen.expected = expected;
  }
  TestDevice t;  // a new device reads the setting when it starts its workers
  Kernel k(t, kRendezvous);
  k.record(t.list, 1024);
  t.run();
  std::lock_guard lock(g_seen.mutex);
  EXPECT_EQ(g_seen.threads.size(), g_seen.workers.size()) << "one worker index per thread";
  return uint32_t(g_seen.threads.size());
}

TEST(WorkerPool, SwdThreadsCountsTheQueueThreadAndItsWorkers) {
  const uint32_t cores = WorkerPool::perCoreThreads() + 1;
  struct Case {
    const char* setting;
    uint32_t threads;
  } cases[] = {{"1", 1}, {"2", 2}, {"3", 3}, {nullptr, cores}, {"0", cores}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "unset");
    EXPECT_EQ(c.threads, threadsOfOneDispatch(c.setting, c.threads));
  }
  unsetenv("SWD_THREADS");
}

// Confined to one core (as by taskset), a device's pool has no worker besides the queue
// thread, not one per core of the machine.
TEST(WorkerPool, OneWorkerPerCoreCountsOnlyTheCoresItMayRunOn) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(0, sched_getaffinity(0, sizeof allowed, &allowed));
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed)) ++first;
  ASSERT_LT(first, CPU_SETSIZE);
  uint32_t workers = ~0u;
  std::thread confined([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) workers = WorkerPool::perCoreThreads();
  });
  confined.join();
  EXPECT_EQ(0u, workers);
}

// How many threads of `pool` take part in a run of as many chunks as it has threads, each
// chunk waiting for the others (up to a second) so that no thread takes two.
uint32_t threadsOfOneRun(WorkerPool& pool) {
  const uint32_t n = pool.concurrency();
  std::mutex mutex;
  std::set<std::thread::id> threads;
  pool.run(n, 1, [&](uint64_t, uint64_t, uint32_t) {
    {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    const auto give_up = Clock::now() + std::chrono::seconds(1);
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (threads.size() >= n) return;
      }
      if (Clock::now() > give_up) return;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  return uint32_t(threads.size());
}

// Workers woken ahead of a run take part in it; woken for a run that never comes, they go
// back to sleep and a later run still wakes every one of them.
TEST(WorkerPool, PrimedWorkersJoinTheRunOrGoBackToSleep) {
  WorkerPool pool(5);
  EXPECT_EQ(6u, threadsOfOneRun(pool));
  pool.prime(WorkerPool::kAllWorkers);
  EXPECT_EQ(6u, threadsOfOneRun(pool));
  for (int i = 0; i < 3; ++i) {
    pool.prime(WorkerPool::kAllWorkers);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // longer than they stay up
    EXPECT_EQ(6u, threadsOfOneRun(pool)) << "after unused prime " << i;
  }
  pool.prime(2);
  EXPECT_EQ(6u, threadsOfOneRun(pool));
  // A pool released while primed workers are up stops them.
  WorkerPool released(3);
  released.prime(WorkerPool::kAllWorkers);
}

// Runs right after each other find the workers still up from the run before, runs after a
// pause find them asleep, runs after a wake-up find some on their way: every run still gets
// every worker, and none is left counted as coming when it sleeps.
TEST(WorkerPool, EveryRunGetsEveryWorkerWhateverTheGapBeforeIt) {
  WorkerPool pool(5);
  const int gapsUs[] = {0, 0, 20, 60, 150, 3000, 0, 100, 40, 0};
  for (bool primed : {false, true})
    for (int gap : gapsUs) {
      if (primed) pool.prime(WorkerPool::kAllWorkers);
      std::this_thread::sleep_for(std::chrono::microseconds(gap));
      EXPECT_EQ(6u, threadsOfOneRun(pool)) << "after " << gap << " us" << (primed ? ", primed" : "");
    }
}

TEST(WorkerPool, ACopyFinishesWhileADispatchHoldsEveryWorker) {
  setenv("SWD_THREADS", "3", 1);
  TestDevice t;
  unsetenv("SWD_THREADS");
  g_seen.release = false;
  Kernel k(t, kHold);
  k.record(t.list, 64);
  ASSERT_EQ(S_OK, t.list->Close());
  ID3D12CommandList* lists[] = {t.list.get()};
  t.queue->ExecuteCommandLists(1, lists);
  ASSERT_EQ(S_OK, t.queue->Signal(t.fence, 1));

  // A copy large enough to be split over the workers (above four chunks of 1 MiB), on a
  // copy queue of the same device; no larger, so that it stays quick under ThreadSanitizer.
  constexpr uint64_t kBytes = 8ull << 20;
  D3D12_COMMAND_QUEUE_DESC qd{D3D12_COMMAND_LIST_TYPE_COPY, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
  Ref<ID3D12CommandQueue> copyQueue;
  Ref<ID3D12CommandAllocator> copyAllocator;
  Ref<ID3D12GraphicsCommandList> copyList;
  Ref<ID3D12Fence> copied;
  ASSERT_EQ(S_OK, t.device->CreateCommandQueue(&qd, IID_PPV_ARGS(copyQueue.put())));
  ASSERT_EQ(S_OK, t.device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_COPY,
                                                   IID_PPV_ARGS(copyAllocator.put())));
  ASSERT_EQ(S_OK, t.device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_COPY, copyAllocator, nullptr,
                                              IID_PPV_ARGS(copyList.put())));
  ASSERT_EQ(S_OK, t.device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(copied.put())));
  Ref<ID3D12Resource> src, dst;
  src.p = t.buffer(kBytes, D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ);
  dst.p = t.buffer(kBytes, D3D12_HEAP_TYPE_READBACK, D3D12_RESOURCE_STATE_COPY_DEST);
  uint8_t* p = nullptr;
  ASSERT_EQ(S_OK, src->Map(0, nullptr, reinterpret_cast<void**>(&p)));
  for (uint64_t i = 0; i < kBytes; i += 4096) p[i] = uint8_t(i >> 12);
  copyList->CopyBufferRegion(dst, 0, src, 0, kBytes);
  ASSERT_EQ(S_OK, copyList->Close());
  ID3D12CommandList* copies[] = {copyList.get()};
  copyQueue->ExecuteCommandLists(1, copies);
  ASSERT_EQ(S_OK, copyQueue->Signal(copied, 1));

  HANDLE event = swdCreateEvent(FALSE, FALSE);
  ASSERT_EQ(S_OK, copied->SetEventOnCompletion(1, event));
  EXPECT_EQ(0u, swdWaitForEvent(event, 15000)) << "the copy waited for the dispatch";
  EXPECT_EQ(0u, t.fence->GetCompletedValue()) << "the dispatch is still held";
  g_seen.release = true;
  ASSERT_EQ(S_OK, t.fence->SetEventOnCompletion(1, nullptr));
  swdCloseHandle(event);
  uint8_t* q = nullptr;
  ASSERT_EQ(S_OK, dst->Map(0, nullptr, reinterpret_cast<void**>(&q)));
  for (uint64_t i = 0; i < kBytes; i += 4096) ASSERT_EQ(uint8_t(i >> 12), q[i]) << i;
}

}  // namespace
}  // namespace swd::test
