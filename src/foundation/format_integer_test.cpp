/*
 * Runs the integer formatter over a table of values, bases and buffer sizes, and checks that size
 * 0 leaves the buffer untouched.
 */
#include "foundation/format_integer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

struct IntegerCase {
  int64_t value;
  int base;
  std::size_t size;
  const char* text;
};

TEST(FormatInteger, TableOfCases) {
  const IntegerCase cases[] = {
      {-255, 10, 32, "-255"},
      {-255, 16, 32, "FF"},
      {255, 2, 32, "11111111"},
      {0, 10, 32, "0"},
      {0, 10, 2, "0"},
      {0, 10, 1, ""},
      {7, 1, 32, ""},
      {7, 17, 32, ""},
      {123456, 10, 4, "456"},  // the least significant digits that fit
      {-123, 10, 4, "123"},    // no room left for the sign
      {-12, 10, 4, "-12"},
      {INT64_MIN, 10, 32, "-9223372036854775808"},
      {INT64_MAX, 16, 32, "7FFFFFFFFFFFFFFF"},
      {35, 16, 32, "23"},
  };
  for (const IntegerCase& c : cases) {
    char buffer[32];
    // The fill makes a missing terminator show up as trailing x characters in the comparison.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ZUtils::formatInteger(c.value, buffer, c.base, c.size), buffer);
    EXPECT_STREQ(buffer, c.text) << c.value << " base " << c.base << " size " << c.size;
    // The text must leave room for its terminator within the stated size, which may be smaller
    // than the real buffer.
    EXPECT_LT(std::strlen(buffer), c.size);
  }
}

TEST(FormatInteger, SizeZeroWritesNothing) {
  char buffer[2] = {'x', 'x'};
  ZUtils::formatInteger(42, buffer, 10, 0);
  EXPECT_EQ(buffer[0], 'x');
}

}  // namespace
