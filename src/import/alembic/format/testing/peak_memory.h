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

// A memory bound as it holds in this build: AddressSanitizer pads every block and holds
// freed ones back (256 MB of them), so its builds get four times the bytes.
constexpr uint64_t memoryBound(uint64_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  return 4 * bytes;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return 4 * bytes;
#else
  return bytes;
#endif
#else
  return bytes;
#endif
}

}  // namespace alembic_testing
