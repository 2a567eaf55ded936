// The settings fuzzers' checks: a broken rule names its line and aborts, so libFuzzer
// keeps the input and the report says which rule broke.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void requireAt(bool condition, int line) {
  if (condition) return;
  std::fprintf(stderr, "check on line %d failed\n", line);
  std::abort();
}
#define require(condition) requireAt((condition), __LINE__)
