#include "renderer/materials/shading_graph_pool.h"

#include <cstring>
#include <new>

#include "foundation/exception_msg.h"

namespace {

constexpr size_t kAlign = 16;
// Chunks are aligned to their size: a room finds its chunk from its own address, so
// rooms carry no header.
constexpr size_t kChunkBytes = 64 * 1024;
// How far past the last room taken the pool asks for cache lines ahead of use.
constexpr size_t kPrefetchAhead = 1024;

constexpr size_t roundUp(size_t n) {
  return (n + kAlign - 1) / kAlign * kAlign;
}

}  // namespace

struct ShadingGraphPool::Chunk {
  ShadingGraphPool* pool;  // null once the pool is gone, or for a room of its own
  size_t size;             // bytes of room after the header
  size_t used;
  size_t live;  // rooms taken and not given back
  bool current;
};

namespace {

constexpr size_t kChunkHead = roundUp(sizeof(ShadingGraphPool::Chunk));

char* roomsOf(ShadingGraphPool::Chunk* c) {
  return reinterpret_cast<char*>(c) + kChunkHead;
}

// Every room starts within the first kChunkBytes of its chunk, a room of its own too.
ShadingGraphPool::Chunk* chunkOf(void* room) {
  return reinterpret_cast<ShadingGraphPool::Chunk*>(reinterpret_cast<uintptr_t>(room) & ~(kChunkBytes - 1));
}

void freeChunk(ShadingGraphPool::Chunk* c) {
  ::operator delete(static_cast<void*>(c), std::align_val_t(kChunkBytes));
}

}  // namespace

ShadingGraphPool::~ShadingGraphPool() {
  for (Chunk* c : chunks_) {
    if (c->live == 0) {
      freeChunk(c);
    } else {
      c->pool = nullptr;
      c->current = false;
    }
  }
}

ShadingGraphPool::Chunk* ShadingGraphPool::newChunk(size_t size, bool kept) {
  if (kept) chunks_.reserve(chunks_.size() + 1);
  void* raw = ::operator new(kChunkHead + size, std::align_val_t(kChunkBytes), std::nothrow);
  if (!raw) throw ZUtils::ExceptionMsg("[ShadingGraphPool] Could not allocate %zu bytes", kChunkHead + size);
  auto* c = new (raw) Chunk{kept ? this : nullptr, size, 0, 0, false};
  if (kept) {
    chunks_.push_back(c);
    free_.reserve(chunks_.size());
  }
  return c;
}

void* ShadingGraphPool::take(size_t bytes) {
  size_t need = roundUp(bytes > 0 ? bytes : 1);
  Chunk* c = current_;
  if (need > kChunkBytes - kChunkHead) {
    c = newChunk(need, false);
  } else if (!c || c->size - c->used < need) {
    Chunk* next;
    if (!free_.empty()) {
      next = free_.back();
      free_.pop_back();
    } else {
      next = newChunk(kChunkBytes - kChunkHead, true);
    }
    next->used = 0;
    next->current = true;
    if (c) {
      c->current = false;
      if (c->live == 0) free_.push_back(c);
    }
    current_ = c = next;
  }
  char* room = roomsOf(c) + c->used;
  // Rooms are handed out in address order and a reused chunk is long out of the
  // cache: the lines up to kPrefetchAhead past the rooms taken are asked for before
  // they are written, so that their misses overlap with filling the rooms before.
  char* end = roomsOf(c) + c->size;
  char* from = c->used == 0 ? room : room + kPrefetchAhead;
  char* to = room + need + kPrefetchAhead;
  if (to > end) to = end;
  for (char* at = from; at < to; at += 64) __builtin_prefetch(at, 1, 3);
  c->used += need;
  ++c->live;
  return room;
}

void ShadingGraphPool::giveBack(void* room, size_t bytes) {
  if (!room) return;
  char* start = static_cast<char*>(room);
  Chunk* c = chunkOf(room);
  size_t need = roundUp(bytes > 0 ? bytes : 1);
  --c->live;
  if (c->current) {
    // The last room taken is taken again next; an empty chunk starts over.
    if (c->live == 0)
      c->used = 0;
    else if (start + need == roomsOf(c) + c->used)
      c->used -= need;
  } else if (c->live == 0) {
    if (c->pool)
      c->pool->free_.push_back(c);  // room reserved when the chunk was made
    else
      freeChunk(c);
  }
}

namespace {

uint32_t hashKey(const char* key, size_t* length) {
  uint32_t h = 2166136261u;
  const char* p = key;
  for (; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
  *length = static_cast<size_t>(p - key);
  return h;
}

}  // namespace

void* shadingPoolAllocate(ShadingGraphPool* pool, size_t bytes) {
  if (pool) return pool->take(bytes);
  void* room = ::operator new(bytes, std::nothrow);
  if (!room) throw ZUtils::ExceptionMsg("[ShadingGraphPool] Could not allocate %zu bytes", bytes);
  return room;
}

void shadingPoolRelease(ShadingGraphPool* pool, void* room, size_t bytes) {
  if (pool)
    ShadingGraphPool::giveBack(room, bytes);
  else
    ::operator delete(room);
}

ShadingKeyMap::~ShadingKeyMap() {
  for (size_t i = 0; i < capacity_; ++i)
    if (entries_[i].key) release(entries_[i].key, entries_[i].keyBytes);
  if (entries_) release(entries_, capacity_ * sizeof(Entry));
}

void* ShadingKeyMap::allocate(size_t bytes) {
  return shadingPoolAllocate(pool_, bytes);
}

void ShadingKeyMap::release(void* room, size_t bytes) {
  shadingPoolRelease(pool_, room, bytes);
}

void* ShadingKeyMap::find(const char* key) const {
  if (!count_ || !key) return nullptr;
  size_t length;
  uint32_t h = hashKey(key, &length);
  size_t mask = capacity_ - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const Entry& e = entries_[i];
    if (!e.key) return nullptr;
    if (e.hash == h && e.keyBytes == length + 1 && std::memcmp(e.key, key, length) == 0) return e.value;
  }
}

void ShadingKeyMap::grow() {
  size_t capacity = capacity_ ? 2 * capacity_ : 8;
  auto* entries = static_cast<Entry*>(allocate(capacity * sizeof(Entry)));
  for (size_t i = 0; i < capacity; ++i) entries[i] = {0, 0, nullptr, nullptr};
  size_t mask = capacity - 1;
  for (size_t j = 0; j < capacity_; ++j) {
    const Entry& e = entries_[j];
    if (!e.key) continue;
    size_t i = e.hash & mask;
    while (entries[i].key) i = (i + 1) & mask;
    entries[i] = e;
  }
  if (entries_) release(entries_, capacity_ * sizeof(Entry));
  entries_ = entries;
  capacity_ = capacity;
}

void ShadingKeyMap::insert(const char* key, void* value) {
  if (!key) return;
  if (4 * (count_ + 1) > 3 * capacity_) grow();
  size_t length;
  uint32_t h = hashKey(key, &length);
  auto* copy = static_cast<char*>(allocate(length + 1));
  std::memcpy(copy, key, length + 1);
  size_t mask = capacity_ - 1;
  size_t i = h & mask;
  while (entries_[i].key) i = (i + 1) & mask;
  entries_[i] = {h, static_cast<uint32_t>(length + 1), copy, value};
  ++count_;
}
