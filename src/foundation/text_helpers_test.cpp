/*
 * Checks the formatter's results at the edge of its buffer, and Base64 for each remainder of input
 * length, custom characters and null input.
 */
#include "foundation/text_helpers.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(FormatString, CutsAndReports) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  // Five characters need six bytes with the terminator, so the last one is cut.
  EXPECT_EQ(formatString(buffer, 5, "%s", "abcde"), -1);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(formatString(buffer, 5, "%d", 1234), 4);
  EXPECT_STREQ(buffer, "1234");
  // The marker shows that size 0 leaves even the first byte alone.
  buffer[0] = '#';
  EXPECT_EQ(formatString(buffer, 0, "%d", 1), 0);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(formatString(buffer, -3, "%d", 1), 0);
}

TEST(Base64, EncodesWithGivenAlphabetAndPadding) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}};
  for (const Case& c : cases) {
    char out[16] = {};
    int n = int(std::strlen(c.in));
    EXPECT_EQ(base64Encode(c.in, n, out, sizeof out), base64Length(n));
    EXPECT_STREQ(out, c.out);
  }
  // These bytes split into indices 62, 63 and 60, so both custom characters appear, then "8" and
  // one padding.
  const unsigned char high[] = {0xFB, 0xFF};
  char out[8] = {};
  base64Encode(high, 2, out, sizeof out, '-', '_', '.');
  EXPECT_STREQ(out, "-_8.");
  EXPECT_EQ(base64Encode(nullptr, 2, out, sizeof out), 0);
  EXPECT_EQ(base64Length(0), 0);
  EXPECT_EQ(base64Length(4), 8);
}
