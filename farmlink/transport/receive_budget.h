#pragma once

// ReceiveBudget: the bytes the receive buffers of one manager's connections may
// hold together. A chop takes what it grows by and gives back what it lets go;
// a growth that would pass the limit is refused, and that connection closes.

#include <atomic>
#include <cstdint>

namespace farmlink {

class ReceiveBudget {
 public:
  explicit ReceiveBudget(uint64_t limit = UINT64_MAX) : limit_(limit) {}
  ReceiveBudget(const ReceiveBudget&) = delete;
  ReceiveBudget& operator=(const ReceiveBudget&) = delete;

  void setLimit(uint64_t limit) { limit_.store(limit); }
  uint64_t limit() const { return limit_.load(); }
  uint64_t held() const { return held_.load(); }

  bool take(uint64_t bytes) {
    uint64_t held = held_.load();
    do {
      if (bytes > limit_.load() || held > limit_.load() - bytes) return false;
    } while (!held_.compare_exchange_weak(held, held + bytes));
    return true;
  }
  void give(uint64_t bytes) { held_.fetch_sub(bytes); }

 private:
  std::atomic<uint64_t> limit_;
  std::atomic<uint64_t> held_{0};
};

}  // namespace farmlink
