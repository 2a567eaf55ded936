#pragma once

// Hands out small integer indices for names, with use counts; freed indices are
// reused by the next new name.

#include <cstdint>

#include "foundation/hash_map.h"
#include "foundation/ref_string.h"
#include "foundation/table.h"

class NameIndexPool;

struct NameIndexHandle {
  NameIndexPool* pool = nullptr;
  int32_t index = -1;
};

class NameIndexPool {
 public:
  struct Entry {
    ZUtils::RefString name;
    int32_t useCount = 0;
  };

  NameIndexPool() : map_(10, 0.8f, 0.25f) {}

  // A handle for name with one more use; {pool, -1} for a null name.
  NameIndexHandle acquire(const char* name);
  void release(const NameIndexHandle& handle);

  const Entry* entry(int32_t index) const {
    return index >= 0 && index < entries_.count() ? &entries_[index] : nullptr;
  }
  int namesInUse() const { return namesInUse_; }
  int32_t highestIndex() const { return highestIndex_; }

 private:
  ZUtils::HashMap<const char*, int32_t> map_;
  ZE::Table<Entry> entries_;
  ZE::Table<int32_t> freed_;
  int namesInUse_ = 0;
  int32_t nextIndex_ = 0;
  int32_t highestIndex_ = -1;
};
