#include "win/sync_object.h"

#include <mutex>
#include <unordered_set>

#include "win/types.h"

namespace win {

namespace {

// Every live object, so that a handle that was closed, never ours or made up is
// refused without being read.
struct LiveObjects {
  std::mutex lock;
  std::unordered_set<const SyncObject*> objects;
};

LiveObjects& liveObjects() {
  static LiveObjects* live = new LiveObjects;  // outlives objects closed at exit
  return *live;
}

}  // namespace

SyncObject::SyncObject() {
  LiveObjects& live = liveObjects();
  std::lock_guard<std::mutex> guard(live.lock);
  live.objects.insert(this);
}

SyncObject::~SyncObject() {
  LiveObjects& live = liveObjects();
  std::lock_guard<std::mutex> guard(live.lock);
  live.objects.erase(this);
}

void SyncObject::release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

SyncObject* SyncObject::fromHandle(HANDLE handle) {
  auto* object = static_cast<SyncObject*>(handle);
  if (!object || handle == INVALID_HANDLE_VALUE) return nullptr;
  LiveObjects& live = liveObjects();
  std::lock_guard<std::mutex> guard(live.lock);
  return live.objects.count(object) ? object : nullptr;
}

WaitableObject::WaitableObject() {
  pthread_mutex_init(&lock_, nullptr);
}

WaitableObject::~WaitableObject() {
  pthread_mutex_destroy(&lock_);
}

void WaitableObject::addWaiterLocked(WaiterLink* link) {
  link->prev = nullptr;
  link->next = waiters_;
  if (waiters_) waiters_->prev = link;
  waiters_ = link;
}

void WaitableObject::removeWaiterLocked(WaiterLink* link) {
  if (link->prev) {
    link->prev->next = link->next;
  } else {
    waiters_ = link->next;
  }
  if (link->next) link->next->prev = link->prev;
  link->prev = link->next = nullptr;
}

void WaitableObject::wakeWaitersLocked() {
  for (WaiterLink* link = waiters_; link; link = link->next) wakeSyncWaiter(link->waiter);
}

}  // namespace win
