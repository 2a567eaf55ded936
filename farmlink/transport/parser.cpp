#include "transport/parser.h"

#include <cinttypes>
#include <ctime>

#include "foundation/debug_output.h"
#include "transport/chop.h"
#include "transport/msg_queue.h"
#include "transport/wire_format.h"
#include "transport/ze_net_man.h"

using namespace farmlink;

void decRefCount(PParser* parser) {
  if (!parser) return;
  if (parser->refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    ZUtils::debugOutputPrintf("decRefCount - deleting parser: 0x%016" PRIXPTR "\n",
                              reinterpret_cast<uintptr_t>(parser));
    delete parser;
  }
}

int PQueueParser::parse(const uint8_t* frame, uint64_t length, uint64_t key, PChop*,
                        const PeerAddress* peer) {
  if (length < kFrameHeaderBytes) return 0;
  const FrameHeader header = decodeWords<FrameHeader>(frame);
  if (header.version != kFrameVersion) return 0;
  if (!queue_ || !manager_) return kFrameNoQueue;
  FrameRecord record;
  record.key = key;
  record.counter = header.counter;
  if (peer) record.peer = peer->address;
  record.receiveTime = uint32_t(std::time(nullptr));
  record.kind = header.kind;
  record.arg = header.arg;
  record.payload = frame + kFrameHeaderBytes;
  record.length = header.length;
  if (length != uint64_t(header.length) + kFrameHeaderBytes) return 0;
  int result = queue_->dispatchFrame(record);
  if (result == kFrameRefused) {
    onRefusedFrame(key, peer, record.refusal ? record.refusal : "refused");
    return kFrameRefused;
  }
  return result == kFrameStop ? kFrameStop : 0;
}

void PQueueParser::onRefusedFrame(uint64_t key, const PeerAddress* peer, const char* reason) {
  if (manager_) manager_->reportRefusedFrame(key, peer, reason);
}

PChop* PQueueParser::createChop() {
  auto* chop = new (std::nothrow) PQueueChop(this);
  if (chop && manager_) chop->maxFrameBytes = manager_->settings().maxFrameBytes;
  return chop;
}

void PQueueParser::deleteChop(PChop* chop) {
  delete chop;
}

int ZENetParser::onConnect(uint64_t key, int) {
  if (!manager_) return -1;
  manager_->connectionOpened(key);
  return 0;
}

int ZENetParser::onDisconnect(uint64_t key, int) {
  if (!manager_) return -1;
  manager_->connectionClosing(key);
  return 0;
}
