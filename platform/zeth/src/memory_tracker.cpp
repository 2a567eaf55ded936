/*
 * Keeps an array of raw pointers to MemoryTracked objects and starts or stops tracking on all of
 * them with one call. The mutex in State guards the array and the counters. If State could not be
 * allocated, calls do nothing and counts read 0. The tracker does not own the objects, so each
 * must be unregistered before it is destroyed.
 */
#include "zeth/memory_tracker.h"

#include <cstdlib>
#include <mutex>
#include <new>

namespace ZUtils {

// The registered objects live in a small array of the system heap: the tracker is
// below the global allocator and must not allocate through it.
struct MemoryTracker::State {
  // Mutable because the const counters lock it too.
  mutable std::mutex lock;
  MemoryTracked** items = nullptr;
  int count = 0;
  int capacity = 0;
  int acceptedMaps = 0;
};

MemoryTracker::MemoryTracker() {
  void* memory = std::malloc(sizeof(State));
  state_ = memory ? new (memory) State : nullptr;
}

MemoryTracker::~MemoryTracker() {
  if (!state_) return;
  std::free(state_->items);
  state_->~State();
  std::free(state_);
}

int MemoryTracker::startAll() {
  if (!state_) return 0;
  std::lock_guard<std::mutex> guard(state_->lock);
  int started = 0;
  // The objects are called with the lock held, and std::mutex is not recursive, so startTracking
  // must not call back into this tracker.
  for (int i = 0; i < state_->count; ++i) started += state_->items[i]->startTracking() ? 1 : 0;
  return started;
}

int MemoryTracker::stopAll() {
  if (!state_) return 0;
  std::lock_guard<std::mutex> guard(state_->lock);
  int stopped = 0;
  for (int i = 0; i < state_->count; ++i) stopped += state_->items[i]->stopTracking() ? 1 : 0;
  return stopped;
}

void MemoryTracker::registerTracked(MemoryTracked* tracked) {
  if (!state_ || !tracked) return;
  std::lock_guard<std::mutex> guard(state_->lock);
  for (int i = 0; i < state_->count; ++i)
    if (state_->items[i] == tracked) return;
  if (state_->count == state_->capacity) {
    // Capacity goes 8, 16, 32. If realloc fails, the old block stays valid and the new object is
    // not registered.
    int capacity = state_->capacity ? state_->capacity * 2 : 8;
    void* grown = std::realloc(state_->items, sizeof(MemoryTracked*) * capacity);
    if (!grown) return;
    state_->items = static_cast<MemoryTracked**>(grown);
    state_->capacity = capacity;
  }
  state_->items[state_->count++] = tracked;
}

void MemoryTracker::unregisterTracked(MemoryTracked* tracked) {
  if (!state_) return;
  std::lock_guard<std::mutex> guard(state_->lock);
  for (int i = 0; i < state_->count; ++i) {
    if (state_->items[i] == tracked) {
      // The last pointer fills the gap, so order is not kept: removing a from a, b, c leaves c, b.
      state_->items[i] = state_->items[--state_->count];
      return;
    }
  }
}

void MemoryTracker::acceptTagNames(TagNameMap&) {
  if (!state_) return;
  std::lock_guard<std::mutex> guard(state_->lock);
  ++state_->acceptedMaps;
}

int MemoryTracker::trackedCount() const {
  if (!state_) return 0;
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->count;
}

int MemoryTracker::acceptedMaps() const {
  if (!state_) return 0;
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->acceptedMaps;
}

MemoryTracker* getGlobalMemoryTracker() {
  static MemoryTracker tracker;
  return &tracker;
}

}  // namespace ZUtils
