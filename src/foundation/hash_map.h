#pragma once

// ZUtils::HashMap: open-addressing hash map (or set, without a value type) keyed
// by 32-bit or 64-bit integers, pointers, pointer pairs or strings (const char*,
// of which the map keeps its own copy). Every entry lies within a small
// neighbourhood of its home slot, so a lookup touches a bounded run of
// consecutive slots; the neighbourhood grows before the table does. Keys are
// hashed with lookup3. No locks: a map belongs to one thread at a time.
//
// The slot array is allocated on first insertion. When it or a string key's copy
// cannot be allocated, insertion throws ZUtils::ExceptionMsg and the map keeps
// its entries; a failed shrink after erasure just keeps the larger array.

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "foundation/exception_msg.h"
#include "foundation/lookup3.h"
#include "zeth/valloc.h"

// The map names members after Qt's "slots" keyword macro: it may follow Qt's headers.
#pragma push_macro("slots")
#undef slots

namespace ZUtils {

struct PointerPair {
  const void* first;
  const void* second;
  bool operator==(const PointerPair& other) const = default;
};

// The value type of a set.
struct NoValue {};

namespace HashMapDetail {

template <class Key, class Value>
struct FixedSlot {
  Key key;
  [[no_unique_address]] Value value;
  uint8_t empty;
};

template <class Value>
struct StringSlot {
  char* key;  // null marks an empty slot
  uint32_t hash;
  Value value;
};

template <class Key>
struct FixedKeys {
  static_assert(std::has_unique_object_representations_v<Key>, "keys are hashed over their bytes");
  template <class Value>
  using Slot = FixedSlot<Key, Value>;

  static uint32_t hash(const Key& key) { return lookup3::hashFixed<sizeof(Key)>(&key); }
  template <class S>
  static bool isEmpty(const S& s) {
    return s.empty != 0;
  }
  template <class S>
  static void markEmpty(S& s) {
    s.empty = 1;
  }
  template <class S>
  static uint32_t slotHash(const S& s) {
    return hash(s.key);
  }
  template <class S>
  static bool matches(const S& s, const Key& key, uint32_t) {
    return s.key == key;
  }
  template <class S>
  static bool storeKey(S& s, const Key& key, uint32_t) {
    s.key = key;
    s.empty = 0;
    return true;
  }
  template <class S>
  static void releaseKey(S& s) {
    s.empty = 1;
  }
  template <class S>
  static void moveKey(S& to, S& from) {
    to.key = from.key;
    to.empty = 0;
    from.empty = 1;
  }
  template <class S>
  static bool copyKey(S& to, const S& from) {
    to.key = from.key;
    to.empty = from.empty;
    return true;
  }
  template <class S>
  static Key keyOf(const S& s) {
    return s.key;
  }
};

struct StringKeys {
  template <class Value>
  using Slot = StringSlot<Value>;

  static uint32_t hash(const char* key) { return lookup3::hashlittle(key, std::strlen(key), 0); }
  template <class S>
  static bool isEmpty(const S& s) {
    return s.key == nullptr;
  }
  template <class S>
  static void markEmpty(S& s) {
    s.key = nullptr;
  }
  template <class S>
  static uint32_t slotHash(const S& s) {
    return s.hash;
  }
  template <class S>
  static bool matches(const S& s, const char* key, uint32_t hash) {
    return s.hash == hash && std::strcmp(s.key, key) == 0;
  }
  template <class S>
  static bool storeKey(S& s, const char* key, uint32_t hash) {
    size_t n = std::strlen(key) + 1;
    char* copy = static_cast<char*>(vmalloc(n));
    if (!copy) return false;
    std::memcpy(copy, key, n);
    s.key = copy;
    s.hash = hash;
    return true;
  }
  template <class S>
  static void releaseKey(S& s) {
    vfree(s.key);
    s.key = nullptr;
  }
  template <class S>
  static void moveKey(S& to, S& from) {
    to.key = from.key;
    to.hash = from.hash;
    from.key = nullptr;
  }
  template <class S>
  static bool copyKey(S& to, const S& from) {
    to.key = nullptr;
    return !from.key || storeKey(to, from.key, from.hash);
  }
  template <class S>
  static const char* keyOf(const S& s) {
    return s.key;
  }
};

template <class Key>
using KeysFor = std::conditional_t<std::is_same_v<Key, const char*>, StringKeys, FixedKeys<Key>>;

}  // namespace HashMapDetail

template <class Key, class Value = NoValue>
class HashMap {
  using Keys = HashMapDetail::KeysFor<Key>;

