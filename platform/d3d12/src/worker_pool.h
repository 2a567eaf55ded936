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
  // `threads` workers besides the caller; 0 means one per core less one.
  explicit WorkerPool(uint32_t threads = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Workers plus the calling thread: the range of `worker` indices handed to tasks.
  uint32_t concurrency() const { return uint32_t(threads_.size()) + 1; }

  // Runs task(item, worker) for every item in [0, count), the caller taking part.
  // Items are taken in chunks of `grain`; returns when all are done. One run at a
  // time: callers on several queues take turns.
  // `task(begin, end, worker)` is any callable; it is referred to, not copied.
  template <class F>
  void run(uint64_t count, uint64_t grain, F&& task) {
    Task t{&task, [](void* f, uint64_t begin, uint64_t end, uint32_t worker) {
             (*static_cast<std::remove_reference_t<F>*>(f))(begin, end, worker);
           }};
    runTask(count, grain, t);
  }

 private:
  struct Task {
    void* callable;
    void (*call)(void*, uint64_t, uint64_t, uint32_t);
    void operator()(uint64_t b, uint64_t e, uint32_t w) const { call(callable, b, e, w); }
  };
  void runTask(uint64_t count, uint64_t grain, const Task& task);
  void workerLoop(uint32_t index);
  void drain(uint32_t worker);

  std::vector<std::thread> threads_;
  std::mutex runMutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  uint64_t generation_ = 0;
  bool stop_ = false;
  const Task* task_ = nullptr;
  uint64_t count_ = 0, grain_ = 1;
  std::atomic<uint64_t> next_{0};
  uint32_t busy_ = 0;
};

}  // namespace swd
