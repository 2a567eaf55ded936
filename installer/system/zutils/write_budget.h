// A test seam for a full disk or a killed run: once set, the installer's file writes
// share a budget of bytes. A write that does not fit fails as on a full disk (nothing
// of it written, ERROR_DISK_FULL), or, when the budget is to kill, the process ends
// by SIGKILL right there. A file truncated while a budget is set gives its bytes
// back, as a disk would. Unset, every write passes.
#pragma once

#include <cstdint>

namespace ZUtils {

enum class WriteBudgetEnd { kDiskFull, kKill };

// bytes < 0 removes the budget.
void setWriteBudget(int64_t bytes, WriteBudgetEnd end = WriteBudgetEnd::kDiskFull);
bool writeBudgetSet();
// What is left of the budget (-1 when none is set).
int64_t writeBudgetLeft();
// True when the write of n bytes may go ahead (its bytes are taken from the budget).
bool takeWriteBudget(int64_t n);
void returnWriteBudget(int64_t n);

}  // namespace ZUtils
