// Arbitrary bytes, cut into random pieces, through a connection's chop, the
// parser and the manager's dispatcher, with a callback that keeps some message
// data, serves small sources and takes every stream back. The manager's answers
// go to sockets that refuse them at once.
//
// Input: byte 0 seeds the cutting, byte 1 chooses the connection (bit 0),
// whether the bytes arrive as one datagram (bit 1) and a frame limit that lets
// large messages start (bit 2); the rest is what arrives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/pstream.h"
#include "testing/refusing_connection.h"
#include "testing/test_streams.h"
#include "transport/chop.h"
#include "transport/nm_callback.h"
#include "transport/parser.h"
#include "transport/ze_net_man.h"

using namespace farmlink;

namespace {

class FuzzCallback : public NMCallback {
 public:
  int onNetMessage(NetMessage& message) override {
    if (message.data && (message.length & 1)) {
      std::free(message.data);  // taken over, and done with
      message.data = nullptr;
    }
    return message.type == 1 ? 1 : 0;
  }
  PStream* getNetStream(StreamRole, uint32_t streamType, const void*, uint32_t inlineLength) override {
    switch (streamType % 3) {
      case 0:
        return nullptr;
      case 1: {
        auto* source = new PatternStream(int64_t(inlineLength % 7) * 400000);
        source->fast = true;
        return source;
      }
      default:
        return new CountingSink();
    }
  }
  void onNetStream(const NetStreamInfo&, PStream* stream, int) override { delete stream; }
};

struct Setup {
  FuzzCallback callback;
  ZENetMan manager;
  uint64_t keys[2] = {};
  PParser* parser = nullptr;
  // One chop for every input, emptied before each: a fresh one would spend the
  // run allocating its growth margin.
  PChop* chop = nullptr;

  Setup() {
    manager.settings().timing = TransportTiming::scaled(0.001);
    manager.InitNM(&callback, 100, 0, 0, 0);
    for (uint64_t& key : keys) key = addRefusingConnection(manager);
    parser = manager.createParser();
    chop = parser->createChop();
  }
};

Setup& setup() {
  static Setup* s = new Setup();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Setup& s = setup();
  uint32_t state = data[0] * 2654435761u + 1;
  const uint8_t flags = data[1];
  const uint64_t key = s.keys[flags & 1];
  data += 2;
  size -= 2;

  // A small stream table on the receiving side, owned by the manager from here.
  for (int i = 0; i < 2; ++i)
    s.manager.requestStream(s.keys[i], uint32_t(i), 0x3000, nullptr, 0, new CountingSink());

  PChop* chop = s.chop;
  chop->discard();
  chop->maxFrameBytes = (flags & 4) ? 1 << 20 : 1 << 16;
  if (flags & 2) {
    PeerAddress peer{Ipv4Address::loopback(), 20203};
    chop->feed(data, size, kBroadcastKey, &peer);
    chop->discard();
  } else {
    size_t offset = 0;
    while (offset < size) {
      state = state * 1664525u + 1013904223u;
      size_t n = 1 + (state >> 16) % 97;
      if (n > size - offset) n = size - offset;
      if (chop->feed(data + offset, n, key, nullptr) == kFrameRefused) break;
      offset += n;
    }
  }
  chop->discard();
  s.manager.closeAllStreams();
  return 0;
}
