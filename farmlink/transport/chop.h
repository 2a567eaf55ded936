#pragma once

// PChop: the receive buffer of one connection, which cuts the byte stream into
// frames and resynchronises after garbage. PQueueChop knows this frame format.

#include <cstdint>

#include "transport/net_records.h"

class PParser;
namespace farmlink {
class ReceiveBudget;
}

class PChop {
 public:
  static constexpr uint64_t kGrowthMargin = 2000000;
  // Results of chop.
  enum : int { kNeedMore = 0, kFrameReady = 1, kGarbage = -1, kTooLarge = -2 };

  explicit PChop(PParser* parser) : parser_(parser) {}
  virtual ~PChop();
  PChop(const PChop&) = delete;
  PChop& operator=(const PChop&) = delete;

  // Looks at the bytes at the front. kFrameReady gives the frame's length without
  // its trailer and the bytes it takes up; kGarbage the bytes to drop.
  virtual int chop(const uint8_t* buffer, uint64_t count, uint64_t& frameLength, uint64_t& consumed) = 0;

  // Appends received bytes and hands on every complete frame. Returns 1 when a
  // dispatch returned 1, kFrameRefused when a frame was refused (what was held is
  // then dropped and the connection is to close), else 0. peer is the sender of a
  // datagram, null on a connection.
  int feed(const void* bytes, uint64_t count, uint64_t key, const farmlink::PeerAddress* peer);
  // A read straight into the buffer: room for at most count more bytes (count
  // becomes what fits there; null when memory or the budget is short, with the
  // reason in appendRefusal), then commitAppend with what arrived, which
  // dispatches as feed does.
  uint8_t* prepareAppend(uint64_t& count, const uint8_t* incoming = nullptr);
  int commitAppend(uint64_t count, uint64_t key, const farmlink::PeerAddress* peer);
  // Drops what is held (a datagram stands alone).
  void discard();
  const char* appendRefusal() const { return appendRefusal_[0] ? appendRefusal_ : "out of memory for the receive buffer"; }

  // The data of a message at least this long is received straight into a block of
  // the C heap, which becomes the session layer's copy without being copied again.
  static constexpr uint64_t kDetachedDataBytes = 256 * 1024;

  uint64_t held() const { return held_ + detachedHeld_; }
  bool receivingDetached() const { return detached_ != nullptr; }
  uint64_t spareCapacity() const { return spareCapacity_; }
  uint64_t capacity() const { return capacity_; }
  PParser* parser() const { return parser_; }

  // Frames above this (payload and 36 bytes) are refused as soon as their header is in.
  uint64_t maxFrameBytes = uint64_t{256} << 20;
  // Shared by the manager's connections; null: no limit. Set before the first byte.
  farmlink::ReceiveBudget* budget = nullptr;
  // What this chop's buffers take of the budget.
  uint64_t charged() const { return charged_; }

 protected:
  // Why chop answered kTooLarge.
  char refusal_[96] = {};

 private:
  bool reserve(uint64_t needed, const uint8_t* incoming, uint64_t count);
  bool growDetached();
  // Takes more bytes of the budget (false, with the reason kept, when it has not
  // that many) or gives some back.
  bool grant(uint64_t more);
  void release(uint64_t less);
  void freeBuffer();
  void detachMessageData();
  int finishDetached(uint64_t key, const farmlink::PeerAddress* peer);

  uint8_t* buffer_ = nullptr;
  uint64_t capacity_ = 0;
  uint64_t held_ = 0;
  // While a large message arrives: its header and sub-header stay in the buffer,
  // its data and trailer go here.
  uint8_t* detached_ = nullptr;
  uint64_t detachedSize_ = 0;
  uint64_t detachedHeld_ = 0;
  uint64_t detachedCapacity_ = 0;
  // A block whose message the session layer did not keep, for the next one.
  uint8_t* spare_ = nullptr;
  uint64_t spareCapacity_ = 0;
  uint64_t charged_ = 0;
  char appendRefusal_[96] = {};
  PParser* parser_;
};

class PQueueChop : public PChop {
 public:
  using PChop::PChop;
  int chop(const uint8_t* buffer, uint64_t count, uint64_t& frameLength, uint64_t& consumed) override;
};
