#include "worker_pool.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>

namespace swd {

WorkerPool::WorkerPool(uint32_t threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency()) - 1;
  for (uint32_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this, i] { workerLoop(i + 1); });
    char name[32];
    name[15] = 0;
    snprintf(name, sizeof name, "swd worker %u", (i + 1) % 1000);
    pthread_setname_np(threads_.back().native_handle(), name);
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::drain(uint32_t worker) {
  for (;;) {
    uint64_t begin = next_.fetch_add(grain_, std::memory_order_relaxed);
    if (begin >= count_) return;
    (*task_)(begin, std::min(count_, begin + grain_), worker);
  }
}

void WorkerPool::workerLoop(uint32_t index) {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      // A worker waking after its run has ended must not touch the finished task.
      if (!task_) continue;
      ++busy_;
    }
    drain(index);
    {
      std::lock_guard lock(mutex_);
      if (--busy_ == 0) done_.notify_all();
    }
  }
}

void WorkerPool::runTask(uint64_t count, uint64_t grain, const Task& task) {
  if (count == 0) return;
  grain = std::max<uint64_t>(1, grain);
  // Also a run done inline holds the lock: worker indices are unique while it runs.
  std::lock_guard runLock(runMutex_);
  if (threads_.empty() || count <= grain) {
    task(0, count, 0);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    task_ = &task;
    count_ = count;
    grain_ = grain;
    next_.store(0, std::memory_order_relaxed);
    ++generation_;
  }
  wake_.notify_all();
  drain(0);
  std::unique_lock lock(mutex_);
  // Workers that woke late find no items left; wait for those still in a chunk.
  done_.wait(lock, [&] { return busy_ == 0; });
  task_ = nullptr;
}

}  // namespace swd
