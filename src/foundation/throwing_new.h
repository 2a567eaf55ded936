#pragma once

// Global new answers null when memory is short, which the program's own code
// checks. Third-party C++ libraries expect std::bad_alloc instead and write
// through the null they get. Inside this scope a failed new on the calling thread
// throws std::bad_alloc, for the entry point that opened it to catch.

namespace ZUtils {

// Open scopes of the calling thread.
extern thread_local int throwingNewScopes;

class ThrowingNewScope {
 public:
  ThrowingNewScope() { ++throwingNewScopes; }
  ~ThrowingNewScope() { --throwingNewScopes; }
  ThrowingNewScope(const ThrowingNewScope&) = delete;
  ThrowingNewScope& operator=(const ThrowingNewScope&) = delete;
};

}  // namespace ZUtils
