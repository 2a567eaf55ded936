#pragma once

// The room the nodes of a manager's graphs live in: chunks of 64 KiB handed out
// in order. A chunk whose rooms are all given back waits for reuse, so graphs
// built again and again after a clear take no new memory: the pool keeps the
// most it ever held until it is destroyed. Rooms larger than a chunk get one of
// their own, freed with them.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

class ShadingGraphPool {
 public:
  ShadingGraphPool() = default;
  ShadingGraphPool(const ShadingGraphPool&) = delete;
  ShadingGraphPool& operator=(const ShadingGraphPool&) = delete;
  // Rooms still taken keep their chunk until they are given back.
  ~ShadingGraphPool();

  // bytes of room aligned to 16; throws ZUtils::ExceptionMsg when memory is short.
  void* take(size_t bytes);
  // Gives back a room of take, with the same byte count.
  static void giveBack(void* room, size_t bytes);

  // Chunks held, in use or waiting.
  size_t chunkCount() const { return chunks_.size(); }

  struct Chunk;

 private:
  Chunk* newChunk(size_t size, bool kept);

  Chunk* current_ = nullptr;
  std::vector<Chunk*> chunks_;  // every kept chunk
  std::vector<Chunk*> free_;    // kept chunks with no room taken, not current
};

// Values by string key, the table and the keys' copies in a pool (on the heap
// without one). Open addressing over a power-of-two table.
class ShadingKeyMap {
 public:
  explicit ShadingKeyMap(ShadingGraphPool* pool = nullptr) : pool_(pool) {}
  ShadingKeyMap(const ShadingKeyMap&) = delete;
  ShadingKeyMap& operator=(const ShadingKeyMap&) = delete;
  ~ShadingKeyMap();

  void setPool(ShadingGraphPool* pool) { pool_ = pool; }
  // Null when the key is not in the map.
  void* find(const char* key) const;
  // The key must not be in the map yet. Throws ZUtils::ExceptionMsg when memory is short.
  void insert(const char* key, void* value);
  size_t size() const { return count_; }

 private:
  struct Entry {
    uint32_t hash;
    uint32_t keyBytes;
    char* key;  // null: empty
    void* value;
  };
  void* allocate(size_t bytes);
  void release(void* room, size_t bytes);
  void grow();

  ShadingGraphPool* pool_;
  Entry* entries_ = nullptr;
  size_t capacity_ = 0;
  size_t count_ = 0;
};

// A growable array of plain elements in a pool's rooms (on the heap without a
// pool): the small tables every graph keeps cost no trip to the allocator.
// Allocation failures throw ZUtils::ExceptionMsg and leave the array as it was.
void* shadingPoolAllocate(ShadingGraphPool* pool, size_t bytes);
void shadingPoolRelease(ShadingGraphPool* pool, void* room, size_t bytes);

template <class T>
class PoolArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  explicit PoolArray(ShadingGraphPool* pool = nullptr) : pool_(pool) {}
  PoolArray(const PoolArray&) = delete;
  PoolArray& operator=(const PoolArray&) = delete;
  ~PoolArray() { clear(); }

  int32_t count() const { return count_; }
  int32_t capacity() const { return capacity_; }
  T& operator[](int32_t i) { return items_[i]; }
  const T& operator[](int32_t i) const { return items_[i]; }
  T* begin() { return items_; }
  T* end() { return items_ + count_; }
  const T* begin() const { return items_; }
  const T* end() const { return items_ + count_; }
  T* items() { return items_; }
  const T* items() const { return items_; }

  void reserve(int32_t n) {
    if (n > capacity_) reallocate(n);
  }
  void setCount(int32_t n) {
    if (n < 0) n = 0;
    if (n > capacity_) reallocate(grown(n));
    count_ = n;
  }
  T& append(const T& value) {
    T copy = value;  // value may live in this array
    if (count_ == capacity_) reallocate(grown(count_ + 1));
    items_[count_] = copy;
    return items_[count_++];
  }
  void clear() {
    if (items_) shadingPoolRelease(pool_, items_, bytesFor(capacity_));
    items_ = nullptr;
    count_ = capacity_ = 0;
  }

 private:
  static size_t bytesFor(int32_t n) { return static_cast<size_t>(n) * sizeof(T); }
  int32_t grown(int32_t n) const {
    int64_t c = capacity_ > 0 ? capacity_ : n;
    while (c < n) c *= 2;
    return c > INT32_MAX ? n : static_cast<int32_t>(c);
  }
  void reallocate(int32_t capacity) {
    auto* items = static_cast<T*>(shadingPoolAllocate(pool_, bytesFor(capacity)));
    if (count_ > 0) std::memcpy(static_cast<void*>(items), items_, bytesFor(count_));
    if (items_) shadingPoolRelease(pool_, items_, bytesFor(capacity_));
    items_ = items;
    capacity_ = capacity;
  }

  ShadingGraphPool* pool_;
  T* items_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};
