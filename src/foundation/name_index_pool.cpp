#include "foundation/name_index_pool.h"

NameIndexHandle NameIndexPool::acquire(const char* name) {
  if (!name) return {this, -1};
  int32_t index;
  uint32_t slot = map_.findSlot(name);
  if (slot != map_.capacity()) {
    index = map_.slots()[slot].value;
  } else {
    bool reused = freed_.count() > 0;
    index = reused ? freed_[freed_.count() - 1] : nextIndex_;
    // Grow everything that can fail before the pool's state changes.
    if (index >= entries_.count()) entries_.setCount(index + 1);
    map_.insert(name, index);
    if (reused) {
      freed_.setCount(freed_.count() - 1);
      if (index > highestIndex_) highestIndex_ = index;
    } else {
      highestIndex_ = index;
      ++nextIndex_;
    }
    ++namesInUse_;
    entries_[index].useCount = 0;
    entries_[index].name.assignCString(name);
  }
  if (index != -1) ++entries_[index].useCount;
  return {this, index};
}

void NameIndexPool::release(const NameIndexHandle& handle) {
  if (!handle.pool || handle.index == -1 || handle.index >= entries_.count()) return;
  Entry& entry = entries_[handle.index];
  if (entry.useCount <= 0) return;
  if (entry.useCount == 1) freed_.reserve(freed_.count() + 1);
  if (--entry.useCount > 0) return;
  map_.erase(entry.name.text());
  freed_.append(handle.index);
  --namesInUse_;
  entry.name.reset();
}
