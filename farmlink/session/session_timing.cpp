/*
 * Multiplies the default session periods by one factor, optionally read from the environment.
 */
#include "session/session_timing.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>

namespace farmlink {

SessionTiming SessionTiming::scaled(double factor) {
  // Negated so NaN fails too; atof's 0 for non-numeric text also becomes 1.
  if (!(factor > 0) || !std::isfinite(factor)) factor = 1;
  SessionTiming t;
  for (uint32_t* period : {&t.replyWaitMs, &t.networkWaitMs, &t.idlePeriodMs, &t.eventPollMs, &t.dataRetryMs,
                           &t.liveLinkPollMs, &t.idleBroadcastMs, &t.pingPeriodMs}) {
    // Clamped before the cast, which would be undefined out of range; 5 * 0.1 gives 1.
    double value = std::ceil(*period * factor);
    *period = value < 1 ? 1 : value > 0x7FFFFFFF ? 0x7FFFFFFFu : uint32_t(value);
  }
  return t;
}

SessionTiming SessionTiming::fromEnvironment() {
  const char* text = std::getenv("FARMLINK_TIME_SCALE");
  return text ? scaled(std::atof(text)) : SessionTiming();
}

}  // namespace farmlink
