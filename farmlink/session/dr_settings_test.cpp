// The environment settings of the exports and the API object: the send time-out
// and the asset verification method, with the warnings bad values give.

#include "session/dr_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/recording_progress.h"

namespace {

using namespace farmlink;

// Each case sets or clears one variable, calls the function that reads it and compares both the
// result and the reported lines.
TEST(DRSettings, EnvironmentValuesAndTheirWarnings) {
  const struct {
    const char* variable;
    const char* value;  // null: unset
    int expected;
    const char* warning;  // null: none
  } cases[] = {
      {"ZETH_DR_SOCKET_SEND_TIMEOUT", "-5", 50000,
       "19998 Render server network send timeout (from environment variable ZETH_DR_SOCKET_SEND_TIMEOUT) is "
       "negative: -5. Reverting to the default value of 50000 milliseconds."},
      {"ZETH_DR_SOCKET_SEND_TIMEOUT", "abc", 50000, nullptr},
      {"ZETH_DR_SOCKET_SEND_TIMEOUT", "0x10", 16, nullptr},
      {"ZETH_DR_SOCKET_SEND_TIMEOUT", nullptr, 50000, nullptr},
      {"ZETH_ASSETS_VERIFICATION_METHOD", "3", 0,
       "19998 The value of ZETH_ASSETS_VERIFICATION_METHOD is out of range."},
      {"ZETH_ASSETS_VERIFICATION_METHOD", "-1", 0,
       "19998 The value of ZETH_ASSETS_VERIFICATION_METHOD is out of range."},
      {"ZETH_ASSETS_VERIFICATION_METHOD", "2", 2, nullptr},
      {"ZETH_ASSETS_VERIFICATION_METHOD", nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    // A null value cannot be joined to a std::string, so it is spelled out as "(unset)".
    SCOPED_TRACE(std::string(c.variable) + "=" + (c.value ? c.value : "(unset)"));
    if (c.value)
      setenv(c.variable, c.value, 1);
    else
      unsetenv(c.variable);
    // A new recorder for each case keeps one case's warning out of the next one's line count.
    RecordingProgress progress;
    const bool timeout = std::string(c.variable) == "ZETH_DR_SOCKET_SEND_TIMEOUT";
    const int value = timeout ? sendTimeoutFromEnvironment(kDefaultSendTimeoutMs, &progress, kServerTimeoutWarning)
                              : assetsVerificationMethod(&progress);
    EXPECT_EQ(value, c.expected);
    if (timeout) {
      // The plain reader has to agree with the warning one on every value. It takes no progress
      // object, so the lines checked below come from the first call alone.
      EXPECT_EQ(sendTimeoutSetting(kDefaultSendTimeoutMs), c.expected);
    }
    const auto lines = progress.lines.lines();
    if (c.warning) {
      // Stops the test here on a wrong count, since lines[0] must not be read from an empty list.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], c.warning);
    } else {
      EXPECT_TRUE(lines.empty());
    }
    // The environment belongs to the whole process, so a value left behind would reach later
    // tests.
    unsetenv(c.variable);
  }
}

// "yes" does not parse and so counts like an unset variable: the client goes on listening.
TEST(DRSettings, AClientListensUnlessTheVariableHoldsANonzeroInteger) {
  const struct {
    const char* value;
    bool noListen;
  } cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"7", true}, {"yes", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      setenv("ZETH_DR_CLIENT_NO_LISTEN", c.value, 1);
    else
      unsetenv("ZETH_DR_CLIENT_NO_LISTEN");
    EXPECT_EQ(clientNoListen(), c.noListen);
  }
  unsetenv("ZETH_DR_CLIENT_NO_LISTEN");
}

}  // namespace
