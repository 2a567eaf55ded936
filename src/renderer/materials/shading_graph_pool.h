#pragma once

// The room the nodes of a manager's graphs live in: chunks of 64 KiB handed out
// in order. A chunk whose rooms are all given back waits for reuse, so graphs
// built again and again after a clear take no new memory: the pool keeps the
// most it ever held until it is destroyed. Rooms larger than a chunk get one of
// their own, freed with them.

#include <cstddef>
#include <cstdint>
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
