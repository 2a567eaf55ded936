// farmlink-peer: a live-link peer for trying the wire format by hand and for the
// wire tests. "listen PORT" (0: the system picks one) prints
// "listening <address>:<port>", then one line per event: every frame as it is
// dispatched, connections, messages (each echoed back with its sub-header) and
// streams. A stream request whose inline data is a little-endian 64-bit size is
// served that many pattern bytes (byte i is i * 7 + 13, modulo 256). The peer
// stops when its standard input closes.
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "testing/test_streams.h"
#include "transport/net_error_text.h"
#include "transport/nm_callback.h"
#include "transport/ze_net_man.h"

using namespace farmlink;

namespace {

class Peer : public ZENetMan, public NMCallback, public ZENetMan::FrameObserver {
 public:
  Peer() { setFrameObserver(this); }
  ~Peer() override { shutdownNet(); }

  void onFrame(const FrameRecord& frame) override {
    print("frame key=%016" PRIx64 " kind=%u counter=%u length=%" PRIu64 "\n", frame.key, frame.kind,
          frame.counter, frame.length);
  }
  int onConnect(uint64_t key) override {
    char address[16];
    uint32_t port = 0;
    formatAddress(getPeerAddress(key, &port), address, sizeof address);
    print("connect key=%016" PRIx64 " peer=%s:%u\n", key, address, port);
    return 0;
  }
  int onDisconnect(uint64_t key) override {
    print("disconnect key=%016" PRIx64 "\n", key);
    return 0;
  }
  int onNetMessage(NetMessage& message) override {
    print("message key=%016" PRIx64 " session=%u type=%u a1=%u a2=%u a3=%u flag=%u length=%d\n", message.key,
          message.session, message.type, message.a1, message.a2, message.a3, message.flag, message.length);
    SessionHeader header{message.session, message.type, message.a1, message.a2, message.a3, 0, message.flag};
    int result = SendNetMessage(message.key, header, message.data, uint64_t(message.length));
    if (result) print("echo failed: %d\n", result);
    return 0;
  }
  PStream* getNetStream(StreamRole, uint32_t streamType, const void* inlineData, uint32_t inlineLength) override {
    if (!inlineData || inlineLength != 8) {
      print("stream source type=%u none\n", streamType);
      return nullptr;
    }
    uint64_t size = 0;
    for (int i = 7; i >= 0; --i) size = size << 8 | static_cast<const uint8_t*>(inlineData)[i];
    print("stream source type=%u size=%" PRIu64 "\n", streamType, size);
    auto* source = new PatternStream(int64_t(size));
    source->fast = true;
    return source;
  }
  void onNetStream(const NetStreamInfo& info, PStream* stream, int failed) override {
    print("stream done key=%016" PRIx64 " session=%u type=%u failed=%d\n", info.key, info.session,
          info.streamType, failed);
    delete stream;
  }

  void print(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    std::lock_guard<std::mutex> guard(printLock_);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
  }

 private:
  std::mutex printLock_;
};

int usage() {
  std::fprintf(stderr, "usage: farmlink-peer listen PORT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "listen") != 0) return usage();
  char* end = nullptr;
  unsigned long port = std::strtoul(argv[2], &end, 10);
  if (end == argv[2] || *end != 0 || port > 65535) return usage();

  Peer peer;
  if (int result = peer.InitNM(&peer, 50000, 0, 65536, 0)) {
    std::fprintf(stderr, "farmlink-peer: cannot start the transport (%d)\n", result);
    return 1;
  }
  int error = 0;
  uint64_t key = peer.listenOn(uint32_t(port), kStreamSocket, &error);
  if (!key) {
    char text[256];
    getNetErrorText(error, text, sizeof text);
    std::fprintf(stderr, "farmlink-peer: cannot listen on port %lu: %s (%d)\n", port, text, error);
    return 1;
  }
  char address[16];
  formatAddress(peer.settings().listenAddress, address, sizeof address);
  peer.print("listening %s:%u\n", address, peer.listenerPort(key));

  char buffer[256];
  while (::read(0, buffer, sizeof buffer) > 0) {
  }
  peer.shutdownNet();
  peer.print("stopped\n");
  return 0;
}
