#include "foundation/name_index_pool.h"

NameIndexHandle NameIndexPool::acquire(const char* name) {
  if (!name) return {this, -1};
  int32_t index;
  uint32_t slot = map_.findSlot(name);
  if (slot != map_.capacity()) {
    index = map_.slots()[slot].value;
  } else {
    // Everything that can fail comes first, so that a failure leaves the pool as
    // it was and answers no index.
    ZUtils::RefString copy(name);
    if (copy.isNull()) return {this, -1};
    const bool reused = freed_.count() > 0;
    index = reused ? freed_[freed_.count() - 1] : nextIndex_;
    const int oldEntryCount = entries_.count();
    try {
      if (index >= entries_.count()) entries_.setCount(index + 1);
      // Room for every index ever handed out, so that release never allocates.
      if (!reused) freed_.reserve(nextIndex_ + 1);
      map_.insert(name, index);
    } catch (const ZUtils::ExceptionMsg&) {
      entries_.setCount(oldEntryCount);
      return {this, -1};
    }
    if (reused) {
      freed_.setCount(freed_.count() - 1);
      if (index > highestIndex_) highestIndex_ = index;
    } else {
      highestIndex_ = index;
      ++nextIndex_;
    }
    ++namesInUse_;
    entries_[index].useCount = 0;
    entries_[index].name = std::move(copy);
  }
  if (index != -1) ++entries_[index].useCount;
  return {this, index};
}

void NameIndexPool::release(const NameIndexHandle& handle) {
  if (!handle.pool || handle.index == -1 || handle.index >= entries_.count()) return;
  Entry& entry = entries_[handle.index];
  if (entry.useCount <= 0) return;
  if (--entry.useCount > 0) return;
  map_.erase(entry.name.text());
  // acquire reserved the room: this append never allocates, so release never throws.
  freed_.append(handle.index);
  --namesInUse_;
  entry.name.reset();
}
