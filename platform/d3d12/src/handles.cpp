#include "handles.h"

#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "log.h"

namespace swd {
namespace {

struct Event {
  std::mutex mutex;
  std::condition_variable cv;
  bool manualReset = false;
  bool signalled = false;
};

enum class Kind { Event, Shared };

struct HandleEntry {
  Kind kind;
  std::shared_ptr<Event> event;  // held by whoever signals or waits, so a close cannot free it under them
  IUnknown* shared = nullptr;    // referenced until the handle is closed
};

// Handles are keys into this table, numbered from a base no pointer has and never reused,
// so that a stale or foreign handle is recognised and never names a newer object.
constexpr uintptr_t kHandleBase = uintptr_t(0x5357440000000000ull);

struct HandleTable {
  std::mutex mutex;
  uint64_t next = 1;
  std::unordered_map<HANDLE, HandleEntry> entries;
  std::unordered_map<HWND, SwdPresenter> presenters;
  std::atomic<SwdEventSignaller> signaller{nullptr};
  std::atomic<const SwdEventHolder*> holder{nullptr};
  std::list<SwdEventHolder> holders;  // every one registered stays: events armed through it may be due

  HANDLE add(HandleEntry entry) {
    std::lock_guard lock(mutex);
    HANDLE h = reinterpret_cast<HANDLE>(kHandleBase + next++);
    entries.emplace(h, std::move(entry));
    return h;
  }
};

HandleTable& table() {
  static HandleTable* t = new HandleTable;  // lives to process exit: queues may signal late
  return *t;
}

bool ours(HANDLE h) {
  return (reinterpret_cast<uintptr_t>(h) & ~uintptr_t(0xFFFFFFFFFFull)) == kHandleBase;
}

std::shared_ptr<Event> findEvent(HANDLE h) {
  HandleTable& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find(h);
  return it != t.entries.end() && it->second.kind == Kind::Event ? it->second.event : nullptr;
}

}  // namespace

void signalEvent(HANDLE h) {
  if (std::shared_ptr<Event> e = findEvent(h)) {
    {
      std::lock_guard lock(e->mutex);
      e->signalled = true;
    }
    // Woken after the unlock, the waiters do not block on the mutex at once; `e` keeps
    // the event alive meanwhile.
    e->cv.notify_all();
    return;
  }
  if (ours(h)) return;  // closed since it was armed: nothing to signal
  if (SwdEventSignaller s = table().signaller.load()) {
    s(h);
    return;
  }
  log("SetEventOnCompletion: unknown event handle %p", h);
}

bool armEvent(HANDLE h, ArmedEvent* out) {
  *out = {h, nullptr, nullptr};
  if (ours(h)) return true;
  const SwdEventHolder* holder = table().holder.load(std::memory_order_acquire);
  if (!holder) return true;
  out->held = holder->hold(h);
  if (!out->held) return false;
  out->holder = holder;
  return true;
}

void signalArmed(const ArmedEvent& armed) {
  if (!armed.holder) {
    signalEvent(armed.handle);
    return;
  }
  armed.holder->signal(armed.held);
  armed.holder->release(armed.held);
}

void disarm(const ArmedEvent& armed) {
  if (armed.holder) armed.holder->release(armed.held);
}

HANDLE createSharedHandle(IUnknown* object) {
  object->AddRef();
  return table().add({Kind::Shared, nullptr, object});
}

IUnknown* acquireSharedObject(HANDLE h) {
  HandleTable& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find(h);
  if (it == t.entries.end() || it->second.kind != Kind::Shared) return nullptr;
  it->second.shared->AddRef();
  return it->second.shared;
}

bool findPresenter(HWND window, SwdPresenter* out) {
  HandleTable& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.presenters.find(window);
  if (it == t.presenters.end()) return false;
  *out = it->second;
  return true;
}

}  // namespace swd

using namespace swd;

extern "C" {

HANDLE swdCreateEvent(BOOL manualReset, BOOL initialState) {
  auto e = std::make_shared<Event>();
  e->manualReset = manualReset;
  e->signalled = initialState;
  return table().add({Kind::Event, std::move(e), nullptr});
}

void swdSetEvent(HANDLE h) {
  signalEvent(h);
}

void swdResetEvent(HANDLE h) {
  if (std::shared_ptr<Event> e = findEvent(h)) {
    std::lock_guard lock(e->mutex);
    e->signalled = false;
  }
}

uint32_t swdWaitForEvent(HANDLE h, uint32_t ms) {
  std::shared_ptr<Event> e = findEvent(h);
  if (!e) return 0xFFFFFFFFu;
  std::unique_lock lock(e->mutex);
  auto ready = [&] { return e->signalled; };
  if (ms == 0xFFFFFFFFu)
    e->cv.wait(lock, ready);
  else if (!e->cv.wait_for(lock, std::chrono::milliseconds(ms), ready))
    return 1;
  if (!e->manualReset) e->signalled = false;
  return 0;
}

void swdSetEventSignaller(SwdEventSignaller s) {
  table().signaller = s;
}

void swdSetEventHolder(const SwdEventHolder* holder) {
  HandleTable& t = table();
  std::lock_guard lock(t.mutex);
  t.holder.store(holder ? &t.holders.emplace_back(*holder) : nullptr, std::memory_order_release);
}

BOOL swdCloseHandle(HANDLE h) {
  HandleEntry entry;
  {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.entries.find(h);
    if (it == t.entries.end()) return FALSE;
    entry = std::move(it->second);
    t.entries.erase(it);
  }
  if (entry.kind == Kind::Shared) entry.shared->Release();
  return TRUE;  // an event goes with the last holder of `entry.event`
}

void swdRegisterPresenter(HWND window, const SwdPresenter* presenter) {
  HandleTable& t = table();
  std::lock_guard lock(t.mutex);
  t.presenters[window] = *presenter;
}

void swdUnregisterPresenter(HWND window) {
  HandleTable& t = table();
  std::lock_guard lock(t.mutex);
  t.presenters.erase(window);
}
}
