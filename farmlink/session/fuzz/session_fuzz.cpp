// Session messages as a peer may send them, into a render server: each record of
// the input becomes one message from one of two connections, handled as the
// transport hands it over, and what lands in the server's own queue is handled
// before the next. The server's answers go to sockets that refuse them at once,
// and its broadcasts to no address.
//
// Input: records of [type][flag][session][a1: 4][a2: 4][length][payload]. A type
// byte below 0x80 picks an entry of the message catalogue, others are the
// negative number they read as; bit 2 of the flag byte picks the connection.
// With bit 3 of the flag byte the record is a stream frame instead, dispatched
// as the transport dispatches it: the type byte picks the kind (BEGIN, NEXT,
// CHUNK, END, FAILED), a1 the stream type (scene, asset, the core's), a2 the
// source slot (low half) and sink slot (high half, 0xFFFF for none), bit 0 of the
// flag byte says that a BEGIN carries the payload as its inline data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/pmem_stream.h"
#include "session/message_catalogue.h"
#include "session/render_server.h"
#include "testing/refusing_connection.h"
#include "transport/wire_format.h"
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

void dispatchStreamFrame(Setup& s, uint8_t typeByte, uint8_t flagByte, uint8_t session, uint32_t a1, uint32_t a2,
                         const uint8_t* payload, size_t length) {
  static const uint32_t kKinds[] = {NM_STREAM_BEGIN, NM_STREAM_NEXT, NM_STREAM_CHUNK, NM_STREAM_END,
                                    NM_STREAM_FAILED};
  static const uint32_t kTypes[] = {kSceneStreamType, kAssetStreamType, 0x3000};
  const uint32_t kind = kKinds[typeByte % 5];
  const bool withInline = kind == NM_STREAM_BEGIN && (flagByte & 1);
  uint8_t bytes[kStreamHeaderBytes + 4 + 255];
  const uint32_t sink = a2 >> 16;
  const StreamHeader header{session, kTypes[a1 % 3], a2 & 0xFFFF, sink == 0xFFFF ? 0xFFFFFFFFu : sink, 0, 0};
  encodeWords(header, bytes);
  size_t at = kStreamHeaderBytes;
  if (withInline) {
    storeU32(bytes + at, uint32_t(length));
    at += 4;
  }
  std::memcpy(bytes + at, payload, length);
  FrameRecord frame;
  frame.key = s.keys[(flagByte >> 2) & 1];
  frame.kind = kind;
  frame.arg = withInline ? 1 : 0;
  frame.payload = bytes;
  frame.length = at + length;
  s.server.dispatchFrame(frame);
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
    if (flagByte & 8) {
      dispatchStreamFrame(s, typeByte, flagByte, sessionByte, message.a1, message.a2, data + at, available);
      at += available;
      s.server.drain();
      continue;
    }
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
