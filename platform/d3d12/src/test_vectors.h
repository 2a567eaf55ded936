// Vector comparisons for the device's tests: HLSL comparisons give bool vectors, so a
// test asks for equality of every component and sees both vectors when they differ.
#pragma once

#include <gtest/gtest.h>

#include <swd/hlsl.h>

#include <sstream>

namespace swd::test {

template <class T, int N>
std::string describe(const vec<T, N>& v) {
  std::ostringstream s;
  s << "(";
  for (int i = 0; i < N; ++i) s << (i ? ", " : "") << +v[i];
  s << ")";
  return s.str();
}

template <class T, int N>
testing::AssertionResult sameVector(const vec<T, N>& expected, const vec<T, N>& actual) {
  if (all(expected == actual)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "expected " << describe(expected) << ", got " << describe(actual);
}

}  // namespace swd::test
