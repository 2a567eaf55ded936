#pragma once

// Frames built and read byte by byte, independently of the manager's own sender,
// for the tests that play the far end of a connection.

#include <cstdint>
#include <vector>

#include "transport/wire_format.h"

namespace farmlink {

using Bytes = std::vector<uint8_t>;

struct FrameOptions {
  uint32_t arg = 0;
  uint32_t version = kFrameVersion;
  uint32_t counter = 1;
  uint32_t trailer = kFrameTrailer;
};

Bytes buildFrame(uint32_t kind, const Bytes& payload, const FrameOptions& options = {});
Bytes messagePayload(const SessionHeader& header, const Bytes& data = {});
Bytes streamPayload(const StreamHeader& header, const Bytes& extra = {});
Bytes concat(const Bytes& a, const Bytes& b);

struct WireFrame {
  FrameHeader header;
  Bytes payload;
};

// Reads one whole frame from a socket; false on a bad frame, an end or a time-out.
bool readFrame(int socket, WireFrame& out, int timeoutMs = 10000);
// True when the far end has closed the socket (end of stream or reset) within the time.
bool closedByPeer(int socket, int timeoutMs = 10000);

}  // namespace farmlink
