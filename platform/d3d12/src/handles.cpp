#include "handles.h"

#include <chrono>
#include <condition_variable>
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

struct Shared {
  IUnknown* object;
};

enum class Kind { Event, Shared };

struct HandleEntry {
  Kind kind;
  void* object;
};

// Handles are keys into this table, so that a stale or foreign handle is recognised.
struct HandleTable {
  std::mutex mutex;
  std::unordered_map<HANDLE, HandleEntry> entries;
  std::unordered_map<HWND, SwdPresenter> presenters;
  std::atomic<SwdEventSignaller> signaller{nullptr};
};

HandleTable& table() {
  static HandleTable* t = new HandleTable;  // lives to process exit: queues may signal late
  return *t;
}

Event* findEvent(HANDLE h) {
  HandleTable& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find(h);
  return it != t.entries.end() && it->second.kind == Kind::Event ? static_cast<Event*>(it->second.object)
                                                                 : nullptr;
}

}  // namespace

void signalEvent(HANDLE h) {
  if (Event* e = findEvent(h)) {
    std::lock_guard lock(e->mutex);
    e->signalled = true;
    e->cv.notify_all();
    return;
  }
  if (SwdEventSignaller s = table().signaller.load()) {
    s(h);
    return;
  }
  log("SetEventOnCompletion: unknown event handle %p", h);
}

HANDLE createSharedHandle(IUnknown* object) {
  auto* s = new Shared{object};
  object->AddRef();
  HandleTable& t = table();
  std::lock_guard lock(t.mutex);
  t.entries[s] = {Kind::Shared, s};
  return s;
}

IUnknown* sharedObject(HANDLE h) {
  HandleTable& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find(h);
  if (it == t.entries.end() || it->second.kind != Kind::Shared) return nullptr;
  return static_cast<Shared*>(it->second.object)->object;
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
  auto* e = new Event;
  e->manualReset = manualReset;
  e->signalled = initialState;
  HandleTable& t = table();
  std::lock_guard lock(t.mutex);
  t.entries[e] = {Kind::Event, e};
  return e;
}

void swdSetEvent(HANDLE h) {
  signalEvent(h);
}

void swdResetEvent(HANDLE h) {
  if (Event* e = findEvent(h)) {
    std::lock_guard lock(e->mutex);
    e->signalled = false;
  }
}

uint32_t swdWaitForEvent(HANDLE h, uint32_t ms) {
  Event* e = findEvent(h);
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

BOOL swdCloseHandle(HANDLE h) {
  HandleEntry entry;
  {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.entries.find(h);
    if (it == t.entries.end()) return FALSE;
    entry = it->second;
    t.entries.erase(it);
  }
  if (entry.kind == Kind::Event) {
    delete static_cast<Event*>(entry.object);
  } else {
    auto* s = static_cast<Shared*>(entry.object);
    s->object->Release();
    delete s;
  }
  return TRUE;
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
