/*
 * Tracks a counter that threads block on or arm events against; Signal stores a new value under
 * the mutex, then wakes the waiters and fires the events now due.
 */
#include "handles.h"
#include "log.h"
#include "objects.h"

namespace swd {

UINT64 Fence::GetCompletedValue() {
  return value_.load(std::memory_order_acquire);
}

Fence::~Fence() {
  for (const auto& [value, event] : events_) disarm(event);
}

HRESULT Fence::SetEventOnCompletion(UINT64 value, HANDLE event) {
  if (!event) {
    waitFor(value);
    return S_OK;
  }
  ArmedEvent armed;
  if (!armEvent(event, &armed)) {
    log("SetEventOnCompletion: %p is not an event", event);
    return E_INVALIDARG;
  }
  {
    std::lock_guard lock(mutex_);
    // Checked under the mutex Signal holds while storing, so no Signal can fall between this test
    // and the insertion and leave the event waiting.
    if (value_.load(std::memory_order_relaxed) < value) {
      events_.emplace_back(value, armed);
      return S_OK;
    }
  }
  signalArmed(armed);
  return S_OK;
}

HRESULT Fence::Signal(UINT64 value) {
  std::vector<ArmedEvent> due;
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
  // Done after unlocking, so woken threads can take the mutex at once.
  reached_.notify_all();
  for (const ArmedEvent& e : due) signalArmed(e);
  return S_OK;
}

void Fence::waitFor(uint64_t value) {
  std::unique_lock lock(mutex_);
  reached_.wait(lock, [&] { return value_.load(std::memory_order_relaxed) >= value; });
}

}  // namespace swd
