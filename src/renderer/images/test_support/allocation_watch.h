#pragma once
// While alive, notes the largest single allocation the creating thread makes through
// the global allocator, so that a test can show a reader sized nothing by the claims
// of a file that does not hold the data.
#include <pthread.h>

#include <algorithm>
#include <cstddef>

#include "zeth/allocator_hook.h"

namespace ZUtils::testing {

class AllocationWatch {
 public:
  AllocationWatch() : thread_(pthread_self()) {
    hook_.allocate = &AllocationWatch::allocate;
    hook_.reallocate = &AllocationWatch::reallocate;
    hook_.release = &AllocationWatch::release;
    hook_.user = this;
    previous_ = zethCurrentAllocator();
    zethSetAllocator(&hook_);
  }
  ~AllocationWatch() { zethSetAllocator(previous_); }
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  size_t largest() const { return largest_; }

 private:
  void note(size_t size) {
    if (pthread_equal(pthread_self(), thread_)) largest_ = std::max(largest_, size);
  }
  static void* allocate(void* user, size_t size) {
    auto* self = static_cast<AllocationWatch*>(user);
    self->note(size);
    return self->previous_->allocate(self->previous_->user, size);
  }
  static void* reallocate(void* user, void* block, size_t size) {
    auto* self = static_cast<AllocationWatch*>(user);
    self->note(size);
    return self->previous_->reallocate(self->previous_->user, block, size);
  }
  static void release(void* user, void* block) {
    auto* self = static_cast<AllocationWatch*>(user);
    self->previous_->release(self->previous_->user, block);
  }

  pthread_t thread_;
  size_t largest_ = 0;
  ZethAllocator hook_{};
  const ZethAllocator* previous_ = nullptr;
};

}  // namespace ZUtils::testing
