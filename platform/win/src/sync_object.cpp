#include "win/sync_object.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "win/types.h"

namespace win {

namespace {

// Every live object by its handle, so that a handle that was closed, never ours or made
// up is refused without being read. Chained through the objects themselves: registering
// allocates nothing, so creation fails only where the object's own allocation does.
constexpr std::size_t kLiveBuckets = 4096;

struct LiveObjects {
  std::mutex lock;
  SyncObject* buckets[kLiveBuckets] = {};
};

constinit LiveObjects live;

// Handles are numbered from a base that neither a pointer, the pseudo-handles nor the
// software device's own handles have.
constexpr std::uintptr_t kHandleBase = std::uintptr_t(0x57494E0000000000ull);
std::atomic<std::uint64_t> nextHandle{1};

HANDLE newHandle() {
  return reinterpret_cast<HANDLE>(kHandleBase + nextHandle.fetch_add(1, std::memory_order_relaxed));
}

std::size_t liveBucket(HANDLE handle) {
  return reinterpret_cast<std::uintptr_t>(handle) & (kLiveBuckets - 1);
}

}  // namespace

SyncObject::SyncObject() : handle_(newHandle()) {
  std::lock_guard<std::mutex> guard(live.lock);
  SyncObject*& head = live.buckets[liveBucket(handle_)];
  nextLive_ = head;
  head = this;
}

SyncObject::~SyncObject() {
  std::lock_guard<std::mutex> guard(live.lock);
  SyncObject** link = &live.buckets[liveBucket(handle_)];
  while (*link && *link != this) link = &(*link)->nextLive_;
  if (*link) *link = nextLive_;
}

void SyncObject::release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

SyncObject* SyncObject::findLocked(HANDLE handle) {
  for (SyncObject* o = live.buckets[liveBucket(handle)]; o; o = o->nextLive_)
    if (o->handle_ == handle) return o->handleClosed_.load(std::memory_order_acquire) ? nullptr : o;
  return nullptr;
}

SyncObject* SyncObject::fromHandle(HANDLE handle) {
  if (!handle || handle == INVALID_HANDLE_VALUE) return nullptr;
  std::lock_guard<std::mutex> guard(live.lock);
  return findLocked(handle);
}

SyncObject* SyncObject::acquire(HANDLE handle) {
  if (!handle || handle == INVALID_HANDLE_VALUE) return nullptr;
  std::lock_guard<std::mutex> guard(live.lock);
  SyncObject* o = findLocked(handle);
  if (!o) return nullptr;
  // An object whose last reference went is on its way out (its destructor waits for the
  // lock to leave the chain): it is not brought back.
  int refs = o->refs_.load(std::memory_order_relaxed);
  while (refs > 0 && !o->refs_.compare_exchange_weak(refs, refs + 1, std::memory_order_acquire)) {
  }
  return refs > 0 ? o : nullptr;
}

bool SyncObject::closeHandle() {
  if (handleClosed_.exchange(true, std::memory_order_acq_rel)) return false;
  release();
  return true;
}

WaitableObject::WaitableObject() {
  pthread_mutex_init(&lock_, nullptr);
}

WaitableObject::~WaitableObject() {
  pthread_mutex_destroy(&lock_);
}

void WaitableObject::addWaiterLocked(WaiterLink* link) {
  link->next = nullptr;
  link->prev = lastWaiter_;
  if (lastWaiter_) {
    lastWaiter_->next = link;
  } else {
    waiters_ = link;
  }
  lastWaiter_ = link;
}

void WaitableObject::removeWaiterLocked(WaiterLink* link) {
  if (link->prev) {
    link->prev->next = link->next;
  } else {
    waiters_ = link->next;
  }
  if (link->next) {
    link->next->prev = link->prev;
  } else {
    lastWaiter_ = link->prev;
  }
  link->prev = link->next = nullptr;
}

void WaitableObject::wakeWaitersLocked() {
  for (WaiterLink* link = waiters_; link; link = link->next) wakeSyncWaiter(link->waiter);
}

bool WaitableObject::grantOneWaiterLocked() {
  for (WaiterLink* link = waiters_; link; link = link->next)
    if (grantSyncWaiter(link)) return true;
  return false;
}

}  // namespace win
