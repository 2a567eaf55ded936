// Session messages as a peer may send them, into a render server: each record of
// the input becomes one message from one of two connections, handled as the
// transport hands it over, and what lands in the server's own queue is handled
// before the next. The server's answers go to sockets that refuse them at once,
// and its broadcasts to no address.
//
// Input: records of [type][flag][session][a1: 4][a2: 4][length][payload]. A type
// byte below 0x80 picks an entry of the message catalogue, others are the
// negative number they read as; bit 2 of the flag byte picks the connection.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/pmem_stream.h"
#include "session/message_catalogue.h"
#include "session/render_server.h"
#include "testing/refusing_connection.h"
#include "zeth/distributed_renderer.h"
#include "zeth/plugin_renderer.h"
#include "zeth/progress_callback.h"
#include "zeth/sequence_data.h"

using namespace farmlink;

namespace {

class QuietProgress : public ZUtils::ZethProgressState {};

class FuzzServer : public RenderServer {
 public:
  // The messages posted into the own queue, handled here rather than by a thread.
  void drain() {
    while (queuedCount() > 0) {
      ZUtils::DRMessage message;
      ZUtils::ErrorCode error;
      if (!getMessage(message, 1, error)) break;
      handleMessage(message);
    }
  }
};

struct Setup {
  ZUtils::ZethPluginRenderer renderer;
  ZUtils::ZethMemStreamDistributedRenderer<PMemStream> distributed;
  ZUtils::ZethSequenceData sequence;
  QuietProgress progress;
  FuzzServer server;
  uint64_t keys[2] = {};

  Setup() {
    setenv("ZETH_DR_SUBNET", "not an address", 1);
    setenv("XDG_CACHE_HOME", "/nonexistent/farmlink-fuzz", 1);
    server.timing() = SessionTiming::scaled(0.0001);
    server.settings().timing = TransportTiming::scaled(0.001);
    server.InitNM(&server, 100, 0, 0, 0);
    for (uint64_t& key : keys) key = addRefusingConnection(server);
    // The renderer's current sequence, for the frame-state messages.
    renderer.beginSequence(&sequence);
    server.setRendererObjects(&renderer, &distributed, 20204, &progress);
  }
};

Setup& setup() {
  static Setup* s = new Setup();
  return *s;
}

uint32_t readU32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup& s = setup();
  int count = 0;
  const MessageInfo* catalogue = messageCatalogue(&count);
  size_t at = 0;
  while (at + 12 <= size) {
    const uint8_t typeByte = data[at];
    const uint8_t flagByte = data[at + 1];
    const uint8_t sessionByte = data[at + 2];
    NetMessage message;
    message.key = s.keys[(flagByte >> 2) & 1];
    message.type =
        typeByte < 0x80 ? uint32_t(catalogue[typeByte % count].number) : uint32_t(int32_t(int8_t(typeByte)));
    message.flag = flagByte & 3;
    message.session = sessionByte;
    message.a1 = readU32(data + at + 3);
    message.a2 = readU32(data + at + 7);
    const size_t length = data[at + 11];
    at += 12;
    const size_t available = length < size - at ? length : size - at;
    if (available) {
      message.data = std::malloc(available);
      std::memcpy(message.data, data + at, available);
      message.length = int32_t(available);
    }
    at += available;
    s.server.onNetMessage(message);
    std::free(message.data);  // what the callback did not take, as the transport does
    s.server.drain();
    // Streams the server asked for end here: their sinks go back.
    s.server.closeAllStreams();
    s.server.drain();
  }
  return 0;
}
