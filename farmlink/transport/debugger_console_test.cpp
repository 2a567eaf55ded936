/*
 * Checks the line prefix for several flag settings, the cutting of long texts and the initial
 * state of the trace console. A recording console keeps each write as its own string, so a line
 * shows up as prefix, text and line end. A frozen time source makes the expected prefix exact.
 */
#include "transport/debugger_console.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct RecordingConsole : PConsole {
  void write(const char* text, int64_t length) override { writes.emplace_back(text, size_t(length)); }
  std::vector<std::string> writes;
};

bool frozenTime(struct tm& out) {
  out = {};
  out.tm_year = 2024 - 1900;
  out.tm_mon = 2;
  out.tm_mday = 7;
  out.tm_hour = 9;
  out.tm_min = 5;
  out.tm_sec = 3;
  return true;
}

TEST(Console, LinesCarryThePrefixTheFlagsAskFor) {
  RecordingConsole console;
  console.localTimeSource = frozenTime;
  console.printf("value %d", 42);
  EXPECT_EQ(console.writes,
            (std::vector<std::string>{"   0:  [2024/Mar/7|09:05:03]    ", "value 42", "\r\n"}));
  console.writes.clear();
  // The counter keeps running across lines: the first took 0, so this one shows 1. Without
  // kLocalTime the four spaces go as well.
  console.flags = PConsole::kLineCounter;
  console.writeLine("next");
  EXPECT_EQ(console.writes[0], "   1:  ");
  console.writes.clear();
  console.flags = PConsole::kThreadId;
  console.writeLine("x");
  // rfind from position 0 can match only at the start, so this tests for a leading "[TID:0x".
  EXPECT_EQ(console.writes[0].rfind("[TID:0x", 0), 0u);
  console.enabled = 0;
  console.writes.clear();
  console.printf("hidden");
  EXPECT_TRUE(console.writes.empty());
}

TEST(DebuggerConsole, CutsLongTextsAtACharacterBoundary) {
  setenv("PROSKET_DEBUG_OUTPUT", "1", 1);
  PDebuggerConsole console;
  std::string text(1022, 'a');
  text += "\xC3\xA9";  // two bytes across the 1023-byte limit
  text += "tail";
  ::testing::internal::CaptureStderr();
  console.write(text.c_str(), 0);
  std::string out = ::testing::internal::GetCapturedStderr();
  // The limit of 1023 falls between the two bytes of the character, so the cut moves back to 1022.
  EXPECT_EQ(out, std::string(1022, 'a'));
  ::testing::internal::CaptureStderr();
  // The wrong length of 99 shows that the terminator, not the argument, ends the text.
  console.write("short", 99);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "short");
}

TEST(TraceConsole, StartsEnabledWithLineNumbersAndTime) {
  PDebuggerConsole& trace = farmlink::traceConsole();
  // 3 is kLineCounter (1) together with kLocalTime (2).
  EXPECT_EQ(trace.flags, 3u);
  EXPECT_EQ(&trace, &farmlink::traceConsole());
}

}  // namespace
