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

  // One worker per core the process may run on, the caller being the last.
  static uint32_t perCoreThreads();

  // Workers plus one caller: how many take part in a run, for sizing its chunks.
  uint32_t concurrency() const { return uint32_t(threads_.size()) + 1; }
  // A run is coming (a submission holds dispatches): wakes up to `workers` workers ahead of
  // it, which wait awake a short while for it, so that the run does not wait for them.
  void prime(uint32_t workers);
  static constexpr uint32_t kAllWorkers = ~0u;
  // A dispatch ran, whether or not it had work for the pool: workers still up after a run
  // stay up kLingerNs from now. A chain of short passes, some of them finding nothing to
  // do, keeps its workers ready for the pass that has work. Wakes nobody.
  void keepAwake();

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
  // Wake-ups a run's caller makes itself, and each worker after it joined a run.
  static constexpr uint32_t kCallerWakes = 1, kFanOut = 2;
  // The longest a primed worker stays awake waiting for a run.
  static constexpr int64_t kSpinNs = 50000;
  // The longest a worker stays awake after a run, waiting for the next one.
  static constexpr int64_t kLingerNs = 100000;

  struct Task {
    void* callable;
    void (*call)(void*, uint64_t, uint64_t, uint32_t);
    void operator()(uint64_t b, uint64_t e, uint32_t w) const { call(callable, b, e, w); }
  };
  struct Job {
    const Task* task;
    uint64_t count, grain;
    std::atomic<uint64_t> next{0};
    // Workers inside a chunk: changed under mutex_, read without it by the caller waiting
    // for the last chunks.
    std::atomic<uint32_t> busy{0};
  };
  void runTask(uint64_t count, uint64_t grain, const Task& task);
  void workerLoop(uint32_t index);
  // Waits up to `ns` for a run after the `seen`-th to be published; whether one was. With
  // `kept`, the wait lasts until `ns` after the latest keepAwake if that is later. The
  // caller counted itself in spinning_ under mutex_; the wait ends that.
  bool spinFor(uint64_t seen, int64_t ns, bool kept = false);
  // Waits up to `ns` for the job's workers to leave it; whether they did.
  static bool spinUntilLeft(const Job& job, int64_t ns);
  // Workers that are up or on their way without a job, under mutex_.
  uint32_t comingUp() const;
  // Asks for up to `want` more workers: the caller makes one wake-up call (under mutex_;
  // returns the calls to make after unlocking) and the workers woken make the rest.
  uint32_t ask(uint32_t want, bool callerWakes);
  static void drain(Job& job, uint32_t worker);
  Job* pick();  // under mutex_
  uint32_t takeCallerIndex();
  void giveCallerIndex(uint32_t index);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_, callerFree_;
  bool stop_ = false;
  std::vector<Job*> jobs_;    // oldest first
  std::atomic<uint64_t> published_{0};  // runs handed to the workers so far
  std::atomic<int64_t> keptAwakeAt_{0};  // steady-clock nanoseconds of the latest keepAwake
  // Workers awake outside a run, waiting for one: counted under mutex_, uncounted by the
  // worker when its wait ends.
  std::atomic<uint32_t> spinning_{0};
  // Under mutex_: workers asleep, wake-up calls made that no worker has answered yet, and
  // calls still to be made by the workers that come up.
  uint32_t sleeping_ = 0, calling_ = 0, owed_ = 0;
  uint32_t callersBusy_ = 0;  // bit i: caller index slot i in use
};

}  // namespace swd
