/*
 * Gathers the bytes of one connection until whole frames are there and hands them to the parser.
 * feed runs prepareAppend, a copy and commitAppend; a direct read puts its own read between the
 * same two calls. commitAppend dispatches from the front of the buffer, moves the rest down and
 * lets detachMessageData switch a large unfinished message to a heap block, which finishDetached
 * passes on once its trailer is in. Buffer, detached block and spare block are charged to one
 * shared budget, so a change of capacity goes with a grant or a release.
 */
#include "transport/chop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "transport/msg_queue.h"
#include "transport/parser.h"
#include "transport/receive_budget.h"
#include "transport/wire_format.h"
#include "zeth/valloc.h"

using namespace farmlink;

namespace {

// A buffer this large is let go once it runs empty, so that one big frame does not
// pin its memory for the life of the connection.
constexpr uint64_t kKeptCapacity = uint64_t{32} << 20;
// The first block of a message received apart; it doubles as the data comes.
constexpr uint64_t kDetachedStartBytes = uint64_t{1} << 20;

}  // namespace

PChop::~PChop() {
  std::free(detached_);
  std::free(spare_);
  vfree(buffer_);
  release(charged_);
}

// Without a budget the bytes are still counted in charged_. On refusal nothing has been taken, and
// the caller must leave its capacity as it was.
bool PChop::grant(uint64_t more) {
  if (budget && !budget->take(more)) {
    std::snprintf(appendRefusal_, sizeof appendRefusal_,
                  "the receive buffers of all connections would pass %llu bytes",
                  static_cast<unsigned long long>(budget->limit()));
    return false;
  }
  charged_ += more;
  return true;
}

void PChop::release(uint64_t less) {
  if (budget) budget->give(less);
  charged_ -= less;
}

void PChop::freeBuffer() {
  vfree(buffer_);
  buffer_ = nullptr;
  release(capacity_);
  capacity_ = 0;
}

// needed is the total, not the increase. When a payload of 20,000,000 bytes starts with a read of
// 130,000 and goes on in reads of 65,000, the capacity is 2,130,000, doubles to 4,260,000,
// 8,520,000 and 17,040,000, and the next doubling is cut to 22,000,036: payload, 36 bytes of
// framing and the margin.
bool PChop::reserve(uint64_t needed, const uint8_t* incoming, uint64_t count) {
  if (needed <= capacity_) return true;
  // The buffer grows with the bytes that arrive, never on a frame's word alone:
  // doubling keeps the copies of a large frame few, and it stops at what the
  // frame at the front needs.
  uint64_t capacity = needed + kGrowthMargin;
  if (capacity_ * 2 > capacity) {
    capacity = capacity_ * 2;
    // With nothing held yet, the header that tells the frame's size can still be in the caller's
    // bytes.
    const uint8_t* front = held_ >= kFrameHeaderBytes                             ? buffer_
                           : incoming && held_ == 0 && count >= kFrameHeaderBytes ? incoming
                                                                                  : nullptr;
    if (front && loadU32(front) == kFrameMagic) {
      const uint64_t frameBytes = uint64_t(loadU32(front + 24)) + kFrameOverheadBytes;
      const uint64_t enough = (frameBytes > needed ? frameBytes : needed) + kGrowthMargin;
      if (capacity > enough) capacity = enough;
    }
  }
  if (!grant(capacity - capacity_)) return false;
  auto* grown = static_cast<uint8_t*>(vmalloc(capacity));
  if (!grown) {
    release(capacity - capacity_);
    // An empty reason makes appendRefusal answer with the out of memory text instead of an earlier
    // budget refusal.
    appendRefusal_[0] = 0;
    return false;
  }
  if (held_) std::memcpy(grown, buffer_, held_);
  vfree(buffer_);
  buffer_ = grown;
  capacity_ = capacity;
  return true;
}

bool PChop::growDetached() {
  uint64_t capacity = detachedCapacity_ * 2;
  if (capacity > detachedSize_) capacity = detachedSize_;
  if (!grant(capacity - detachedCapacity_)) return false;
  // realloc leaves the old block intact when it fails, so detached_ stays valid for discard to
  // free.
  auto* grown = static_cast<uint8_t*>(std::realloc(detached_, capacity));
  if (!grown) {
    release(capacity - detachedCapacity_);
    appendRefusal_[0] = 0;
    return false;
  }
  detached_ = grown;
  detachedCapacity_ = capacity;
  return true;
}

int PChop::feed(const void* bytes, uint64_t count, uint64_t key, const PeerAddress* peer) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  int result = 0;
  // prepareAppend may take less than it is offered: bytes past the end of a detached message go
  // round again and land in the buffer as the start of the next frame.
  do {
    uint64_t n = count;
    uint8_t* room = prepareAppend(n, p);
    if (!room) {
      parser_->onRefusedFrame(key, peer, appendRefusal());
      discard();
      return kFrameRefused;
    }
    if (n) std::memcpy(room, p, n);
    int r = commitAppend(n, key, peer);
    if (r == kFrameRefused) return kFrameRefused;
    if (r == kFrameStop) result = kFrameStop;
    p += n;
    count -= n;
  } while (count > 0);
  return result;
}

