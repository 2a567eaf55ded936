// A test seam for a full disk: once set, the installer's file writes share a budget
// of bytes, and a write that does not fit fails as a full disk does (nothing of it
// written, ERROR_DISK_FULL). Unset, every write passes.
#pragma once

#include <cstdint>

namespace ZUtils {

// bytes < 0 removes the budget.
void setWriteBudget(int64_t bytes);
// True when the write of n bytes may go ahead (its bytes are taken from the budget).
bool takeWriteBudget(int64_t n);

}  // namespace ZUtils