 public:
  using Slot = typename Keys::template Slot<Value>;

  class Iterator {
   public:
    Iterator(const HashMap* map, uint32_t slot) : map_(map), slot_(slot) {}
    Key key() const { return Keys::keyOf(map_->slots_[slot_]); }
    Value& value() const { return map_->slots_[slot_].value; }
    uint32_t slot() const { return slot_; }
    bool atEnd() const { return slot_ >= map_->capacity_; }
    Iterator& operator++() {
      slot_ = map_->nextUsed(slot_ + 1);
      return *this;
    }
    const Iterator& operator*() const { return *this; }
    bool operator==(const Iterator& other) const { return slot_ == other.slot_; }

   private:
    const HashMap* map_;
    uint32_t slot_;
  };

  HashMap() { init(10, 0.8f, 0.25f); }
  HashMap(int n, float maximumLoad, float minimumLoad) { init(n, maximumLoad, minimumLoad); }
  HashMap(const HashMap& other) { copyFrom(other); }
  HashMap& operator=(const HashMap& other) {
    if (this != &other) {
      destroy();
      copyFrom(other);
    }
    return *this;
  }
  HashMap(HashMap&& other) noexcept { takeFrom(other); }
  HashMap& operator=(HashMap&& other) noexcept {
    if (this != &other) {
      destroy();
      takeFrom(other);
    }
    return *this;
  }
  ~HashMap() { destroy(); }

  // Empties the map and sizes it for n entries.
  void init(int n, float maximumLoad, float minimumLoad) {
    destroy();
    argCount_ = n;
    argMaxLoad_ = maximumLoad;
    argMinLoad_ = minimumLoad;
    neighbourhood_ = 4;
    count_ = 0;
    maxLoad_ = maximumLoad < 0.85f ? maximumLoad : 0.85f;
    float minLimit = 0.4f * maximumLoad;
    minLoad_ = minimumLoad < minLimit ? minimumLoad : minLimit;
    capacity_ = 8;
    while (n > capacity_ * maximumLoad && capacity_ < (1u << 31)) capacity_ *= 2;
    initialCount_ = n;
  }

  uint32_t findSlot(const Key& key) const { return locate(key, Keys::hash(key)); }
  // Starts loading the home slot of key: a lookup a little later finds it in cache.
  void prefetch(const Key& key) const {
    if (!slots_) return;
    const char* slot = reinterpret_cast<const char*>(&slots_[Keys::hash(key) & (capacity_ - 1)]);
    __builtin_prefetch(slot);
    __builtin_prefetch(slot + sizeof(Slot) - 1);
  }
  Iterator find(const Key& key) const { return Iterator(this, findSlot(key)); }
  bool contains(const Key& key) const { return findSlot(key) != capacity_; }

  // Inserts key when absent; a present key keeps its value.
  Iterator insert(const Key& key, bool* inserted = nullptr) { return insertWith(key, inserted, Value()); }
  Iterator insert(const Key& key, const Value& value, bool* inserted = nullptr) {
    return insertWith(key, inserted, value);
  }
  // The value of key, inserted with a value-initialised value when absent.
  Value& findOrInsert(const Key& key) { return insert(key).value(); }

  bool erase(const Key& key) {
    uint32_t h = Keys::hash(key);
    uint32_t hole = locate(key, h);
    if (hole == capacity_) return false;
    Keys::releaseKey(slots_[hole]);
    slots_[hole].value.~Value();
    closeHole(hole);
    --count_;
    if (minLoad_ > float(count_) / float(capacity_) &&
        float(capacity_ / 2) * maxLoad_ >= float(initialCount_) && capacity_ / 2 >= 8) {
      Slot* smaller = allocateSlots(capacity_ / 2);
      if (smaller) moveInto(smaller, capacity_ / 2);
    }
    return true;
  }

  // Moves every entry into a new slot array of newCapacity (rounded up to a power
  // of two, at least 8 and above the entry count).
  void rehash(uint32_t newCapacity) {
    if (newCapacity > (1u << 31) || newCapacity == 0) newCapacity = 1u << 31;
    uint32_t capacity = 8;
    while ((capacity < newCapacity || capacity <= count_) && capacity < (1u << 31)) capacity *= 2;
    if (capacity <= count_) throw ExceptionMsg("[HashMap] Could not allocate memory for %u slots", capacity);
    Slot* slots = allocateSlots(capacity);
    if (!slots) throw ExceptionMsg("[HashMap] Could not allocate memory for %u slots", capacity);
    moveInto(slots, capacity);
  }

