// The device's worker threads: heavy commands run data-parallel over them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace swd {

class WorkerPool {
 public:
  // `threads` workers besides the callers; with none, every run is done by its caller.
  explicit WorkerPool(uint32_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // One worker per core, the caller being the last.
  static uint32_t perCoreThreads();

  // Workers plus one caller: how many take part in a run, for sizing its chunks.
  uint32_t concurrency() const { return uint32_t(threads_.size()) + 1; }
  // Worker indices handed to tasks lie below this: the workers', and those of the
  // callers of runs that overlap (one per queue).
  uint32_t indexLimit() const { return uint32_t(threads_.size()) + 1 + kExtraCallers; }

  // Runs task(begin, end, worker) over [0, count) in chunks of `grain`, the caller taking
  // part; returns when all are done. Runs from several queues proceed together, the
  // workers taking chunks of the newest run first, so that a short copy is not queued
  // behind a long dispatch. `task` is referred to, not copied.
  template <class F>
  void run(uint64_t count, uint64_t grain, F&& task) {
    Task t{&task, [](void* f, uint64_t begin, uint64_t end, uint32_t worker) {
             (*static_cast<std::remove_reference_t<F>*>(f))(begin, end, worker);
           }};
    runTask(count, grain, t);
  }

 private:
  static constexpr uint32_t kExtraCallers = 7;

  struct Task {
    void* callable;
    void (*call)(void*, uint64_t, uint64_t, uint32_t);
    void operator()(uint64_t b, uint64_t e, uint32_t w) const { call(callable, b, e, w); }
  };
  struct Job {
    const Task* task;
    uint64_t count, grain;
    std::atomic<uint64_t> next{0};
    uint32_t busy = 0;  // workers inside a chunk, under mutex_
  };
  void runTask(uint64_t count, uint64_t grain, const Task& task);
  void workerLoop(uint32_t index);
  static void drain(Job& job, uint32_t worker);
  Job* pick();  // under mutex_
  uint32_t takeCallerIndex();
  void giveCallerIndex(uint32_t index);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_, callerFree_;
  bool stop_ = false;
  std::vector<Job*> jobs_;    // oldest first
  uint32_t callersBusy_ = 0;  // bit i: caller index slot i in use
};

}  // namespace swd
