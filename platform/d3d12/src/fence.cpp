#include "handles.h"
#include "objects.h"
#include "spin.h"

namespace swd {

UINT64 Fence::GetCompletedValue() {
  return value_.load(std::memory_order_acquire);
}

void Fence::signalQueued(uint64_t value) {
  uint64_t seen = queued_.load(std::memory_order_relaxed);
  while (seen < value && !queued_.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

void Fence::awaitQueued(uint64_t value) {
  if (value_.load(std::memory_order_acquire) >= value || queued_.load(std::memory_order_relaxed) < value)
    return;
  spinUntil([&] { return value_.load(std::memory_order_acquire) >= value; }, kAwakeNs);
}

HRESULT Fence::SetEventOnCompletion(UINT64 value, HANDLE event) {
  if (!event) {
    waitFor(value);
    return S_OK;
  }
  // Callers wait on the event right after: a signal that comes within the awake wait
  // sets it here and spares the waiter its sleep.
  awaitQueued(value);
  {
    std::lock_guard lock(mutex_);
    if (value_.load(std::memory_order_relaxed) < value) {
      events_.emplace_back(value, event);
      return S_OK;
    }
  }
  signalEvent(event);
  return S_OK;
}

HRESULT Fence::Signal(UINT64 value) {
  std::vector<HANDLE> due;
  {
    std::lock_guard lock(mutex_);
    value_.store(value, std::memory_order_release);
    for (auto it = events_.begin(); it != events_.end();) {
      if (it->first <= value) {
        due.push_back(it->second);
        it = events_.erase(it);
      } else {
        ++it;
      }
    }
  }
  reached_.notify_all();
  for (HANDLE e : due) signalEvent(e);
  return S_OK;
}

void Fence::waitFor(uint64_t value) {
  awaitQueued(value);
  std::unique_lock lock(mutex_);
  reached_.wait(lock, [&] { return value_.load(std::memory_order_relaxed) >= value; });
}

}  // namespace swd