  // Destroys the contents and creates the map again as it was created.
  void clear() { init(argCount_, argMaxLoad_, argMinLoad_); }

  // Releases the key copies, the values and the slot array.
  void destroy() {
    if (slots_) {
      for (uint32_t i = 0; i < capacity_; ++i) {
        if (!Keys::isEmpty(slots_[i])) {
          Keys::releaseKey(slots_[i]);
          slots_[i].value.~Value();
        }
      }
      vfree(slots_);
      slots_ = nullptr;
    }
    count_ = 0;
  }

  Iterator begin() const { return Iterator(this, nextUsed(0)); }
  Iterator end() const { return Iterator(this, capacity_); }

  uint32_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  uint32_t capacity() const { return capacity_; }
  uint32_t neighbourhood() const { return neighbourhood_; }
  float maxLoad() const { return maxLoad_; }
  float minLoad() const { return minLoad_; }
  int initialCount() const { return initialCount_; }
  const Slot* slots() const { return slots_; }
  // Distance of the entry in slot from its home slot.
  uint32_t displacementAt(uint32_t slot) const {
    return (slot - (Keys::slotHash(slots_[slot]) & (capacity_ - 1))) & (capacity_ - 1);
  }

 private:
  template <class V>
  Iterator insertWith(const Key& key, bool* inserted, V&& value) {
    uint32_t h = Keys::hash(key);
    if (!slots_) {
      slots_ = allocateSlots(capacity_);
      if (!slots_) throw ExceptionMsg("[HashMap] Could not allocate memory for %u slots", capacity_);
    }
    for (;;) {
      if (float(count_) / float(capacity_) > maxLoad_) rehash(capacity_ * 2);
      uint32_t found = locate(key, h);
      if (found != capacity_) {
        if (inserted) *inserted = false;
        return Iterator(this, found);
      }
      uint32_t mask = capacity_ - 1;
      uint32_t home = h & mask;
      uint32_t d = distanceToEmpty(home);
      bool restart = false;
      while (d >= neighbourhood_) {
        if (displace(home, d)) continue;
        if (neighbourhood_ < 32 || float(count_) / float(capacity_) < 0.5f) {
          neighbourhood_ += 4;
          continue;
        }
        // Displacements so far left a hole short of where the entry was to go.
        try {
          rehash(capacity_ * 2);
        } catch (...) {
          closeHole((home + d) & mask);
          throw;
        }
        restart = true;
        break;
      }
      if (restart) continue;
      Slot& slot = slots_[(home + d) & mask];
      if (!Keys::storeKey(slot, key, h)) {
        closeHole((home + d) & mask);
        throw ExceptionMsg("[HashMap] Could not allocate memory for a key");
      }
      new (&slot.value) Value(std::forward<V>(value));
      ++count_;
      if (inserted) *inserted = true;
      return Iterator(this, (home + d) & mask);
    }
  }

  // Pulls following entries back into an empty slot, so that no entry lies beyond
  // an empty slot as seen from its home.
  void closeHole(uint32_t hole) {
    uint32_t mask = capacity_ - 1;
    for (uint32_t i = 1; i < neighbourhood_ && i < capacity_;) {
      uint32_t j = (hole + i) & mask;
      Slot& entry = slots_[j];
      if (Keys::isEmpty(entry)) break;
      uint32_t home = Keys::slotHash(entry) & mask;
      if (((hole - home) & mask) < ((j - home) & mask)) {
        moveSlot(slots_[hole], entry);
        hole = j;
        i = 1;
      } else {
        ++i;
      }
    }
  }

  uint32_t locate(const Key& key, uint32_t h) const {
    if (!slots_) return capacity_;
    uint32_t mask = capacity_ - 1;
    uint32_t home = h & mask;
    for (uint32_t i = 0; i < neighbourhood_ && i < capacity_; ++i) {
      uint32_t s = (home + i) & mask;
      if (Keys::isEmpty(slots_[s])) break;
      if (Keys::matches(slots_[s], key, h)) return s;
    }
    return capacity_;
  }

