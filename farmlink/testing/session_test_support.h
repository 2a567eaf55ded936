#pragma once

// What the session tests share: short session timing, free ports, a listener for
// the server's broadcasts and a capture of the debug output.

#include <cstdint>
#include <string>

#include "session/session_timing.h"
#include "testing/wire_frames.h"

namespace farmlink {

// Periods that only pace the session (retries, polls, idle calls) are short; waits
// for something to happen keep their full length.
SessionTiming sessionTestTiming();

// A port no socket of this machine holds right now.
uint32_t freeTcpPort();

// A UDP socket on 127.0.0.1 at a free port, for the broadcasts a server sends
// there (with ZETH_DR_SUBNET=127.0.0.1).
class BroadcastListener {
 public:
  BroadcastListener();
  ~BroadcastListener();
  BroadcastListener(const BroadcastListener&) = delete;
  BroadcastListener& operator=(const BroadcastListener&) = delete;

  uint32_t port() const { return port_; }
  // The next datagram's session header with its type; false after timeoutMs.
  bool next(SessionHeader& out, int timeoutMs = 10000);

 private:
  int socket_ = -1;
  uint32_t port_ = 0;
};

// Collects what is written to standard error while it lives: the debug output when
// PROSKET_DEBUG_OUTPUT is set (set it before any thread starts).
class CapturedDebugOutput {
 public:
  CapturedDebugOutput();
  ~CapturedDebugOutput();
  CapturedDebugOutput(const CapturedDebugOutput&) = delete;
  CapturedDebugOutput& operator=(const CapturedDebugOutput&) = delete;

  std::string text() const;

 private:
  int saved_ = -1;
  int file_ = -1;
};

}  // namespace farmlink
