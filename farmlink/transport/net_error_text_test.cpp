/*
 * Checks the text and return value for both kinds of code, and the cutting to small buffers.
 */
#include "transport/net_error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace farmlink;

namespace {

TEST(NetErrorText, OwnCodesAndSystemTexts) {
  struct Case {
    int code;
    const char* text;
    int result;
  };
  // The last two rows have no text from either source: -1 is negative without a fixed text, and
  // 99999 is no errno value.
  const Case cases[] = {
      {0, "No error", 1},
      {kNetThreadFailed, "Could not create thread", 1},
      {kNetInvalidSocket, "Invalid socket", 1},
      {kNetConnectionPending, "Another connection on the way", 1},
      {kNetConnectTimeout, "Connection timeout", 1},
      {ECONNREFUSED, "Connection refused", int(std::strlen("Connection refused"))},
      {EINVAL, "Invalid argument", int(std::strlen("Invalid argument"))},
      {-1, "", 0},
      {99999, "", 0},
  };
  for (const Case& c : cases) {
    char buffer[128];
    EXPECT_EQ(getNetErrorText(c.code, buffer, sizeof buffer), c.result) << c.code;
    EXPECT_STREQ(buffer, c.text) << c.code;
  }
}

TEST(NetErrorText, IsCutToTheBuffer) {
  // Filled with x so that a missing terminator would show in the comparisons.
  char buffer[8] = "xxxxxxx";
  getNetErrorText(kNetConnectTimeout, buffer, 1);
  EXPECT_STREQ(buffer, "");
  getNetErrorText(kNetConnectTimeout, buffer, 5);
  EXPECT_STREQ(buffer, "Conn");
  // For an errno value the result is the length after cutting, 4, not the full 18.
  EXPECT_EQ(getNetErrorText(ECONNREFUSED, buffer, 5), 4);
}

}  // namespace
