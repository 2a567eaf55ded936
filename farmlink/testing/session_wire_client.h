#pragma once

// The client end of a render session played byte by byte over a socket, for the
// tests of the render server: it sends session messages, reads what the server
// sends (pings aside), and serves the stream the server asks for.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/wire_frames.h"

namespace farmlink {

struct ReceivedMessage {
  uint32_t kind = 0;  // NM_MESSAGE, or the stream frame's kind
  SessionHeader header;
  Bytes data;
  std::string text() const;  // data up to its terminator
};

class SessionWireClient {
 public:
  SessionWireClient() = default;
  ~SessionWireClient();
  SessionWireClient(const SessionWireClient&) = delete;
  SessionWireClient& operator=(const SessionWireClient&) = delete;

  bool connect(uint32_t port);
  void close();
  int socket() const { return socket_; }

  bool send(uint32_t session, int32_t type, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0,
            uint32_t flag = kImmediateMessage, const Bytes& data = {});
  // The next frame but pings; false after timeoutMs or when the connection ends.
  bool next(ReceivedMessage& out, int timeoutMs = 10000);
  // Reads until a message of the type arrives; stream requests on the way are
  // answered with the content given to serveStreams, and every message read is
  // kept in seen.
  bool waitFor(int32_t type, ReceivedMessage& out, int timeoutMs = 10000);
  // What a stream request of the server is answered with (in chunks of at most
  // 1,000,000 bytes); without it requests are answered NM_STREAM_FAILED.
  void serveStreams(const Bytes& content) {
    streamContent_ = content;
    serving_ = true;
  }
  // From here on requests are answered NM_STREAM_FAILED (another thread may be reading).
  void failStreams() { serving_ = false; }
  bool closedByServer(int timeoutMs = 10000);

  std::vector<ReceivedMessage> seen;
  // Pings are read past (and counted) unless this is cleared.
  bool skipPings = true;
  int pings = 0;
  // The inline bytes of the last stream request.
  Bytes lastStreamRequest;

 private:
  bool answerStream(const ReceivedMessage& begin, int timeoutMs);

  int socket_ = -1;
  Bytes streamContent_;
  std::atomic<bool> serving_{false};
};

}  // namespace farmlink