uint8_t* PChop::prepareAppend(uint64_t& count, const uint8_t* incoming) {
  if (detached_) {
    // A spare block may be larger than this message: only the message's bytes go in.
    const uint64_t room = detachedCapacity_ < detachedSize_ ? detachedCapacity_ : detachedSize_;
    // detachedHeld_ is below detachedSize_ here, because commitAppend finishes the message the
    // moment they meet. A full block can therefore still grow.
    if (detachedHeld_ == room && !growDetached()) return nullptr;
    const uint64_t end = detachedCapacity_ < detachedSize_ ? detachedCapacity_ : detachedSize_;
    const uint64_t left = end - detachedHeld_;
    if (count > left) count = left;
    return detached_ + detachedHeld_;
  }
  return reserve(held_ + count, incoming, count) ? buffer_ + held_ : nullptr;
}

// Gives back the detached block only; the buffer and the spare block stay allocated and charged.
void PChop::discard() {
  std::free(detached_);
  detached_ = nullptr;
  release(detachedCapacity_);
  detachedSize_ = detachedHeld_ = detachedCapacity_ = 0;
  held_ = 0;
}

void PChop::detachMessageData() {
  constexpr uint64_t kHead = kFrameHeaderBytes + kSessionHeaderBytes;
  if (held_ < kHead || loadU32(buffer_) != kFrameMagic || loadU32(buffer_ + 20) != NM_MESSAGE) return;
  const uint64_t length = loadU32(buffer_ + 24);
  if (length < kSessionHeaderBytes + kDetachedDataBytes || length + kFrameOverheadBytes > maxFrameBytes ||
      held_ >= length + kFrameOverheadBytes)
    return;
  // The 4 is the trailer, which arrives in the block behind the data: 262,144 data bytes make a
  // size of 262,148.
  const uint64_t size = length - kSessionHeaderBytes + 4;
  // The block starts small (or as the spare one) and grows as the data comes.
  uint64_t start = held_ - kHead + kDetachedStartBytes;
  if (start > size) start = size;
  uint8_t* block = spare_;
  uint64_t blockCapacity = spareCapacity_;
  if (!block || blockCapacity < start) {
    // The spare block is already in charged_, so only the growth beyond it is taken.
    if (!grant(start - blockCapacity)) return;  // refused when the buffer grows for it
    block = static_cast<uint8_t*>(std::realloc(spare_, start));
    if (!block) {
      release(start - blockCapacity);
      return;  // the frame then arrives in the buffer as any other
    }
    blockCapacity = start;
  }
  spare_ = nullptr;
  spareCapacity_ = 0;
  detachedHeld_ = held_ - kHead;
  std::memcpy(block, buffer_ + kHead, detachedHeld_);
  detached_ = block;
  detachedSize_ = size;
  detachedCapacity_ = blockCapacity;
  held_ = kHead;
}

int PChop::finishDetached(uint64_t key, const PeerAddress* peer) {
  void* data = detached_;
  const uint64_t dataLength = detachedSize_ - 4;
  const uint64_t capacity = detachedCapacity_;
  // The members are cleared before the parser runs, so it meets a chop with no detached message;
  // the locals carry the block from here.
  detached_ = nullptr;
  detachedSize_ = detachedHeld_ = detachedCapacity_ = 0;
  int result = 0;
  if (loadU32(static_cast<uint8_t*>(data) + dataLength) == kFrameTrailer)
    result = parser_->parseDetached(buffer_, key, this, peer, data, dataLength);
  else
    parser_->onBadData(buffer_, held_, key, this);  // the whole frame goes
  held_ = 0;
  // data is null when parseDetached took the block over; its bytes then leave the budget. A block
  // kept as the spare stays charged.
  if (data && capacity <= kKeptCapacity) {
    std::free(spare_);
    release(spareCapacity_);
    spare_ = static_cast<uint8_t*>(data);
    spareCapacity_ = capacity;
  } else {
    std::free(data);
    release(capacity);
  }
  return result == kFrameRefused ? kFrameRefused : result == kFrameStop ? kFrameStop : 0;
}

int PChop::commitAppend(uint64_t count, uint64_t key, const PeerAddress* peer) {
  if (detached_) {
    detachedHeld_ += count;
    return detachedHeld_ < detachedSize_ ? 0 : finishDetached(key, peer);
  }
  held_ += count;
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
      // Garbage is only stepped over here. The bytes that remain move once, after the loop, which
      // also puts an unfinished frame at the start of the buffer, where detachMessageData looks
      // for it.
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
  if (held_ == 0 && capacity_ > kKeptCapacity) freeBuffer();
  detachMessageData();
  return result;
}

int PQueueChop::chop(const uint8_t* buffer, uint64_t count, uint64_t& frameLength, uint64_t& consumed) {
  if (count < kFrameHeaderBytes) return kNeedMore;
  if (loadU32(buffer) != kFrameMagic) {
    consumed = 1;
    return kGarbage;
  }
  // Held in 64 bits so that a length of 0xFFFFFFFF plus 36 gives 4,294,967,331 and does not wrap
  // to a small number that passes the limit.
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
  // With a wrong trailer the length is in doubt too, so everything held goes, including a whole
  // frame that may follow.
  consumed = count;
  return kGarbage;
}
