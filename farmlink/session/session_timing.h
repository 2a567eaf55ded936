#pragma once

// Every wait and period of a session, in one record that tests shorten (other
// processes: FARMLINK_TIME_SCALE, as for the transport's own record).

#include <cstdint>

namespace farmlink {

struct SessionTiming {
  uint32_t replyWaitMs = 50000;     // sendMessage, receiveStream and waitForEvent wait this for a message
  uint32_t networkWaitMs = 20000;   // the network thread's wait for a message
  uint32_t idlePeriodMs = 20000;    // onIdle at least this often
  uint32_t eventPollMs = 50;        // waitForEvent looks at its event this often
  uint32_t dataRetryMs = 200;       // a render server asks again for data not ready
  uint32_t liveLinkPollMs = 30;     // ... for scene changes while a live link is active
  uint32_t idleBroadcastMs = 5001;  // a server announces itself once after this long
  uint32_t pingPeriodMs = 20000;    // a server pings its client this often
  uint32_t threadPollMs = 1;        // waits for a thread to start or end look this often

  // Every period times factor, at least 1 ms; a factor that is not positive means 1.
  static SessionTiming scaled(double factor);
  // Scaled by FARMLINK_TIME_SCALE when it is set.
  static SessionTiming fromEnvironment();
};

}  // namespace farmlink
