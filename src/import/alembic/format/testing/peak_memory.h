#pragma once

// Test support: how much the peak resident memory grows while an operation runs, read
// back with getrusage in a child process, so that neither the test program's earlier
// peak nor other tests hide or inflate it.

#include <cstdint>
#include <functional>

namespace alembic_testing {

struct PeakMemory {
  bool ran = false;         // the child ended normally
  uint64_t grownBytes = 0;  // peak resident memory after the operation minus before it
};

PeakMemory peakMemoryOf(const std::function<void()>& operation);

}  // namespace alembic_testing
