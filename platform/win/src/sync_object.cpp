#include "win/sync_object.h"

namespace win {

SyncObject::SyncObject() = default;

SyncObject::~SyncObject() {
  magic_ = 0;
}

void SyncObject::release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

SyncObject* SyncObject::fromHandle(HANDLE handle) {
  auto* object = static_cast<SyncObject*>(handle);
  return object && object->isValid() ? object : nullptr;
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
