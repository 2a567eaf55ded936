#include "handles.h"
#include "objects.h"

namespace swd {

UINT64 Fence::GetCompletedValue() {
  return value_.load(std::memory_order_acquire);
}

HRESULT Fence::SetEventOnCompletion(UINT64 value, HANDLE event) {
  if (!event) {
    waitFor(value);
    return S_OK;
  }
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
  std::unique_lock lock(mutex_);
  reached_.wait(lock, [&] { return value_.load(std::memory_order_relaxed) >= value; });
}

}  // namespace swd
