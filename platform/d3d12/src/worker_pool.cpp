#include "worker_pool.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>

namespace swd {

WorkerPool::WorkerPool(uint32_t threads) {
  for (uint32_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this, i] { workerLoop(i + 1); });
    char name[32];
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

uint32_t WorkerPool::perCoreThreads() {
  return std::max(1u, std::thread::hardware_concurrency()) - 1;
}

void WorkerPool::drain(Job& job, uint32_t worker) {
  for (;;) {
    uint64_t begin = job.next.fetch_add(job.grain, std::memory_order_relaxed);
    if (begin >= job.count) return;
    (*job.task)(begin, std::min(job.count, begin + job.grain), worker);
  }
}

WorkerPool::Job* WorkerPool::pick() {
  for (auto it = jobs_.rbegin(); it != jobs_.rend(); ++it)
    if ((*it)->next.load(std::memory_order_relaxed) < (*it)->count) return *it;
  return nullptr;
}

void WorkerPool::workerLoop(uint32_t index) {
  for (;;) {
    Job* job = nullptr;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || (job = pick()) != nullptr; });
      if (stop_) return;
      ++job->busy;
    }
    drain(*job, index);
    {
      std::lock_guard lock(mutex_);
      if (--job->busy == 0) done_.notify_all();
    }
  }
}

// Slot 0 is index 0; slot k > 0 is index workers + k.
uint32_t WorkerPool::takeCallerIndex() {
  std::unique_lock lock(mutex_);
  callerFree_.wait(lock, [&] { return callersBusy_ != (1u << (kExtraCallers + 1)) - 1; });
  uint32_t slot = uint32_t(__builtin_ctz(~callersBusy_));
  callersBusy_ |= 1u << slot;
  return slot == 0 ? 0 : uint32_t(threads_.size()) + slot;
}

void WorkerPool::giveCallerIndex(uint32_t index) {
  uint32_t slot = index == 0 ? 0 : index - uint32_t(threads_.size());
  {
    std::lock_guard lock(mutex_);
    callersBusy_ &= ~(1u << slot);
  }
  callerFree_.notify_one();
}

void WorkerPool::runTask(uint64_t count, uint64_t grain, const Task& task) {
  if (count == 0) return;
  grain = std::max<uint64_t>(1, grain);
  // Also a run done inline takes a caller index: indices are unique among overlapping runs.
  uint32_t caller = takeCallerIndex();
  if (threads_.empty() || count <= grain) {
    task(0, count, caller);
    giveCallerIndex(caller);
    return;
  }
  Job job;
  job.task = &task;
  job.count = count;
  job.grain = grain;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(&job);
  }
  // Only as many workers as there are chunks besides the caller's: a small dispatch does
  // not wake (and queue on the lock) every thread of the pool.
  const uint64_t helpers = (count + grain - 1) / grain - 1;
  if (helpers >= threads_.size())
    wake_.notify_all();
  else
    for (uint64_t i = 0; i < helpers; ++i) wake_.notify_one();
  drain(job, caller);
  {
    std::unique_lock lock(mutex_);
    // Workers that took the last chunks may still be in them.
    done_.wait(lock, [&] { return job.busy == 0; });
    jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
  }
  giveCallerIndex(caller);
}

}  // namespace swd
