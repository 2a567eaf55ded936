// Rows handed out to the threads of a run in stripes: each stripe is a contiguous range of
// rows taken a block at a time from its front, so that a thread's blocks follow each other
// (a program that reads a block's neighbouring rows reads them once per stripe, not once
// per block). A thread whose stripe runs dry takes the back half of the fullest stripe left
// as its own, so that the threads finish together.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

namespace swd {

class RowStripes {
 public:
  // Splits rows [0, rows) into `stripes` stripes, handed out `block` rows at a time.
  void reset(uint64_t rows, uint32_t stripes, uint32_t block) {
    stripes = std::max(1u, stripes);
    if (stripes > capacity_) {
      slots_ = std::make_unique<Slot[]>(stripes);
      capacity_ = stripes;
    }
    count_ = stripes;
    block_ = std::max(1u, block);
    for (uint32_t s = 0; s < stripes; ++s)
      slots_[s].range.store(pack(rows * s / stripes, rows * (s + 1) / stripes), std::memory_order_relaxed);
  }

  // The next block [*begin, *end) for the thread working stripe `own`: from its front, else
  // from the back half of the fullest other stripe, which becomes its own. False when no
  // rows are left anywhere.
  bool next(uint32_t own, uint64_t* begin, uint64_t* end) {
    std::atomic<uint64_t>& mine = slots_[own].range;
    for (;;) {
      uint64_t v = mine.load(std::memory_order_relaxed);
      while (first(v) < last(v)) {
        const uint64_t taken = std::min<uint64_t>(block_, last(v) - first(v));
        if (mine.compare_exchange_weak(v, pack(first(v) + taken, last(v)), std::memory_order_relaxed)) {
          *begin = first(v);
          *end = first(v) + taken;
          return true;
        }
      }
      if (!steal(own)) return false;
    }
  }

 private:
  struct alignas(64) Slot {
    std::atomic<uint64_t> range{0};  // first row in the low half, the row after the last in the high
  };
  static uint64_t pack(uint64_t from, uint64_t to) { return from | to << 32; }
  static uint64_t first(uint64_t v) { return v & 0xffffffffu; }
  static uint64_t last(uint64_t v) { return v >> 32; }

  // Moves the back half of the fullest other stripe (all of it when that is no more than a
  // block) into the empty stripe `own`; false when every stripe is empty.
  bool steal(uint32_t own) {
    for (;;) {
      uint32_t fullest = own;
      uint64_t seen = 0, most = 0;
      for (uint32_t s = 0; s < count_; ++s) {
        const uint64_t v = slots_[s].range.load(std::memory_order_relaxed);
        if (s != own && last(v) - first(v) > most) {
          fullest = s;
          seen = v;
          most = last(v) - first(v);
        }
      }
      if (fullest == own) return false;
      const uint64_t moved = most <= block_ ? most : most / 2;
      if (slots_[fullest].range.compare_exchange_strong(seen, pack(first(seen), last(seen) - moved),
                                                        std::memory_order_relaxed)) {
        // Only this thread refills its own stripe, and only when it is empty.
        slots_[own].range.store(pack(last(seen) - moved, last(seen)), std::memory_order_relaxed);
        return true;
      }
    }
  }

  std::unique_ptr<Slot[]> slots_;
  uint32_t capacity_ = 0, count_ = 0, block_ = 1;
};

}  // namespace swd
