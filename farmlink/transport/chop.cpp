#include "transport/chop.h"

#include <cstdio>
#include <cstring>

#include "transport/msg_queue.h"
#include "transport/parser.h"
#include "transport/wire_format.h"
#include "zeth/valloc.h"

using namespace farmlink;

namespace {

// A buffer this large is let go once it runs empty, so that one big frame does not
// pin its memory for the life of the connection.
constexpr uint64_t kKeptCapacity = uint64_t{32} << 20;

}  // namespace

PChop::~PChop() {
  vfree(buffer_);
}

bool PChop::reserve(uint64_t needed, const uint8_t* incoming, uint64_t count) {
  if (needed <= capacity_) return true;
  uint64_t capacity = needed + kGrowthMargin;
  // A frame whose header is in says how much it needs: take that at once rather
  // than growing again and again as its bytes trickle in.
  const uint8_t* front = held_ >= kFrameHeaderBytes                 ? buffer_
                         : held_ == 0 && count >= kFrameHeaderBytes ? incoming
                                                                    : nullptr;
  if (front && loadU32(front) == kFrameMagic) {
    uint64_t frameBytes = uint64_t(loadU32(front + 24)) + kFrameOverheadBytes;
    if (frameBytes <= maxFrameBytes && frameBytes > capacity) capacity = frameBytes;
  }
  auto* grown = static_cast<uint8_t*>(vmalloc(capacity));
  if (!grown) return false;
  if (held_) std::memcpy(grown, buffer_, held_);
  vfree(buffer_);
  buffer_ = grown;
  capacity_ = capacity;
  return true;
}

int PChop::feed(const void* bytes, uint64_t count, uint64_t key, const PeerAddress* peer) {
  if (count > 0) {
    if (!reserve(held_ + count, static_cast<const uint8_t*>(bytes), count)) {
      parser_->onRefusedFrame(key, peer, "out of memory for the receive buffer");
      held_ = 0;
      return kFrameRefused;
    }
    std::memcpy(buffer_ + held_, bytes, count);
    held_ += count;
  }
  int result = 0;
  uint64_t start = 0;
  while (start < held_) {
    uint64_t frameLength = 0, consumed = 0;
    int r = chop(buffer_ + start, held_ - start, frameLength, consumed);
    if (r == kNeedMore) break;
    if (r == kTooLarge) {
      parser_->onRefusedFrame(key, peer, refusal_);
      held_ = 0;
      return kFrameRefused;
    }
    if (r == kGarbage) {
      parser_->onBadData(buffer_ + start, consumed, key, this);
      start += consumed;
      continue;
    }
    int parsed = parser_->parse(buffer_ + start, frameLength, key, this, peer);
    start += consumed;
    if (parsed == kFrameRefused) {
      held_ = 0;
      return kFrameRefused;
    }
    if (parsed == 1) result = 1;
  }
  if (start > 0) {
    held_ -= start;
    if (held_) std::memmove(buffer_, buffer_ + start, held_);
  }
  if (held_ == 0 && capacity_ > kKeptCapacity) {
    vfree(buffer_);
    buffer_ = nullptr;
    capacity_ = 0;
  }
  return result;
}

int PQueueChop::chop(const uint8_t* buffer, uint64_t count, uint64_t& frameLength, uint64_t& consumed) {
  if (count < kFrameHeaderBytes) return kNeedMore;
  if (loadU32(buffer) != kFrameMagic) {
    consumed = 1;
    return kGarbage;
  }
  const uint64_t length = loadU32(buffer + 24);
  if (length + kFrameOverheadBytes > maxFrameBytes) {
    std::snprintf(refusal_, sizeof refusal_, "frame of %llu bytes is above the limit of %llu",
                  static_cast<unsigned long long>(length + kFrameOverheadBytes),
                  static_cast<unsigned long long>(maxFrameBytes));
    return kTooLarge;
  }
  if (count < length + kFrameOverheadBytes) return kNeedMore;
  if (loadU32(buffer + kFrameHeaderBytes + length) == kFrameTrailer) {
    frameLength = length + kFrameHeaderBytes;
    consumed = length + kFrameOverheadBytes;
    return kFrameReady;
  }
  consumed = count;
  return kGarbage;
}
