/*
 * Keeps freed ids on a stack and takes a new number only when it is empty; a flag per id makes a
 * repeated release harmless.
 */
#include "renderer/gpu/index_allocator.h"

namespace zedx {

int IndexAllocator::allocate() {
  ++inUse_;
  int id;
  if (freed_.count() > 0) {
    id = freed_[freed_.count() - 1];
    freed_.setCount(freed_.count() - 1);
    if (id > highest_) highest_ = id;
  } else {
    id = next_++;
    highest_ = id;
    used_.setCount(next_);
  }
  used_[id] = 1;
  return id;
}

void IndexAllocator::release(int id) {
  if (id < 0 || id >= next_ || !used_[id]) return;
  used_[id] = 0;
  freed_.append(id);
  --inUse_;
}

}  // namespace zedx
