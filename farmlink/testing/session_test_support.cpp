/*
 * Provides short session periods, loopback sockets on ports the system picks, and a redirection of
 * descriptor 2 into a temporary file. The listener and the capture hold their descriptors for as
 * long as they live.
 */
#include "testing/session_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace farmlink {

SessionTiming sessionTestTiming() {
  SessionTiming timing;
  timing.networkWaitMs = 50;
  timing.idlePeriodMs = 50;
  timing.eventPollMs = 5;
  timing.dataRetryMs = 5;
  timing.liveLinkPollMs = 5;
  timing.pingPeriodMs = 50;
  return timing;
}

namespace {

// The zeroed address asks for port 0, so bind picks a free port and getsockname tells which.
// Failure gives -1 and port 0.
int boundSocket(int type, uint32_t& port) {
  const int fd = ::socket(AF_INET, type, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) ::close(fd);
    port = 0;
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

uint32_t freeTcpPort() {
  uint32_t port = 0;
  const int fd = boundSocket(SOCK_STREAM, port);
  // Closing releases the port for the caller to bind; nothing reserves it in between.
  if (fd >= 0) ::close(fd);
  return port;
}

BroadcastListener::BroadcastListener() {
  socket_ = boundSocket(SOCK_DGRAM, port_);
}

BroadcastListener::~BroadcastListener() {
  if (socket_ >= 0) ::close(socket_);
}

bool BroadcastListener::next(SessionHeader& out, int timeoutMs) {
  uint8_t datagram[1024];
  pollfd p{socket_, POLLIN, 0};
  // poll ignores a descriptor of -1, so a listener without a socket waits out the timeout and
  // returns false.
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  const ssize_t n = ::recv(socket_, datagram, sizeof datagram, 0);
  // A datagram too short for both headers ends the call at once; it is not skipped.
  if (n < ssize_t(kFrameHeaderBytes + kSessionHeaderBytes)) return false;
  out = decodeWords<SessionHeader>(datagram + kFrameHeaderBytes);
  return true;
}

CapturedDebugOutput::CapturedDebugOutput() {
  std::fflush(stderr);
  char name[] = "/tmp/farmlink_debug_XXXXXX";
  file_ = ::mkstemp(name);
  // Unlinking right after this leaves no name in /tmp, and the file lasts only as long as its
  // descriptors.
  if (file_ < 0) return;
  ::unlink(name);
  saved_ = ::dup(2);
  ::dup2(file_, 2);
}

CapturedDebugOutput::~CapturedDebugOutput() {
  // Buffered text must reach the file before descriptor 2 is put back.
  std::fflush(stderr);
  if (saved_ >= 0) {
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  if (file_ >= 0) ::close(file_);
}

std::string CapturedDebugOutput::text() const {
  std::fflush(stderr);
  std::string text;
  if (file_ < 0) return text;
  char buffer[4096];
  for (off_t at = 0;;) {
    // Descriptor 2 shares its file position with file_, so a plain read would move the place where
    // the next output is written; pread leaves it alone.
    const ssize_t n = ::pread(file_, buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, size_t(n));
    at += n;
  }
  return text;
}

}  // namespace farmlink
