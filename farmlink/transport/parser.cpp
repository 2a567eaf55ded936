/*
 * Turns raw frames into FrameRecords, hands them to the queue and maps its answer to the reader's
 * result codes. A frame comes whole through parse or with its data in a separate block through
 * parseDetached; both check version and length before dispatch. Refusals and connection events go
 * on to the manager.
 */
#include "transport/parser.h"

#include <cinttypes>
#include <cstring>
#include <ctime>

#include "foundation/debug_output.h"
#include "transport/chop.h"
#include "transport/msg_queue.h"
#include "transport/wire_format.h"
#include "transport/ze_net_man.h"
#include "zeth/valloc.h"

using namespace farmlink;

void decRefCount(PParser* parser) {
  if (!parser) return;
  // fetch_sub returns the old count, so 1 means this was the last reference. The acquire-release
  // order makes the other threads' earlier writes visible before the delete.
  if (parser->refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    ZUtils::debugOutputPrintf("decRefCount - deleting parser: 0x%016" PRIXPTR "\n",
                              reinterpret_cast<uintptr_t>(parser));
    delete parser;
  }
}

int PParser::parseDetached(const uint8_t* head, uint64_t key, PChop* chop, const PeerAddress* peer,
                           void*& data, uint64_t dataLength) {
  constexpr uint64_t kHead = kFrameHeaderBytes + kSessionHeaderBytes;
  auto* frame = static_cast<uint8_t*>(vmalloc(kHead + dataLength));
  if (!frame) return 0;
  std::memcpy(frame, head, kHead);
  // The data is copied and the pointer left set, so the block still belongs to the caller.
  std::memcpy(frame + kHead, data, dataLength);
  int result = parse(frame, kHead + dataLength, key, chop, peer);
  vfree(frame);
  return result;
}

bool PQueueParser::recordOf(const uint8_t* head, uint64_t key, const PeerAddress* peer, FrameRecord& record) {
  // Reads a whole header, so head must hold at least kFrameHeaderBytes. The record's payload
  // points into the same memory, which must last through the dispatch.
  const FrameHeader header = decodeWords<FrameHeader>(head);
  if (header.version != kFrameVersion) return false;
  record.key = key;
  record.counter = header.counter;
  if (peer) record.peer = peer->address;
  record.receiveTime = uint32_t(std::time(nullptr));
  record.kind = header.kind;
  record.arg = header.arg;
  record.payload = head + kFrameHeaderBytes;
  record.length = header.length;
  return true;
}

int PQueueParser::dispatch(FrameRecord& record, uint64_t key, const PeerAddress* peer) {
  int result = queue_->dispatchFrame(record);
  if (result == kFrameRefused) {
    onRefusedFrame(key, peer, record.refusal ? record.refusal : "refused");
    return kFrameRefused;
  }
  // Any other answer, even the -1 of the base PMsgQueue, counts as handled.
  return result == kFrameStop ? kFrameStop : 0;
}

int PQueueParser::parse(const uint8_t* frame, uint64_t length, uint64_t key, PChop*,
                        const PeerAddress* peer) {
  if (length < kFrameHeaderBytes) return 0;
  FrameRecord record;
  if (!recordOf(frame, key, peer, record)) return 0;
  if (!queue_ || !manager_) return kFrameNoQueue;
  // The header's length leaves out the header itself and must match exactly what arrived.
  if (length != record.length + kFrameHeaderBytes) return 0;
  return dispatch(record, key, peer);
}

int PQueueParser::parseDetached(const uint8_t* head, uint64_t key, PChop*, const PeerAddress* peer,
                                void*& data, uint64_t dataLength) {
  FrameRecord record;
  if (!recordOf(head, key, peer, record)) return 0;
  if (!queue_ || !manager_) return kFrameNoQueue;
  // Here the header's length covers the sub-header as well: 100 bytes of data need a length of 100
  // + kSessionHeaderBytes. Returns up to this point leave the block with the caller.
  if (record.length != dataLength + kSessionHeaderBytes) return 0;
  record.detachedData = data;
  // During the dispatch only the record holds the block, so it has one owner; a dispatcher that
  // takes it leaves null to hand back.
  data = nullptr;
  int result = dispatch(record, key, peer);
  data = record.detachedData;  // what the dispatcher left
  return result;
}

void PQueueParser::onRefusedFrame(uint64_t key, const PeerAddress* peer, const char* reason) {
  if (manager_) manager_->reportRefusedFrame(key, peer, reason);
}

PChop* PQueueParser::createChop() {
  auto* chop = new (std::nothrow) PQueueChop(this);
  if (chop && manager_) {
    chop->maxFrameBytes = manager_->settings().maxFrameBytes;
    // The chop points at the manager's own budget, so it must not be used once the manager is
    // gone.
    chop->budget = &manager_->receiveBudget();
  }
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
