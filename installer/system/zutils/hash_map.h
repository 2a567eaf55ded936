// ZUtils::HashMap: open-addressing map from C-string keys (owned copies, compared
// byte for byte) to values, over a power-of-two slot array hashed with lookup3.
// Created as the installer always creates it: initial size 10, loads 0.8 and 0.25.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "system/zutils/exception.h"
#include "system/zutils/heap.h"

namespace ZUtils {

uint32_t lookup3Hash(const void* data, size_t length, uint32_t initial);

// Collisions are resolved by stepping to the next slot, and a null key marks a free one. Single
// keys cannot be removed, so no gaps appear in a run of slots and a search may stop at the first
// free one. Slot numbers and value references hold only until the map grows, is cleared or is
// assigned to.
template <typename V>
class HashMap {
 public:
  HashMap() { create(); }
  // Once the delegated constructor has finished, the destructor runs even if a later insertion
  // throws, so keys copied so far are freed.
  HashMap(const HashMap& other) : HashMap() {
    for (int32_t i = 0; i < other.slotCount(); ++i)
      if (other.occupied(i)) findOrInsert(other.key(i)) = other.value(i);
  }
  // The copy is complete before anything is swapped, so an exception leaves this map unchanged;
  // the old slots are freed with the copy.
  HashMap& operator=(const HashMap& other) {
    if (this != &other) {
      HashMap copy(other);
      std::swap(slots_, copy.slots_);
      std::swap(slotCount_, copy.slotCount_);
      std::swap(used_, copy.used_);
    }
    return *this;
  }
  ~HashMap() { destroy(); }

  int32_t slotCount() const { return slotCount_; }
  int32_t size() const { return used_; }
  bool occupied(int32_t slot) const { return slots_[slot].key != nullptr; }
  const char* key(int32_t slot) const { return slots_[slot].key; }
  V& value(int32_t slot) { return slots_[slot].value; }
  const V& value(int32_t slot) const { return slots_[slot].value; }

  // The slot of the key, or slotCount() when it is absent.
  int32_t find(const char* k) const {
    if (!k) return slotCount_;
    uint32_t mask = static_cast<uint32_t>(slotCount_ - 1);
    // The mask wraps the index at the end of the array, and n limits the search to one round.
    for (uint32_t i = hashOf(k) & mask, n = 0; n < static_cast<uint32_t>(slotCount_);
         i = (i + 1) & mask, ++n) {
      if (!slots_[i].key) return slotCount_;
      if (std::strcmp(slots_[i].key, k) == 0) return static_cast<int32_t>(i);
    }
    return slotCount_;
  }
  bool contains(const char* k) const { return find(k) != slotCount_; }
  V* get(const char* k) {
    int32_t s = find(k);
    return s == slotCount_ ? nullptr : &slots_[s].value;
  }
  // The value of the key, entered with a default value when absent.
  V& findOrInsert(const char* k) {
    // The key must not be null: find reports null as absent, and the code below would then read
    // it.
    int32_t s = find(k);
    if (s != slotCount_) return slots_[s].value;
    // With 16 slots the limit is 12, so the 13th key doubles the array to 32. This keeps a free
    // slot for the probe loop below to end on, and it must come before the mask is computed.
    if (used_ + 1 > slotCount_ * 8 / 10) rehash(slotCount_ * 2);
    uint32_t mask = static_cast<uint32_t>(slotCount_ - 1);
    uint32_t i = hashOf(k) & mask;
    while (slots_[i].key) i = (i + 1) & mask;
    size_t len = std::strlen(k) + 1;
    char* copy = static_cast<char*>(heapAlloc(len));
    // The slot is still untouched here, so a failure adds no half-made entry.
    if (!copy) throw ExceptionMsg("[HashMap] Could not allocate memory");
    std::memcpy(copy, k, len);
    slots_[i].key = copy;
    slots_[i].value = V();
    ++used_;
    return slots_[i].value;
  }
  void insertOrReplace(const char* k, V v) { findOrInsert(k) = std::move(v); }
  // Frees the slots and creates them again at the initial size.
  void clear() {
    destroy();
    create();
  }

 private:
  struct Slot {
    char* key = nullptr;
    V value = V();
  };
  static uint32_t hashOf(const char* k) { return lookup3Hash(k, std::strlen(k), 0); }
  // Ten keys need 16 slots: 8 slots take only 6 keys before growing, 16 take 12.
  void create() { allocate(16); }
  // The count must be a power of two, because indexes are masked with count - 1. The members
  // change only after the allocation succeeds, and the previous array is not freed here, so the
  // caller must have saved or destroyed it.
  void allocate(int32_t count) {
    auto* slots = static_cast<Slot*>(heapAlloc(sizeof(Slot) * static_cast<uint64_t>(count)));
    if (!slots) throw ExceptionMsg("[HashMap] Could not allocate memory");
    for (int32_t i = 0; i < count; ++i) new (&slots[i]) Slot();
    slots_ = slots;
    slotCount_ = count;
    used_ = 0;
  }
  void destroy() {
    if (!slots_) return;
    for (int32_t i = 0; i < slotCount_; ++i) {
      heapFree(slots_[i].key);
      slots_[i].~Slot();
    }
    heapFree(slots_);
    slots_ = nullptr;
    slotCount_ = used_ = 0;
  }
  // Key pointers move to the new array without being copied, which works because the Slot
  // destructor does not free them. The keys are known to differ, so finding a free slot needs no
  // comparison. allocate sets used_ to zero, hence the recount.
  void rehash(int32_t count) {
    Slot* old = slots_;
    int32_t oldCount = slotCount_;
    allocate(count);
    uint32_t mask = static_cast<uint32_t>(count - 1);
    for (int32_t s = 0; s < oldCount; ++s) {
      if (old[s].key) {
        uint32_t i = hashOf(old[s].key) & mask;
        while (slots_[i].key) i = (i + 1) & mask;
        slots_[i].key = old[s].key;
        slots_[i].value = std::move(old[s].value);
        ++used_;
      }
      old[s].~Slot();
    }
    heapFree(old);
  }

  Slot* slots_ = nullptr;
  int32_t slotCount_ = 0;
  int32_t used_ = 0;
};

}  // namespace ZUtils
