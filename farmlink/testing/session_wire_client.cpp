/*
 * Speaks the client's side of the session protocol over one loopback TCP socket. send wraps a
 * session header and data in a message frame, next reads a frame and splits a message into these
 * parts, and waitFor repeats next, answering stream requests on the way and keeping the messages
 * it passes in seen. connect has to come before the others.
 */
#include "testing/session_wire_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace farmlink {

namespace {

constexpr int32_t kPing = 256;

bool sendAll(int socket, const Bytes& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, so the loop continues with the rest. MSG_NOSIGNAL
    // makes a closed connection a failed call instead of a SIGPIPE that ends the process.
    const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

int remainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // A passed deadline gives 0, not a negative number, which calls such as poll take as no limit.
  return left.count() > 0 ? int(left.count()) : 0;
}

}  // namespace

std::string ReceivedMessage::text() const {
  // Without a null byte find returns the end, and the whole data becomes the text.
  const auto end = std::find(data.begin(), data.end(), uint8_t(0));
  return std::string(data.begin(), end);
}

SessionWireClient::~SessionWireClient() {
  close();
}

bool SessionWireClient::connect(uint32_t port) {
  // Drops an earlier connection, so that the same client can connect again.
  close();
  socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (socket_ < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

void SessionWireClient::close() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

bool SessionWireClient::send(uint32_t session, int32_t type, uint32_t a1, uint32_t a2, uint32_t a3,
                             uint32_t flag, const Bytes& data) {
  const SessionHeader header{session, uint32_t(type), a1, a2, a3, 0, flag};
  return sendAll(socket_, buildFrame(NM_MESSAGE, messagePayload(header, data)));
}

bool SessionWireClient::next(ReceivedMessage& out, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    WireFrame frame;
    if (!readFrame(socket_, frame, remainingMs(deadline))) return false;
    // Clears the header and data of the previous frame, since not each kind fills both.
    out = ReceivedMessage();
    out.kind = frame.header.kind;
    if (frame.header.kind == NM_MESSAGE && frame.payload.size() >= kSessionHeaderBytes) {
      out.header = decodeWords<SessionHeader>(frame.payload.data());
      out.data.assign(frame.payload.begin() + kSessionHeaderBytes, frame.payload.end());
      if (int32_t(out.header.type) == kPing) {
        // Pings count even when they are skipped, and a skipped one does not extend the deadline.
        ++pings;
        if (skipPings) continue;
      }
    } else {
      // Frames of other kinds, and messages too short for a session header, keep their whole
      // payload here.
      out.data = frame.payload;
    }
    return true;
  }
}

bool SessionWireClient::waitFor(int32_t type, ReceivedMessage& out, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    if (!next(out, remainingMs(deadline))) return false;
    if (out.kind == NM_STREAM_BEGIN) {
      if (!answerStream(out, remainingMs(deadline))) return false;
      continue;
    }
    if (out.kind != NM_MESSAGE) continue;
    // The message waited for is recorded too, as the last entry.
    seen.push_back(out);
    if (int32_t(out.header.type) == type) return true;
  }
}

bool SessionWireClient::answerStream(const ReceivedMessage& begin, int timeoutMs) {
  if (begin.data.size() < kStreamHeaderBytes) return false;
  StreamHeader header = decodeWords<StreamHeader>(begin.data.data());
  lastStreamRequest.clear();
  // After the stream header may come a length word and that many bytes; a length beyond the
  // payload leaves the request empty.
  if (begin.data.size() >= kStreamHeaderBytes + 4) {
    const uint32_t n = loadU32(begin.data.data() + kStreamHeaderBytes);
    // The 64-bit sum keeps a length such as 0xFFFFFFFF from wrapping round to a small number that
    // would pass the check.
    if (kStreamHeaderBytes + 4 + uint64_t(n) <= begin.data.size())
      lastStreamRequest.assign(begin.data.begin() + kStreamHeaderBytes + 4,
                               begin.data.begin() + kStreamHeaderBytes + 4 + n);
  }
  header.sourceSlot = 0;
  if (!serving_) {
    header.position = 0;
    return sendAll(socket_, buildFrame(NM_STREAM_FAILED, streamPayload(header)));
  }
  size_t position = 0;
  while (position < streamContent_.size()) {
    const size_t piece = std::min<size_t>(streamContent_.size() - position, kStreamChunkBytes);
    // The position is the offset after the piece, not its start: 10 bytes in chunks of 4 would
    // carry 4, 8 and 10.
    header.position = uint32_t(position + piece);
    const Bytes chunk(streamContent_.begin() + long(position),
                      streamContent_.begin() + long(position + piece));
    if (!sendAll(socket_, buildFrame(NM_STREAM_CHUNK, streamPayload(header, chunk)))) return false;
    position += piece;
    // The server asks for each next chunk.
    ReceivedMessage answer;
    do {
      // Messages that arrive before the request for the next chunk go to seen, and frames of other
      // kinds are dropped. The timeout applies to each frame read here, not to the whole stream.
      if (!next(answer, timeoutMs)) return false;
      if (answer.kind == NM_MESSAGE) seen.push_back(answer);
    } while (answer.kind != NM_STREAM_NEXT);
  }
  // The last chunk also waits for its NM_STREAM_NEXT before this frame goes out. Empty content
  // skips the loop and sends only the end, with the position that came in the request.
  return sendAll(socket_, buildFrame(NM_STREAM_END, streamPayload(header)));
}

bool SessionWireClient::closedByServer(int timeoutMs) {
  return closedByPeer(socket_, timeoutMs);
}

}  // namespace farmlink
