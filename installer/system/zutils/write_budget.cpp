/*
 * Keeps one byte budget in atomics for writes on several threads, with -1 standing for no limit.
 */
#include "system/zutils/write_budget.h"

#include <atomic>
#include <csignal>

namespace ZUtils {

namespace {
std::atomic<int64_t> budget{-1};
std::atomic<bool> kills{false};
}  // namespace

void setWriteBudget(int64_t bytes, WriteBudgetEnd end) {
  kills.store(end == WriteBudgetEnd::kKill);
  budget.store(bytes < 0 ? -1 : bytes);
}

bool writeBudgetSet() { return budget.load(std::memory_order_relaxed) >= 0; }

int64_t writeBudgetLeft() { return budget.load(); }

bool takeWriteBudget(int64_t n) {
  int64_t left = budget.load(std::memory_order_relaxed);
  // A lost exchange reloads left, so the write is measured again against what remains. With 10
  // left, a write of 4 leaves 6; one of 7 then fails and leaves 0.
  while (left >= 0) {
    if (n > left) {
      if (kills.load()) std::raise(SIGKILL);
      budget.store(0);
      return false;
    }
    if (budget.compare_exchange_weak(left, left - n)) return true;
  }
  return true;
}

void returnWriteBudget(int64_t n) {
  int64_t left = budget.load();
  while (left >= 0 && n > 0 && !budget.compare_exchange_weak(left, left + n)) {
  }
}

}  // namespace ZUtils
