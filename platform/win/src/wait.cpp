#include "win/wait.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "win/sync_object.h"
#include "win/timeout_scale.h"

namespace win {

// The blocking side of a wait: objects that change state set woken and signal.
struct SyncWaiter {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool woken = false;
  bool waitsForAll = false;  // takes no grant: its objects must be signalled together
  bool settled = false;      // the wait has its result and takes no grant any more
  int granted = -1;          // the index of the object whose signal was handed to it

  SyncWaiter() {
    pthread_mutex_init(&mutex, nullptr);
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&cond, &attributes);
    pthread_condattr_destroy(&attributes);
  }
  ~SyncWaiter() {
    pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
  }
};

void wakeSyncWaiter(SyncWaiter* waiter) {
  pthread_mutex_lock(&waiter->mutex);
  waiter->woken = true;
  pthread_mutex_unlock(&waiter->mutex);
  // Signalled once the mutex is free, so that the woken thread does not block on it at
  // once. The waiter outlives this: it leaves its objects' lists under their locks, and
  // the caller holds the lock of the object whose list named it.
  pthread_cond_signal(&waiter->cond);
}

bool grantSyncWaiter(WaiterLink* link) {
  SyncWaiter* waiter = link->waiter;
  pthread_mutex_lock(&waiter->mutex);
  const bool taken = !waiter->waitsForAll && !waiter->settled && waiter->granted < 0;
  if (taken) {
    waiter->granted = int(link->index);
    waiter->woken = true;
  }
  pthread_mutex_unlock(&waiter->mutex);
  if (taken) pthread_cond_signal(&waiter->cond);
  return taken;
}

namespace {

// The objects of one wait, whose references it takes over, and (once it blocks) its
// registrations with each. Unwinding (thread cancellation included) undoes both.
class WaitSet {
 public:
  WaitSet(WaitableObject** objects, DWORD count, bool waitAll) : objects_(objects), count_(count) {
    waiter_.waitsForAll = waitAll;
    for (DWORD i = 0; i < count_; ++i) {
      links_[i].waiter = &waiter_;
      links_[i].index = i;
    }
  }
  ~WaitSet() {
    if (registered_) {
      const int grant = settle(-1);  // unwound: a signal granted meanwhile goes back
      if (grant >= 0) objects_[grant]->returnGrant();
      for (DWORD i = 0; i < count_; ++i) {
        objects_[i]->lock();
        objects_[i]->removeWaiterLocked(&links_[i]);
        objects_[i]->unlock();
      }
    }
    for (DWORD i = 0; i < count_; ++i) objects_[i]->release();
  }

  void registerAll() {
    for (DWORD i = 0; i < count_; ++i) {
      objects_[i]->lock();
      objects_[i]->addWaiterLocked(&links_[i]);
      objects_[i]->unlock();
    }
    registered_ = true;
  }

  // Index of the object whose signal was taken, or -1.
  int tryAny() {
    for (DWORD i = 0; i < count_; ++i) {
      WaitableObject* object = objects_[i];
      object->lock();
      object->beginStateLocked();
      const bool signalled = object->isSignalledLocked();
      if (signalled) object->consumeLocked();
      object->endStateLocked();
      object->unlock();
      if (signalled) return int(i);
    }
    return -1;
  }

  // All objects are locked together (in address order, state locks in their own
  // order) so the test and the consumption see one moment.
  bool tryAll() {
    WaitableObject* ordered[MAXIMUM_WAIT_OBJECTS];
    std::copy(objects_, objects_ + count_, ordered);
    std::sort(ordered, ordered + count_);
    for (DWORD i = 0; i < count_; ++i) ordered[i]->lock();
    WaitableObject* states[MAXIMUM_WAIT_OBJECTS];
    std::copy(ordered, ordered + count_, states);
    std::stable_sort(states, states + count_, [](const WaitableObject* a, const WaitableObject* b) {
      return a->stateLockOrder() < b->stateLockOrder();
    });
    for (DWORD i = 0; i < count_; ++i) states[i]->beginStateLocked();
    bool all = true;
    for (DWORD i = 0; i < count_ && all; ++i) all = ordered[i]->isSignalledLocked();
    if (all) {
      for (DWORD i = 0; i < count_; ++i) ordered[i]->consumeLocked();
    }
    for (DWORD i = count_; i-- > 0;) states[i]->endStateLocked();
    for (DWORD i = count_; i-- > 0;) ordered[i]->unlock();
    return all;
  }

  // The index of the object whose signal was granted to this wait, or -1.
  int granted() {
    pthread_mutex_lock(&waiter_.mutex);
    const int index = waiter_.granted;
    pthread_mutex_unlock(&waiter_.mutex);
    return index;
  }

