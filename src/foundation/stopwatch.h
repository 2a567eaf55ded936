#pragma once

#include <cstdint>

namespace ZUtils {

// Where a stopwatch reads time: a counter and its frequency in ticks per second.
// A source that fails either read makes the stopwatch read 0 everywhere.
struct TickSource {
  bool (*frequency)(int64_t* ticksPerSecond);
  bool (*counter)(int64_t* ticks);
};

// The monotonic clock of the system, in nanoseconds.
const TickSource& systemTickSource();

// Time units of the reads; any other value yields 0.
enum StopwatchUnit : int { kMilliseconds = 1, kMicroseconds = 2, kNanoseconds = 3 };

class Stopwatch {
 public:
  explicit Stopwatch(const TickSource& source = systemTickSource()) : source_(&source) { start(); }

  void start();
  // From the start to now.
  int64_t elapsed(int unit) const;
  // From the last lap to now; the lap moves to now.
  int64_t lap(int unit);
  // From the start to now; start and lap move to now.
  int64_t restart(int unit);

  int64_t frequency() const { return frequency_; }

  // ticks × units per second / frequency, truncated; 0 for an unknown unit or no clock.
  static int64_t convert(int64_t ticks, int64_t frequency, int unit);

 private:
  int64_t now() const;

  const TickSource* source_;
  int64_t frequency_ = 0;
  int64_t start_ = 0;
  int64_t lastLap_ = 0;
};

// Logs "<label> took <n> milliseconds to execute." when the scope ends, unless muted.
class ScopedTimer {
 public:
  explicit ScopedTimer(const char* label, bool muted = false, const TickSource& source = systemTickSource())
      : stopwatch_(source), label_(label), muted_(muted) {}
  ~ScopedTimer();
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

 private:
  Stopwatch stopwatch_;
  const char* label_;
  bool muted_;
};

}  // namespace ZUtils
