#include "system/zutils/write_budget.h"

#include <atomic>

namespace ZUtils {

namespace {
std::atomic<int64_t> budget{-1};
}  // namespace

void setWriteBudget(int64_t bytes) { budget.store(bytes < 0 ? -1 : bytes); }

bool takeWriteBudget(int64_t n) {
  int64_t left = budget.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (n > left) {
      budget.store(0);
      return false;
    }
    if (budget.compare_exchange_weak(left, left - n)) return true;
  }
  return true;
}

}  // namespace ZUtils
