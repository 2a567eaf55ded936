#pragma once

// ZUtils::SequenceST: elements handed out one at a time from fixed-size blocks;
// an element never moves until the blocks are freed. A block that cannot be
// allocated throws ZUtils::ExceptionMsg and leaves the sequence unchanged.

#include <cstdint>
#include <cstring>
#include <new>

#include "foundation/exception_msg.h"
#include "zeth/valloc.h"

namespace ZUtils {

// Counts the bytes a sequence holds.
struct IntCounter {
  int64_t value = 0;
  void add(int64_t n) { value += n; }
  void subtract(int64_t n) { value -= n; }
};

template <class T, class Counter = IntCounter>
struct DefaultAllocator {
  using CounterType = Counter;
  static void* allocate(size_t bytes) { return vmalloc(bytes); }
  static void release(void* block) { vfree(block); }
};

namespace SequenceDetail {
template <class T>
struct Block {
  Block* next;
  Block* previous;
  int32_t used;
  int32_t capacity;
  T* elements;

  static int64_t bytes(const Block* block) { return int64_t(block->capacity) * sizeof(T) + sizeof(Block); }
};
}  // namespace SequenceDetail

template <class T, int BlockSize, int Flag = 0, class Allocator = DefaultAllocator<T>>
class SequenceST {
 public:
  using Block = SequenceDetail::Block<T>;
  using Counter = typename Allocator::CounterType;

  SequenceST() = default;
  SequenceST(const SequenceST&) = delete;
  SequenceST& operator=(const SequenceST&) = delete;
  ~SequenceST() { freeAll(); }

  T* newElement() {
    if (!current_ || !current_->elements || current_->used >= current_->capacity) {
      if (!takeRoomyBlock()) addBlock();
    }
    T* element = &current_->elements[current_->used];
    ++current_->used;
    ++count_;
    return element;
  }

  // n consecutive elements of one block (a block of n or more when n exceeds the
  // block size); null for n <= 0.
  T* newElements(int32_t n) {
    if (n <= 0) return nullptr;
    if (!current_ || !current_->elements || current_->capacity - current_->used < n) {
      if (!takeRoomyBlock(n)) addBlock(n);
    }
    T* first = &current_->elements[current_->used];
    current_->used += n;
    count_ += n;
    return first;
  }

  // Releases the chain from first on and subtracts its bytes from counter.
  static void freeBlocks(Block* first, Counter& counter) {
    while (first) {
      Block* next = first->next;
      counter.subtract(Block::bytes(first));
      destroyElements(first);
      Allocator::release(first->elements);
      Allocator::release(first);
      first = next;
    }
  }

  // Frees every block.
  void freeAll() {
    freeBlocks(first_, bytes_);
    freeBlocks(roomy_, bytes_);
    first_ = current_ = roomy_ = nullptr;
    count_ = 0;
  }

  // Empties the sequence but keeps its blocks for reuse.
  void reset() {
    for (Block* block = first_; block;) {
      Block* next = block->next;
      destroyElements(block);
      constructElements(block);
      block->used = 0;
      block->previous = nullptr;
      block->next = roomy_;
      roomy_ = block;
      block = next;
    }
    first_ = current_ = nullptr;
    count_ = 0;
  }

  // Calls f(element) for every element handed out, block by block in list order.
  template <class F>
  void forEach(F&& f) {
    for (Block* block = first_; block; block = block->next)
      for (int32_t i = 0; i < block->used; ++i) f(block->elements[i]);
  }

  int64_t count() const { return count_; }
  int blockSize() const { return blockSize_; }
  int64_t countedBytes() const { return bytes_.value; }
  Block* firstBlock() const { return first_; }

 private:
  static void constructElements(Block* block) {
    for (int32_t i = 0; i < block->capacity; ++i) new (&block->elements[i]) T();
  }
  static void destroyElements(Block* block) {
    if (block->elements)
      for (int32_t i = 0; i < block->capacity; ++i) block->elements[i].~T();
  }

  // Blocks with room are kept in a list of their own, linked through next.
  bool takeRoomyBlock(int32_t n = 1) {
    for (Block** link = &roomy_; *link; link = &(*link)->next) {
      Block* block = *link;
      if (block->elements && block->capacity - block->used >= n) {
        *link = block->next;
        linkAsCurrent(block);
        return true;
      }
    }
    return false;
  }

  void addBlock(int32_t n = 1) {
    void* record = Allocator::allocate(sizeof(Block));
    int32_t capacity = blockSize_ > n ? blockSize_ : n;
    void* elements = record ? Allocator::allocate(sizeof(T) * size_t(capacity)) : nullptr;
    if (!elements) {
      Allocator::release(record);
      throw ExceptionMsg("[SequenceDetail::Block] Could not allocate memory");
    }
    std::memset(record, 0, sizeof(Block));
    Block* block = static_cast<Block*>(record);
    block->capacity = capacity;
    block->elements = static_cast<T*>(elements);
    constructElements(block);
    bytes_.add(Block::bytes(block));
    linkAsCurrent(block);
  }

  void linkAsCurrent(Block* block) {
    if (current_) {
      block->next = current_->next;
      block->previous = current_;
      if (current_->next) current_->next->previous = block;
      current_->next = block;
    } else {
      block->next = block->previous = nullptr;
      first_ = block;
    }
    current_ = block;
  }

  Block* first_ = nullptr;
  Block* current_ = nullptr;
  Block* roomy_ = nullptr;
  int64_t count_ = 0;
  int32_t blockSize_ = BlockSize;
  Counter bytes_;
};

}  // namespace ZUtils
