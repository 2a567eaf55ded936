/*
 * Drives the stopwatch with a fake tick source whose counter, frequency and failures are global
 * variables, so the expected times are exact and no test has to sleep. One test alone uses the
 * system clock and checks only that it does not run backwards. The ScopedTimer tests also swap the
 * global log handler for one that collects lines, and put the old one back afterwards.
 */
#include "foundation/stopwatch.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/log.h"

namespace {

using namespace ZUtils;

// A counter the test moves by hand.
int64_t g_ticks = 0;
int64_t g_frequency = 10000000;  // 10 MHz
bool g_counterWorks = true;

bool fakeFrequency(int64_t* f) {
  *f = g_frequency;
  return g_frequency != 0;
}
bool fakeCounter(int64_t* t) {
  *t = g_ticks;
  return g_counterWorks;
}
const TickSource kFake{&fakeFrequency, &fakeCounter};

class StopwatchTest : public ::testing::Test {
 protected:
  // Resets the shared globals, so a test that changes the frequency or breaks the counter does not
  // affect the next. At 10 MHz, 10000 ticks are 1 ms. The count starts at 1000 rather than 0, so a
  // result that ignored the start would be off.
  void SetUp() override {
    g_ticks = 1000;
    g_frequency = 10000000;
    g_counterWorks = true;
  }
};

TEST_F(StopwatchTest, ConvertsTicksToEachUnit) {
  Stopwatch watch(kFake);
  g_ticks += 25000000;  // 2.5 s
  EXPECT_EQ(watch.elapsed(kMilliseconds), 2500);
  EXPECT_EQ(watch.elapsed(kMicroseconds), 2500000);
  EXPECT_EQ(watch.elapsed(kNanoseconds), 2500000000);
  // 0 and 4 lie just outside the unit values 1 to 3.
  EXPECT_EQ(watch.elapsed(0), 0);
  EXPECT_EQ(watch.elapsed(4), 0);
}

TEST_F(StopwatchTest, TruncatesAfterMultiplying) {
  g_frequency = 3;
  Stopwatch watch(kFake);
  g_ticks += 2;  // 2/3 s
  // 2 * 1000 / 3 = 666; dividing first would give 0.
  EXPECT_EQ(watch.elapsed(kMilliseconds), 666);
  EXPECT_EQ(watch.elapsed(kMicroseconds), 666666);
}

TEST_F(StopwatchTest, LongSpansOnAFastCounterDoNotOverflow) {
  g_frequency = 1000000000;
  Stopwatch watch(kFake);
  // The nanosecond product is 3.6 * 10^12 * 10^9 = 3.6 * 10^21, far above the 64-bit limit of
  // about 9.2 * 10^18.
  g_ticks += int64_t(3600) * 1000000000;  // one hour of nanosecond ticks
  EXPECT_EQ(watch.elapsed(kNanoseconds), int64_t(3600) * 1000000000);
  EXPECT_EQ(watch.elapsed(kMilliseconds), 3600000);
}

TEST_F(StopwatchTest, LapCountsFromTheLastLapAndElapsedFromTheStart) {
  Stopwatch watch(kFake);
  g_ticks += 10000;  // 1 ms
  EXPECT_EQ(watch.lap(kMicroseconds), 1000);
  g_ticks += 30000;
  EXPECT_EQ(watch.lap(kMicroseconds), 3000);
  // The laps did not move the start: 10000 + 30000 ticks are 4 ms.
  EXPECT_EQ(watch.elapsed(kMicroseconds), 4000);
}

TEST_F(StopwatchTest, RestartMovesStartAndLap) {
  Stopwatch watch(kFake);
  g_ticks += 50000;
  // Moves only the lap mark, so the restart below still counts all 100000 ticks, which are 10 ms.
  watch.lap(kMilliseconds);
  g_ticks += 50000;
  EXPECT_EQ(watch.restart(kMilliseconds), 10);
  g_ticks += 20000;
  EXPECT_EQ(watch.lap(kMilliseconds), 2);
  EXPECT_EQ(watch.elapsed(kMilliseconds), 2);
}

TEST_F(StopwatchTest, NoClockReadsZeroEverywhere) {
  // The first pass has a frequency but a failing counter, the second a working counter but no
  // frequency.
  for (int broken = 0; broken < 2; ++broken) {
    g_frequency = broken ? 0 : 10000000;
    g_counterWorks = broken == 0 ? false : true;
    Stopwatch watch(kFake);
    EXPECT_EQ(watch.frequency(), 0);
    g_ticks += 1000000;
    EXPECT_EQ(watch.elapsed(kMilliseconds), 0);
    EXPECT_EQ(watch.lap(kMilliseconds), 0);
    EXPECT_EQ(watch.restart(kMilliseconds), 0);
  }
}

TEST(SystemStopwatch, RunsForward) {
  Stopwatch watch;
  EXPECT_GT(watch.frequency(), 0);
  int64_t previous = 0;
  for (int i = 0; i < 100; ++i) {
    const int64_t now = watch.elapsed(kNanoseconds);
    // Equal values are allowed, as two reads may fall on the same tick.
    EXPECT_GE(now, previous);
    previous = now;
  }
}

std::vector<std::string> g_lines;
void collect(void*, const char* text, int, int) {
  g_lines.push_back(text);
}

class ScopedTimerTest : public StopwatchTest {
 protected:
  void SetUp() override {
    StopwatchTest::SetUp();
    saved_ = globalLogHandler();
    globalLogHandler() = LogHandler{&collect, nullptr};
    g_lines.clear();
  }
  void TearDown() override { globalLogHandler() = saved_; }
  LogHandler saved_;
};

TEST_F(ScopedTimerTest, LogsTheLabelAndMillisecondsWhenTheScopeEnds) {
  {
    ScopedTimer timer("createImportanceMap", false, kFake);
    g_ticks += 1234 * 10000;
    EXPECT_TRUE(g_lines.empty());
  }
  ASSERT_EQ(g_lines.size(), 1u);
  // rfind from position 0 can match only at the start of the line, so whatever follows the message
  // is ignored.
  EXPECT_EQ(g_lines[0].rfind("createImportanceMap took 1234 milliseconds to execute.", 0), 0u);
}

TEST_F(ScopedTimerTest, LogsAlsoWhenAnExceptionLeavesTheScope) {
  try {
    ScopedTimer timer("Loading", false, kFake);
    g_ticks += 70000;
    // Unwinding destroys the timer before the handler runs, so the line is already there after the
    // try block; 70000 ticks are 7 ms.
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0].rfind("Loading took 7 milliseconds to execute.", 0), 0u);
}

TEST_F(ScopedTimerTest, MutedLogsNothing) {
  { ScopedTimer timer("Baking sky texture", true, kFake); }
  EXPECT_TRUE(g_lines.empty());
}

}  // namespace
