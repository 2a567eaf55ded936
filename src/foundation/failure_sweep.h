#pragma once

// Test helper: runs an attempt once with every allocation counted, then once per
// allocation it made with that one failing. The attempt gets the number of the
// allocation to fail (0: none), installs zeth::FailingAllocator with it around the
// part under test, checks what it must, and answers the allocations it saw.

#include "zeth/failing_allocator.h"

namespace ZUtils {

// Returns the number of allocations of the counting run.
template <class Attempt>
int sweepFailedAllocations(Attempt&& attempt) {
  const int calls = attempt(0);
  for (int failAt = 1; failAt <= calls; ++failAt) attempt(failAt);
  return calls;
}

}  // namespace ZUtils
