#pragma once

#include "transport/transport_settings.h"

namespace farmlink {

// Timing for tests: the periods that only make a test wait (shutdown polling, a
// datagram listener's stop checks) are short; every wait for something to happen
// keeps its full length, so that a loaded machine does not fail a test.
inline TransportTiming testTiming() {
  TransportTiming timing;
  timing.shutdownStepMs = 5;
  timing.datagramPollMs = 50;
  timing.datagramStopMs = 2000;
  timing.keyRetryMs = 1;
  return timing;
}

}  // namespace farmlink
