// A scripted action clock for tests: installed while it lives, it reads the time it is
// set to, in milliseconds.
#pragma once

#include <cstdint>

#include "settings/action_clock.h"

namespace settings::testing {

class ScriptedClock {
 public:
  explicit ScriptedClock(int64_t startMs = 1000000) {
    now() = startMs;
    setActionTickSource(&source_);
  }
  ~ScriptedClock() { setActionTickSource(nullptr); }
  ScriptedClock(const ScriptedClock&) = delete;
  ScriptedClock& operator=(const ScriptedClock&) = delete;

  void advance(int64_t ms) { now() += ms; }
  int64_t ms() const { return now(); }

 private:
  static int64_t& now() {
    static int64_t value = 0;
    return value;
  }
  static bool frequency(int64_t* perSecond) {
    *perSecond = 1000;
    return true;
  }
  static bool counter(int64_t* ticks) {
    *ticks = now();
    return true;
  }
  static constexpr ZUtils::TickSource source_{&frequency, &counter};
};

}  // namespace settings::testing
