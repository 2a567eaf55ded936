#pragma once

// A hash map from 64-bit keys (ids, pointers) kept in one array with linear
// probing, so that a lookup reads one or two neighbouring slots rather than
// chasing a node per entry: the scene's and the managers' indexes are used once
// per live-link change and must not slow down as the scene grows. Its storage
// comes from the core allocator; growing throws std::bad_alloc.

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "zeth/core_allocator.h"

namespace zeth {

template <class V>
class FlatMap {
 public:
  // The value of key, or null.
  V* find(uint64_t key) {
    if (key == kEmpty) return hasEmptyKey_ ? &emptyKeyValue_ : nullptr;
    if (slots_.empty()) return nullptr;
    for (size_t i = home(key);; i = next(i)) {
      Slot& s = slots_[i];
      if (s.key == key) return &s.value;
      if (s.key == kEmpty) return nullptr;
    }
  }
  const V* find(uint64_t key) const { return const_cast<FlatMap*>(this)->find(key); }

  // The value of key, made (default-constructed) when absent. Throws
  // std::bad_alloc and then leaves the map as it was.
  V& operator[](uint64_t key) {
    if (V* found = find(key)) return *found;
    if (key == kEmpty) {
      hasEmptyKey_ = true;
      ++count_;
      return emptyKeyValue_ = V();
    }
    // At most three quarters full, so that runs stay short.
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    size_t i = home(key);
    while (slots_[i].key != kEmpty) i = next(i);
    slots_[i].key = key;
    slots_[i].value = V();
    ++count_;
    return slots_[i].value;
  }

  // Removes key; later entries of its run move back so that no lookup stops short.
  bool erase(uint64_t key) {
    if (key == kEmpty) {
      if (!hasEmptyKey_) return false;
      hasEmptyKey_ = false;
      emptyKeyValue_ = V();
      --count_;
      return true;
    }
    if (slots_.empty()) return false;
    size_t i = home(key);
    while (slots_[i].key != key) {
      if (slots_[i].key == kEmpty) return false;
      i = next(i);
    }
    size_t hole = i;
    for (size_t j = next(hole); slots_[j].key != kEmpty; j = next(j)) {
      size_t h = home(slots_[j].key);
      // The entry at j may fill the hole unless its home lies after the hole, cyclically.
      bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
      if (stays) continue;
      slots_[hole].key = slots_[j].key;
      slots_[hole].value = std::move(slots_[j].value);
      hole = j;
    }
    slots_[hole].key = kEmpty;
    slots_[hole].value = V();
    --count_;
    return true;
  }

  // f(key, value) for every entry, in no particular order; f must not change the map.
  template <class F>
  void forEach(F&& f) {
    if (hasEmptyKey_) f(kEmpty, emptyKeyValue_);
    for (Slot& s : slots_)
      if (s.key != kEmpty) f(s.key, s.value);
  }

  void clear() {
    slots_.clear();
    hasEmptyKey_ = false;
    emptyKeyValue_ = V();
    count_ = 0;
  }
  size_t size() const { return count_; }

 private:
  // Marks a free slot; the key of that value, if it is ever used, is kept aside.
  static constexpr uint64_t kEmpty = ~uint64_t(0);

  struct Slot {
    uint64_t key = kEmpty;
    V value{};
  };

  // Fibonacci hashing: one multiplication spreads sequential ids and aligned
  // pointers alike over the high bits.
  size_t home(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_); }
  size_t next(size_t i) const { return (i + 1) & (slots_.size() - 1); }

  void grow() {
    size_t size = slots_.empty() ? 16 : slots_.size() * 2;
    CoreVector<Slot> bigger(size);
    std::swap(bigger, slots_);
    int bits = 0;
    while ((size_t(1) << bits) < size) ++bits;
    shift_ = 64 - bits;
    for (Slot& s : bigger) {
      if (s.key == kEmpty) continue;
      size_t i = home(s.key);
      while (slots_[i].key != kEmpty) i = next(i);
      slots_[i].key = s.key;
      slots_[i].value = std::move(s.value);
    }
  }

  CoreVector<Slot> slots_;
  int shift_ = 64;
  bool hasEmptyKey_ = false;
  V emptyKeyValue_{};
  size_t count_ = 0;
};

}  // namespace zeth
