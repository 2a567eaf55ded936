// Short waits spent awake: a hand-off between threads that comes within microseconds
// costs less than the wake-up of a thread that went to sleep.
#pragma once

#include <sched.h>

#include <chrono>
#include <cstdint>

namespace swd {

inline int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Polls `ready` for up to `ns`; whether it became true. On a busy machine the core goes
// to whoever else is ready between polls.
template <class F>
bool spinUntil(F&& ready, int64_t ns) {
  const int64_t end = steadyNowNs() + ns;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
      __builtin_ia32_pause();
    }
    if (steadyNowNs() >= end) return ready();
    sched_yield();
  }
}

}  // namespace swd