  uint32_t distanceToEmpty(uint32_t home) const {
    uint32_t mask = capacity_ - 1;
    for (uint32_t d = 0; d < capacity_; ++d)
      if (Keys::isEmpty(slots_[(home + d) & mask])) return d;
    return capacity_;  // never reached: the load stays below 1
  }

  // Moves an entry from the neighbourhood before the empty slot home + d into it,
  // where that entry stays within reach of its own home. Shrinks d on success.
  bool displace(uint32_t home, uint32_t& d) {
    uint32_t mask = capacity_ - 1;
    uint32_t e = (home + d) & mask;
    for (uint32_t j = neighbourhood_; j >= 1; --j) {
      uint32_t c = (e - j) & mask;
      int64_t g = Keys::slotHash(slots_[c]) & mask;
      int64_t distance = int64_t(e) - g;
      if ((g < e && distance < neighbourhood_) || (e < g && distance + capacity_ < neighbourhood_)) {
        moveSlot(slots_[e], slots_[c]);
        d -= j;
        return true;
      }
    }
    return false;
  }

  static void moveSlot(Slot& to, Slot& from) {
    Keys::moveKey(to, from);
    new (&to.value) Value(std::move(from.value));
    from.value.~Value();
  }

  static Slot* allocateSlots(uint32_t capacity) {
    if (uint64_t(capacity) * sizeof(Slot) > SIZE_MAX / 2) return nullptr;
    Slot* slots = static_cast<Slot*>(vmalloc(sizeof(Slot) * size_t(capacity)));
    if (!slots) return nullptr;
    for (uint32_t i = 0; i < capacity; ++i) Keys::markEmpty(slots[i]);
    return slots;
  }

  // Places every entry into slots, which becomes the slot array.
  void moveInto(Slot* slots, uint32_t capacity) {
    Slot* old = slots_;
    uint32_t oldCapacity = capacity_;
    slots_ = slots;
    capacity_ = capacity;
    neighbourhood_ = 4;
    uint32_t mask = capacity - 1;
    for (uint32_t i = 0; old && i < oldCapacity; ++i) {
      if (Keys::isEmpty(old[i])) continue;
      uint32_t home = Keys::slotHash(old[i]) & mask;
      uint32_t d = distanceToEmpty(home);
      while (d >= neighbourhood_)
        if (!displace(home, d)) neighbourhood_ += 4;
      moveSlot(slots_[(home + d) & mask], old[i]);
    }
    vfree(old);
  }

  uint32_t nextUsed(uint32_t slot) const {
    if (!slots_) return capacity_;
    while (slot < capacity_ && Keys::isEmpty(slots_[slot])) ++slot;
    return slot;
  }

  void copyFrom(const HashMap& other) {
    argCount_ = other.argCount_;
    argMaxLoad_ = other.argMaxLoad_;
    argMinLoad_ = other.argMinLoad_;
    capacity_ = other.capacity_;
    neighbourhood_ = other.neighbourhood_;
    maxLoad_ = other.maxLoad_;
    minLoad_ = other.minLoad_;
    initialCount_ = other.initialCount_;
    count_ = 0;
    slots_ = nullptr;
    if (!other.slots_) return;
    Slot* slots = allocateSlots(capacity_);
    if (!slots) throw ExceptionMsg("[HashMap] Could not allocate memory for %u slots", capacity_);
    slots_ = slots;
    for (uint32_t i = 0; i < capacity_; ++i) {
      if (Keys::isEmpty(other.slots_[i])) continue;
      if (!Keys::copyKey(slots_[i], other.slots_[i])) {
        destroy();
        throw ExceptionMsg("[HashMap] Could not allocate memory for a key");
      }
      new (&slots_[i].value) Value(other.slots_[i].value);
      ++count_;
    }
  }

  void takeFrom(HashMap& other) {
    std::memcpy(static_cast<void*>(this), &other, sizeof *this);
    other.slots_ = nullptr;
    other.count_ = 0;
  }

  Slot* slots_ = nullptr;
  uint32_t capacity_ = 8;
  uint32_t count_ = 0;
  uint32_t neighbourhood_ = 4;
  float minLoad_ = 0.25f;
  float maxLoad_ = 0.8f;
  int initialCount_ = 10;
  // The arguments the map was created with, for clear.
  int argCount_ = 10;
  float argMaxLoad_ = 0.8f;
  float argMinLoad_ = 0.25f;
};

}  // namespace ZUtils

#pragma pop_macro("slots")
