/*
 * Builds frames as header, payload and trailer, and reads them back from a socket in the same
 * order. A message or stream payload is itself a header followed by data, ready to be passed to
 * buildFrame. Reading turns the time-out into one deadline for the whole frame, so bytes that
 * trickle in do not extend the wait.
 */
#include "testing/wire_frames.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace farmlink {

Bytes buildFrame(uint32_t kind, const Bytes& payload, const FrameOptions& options) {
  // The length counts the payload alone. Version and trailer come from the options, so a test can
  // also build a frame with wrong ones.
  FrameHeader header;
  header.version = options.version;
  header.counter = options.counter;
  header.arg = options.arg;
  header.kind = kind;
  header.length = uint32_t(payload.size());
  Bytes frame(kFrameHeaderBytes + payload.size() + 4);
  encodeWords(header, frame.data());
  if (!payload.empty()) std::memcpy(frame.data() + kFrameHeaderBytes, payload.data(), payload.size());
  storeU32(frame.data() + kFrameHeaderBytes + payload.size(), options.trailer);
  return frame;
}

Bytes messagePayload(const SessionHeader& header, const Bytes& data) {
  Bytes payload(kSessionHeaderBytes);
  encodeWords(header, payload.data());
  payload.insert(payload.end(), data.begin(), data.end());
  return payload;
}

Bytes streamPayload(const StreamHeader& header, const Bytes& extra) {
  Bytes payload(kStreamHeaderBytes);
  encodeWords(header, payload.data());
  payload.insert(payload.end(), extra.begin(), extra.end());
  return payload;
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out(a);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

namespace {

// Collects n bytes over as many recv calls as it takes, since a stream socket may deliver fewer
// than asked. With n 0, as for an empty payload, it succeeds without touching the socket.
bool readExactly(int socket, uint8_t* out, size_t n, std::chrono::steady_clock::time_point deadline) {
  size_t got = 0;
  while (got < n) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{socket, POLLIN, 0};
    // A poll that timed out or was interrupted goes back to the deadline check, which decides.
    if (::poll(&p, 1, int(left.count())) <= 0) continue;
    ssize_t r = ::recv(socket, out + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += size_t(r);
  }
  return true;
}

}  // namespace

bool readFrame(int socket, WireFrame& out, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  uint8_t header[kFrameHeaderBytes];
  if (!readExactly(socket, header, sizeof header, deadline)) return false;
  out.header = decodeWords<FrameHeader>(header);
  // Checked before the length is used, so a stream that is out of step does not size the payload.
  if (out.header.magic != kFrameMagic) return false;
  out.payload.resize(out.header.length);
  if (!readExactly(socket, out.payload.data(), out.payload.size(), deadline)) return false;
  uint8_t trailer[4];
  return readExactly(socket, trailer, 4, deadline) && loadU32(trailer) == kFrameTrailer;
}

bool closedByPeer(int socket, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  uint8_t discard[65536];
  while (true) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{socket, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) continue;
    ssize_t r = ::recv(socket, discard, sizeof discard, 0);
    // Data still queued is read and dropped, because the end of the stream only shows after it.
    if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) return true;
  }
}

}  // namespace farmlink
