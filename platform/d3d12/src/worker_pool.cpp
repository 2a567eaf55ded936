#include "worker_pool.h"

#include <pthread.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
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
  // The cores the process may run on (a CPU set given by taskset or a container), not
  // every core of the machine: threads beyond them would only take turns.
  cpu_set_t set;
  CPU_ZERO(&set);
  uint32_t cores = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = uint32_t(CPU_COUNT(&set));
  if (cores == 0) cores = std::thread::hardware_concurrency();
  return std::max(1u, cores) - 1;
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

namespace {

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void WorkerPool::keepAwake() {
  keptAwakeAt_.store(nowNs(), std::memory_order_relaxed);
}

bool WorkerPool::spinFor(uint64_t seen, int64_t ns, bool kept) {
  int64_t end = nowNs() + ns;
  bool published = false;
  for (;;) {
    for (int i = 0; i < 64 && !published; ++i) {
      __builtin_ia32_pause();
      published = published_.load(std::memory_order_relaxed) != seen;
    }
    if (published) break;
    const int64_t now = nowNs();
    if (kept) end = std::max(end, keptAwakeAt_.load(std::memory_order_relaxed) + ns);
    if (now >= end) break;
    // On a busy machine the core goes to whoever else is ready.
    sched_yield();
  }
  spinning_.fetch_sub(1, std::memory_order_relaxed);
  return published;
}

bool WorkerPool::spinUntilLeft(const Job& job, int64_t ns) {
  const int64_t end = nowNs() + ns;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (job.busy.load(std::memory_order_acquire) == 0) return true;
      __builtin_ia32_pause();
    }
    if (nowNs() >= end) return false;
    sched_yield();
  }
}

uint32_t WorkerPool::comingUp() const {
  return spinning_.load(std::memory_order_relaxed) + calling_ + owed_;
}

uint32_t WorkerPool::ask(uint32_t want, bool callerWakes) {
  const uint32_t up = comingUp();
  if (want <= up) return 0;
  // Only sleeping workers no call is on its way to can be woken.
  const uint32_t idle = sleeping_ > calling_ + owed_ ? sleeping_ - calling_ - owed_ : 0;
  owed_ += std::min(want - up, idle);
  if (!callerWakes || owed_ == 0 || calling_ > 0) return 0;
  const uint32_t wakes = std::min(kCallerWakes, owed_);
  owed_ -= wakes;
  calling_ += wakes;
  return wakes;
}

void WorkerPool::workerLoop(uint32_t index) {
  for (;;) {
    Job* job = nullptr;
    uint32_t wakes = 0;
    uint64_t seen = 0;
    {
      std::unique_lock lock(mutex_);
      job = pick();
      if (!job && !stop_) {
        if (owed_ > 0) {
          // More workers are wanted: one that is up stays up as one of them.
          --owed_;
        } else {
          ++sleeping_;
          wake_.wait(lock, [&] { return stop_ || (job = pick()) != nullptr || calling_ > 0; });
          --sleeping_;
          // Up, whichever call woke it: one call fewer on its way.
          if (calling_ > 0) --calling_;
        }
      }
      if (stop_) return;
      if (job)
        ++job->busy;
      else
        spinning_.fetch_add(1, std::memory_order_relaxed);
      seen = published_.load(std::memory_order_relaxed);
      // Workers wake workers: the caller makes one wake-up call, not one per worker, and
      // the calls spread over the threads that are up already.
      const uint32_t idle = sleeping_ > calling_ ? sleeping_ - calling_ : 0;
      wakes = std::min({kFanOut, owed_, idle});
      owed_ = idle > wakes ? owed_ - wakes : 0;
      calling_ += wakes;
    }
    for (uint32_t i = 0; i < wakes; ++i) wake_.notify_one();
    if (!job) {
      spinFor(seen, kSpinNs);
      continue;
    }
    drain(*job, index);
    {
      std::lock_guard lock(mutex_);
      if (--job->busy == 0) done_.notify_all();
      seen = published_.load(std::memory_order_relaxed);
      spinning_.fetch_add(1, std::memory_order_relaxed);
    }
    // Small dispatches come in quick succession (a query, its answer read, the next one):
    // staying up a while saves the next run its wake-up calls and latency.
    spinFor(seen, kLingerNs, true);
  }
}

void WorkerPool::prime(uint32_t workers) {
  uint32_t wakes;
  {
    std::lock_guard lock(mutex_);
    wakes = ask(std::min<uint32_t>(workers, uint32_t(threads_.size())), true);
  }
  for (uint32_t i = 0; i < wakes; ++i) wake_.notify_one();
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
  // Only as many workers as there are chunks besides the caller's: a small dispatch does
  // not wake (and queue on the lock) every thread of the pool. Workers still awake from
  // the run before need no call; with workers up, they make the calls.
  const uint64_t helpers = std::min<uint64_t>((count + grain - 1) / grain - 1, threads_.size());
  uint32_t wakes = 0;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(&job);
    published_.fetch_add(1, std::memory_order_relaxed);
    wakes = ask(uint32_t(helpers), spinning_.load(std::memory_order_relaxed) == 0);
  }
  for (uint32_t i = 0; i < wakes; ++i) wake_.notify_one();
  drain(job, caller);
  // The last chunks are short next to a wake-up: wait for them awake before sleeping.
  spinUntilLeft(job, kSpinNs);
  {
    std::unique_lock lock(mutex_);
    // Workers that took the last chunks may still be in them.
    done_.wait(lock, [&] { return job.busy == 0; });
    jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
  }
  giveCallerIndex(caller);
}

}  // namespace swd
