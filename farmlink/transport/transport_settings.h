#pragma once

// What a connection manager takes from its environment: every wait and period of
// the engine (one record, so that tests can shorten them all), the frame limit,
// the listen address, the peers it accepts and whether shared memory is on.

#include <cstdint>

#include "transport/net_records.h"

namespace farmlink {

struct TransportTiming {
  uint32_t connectHostMs = 5000;       // connectHost's wait for its connect thread
  uint32_t broadcastConnectMs = 5000;  // opening the broadcast socket on first send
  uint32_t listenStartMs = 20000;      // a listener's wait for its thread to bind
  uint32_t datagramPollMs = 2000;      // a UDP listener's poll between stop checks
  uint32_t datagramStopMs = 4000;      // shutdown's wait for a stopping UDP listener
  uint32_t shutdownStepMs = 100;       // shutdown polls an emptying table this often
  uint32_t shutdownSteps = 50;         // ... this many times
  uint32_t ipcWriteMs = 500;           // a shared-memory writer's wait for the free buffer
  uint32_t ipcPollMs = 100;            // a shared-memory reader's wait before it checks the socket
  uint32_t keyRetryMs = 5;             // pause between tries for a fresh connection key
  uint32_t connectStepMs = 100;        // a connect thread checks for shutdown this often
  uint32_t keyTries = 20001;           // tries for a fresh key (a count, never scaled)

  // Every period times factor, at least 1 ms; a factor that is not positive means 1.
  static TransportTiming scaled(double factor);
};

// A set of IPv4 ranges written as "a.b.c.d/n" or "a.b.c.d", separated by commas.
class PeerFilter {
 public:
  static constexpr int kMaxRanges = 32;

  // Parses text; entries that do not parse are skipped and listed in the debug
  // output. A text without one valid range admits nobody.
  static PeerFilter parse(const char* text);
  static PeerFilter loopbackOnly();

  bool admits(const Ipv4Address& address) const;
  // Whether every range lies inside 127.0.0.0/8.
  bool onlyLoopback() const;
  int rangeCount() const { return count_; }

 private:
  struct Range {
    uint32_t network;
    uint32_t mask;
  };
  Range ranges_[kMaxRanges] = {};
  int count_ = 0;
};

struct TransportSettings {
  static constexpr uint64_t kDefaultMaxFrameBytes = uint64_t{256} << 20;
  static constexpr uint64_t kDefaultMaxBufferedBytes = uint64_t{512} << 20;
  static constexpr uint32_t kDefaultMaxConnections = 64;

  TransportTiming timing;
  // A frame (payload and 36 bytes) above this is refused before it is buffered.
  uint64_t maxFrameBytes = kDefaultMaxFrameBytes;
  // What the receive buffers of all a manager's connections may hold together
  // (never below the frame limit: one largest frame always fits), and how many
  // connections one listener serves at a time. The connection that would pass
  // either is closed.
  uint64_t maxBufferedBytes = kDefaultMaxBufferedBytes;
  uint32_t maxConnections = kDefaultMaxConnections;
  uint64_t bufferedBytesLimit() const { return maxBufferedBytes > maxFrameBytes ? maxBufferedBytes : maxFrameBytes; }
  // Where listeners bind; 0.0.0.0 is every local address.
  Ipv4Address listenAddress = Ipv4Address::loopback();
  // Accepted connections and datagrams from elsewhere are closed or dropped.
  PeerFilter allowedPeers = PeerFilter::loopbackOnly();
  // A loopback peer is served only when its socket belongs to this process's
  // user; FARMLINK_ALLOW_OTHER_USERS=1 turns the check off.
  bool allowOtherUsers = false;
  // ZETH_RT_USE_IPC: shared memory replaces the TCP byte path on its ports.
  bool ipcEnabled = false;

  // FARMLINK_TIME_SCALE, FARMLINK_MAX_FRAME_BYTES, FARMLINK_MAX_BUFFERED_BYTES,
  // FARMLINK_MAX_CONNECTIONS, FARMLINK_LISTEN_ADDRESS, FARMLINK_ALLOWED_PEERS,
  // FARMLINK_ALLOW_OTHER_USERS, and ZETH_RT_USE_IPC as read once per process.
  static TransportSettings fromEnvironment();
};

// ZETH_RT_USE_IPC read with "%d" on the first call; absent or 0 is off.
bool ipcEnabledForProcess();
bool parseIpcFlag(const char* text);

}  // namespace farmlink
