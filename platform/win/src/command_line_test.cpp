#include "win/command_line.h"

#include <gtest/gtest.h>

namespace win {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLine, SplitsByTheWindowsRules) {
  struct Case {
    const char* line;
    Args args;
  } cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" -stop", {"C:\\Program Files\\x.exe", "-stop"}},
      {"C:\\dir\\\"odd -a", {"C:\\dir\\\"odd", "-a"}},  // the program's backslashes are plain
      {"p \"a b\"c d", {"p", "a bc", "d"}},
      {"p a\\\\\\b", {"p", "a\\\\\\b"}},    // backslashes not before a quote stay
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},  // 2n backslashes: n and a quote toggle
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},    // 2n+1: n and a literal quote
      {"p \"a\"\"b\"", {"p", "a\"b"}},      // "" inside quotes
      {"p \"\"", {"p", ""}},
      {"p\t  a\t", {"p", "a"}},
      {"", {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitCommandLine(c.line), c.args) << c.line;
}

TEST(CommandLine, QuotedArgumentsSplitBackToThemselves) {
  for (const char* arg : {"plain", "", "with space", "C:\\Program Files\\", "say \"hi\"", "a\\\\\"b",
                          "tab\there", "trail\\\\", "-uninstall=C:\\x y\\log.txt"}) {
    Args args = splitCommandLine("prog " + quoteArgument(arg) + " next");
    ASSERT_EQ(args.size(), 3u) << arg;
    EXPECT_EQ(args[1], arg);
    EXPECT_EQ(args[2], "next");
  }
  EXPECT_EQ(quoteArgument("plain"), "plain");
  EXPECT_EQ(quoteArgument("C:\\a b\\"), "\"C:\\a b\\\\\"");
}

}  // namespace
}  // namespace win
