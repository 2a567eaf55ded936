#pragma once

// Test helper: while alive, makes the n-th allocating call (vmalloc or vrealloc,
// counted from 1) of the thread that created it fail, and optionally every later
// one too. Other threads and releases pass through. With n of 0 it only counts.

#include <pthread.h>

#include "zeth/allocator_hook.h"

namespace zeth {

class FailingAllocator {
 public:
  explicit FailingAllocator(int failAt, bool failLaterToo = false)
      : failAt_(failAt), failLaterToo_(failLaterToo), thread_(pthread_self()) {
    hook_.allocate = &FailingAllocator::allocate;
    hook_.reallocate = &FailingAllocator::reallocate;
    hook_.release = &FailingAllocator::release;
    hook_.user = this;
    // Known before the hook is visible to other threads, which pass straight through it.
    previous_ = zethCurrentAllocator();
    zethSetAllocator(&hook_);
  }
  ~FailingAllocator() { zethSetAllocator(previous_); }
  FailingAllocator(const FailingAllocator&) = delete;
  FailingAllocator& operator=(const FailingAllocator&) = delete;

  // Allocating calls seen on the owning thread so far.
  int calls() const { return calls_; }
  int failures() const { return failures_; }

 private:
  bool shouldFail() {
    if (!pthread_equal(pthread_self(), thread_)) return false;
    ++calls_;
    bool fail = failAt_ > 0 && (calls_ == failAt_ || (failLaterToo_ && calls_ > failAt_));
    if (fail) ++failures_;
    return fail;
  }
  static void* allocate(void* user, size_t size) {
    auto* self = static_cast<FailingAllocator*>(user);
    if (self->shouldFail()) return nullptr;
    return self->previous_->allocate(self->previous_->user, size);
  }
  static void* reallocate(void* user, void* block, size_t size) {
    auto* self = static_cast<FailingAllocator*>(user);
    if (self->shouldFail()) return nullptr;
    return self->previous_->reallocate(self->previous_->user, block, size);
  }
  static void release(void* user, void* block) {
    auto* self = static_cast<FailingAllocator*>(user);
    self->previous_->release(self->previous_->user, block);
  }

  int failAt_;
  bool failLaterToo_;
  pthread_t thread_;
  int calls_ = 0;
  int failures_ = 0;
  ZethAllocator hook_{};
  const ZethAllocator* previous_ = nullptr;
};

}  // namespace zeth
