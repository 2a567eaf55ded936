/*
 * Measures time spans as differences of a tick counter, scaled to a unit only when read. start()
 * takes the frequency and the first count from the tick source, and the other reads depend on
 * both. A frequency of 0 marks a stopwatch without a clock and makes these reads return 0.
 * ScopedTimer reports its stopwatch's elapsed time from the destructor.
 */
#include "foundation/stopwatch.h"

#include <time.h>

#include "foundation/log.h"

namespace ZUtils {
namespace {

bool monotonicFrequency(int64_t* ticksPerSecond) {
  *ticksPerSecond = 1000000000;
  return true;
}

// Joins seconds and nanoseconds into one count, so 2 s and 5 ns give 2000000005, matching the
// fixed frequency of 10^9.
bool monotonicCounter(int64_t* ticks) {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return false;
  *ticks = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
  return true;
}

const TickSource kSystemTickSource{&monotonicFrequency, &monotonicCounter};

}  // namespace

const TickSource& systemTickSource() {
  return kSystemTickSource;
}

int64_t Stopwatch::convert(int64_t ticks, int64_t frequency, int unit) {
  if (frequency == 0) return 0;
  int64_t scale;
  switch (unit) {
    case kMilliseconds:
      scale = 1000;
      break;
    case kMicroseconds:
      scale = 1000000;
      break;
    case kNanoseconds:
      scale = 1000000000;
      break;
    default:
      return 0;
  }
  // Multiplying first keeps the precision; 128 bits keep long spans on a fast
  // counter from overflowing (a nanosecond counter passes 2^63 / 10^9 in 9 s).
  return int64_t(__int128(ticks) * scale / frequency);
}

int64_t Stopwatch::now() const {
  int64_t ticks = 0;
  return source_->counter(&ticks) ? ticks : 0;
}

void Stopwatch::start() {
  int64_t frequency = 0, ticks = 0;
  // If either read fails, the stored frequency is 0, whatever the source wrote before failing.
  if (!source_->frequency(&frequency) || !source_->counter(&ticks)) frequency = 0;
  frequency_ = frequency;
  start_ = lastLap_ = ticks;
}

int64_t Stopwatch::elapsed(int unit) const {
  if (frequency_ == 0) return 0;
  return convert(now() - start_, frequency_, unit);
}

int64_t Stopwatch::lap(int unit) {
  if (frequency_ == 0) return 0;
  // One reading serves both the result and the new mark, so no time is lost between consecutive
  // laps.
  const int64_t ticks = now();
  const int64_t result = convert(ticks - lastLap_, frequency_, unit);
  lastLap_ = ticks;
  return result;
}

int64_t Stopwatch::restart(int unit) {
  if (frequency_ == 0) return 0;
  const int64_t ticks = now();
  const int64_t result = convert(ticks - start_, frequency_, unit);
  start_ = lastLap_ = ticks;
  return result;
}

ScopedTimer::~ScopedTimer() {
  if (muted_) return;
  logMessage("%s took %d milliseconds to execute.", label_, int(stopwatch_.elapsed(kMilliseconds)));
}

}  // namespace ZUtils