  // Ends a registered wait with the signal it took itself (`taken`, or -1): from here on
  // no signal is granted to it. The result is the object it returns with; a grant that
  // came meanwhile is that object unless it took another, which then keeps its turn and
  // the grant goes back.
  int settle(int taken) {
    if (settled_) return taken;
    settled_ = true;
    pthread_mutex_lock(&waiter_.mutex);
    waiter_.settled = true;
    const int grant = waiter_.granted;
    pthread_mutex_unlock(&waiter_.mutex);
    if (grant < 0 || grant == taken) return taken;
    if (taken < 0) return grant;
    objects_[grant]->returnGrant();
    return taken;
  }

  bool anyChangesElsewhere() const {
    for (DWORD i = 0; i < count_; ++i)
      if (objects_[i]->changesElsewhere()) return true;
    return false;
  }

  void clearWoken() {
    pthread_mutex_lock(&waiter_.mutex);
    waiter_.woken = false;
    pthread_mutex_unlock(&waiter_.mutex);
  }

  // False when the deadline passed without a wake-up.
  bool sleep(const timespec* deadline) {
    struct Unlock {
      pthread_mutex_t* mutex;
      ~Unlock() { pthread_mutex_unlock(mutex); }
    };
    pthread_mutex_lock(&waiter_.mutex);
    Unlock unlock{&waiter_.mutex};
    while (!waiter_.woken) {
      if (!deadline) {
        pthread_cond_wait(&waiter_.cond, &waiter_.mutex);
      } else if (pthread_cond_timedwait(&waiter_.cond, &waiter_.mutex, deadline) == ETIMEDOUT) {
        return waiter_.woken;
      }
    }
    return true;
  }

 private:
  WaitableObject** objects_;
  DWORD count_;
  SyncWaiter waiter_;
  WaiterLink links_[MAXIMUM_WAIT_OBJECTS];
  bool registered_ = false;
  bool settled_ = false;
};

timespec deadlineAfter(DWORD milliseconds) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += long(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// How often a wait looks again at state that changes in other processes.
constexpr DWORD kElsewherePollMs = 2;

DWORD waitFor(WaitableObject** objects, DWORD count, bool waitAll, DWORD milliseconds) {
  for (DWORD i = 0; i < count; ++i) {
    if (objects[i]->scalesTimeout()) {
      milliseconds = scaledTimeout(milliseconds);
      break;
    }
  }
  WaitSet set(objects, count, waitAll);
  auto attempt = [&]() -> int {
    if (waitAll) return set.tryAll() ? 0 : -1;
    return set.tryAny();
  };
  int index = attempt();
  if (index >= 0) return WAIT_OBJECT_0 + DWORD(index);
  if (milliseconds == 0) return WAIT_TIMEOUT;

  const timespec deadline = milliseconds == INFINITE ? timespec{} : deadlineAfter(milliseconds);
  const timespec* until = milliseconds == INFINITE ? nullptr : &deadline;
  if (count == 1) {
    const int alone = objects[0]->waitAlone(until);
    if (alone >= 0) return alone ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }
  const bool poll = set.anyChangesElsewhere();
  set.registerAll();
  auto result = [&](int taken) { return taken >= 0 ? WAIT_OBJECT_0 + DWORD(taken) : WAIT_TIMEOUT; };
  for (;;) {
    set.clearWoken();
    index = set.granted();
    if (index < 0) index = attempt();
    if (index >= 0) return result(set.settle(index));
    timespec slice{};
    const timespec* sleepUntil = until;
    bool sliceOnly = false;
    if (poll) {
      slice = deadlineAfter(kElsewherePollMs);
      if (!until || before(slice, *until)) {
        sleepUntil = &slice;
        sliceOnly = true;
      }
    }
    if (!set.sleep(sleepUntil) && !sliceOnly) {
      // A signal that raced the time-out still counts.
      index = set.granted();
      if (index < 0) index = attempt();
      return result(set.settle(index));
    }
  }
}

// The waitable object behind a handle with a reference for the caller, or null.
WaitableObject* acquireWaitable(HANDLE handle) {
  SyncObject* object = SyncObject::acquire(handle);
  auto* waitable = dynamic_cast<WaitableObject*>(object);
  if (object && !waitable) object->release();
  return waitable;
}

}  // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  WaitableObject* object = acquireWaitable(handle);
  if (!object) return WAIT_FAILED;
  return waitFor(&object, 1, false, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) return WAIT_FAILED;
  WaitableObject* objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = acquireWaitable(handles[i]);
    bool repeated = false;
    for (DWORD j = 0; j < i && objects[i]; ++j) repeated = repeated || objects[j] == objects[i];
    if (!objects[i] || repeated) {
      for (DWORD j = 0; j <= i; ++j)
        if (objects[j]) objects[j]->release();
      return WAIT_FAILED;
    }
  }
  return waitFor(objects, count, waitAll != 0, milliseconds);
}

}  // namespace win
