#pragma once

// The plug-ins one walk has passed. Walks are short: the first few live inline, so a
// walk allocates nothing unless it is long.

#include "foundation/hash_map.h"

class PluginVisitSet {
 public:
  // False when the plug-in was there already.
  bool insert(const void* p) {
    for (int i = 0; i < inline_; ++i)
      if (first_[i] == p) return false;
    if (inline_ < kInline && more_.size() == 0) {
      first_[inline_++] = p;
      return true;
    }
    bool inserted = false;
    more_.insert(p, &inserted);
    return inserted;
  }

 private:
  static constexpr int kInline = 16;
  const void* first_[kInline];
  int inline_ = 0;
  ZUtils::HashMap<const void*> more_{10, 0.8f, 0.25f};
};
