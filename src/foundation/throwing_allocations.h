#pragma once

// Global new answers null when memory is short, which standard containers and shared
// pointers never expect: they write through the null. Code that builds such containers
// from outside input (a file reader, say) holds a ThrowingAllocations while it runs: on
// that thread the throwing forms of global new then throw std::bad_alloc instead, which
// unwinds to the reader's entry point, where it is caught and reported as an error.
// The nothrow forms still answer null; other threads are unaffected. Nests.

namespace ZUtils {

class ThrowingAllocations {
 public:
  ThrowingAllocations() noexcept;
  ~ThrowingAllocations();
  ThrowingAllocations(const ThrowingAllocations&) = delete;
  ThrowingAllocations& operator=(const ThrowingAllocations&) = delete;
};

// Whether a failed allocation of the calling thread throws (one is alive on it).
bool allocationFailureThrows() noexcept;

}  // namespace ZUtils
