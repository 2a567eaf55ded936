#pragma once

// The records the connection manager keeps and hands out: connection keys and
// addresses, connections, hosts, frames, messages and stream reports.

#include <cstdint>

class IpcChannel;

namespace farmlink {

// A connection key names one live socket of a manager: two 32-bit halves, low
// in the low word.
inline constexpr uint64_t kNoConnection = 0;
inline constexpr uint64_t kBroadcastKey = 0x0000000100000001ull;
inline constexpr uint64_t kEveryHostKey = 0xFFFFFFFFFFFFFFFFull;

inline constexpr uint32_t kStreamSocket = 1;
inline constexpr uint32_t kDatagramSocket = 2;

// An IPv4 address as four octets, most significant first.
struct Ipv4Address {
  uint32_t octets[4] = {0, 0, 0, 0};

  // First octet in the top byte.
  uint32_t packed() const { return octets[0] << 24 | octets[1] << 16 | octets[2] << 8 | octets[3]; }
  static Ipv4Address fromPacked(uint32_t value) {
    return {{value >> 24, (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF}};
  }
  static Ipv4Address loopback() { return {{127, 0, 0, 1}}; }
  bool isZero() const { return packed() == 0; }
  bool operator==(const Ipv4Address& other) const { return packed() == other.packed(); }
};

// Dotted text ("%u.%u.%u.%u") into buffer of at least 16 bytes.
void formatAddress(const Ipv4Address& address, char* buffer, int size);
// Strict dotted form: four decimal octets of 0 to 255. False for anything else.
bool parseAddress(const char* text, Ipv4Address& out);

// Where a frame came from, for the frames that carry it (UDP) and for reports.
struct PeerAddress {
  Ipv4Address address;
  uint32_t port = 0;
};

// The value kept per connection key.
struct ConnectionRecord {
  uint64_t key = kNoConnection;
  int socket = -1;
  uint32_t socketType = 0;
  Ipv4Address peer;
  uint32_t peerPort = 0;
  Ipv4Address local;
  uint32_t localPort = 0;
  IpcChannel* sendChannel = nullptr;
  IpcChannel* receiveChannel = nullptr;
};

// A known host: its address, its name (the dotted address until the peer's
// computer name arrives) and its connection.
struct HostRecord {
  static constexpr int kNameBytes = 64;
  Ipv4Address address;
  char name[kNameBytes] = {};
  uint64_t key = kNoConnection;
};

// One parsed frame as the dispatcher sees it. The payload is valid only during
// dispatch. A dispatcher that refuses the frame names the reason. A large
// message's data may come apart, in a block of the C heap (detachedData, the
// payload then holds only the sub-header); the dispatcher may take it.
struct FrameRecord {
  uint64_t key = kNoConnection;
  uint32_t counter = 0;
  Ipv4Address peer;  // filled for frames that arrived over UDP only
  uint32_t receiveTime = 0;
  uint32_t kind = 0;
  uint32_t arg = 0;
  const uint8_t* payload = nullptr;
  uint64_t length = 0;
  const char* refusal = nullptr;
  void* detachedData = nullptr;
};

// What NMCallback::onNetMessage receives. The data is a copy from the C heap;
// a callback that keeps it takes it by setting data to null, and the dispatcher
// frees only what is left.
struct NetMessage {
  uint64_t key = kNoConnection;
  Ipv4Address peer;  // zero for TCP and shared memory
  uint32_t session = 0;
  uint32_t type = 0;
  uint32_t flag = 0;
  uint32_t a1 = 0;
  uint32_t a2 = 0;
  uint32_t a3 = 0;
  void* data = nullptr;
  int32_t length = 0;
};

// What NMCallback::onNetStream receives with the stream.
// Which end of a stream the transport asks for or reports: the source of a
// stream a peer requested from this side, or the sink of one this side requested.
enum class StreamRole { kSource, kSink };

struct NetStreamInfo {
  uint64_t key = kNoConnection;
  uint32_t session = 0;
  uint32_t streamType = 0;
  StreamRole role = StreamRole::kSink;
};

}  // namespace farmlink
