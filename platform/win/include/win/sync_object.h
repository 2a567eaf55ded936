#pragma once

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdint>

#include "win/sync.h"

namespace win {

struct SyncWaiter;

// One registration of a blocked wait on one object.
struct WaiterLink {
  SyncWaiter* waiter = nullptr;
  WaiterLink* prev = nullptr;
  WaiterLink* next = nullptr;
  DWORD index = 0;  // the object's place in its wait
};

// Wakes a blocked wait so that it looks at its objects again.
void wakeSyncWaiter(SyncWaiter* waiter);
// Hands one signal of the link's object straight to its wait, which returns with that
// object: false when the wait has a signal already, is over, or waits for all its objects.
bool grantSyncWaiter(WaiterLink* link);

// Base of every kernel-object stand-in a HANDLE names. Counted: CloseHandle drops the
// creator's reference, waits hold their own while they block.
class SyncObject {
 public:
  SyncObject();
  SyncObject(const SyncObject&) = delete;
  SyncObject& operator=(const SyncObject&) = delete;

  // The object's handle: a number of its own, never given to another object, so that a
  // stale handle (closed, its object gone) never names a newer object at its address.
  HANDLE handle() const { return handle_; }
  void addRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release();
  // Turns a HANDLE back into an object; null when it is not a live one of ours or its
  // handle was closed (a wait or a fence may keep the object itself a while longer).
  static SyncObject* fromHandle(HANDLE handle);
  // As fromHandle, with a reference added for the caller, so that a CloseHandle on
  // another thread cannot free the object under it.
  static SyncObject* acquire(HANDLE handle);
  // Closes the handle (once): from here on it names nothing, and the creator's
  // reference goes. False when it was closed already.
  bool closeHandle();

 protected:
  virtual ~SyncObject();

 private:
  static SyncObject* findLocked(HANDLE handle);

  const HANDLE handle_;
  std::atomic<int> refs_{1};
  std::atomic<bool> handleClosed_{false};
  SyncObject* nextLive_ = nullptr;  // the live-object chain of its bucket
};

// An object that a wait can block on: it is signalled or not, and a satisfied wait
// may consume the signal (auto-reset events, mutexes). State changes happen under
// lock_; a change that may satisfy waiters calls wakeWaitersLocked().
class WaitableObject : public SyncObject {
 public:
  // Called with lock_ held.
  virtual bool isSignalledLocked() const = 0;
  virtual void consumeLocked() = 0;

  void lock() { pthread_mutex_lock(&lock_); }
  void unlock() { pthread_mutex_unlock(&lock_); }

  void addWaiterLocked(WaiterLink* link);
  void removeWaiterLocked(WaiterLink* link);
  // A signal granted to a wait that returned for another object comes back here.
  virtual void returnGrant() {}

  // Objects whose state other processes change (named events, simulated programs)
  // wake no local waiter: a wait that holds one looks at it again every few ms.
  virtual bool changesElsewhere() const { return false; }
  // Waits on process handles and named events run by the root's time-out scale.
  virtual bool scalesTimeout() const { return false; }
  // Bracket every test and consumption of the state (called with lock_ held), for
  // state that lives outside the process behind a lock of its own.
  virtual void beginStateLocked() {}
  virtual void endStateLocked() {}
  // A wait on this object alone may block in the object's own way: 1 when the signal
  // was taken, 0 at the deadline (null: none), -1 when the common wait is to be used.
  virtual int waitAlone(const timespec* /*deadline*/) { return -1; }
  // Order of the state locks when several are taken at once (equal for local ones).
  virtual std::uint64_t stateLockOrder() const { return 0; }

 protected:
  WaitableObject();
  ~WaitableObject() override;
  void wakeWaitersLocked();
  // Grants the signal to the longest-waiting wait that takes it; false when none does.
  bool grantOneWaiterLocked();

 private:
  pthread_mutex_t lock_;
  WaiterLink* waiters_ = nullptr;  // oldest first
  WaiterLink* lastWaiter_ = nullptr;
};

}  // namespace win
