/*
 * Feeds hand-built frames to a PQueueChop in various cuts and checks what reaches a parser that
 * records its calls. The first tests cover cutting, garbage, refusals and buffer growth; the
 * ChopBudget tests let chops draw on a ReceiveBudget; the last ones follow large messages through
 * the detached block. Small messages come out through parse and large unfinished ones through
 * parseDetached, and the recorder stores both in the same form, so a test can compare frames
 * without caring which way they took.
 */
#include "transport/chop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "testing/wire_frames.h"
#include "transport/msg_queue.h"
#include "transport/parser.h"
#include "transport/receive_budget.h"
#include "transport/transport_settings.h"
#include "transport/wire_format.h"

using namespace farmlink;

namespace {

// Records what the chop hands on: each frame (header and payload) and refusals.
class RecordingParser : public PParser {
 public:
  // The frame lies in the chop's own buffer, which is reused after the call, so its bytes are
  // copied here.
  int parse(const uint8_t* frame, uint64_t length, uint64_t, PChop*, const PeerAddress*) override {
    frames.emplace_back(frame, frame + length);
    return result;
  }
  int onBadData(const uint8_t*, uint64_t length, uint64_t, PChop*) override {
    garbage += length;
    return 0;
  }
  // A detached message is recorded whole again: its head and its data.
  int parseDetached(const uint8_t* head, uint64_t, PChop*, const PeerAddress*, void*& data,
                    uint64_t dataLength) override {
    Bytes frame(head, head + kFrameHeaderBytes + kSessionHeaderBytes);
    const auto* bytes = static_cast<const uint8_t*>(data);
    frame.insert(frame.end(), bytes, bytes + dataLength);
    frames.push_back(std::move(frame));
    ++detached;
    // Setting data to null tells the chop that the block now belongs to the parser, whose
    // destructor frees it. Left as it is, the block stays with the chop, which may keep it as its
    // spare.
    if (take) {
      taken.push_back(data);
      data = nullptr;
    }
    return result;
  }
  void onRefusedFrame(uint64_t, const PeerAddress*, const char* reason) override {
    refusals.emplace_back(reason);
  }
  PChop* createChop() override { return new PQueueChop(this); }
  void deleteChop(PChop* chop) override { delete chop; }

  std::vector<Bytes> frames;
  std::vector<std::string> refusals;
  uint64_t garbage = 0;
  int result = 0;
  int detached = 0;
  bool take = false;
  std::vector<void*> taken;
  ~RecordingParser() {
    for (void* data : taken) std::free(data);
  }
};

// marker goes into the head of the payload and, cut to one byte, fills the data, so messages with
// different markers differ even when they carry no data.
Bytes message(uint32_t marker, size_t dataBytes = 5) {
  return buildFrame(NM_MESSAGE,
                    messagePayload({1, 2, marker, 0, 0, 0, 0}, Bytes(dataBytes, uint8_t(marker))));
}

// The frame as the chop hands it on: without its trailer.
Bytes withoutTrailer(const Bytes& frame) {
  return Bytes(frame.begin(), frame.end() - 4);
}

// Cuts the bytes as a socket might, without regard to frame borders. A large message must come
// this way to be detached: one that is complete in its first read is parsed in the buffer.
void feedInReads(PChop& chop, const Bytes& bytes, size_t read) {
  for (size_t offset = 0; offset < bytes.size(); offset += read)
    chop.feed(bytes.data() + offset, std::min(read, bytes.size() - offset), 1, nullptr);
}

struct ChopFixture : ::testing::Test {
  RecordingParser parser;
  PQueueChop chop{&parser};
  int feed(const Bytes& bytes) { return chop.feed(bytes.data(), bytes.size(), 42, nullptr); }
};

// Each split gets a fresh parser and chop, so bytes left over from one split cannot complete a
// frame in the next.
TEST_F(ChopFixture, FrameSplitAtEveryOffsetYieldsOneDispatch) {
  const Bytes frame = message(7, 100);
  for (size_t split = 0; split <= frame.size(); ++split) {
    RecordingParser p;
    PQueueChop c(&p);
    c.feed(frame.data(), split, 1, nullptr);
    c.feed(frame.data() + split, frame.size() - split, 1, nullptr);
    ASSERT_EQ(p.frames.size(), 1u) << "split at " << split;
    EXPECT_EQ(p.frames[0], withoutTrailer(frame));
    EXPECT_EQ(c.held(), 0u);
  }
}

// chop asks for more after every byte but the last one of the trailer, so nothing may be
// dispatched early or twice.
TEST_F(ChopFixture, FrameArrivingByteByByteYieldsOneDispatch) {
  const Bytes frame = message(7, 40);
  for (uint8_t byte : frame) chop.feed(&byte, 1, 1, nullptr);
  ASSERT_EQ(parser.frames.size(), 1u);
  EXPECT_EQ(parser.frames[0], withoutTrailer(frame));
}

// The second message has no data, which also checks that the first frame's end is found exactly
// and the shorter one behind it is not taken for garbage.
TEST_F(ChopFixture, TwoFramesInOneReadYieldTwoDispatchesInOrder) {
  feed(concat(message(1), message(2, 0)));
  ASSERT_EQ(parser.frames.size(), 2u);
  EXPECT_EQ(parser.frames[0], withoutTrailer(message(1)));
  EXPECT_EQ(parser.frames[1], withoutTrailer(message(2, 0)));
}

// Each stray byte costs one kGarbage answer with consumed at 1, so three of them add up to 3 while
// the frame behind them stays whole.
TEST_F(ChopFixture, GarbageBeforeAFrameIsSkippedByteByByte) {
  feed(concat(Bytes{0x01, 0x02, 0x03}, message(9)));
  ASSERT_EQ(parser.frames.size(), 1u);
  EXPECT_EQ(parser.frames[0], withoutTrailer(message(9)));
  EXPECT_EQ(parser.garbage, 3u);
}

TEST_F(ChopFixture, WrongTrailerDropsEverythingBuffered) {
  FrameOptions bad;
  bad.trailer = 0x12345678;
  struct Case {
    size_t dataBytes;
    bool followerSurvives;  // a large message is read up to its own end, not past it
  };
  // The small broken frame and its follower arrive in one read, and chop drops all that is held.
  // The large one is detached after the first 65,000 bytes; the fifth read brings its end and the
  // follower, and feed passes the follower on separately once the block is done.
  for (Case c : {Case{0, false}, Case{PChop::kDetachedDataBytes, true}}) {
    RecordingParser p;
    PQueueChop cut(&p);
    const Bytes broken =
        buildFrame(NM_MESSAGE, messagePayload({1, 2, 3, 0, 0, 0, 0}, Bytes(c.dataBytes, 1)), bad);
    feedInReads(cut, concat(broken, message(4)), 65000);
    EXPECT_EQ(p.frames.size(), c.followerSurvives ? 1u : 0u) << c.dataBytes;
    EXPECT_EQ(cut.held(), 0u);
    feedInReads(cut, message(5), 65000);
    EXPECT_EQ(p.frames.back(), withoutTrailer(message(5)));
  }
}

// A stop answer does not end the loop: the second frame is still dispatched, and the answer is
// reported after both.
TEST_F(ChopFixture, ADispatchAnsweringOneIsReported) {
  parser.result = kFrameStop;
  EXPECT_EQ(feed(concat(message(1), message(2))), kFrameStop);
  EXPECT_EQ(parser.frames.size(), 2u);
}

TEST_F(ChopFixture, ARefusedFrameDropsTheRestButKeepsWhatWentBefore) {
  struct RefuseSecond : RecordingParser {
    int parse(const uint8_t* frame, uint64_t length, uint64_t key, PChop* c,
              const PeerAddress* peer) override {
      RecordingParser::parse(frame, length, key, c, peer);
      // The recorder has already stored the frame, so a size of 2 means this is the second one.
      // The third is never looked at, because commitAppend returns at once.
      return frames.size() == 2 ? kFrameRefused : 0;
    }
  } p;
  PQueueChop c(&p);
  Bytes three = concat(concat(message(1), message(2)), message(3));
  EXPECT_EQ(c.feed(three.data(), three.size(), 1, nullptr), kFrameRefused);
  EXPECT_EQ(p.frames.size(), 2u);
  EXPECT_EQ(c.held(), 0u);
}

TEST_F(ChopFixture, FrameAboveTheLimitIsRefusedBeforeItIsBuffered) {
  chop.maxFrameBytes = 1000;
  FrameHeader header;
  header.kind = NM_MESSAGE;
  // The sum is 4,294,967,295 + 36 = 4,294,967,331, the number the refusal must show.
  header.length = 0xFFFFFFFFu;  // n + 36 must not wrap around
  Bytes head(kFrameHeaderBytes);
  encodeWords(header, head.data());
  EXPECT_EQ(feed(head), kFrameRefused);
  ASSERT_EQ(parser.refusals.size(), 1u);
  EXPECT_EQ(parser.refusals[0], "frame of 4294967331 bytes is above the limit of 1000");
  EXPECT_EQ(chop.held(), 0u);
  // Only the header was buffered, so the capacity is its few bytes plus the margin of 2,000,000.
  EXPECT_LT(chop.capacity(), 3000000u);
}

// The limit counts header, payload and trailer together, and a frame of exactly that size is still
// allowed.
TEST_F(ChopFixture, FrameAtTheLimitPasses) {
  const Bytes frame = message(1, 64);
  chop.maxFrameBytes = frame.size();
  EXPECT_EQ(feed(frame), 0);
  EXPECT_EQ(parser.frames.size(), 1u);
}

TEST_F(ChopFixture, ALargeFrameGrowsTheBufferWithItsBytesAndFewTimes) {
  const Bytes frame = buildFrame(NM_STREAM_CHUNK, Bytes(20000000, 9));
  // Its length word alone takes nothing: what is held follows what arrived.
  chop.feed(frame.data(), 130000, 1, nullptr);
  EXPECT_LT(chop.capacity(), 130000 + 2 * PChop::kGrowthMargin);
  std::vector<uint64_t> capacities{chop.capacity()};
  for (size_t offset = 130000; offset < frame.size(); offset += 65000) {
    chop.feed(frame.data() + offset, std::min<size_t>(65000, frame.size() - offset), 1, nullptr);
    // A capacity of 0 would mean that the emptied buffer was let go, which is not a growth step
    // and is left out.
    if (chop.capacity() != capacities.back() && chop.capacity() != 0) capacities.push_back(chop.capacity());
  }
  // Doubling: a few copies for 20 MB, and never more room than the frame and the margin.
  EXPECT_LE(capacities.size(), 6u);
  // The last step is where the cap shows: twice 17,040,000 would be 34,080,000, but the frame and
  // the margin need only 22,000,036.
  for (uint64_t capacity : capacities) EXPECT_LE(capacity, frame.size() + PChop::kGrowthMargin);
  ASSERT_EQ(parser.frames.size(), 1u);
  EXPECT_EQ(parser.frames[0], withoutTrailer(frame));
}

// Counts frames without keeping them, for frames of hundreds of megabytes.
class CountingParser : public RecordingParser {
 public:
  int parse(const uint8_t*, uint64_t length, uint64_t, PChop*, const PeerAddress*) override {
    lengths.push_back(length);
    return 0;
  }
  // data is not taken, so the block stays with the chop and within its charge.
  int parseDetached(const uint8_t*, uint64_t, PChop*, const PeerAddress*, void*&, uint64_t dataLength) override {
    // The head is added back so that both ways report the same length: the frame without its
    // trailer.
    lengths.push_back(dataLength + kFrameHeaderBytes + kSessionHeaderBytes);
    return 0;
  }
  std::vector<uint64_t> lengths;
};

// Feeds the header of a frame of payload bytes, then up to body bytes of its
// payload in reads of 1 MiB, and, when the whole payload went in, the trailer.
int feedLargeFrame(PChop& chop, uint32_t kind, uint64_t payload, uint64_t body) {
  // For NM_MESSAGE the sub-header is part of payload and body alike and goes in with the header,
  // so body must be at least kSessionHeaderBytes or the subtraction below wraps.
  Bytes head(kFrameHeaderBytes);
  FrameHeader header;
  header.kind = kind;
  header.length = uint32_t(payload);
  encodeWords(header, head.data());
  if (kind == NM_MESSAGE) {
    const Bytes sub = messagePayload({1, 2, 3, 0, 0, 0, 1});
    head.insert(head.end(), sub.begin(), sub.begin() + kSessionHeaderBytes);
    body -= kSessionHeaderBytes;
  }
  int result = chop.feed(head.data(), head.size(), 7, nullptr);
  const Bytes piece(1 << 20, 0x5A);
  for (uint64_t sent = 0; sent < body && result != kFrameRefused;) {
    const uint64_t n = std::min<uint64_t>(piece.size(), body - sent);
    result = chop.feed(piece.data(), n, 7, nullptr);
    sent += n;
  }
  // The sub-header is added back before the comparison. A body shorter than the payload leaves the
  // frame unfinished on purpose, and no trailer is sent.
  if (result == kFrameRefused || body + (kind == NM_MESSAGE ? kSessionHeaderBytes : 0) < payload) return result;
  const uint8_t trailer[4] = {0x01, 0x09, 0x27, 0x63};
  return chop.feed(trailer, 4, 7, nullptr);
}

// The budget is 100,663,296 bytes. The first chop's buffer has grown to about 32.8 million; the
// second has a block of 32 MiB and a small buffer, about 35.6 million. The third gets as far as
// about 16.4 million, and doubling that would bring the sum to about 101.1 million, so it is
// refused well before its 30 MiB are in.
TEST(ChopBudget, ConnectionsShareOneBudgetAndOnlyTheOneThatWouldPassItIsRefused) {
  ReceiveBudget budget(uint64_t{96} << 20);
  CountingParser first, second, third;
  PQueueChop a(&first), b(&second), c(&third);
  for (PChop* chop : {&a, &b, &c}) chop->budget = &budget;
  const uint64_t claim = uint64_t{40} << 20;
  // Two connections hold 30 and 20 MiB of unfinished frames: within the budget.
  EXPECT_EQ(feedLargeFrame(a, NM_STREAM_CHUNK, claim, uint64_t{30} << 20), 0);
  EXPECT_EQ(feedLargeFrame(b, NM_MESSAGE, claim, uint64_t{20} << 20), 0);
  EXPECT_LE(budget.held(), budget.limit());
  EXPECT_EQ(budget.held(), a.charged() + b.charged());
  // The third would pass it: refused, with the reason, and what it took given back.
  EXPECT_EQ(feedLargeFrame(c, NM_STREAM_CHUNK, claim, uint64_t{30} << 20), kFrameRefused);
  ASSERT_EQ(third.refusals.size(), 1u);
  EXPECT_EQ(third.refusals[0], "the receive buffers of all connections would pass 100663296 bytes");
  // The others go on and finish their frames.
  const Bytes rest(1 << 20, 0x5A);
  // Ten pieces of 1 MiB take the first frame from 30 MiB to the 40 MiB its header announced.
  for (int i = 0; i < 10; ++i) a.feed(rest.data(), rest.size(), 7, nullptr);
  const uint8_t trailer[4] = {0x01, 0x09, 0x27, 0x63};
  a.feed(trailer, 4, 7, nullptr);
  ASSERT_EQ(first.lengths.size(), 1u);
  EXPECT_EQ(first.lengths[0], claim + kFrameHeaderBytes);
  EXPECT_TRUE(first.refusals.empty());
  EXPECT_TRUE(second.refusals.empty());
}

// discard returns the detached block, and the destructor returns the buffer that held the header.
// The budget is therefore checked after the inner scope has ended.
TEST(ChopBudget, WhatAChopHeldIsGivenBackWhenItGoes) {
  ReceiveBudget budget(uint64_t{64} << 20);
  {
    CountingParser parser;
    PQueueChop chop(&parser);
    chop.budget = &budget;
    feedLargeFrame(chop, NM_MESSAGE, uint64_t{10} << 20, uint64_t{5} << 20);
    EXPECT_GT(budget.held(), uint64_t{5} << 20);
    chop.discard();
  }
  EXPECT_EQ(budget.held(), 0u);
}

// The two kinds take different ways: the stream chunk grows the buffer, where reserve caps the
// doubling, and the message grows a detached block, where growDetached does. The payload is chosen
// so that payload and framing together equal the limit.
TEST(ChopBudget, AFrameAtTheDefaultLimitPassesTheDefaultBudget) {
  TransportSettings settings;
  ReceiveBudget budget(settings.bufferedBytesLimit());
  const uint64_t payload = settings.maxFrameBytes - kFrameOverheadBytes;
  for (uint32_t kind : {uint32_t(NM_STREAM_CHUNK), uint32_t(NM_MESSAGE)}) {
    SCOPED_TRACE(kind);
    CountingParser parser;
    PQueueChop chop(&parser);
    chop.maxFrameBytes = settings.maxFrameBytes;
    chop.budget = &budget;
    EXPECT_EQ(feedLargeFrame(chop, kind, payload, payload), 0);
    ASSERT_EQ(parser.lengths.size(), 1u);
    EXPECT_EQ(parser.lengths[0], payload + kFrameHeaderBytes);
    EXPECT_TRUE(parser.refusals.empty());
  }
}

// A setting below the frame limit is raised to it, since otherwise one permitted frame could never
// be received; a larger setting is used as it stands.
TEST(ChopBudget, TheBudgetIsNeverBelowTheFrameLimit) {
  TransportSettings settings;
  settings.maxBufferedBytes = 1000;
  EXPECT_EQ(settings.bufferedBytesLimit(), settings.maxFrameBytes);
  settings.maxBufferedBytes = settings.maxFrameBytes * 3;
  EXPECT_EQ(settings.bufferedBytesLimit(), settings.maxFrameBytes * 3);
}

TEST_F(ChopFixture, LargeMessageDataArrivesApartAndWhole) {
  const Bytes big = message(5, PChop::kDetachedDataBytes + 1000);
  const Bytes after = message(6);
  const Bytes both = concat(big, after);
  // Cuts around the header, the sub-header, inside the data and the trailer.
  for (size_t cut : {size_t(10), size_t(40), size_t(60), size_t(61), size_t(100000), big.size() - 3,
                     big.size(), big.size() + 5}) {
    // Giving the block away or leaving it must make no difference to the frames that come out.
    for (bool take : {false, true}) {
      RecordingParser p;
      p.take = take;
      PQueueChop c(&p);
      c.feed(both.data(), cut, 1, nullptr);
      feedInReads(c, Bytes(both.begin() + cut, both.end()), 65000);
      ASSERT_EQ(p.frames.size(), 2u) << cut << " detached " << p.detached << " garbage " << p.garbage
                                     << " first " << (p.frames.empty() ? 0 : p.frames[0].size())
                                     << " refusals " << p.refusals.size()
                                     << (p.refusals.empty() ? "" : p.refusals[0]);
      EXPECT_EQ(p.detached, cut < big.size() ? 1 : 0) << cut;  // a whole frame in one read stays in place
      EXPECT_EQ(p.frames[0], withoutTrailer(big)) << cut;
      EXPECT_EQ(p.frames[1], withoutTrailer(after)) << cut;
      EXPECT_EQ(c.held(), 0u);
      EXPECT_FALSE(c.receivingDetached());
    }
  }
}

TEST_F(ChopFixture, ABlockTheParserLeavesServesTheNextLargeMessage) {
  const Bytes big = message(5, PChop::kDetachedDataBytes + 1000);
  for (bool take : {false, true}) {
    RecordingParser p;
    p.take = take;
    PQueueChop c(&p);
    feedInReads(c, concat(big, big), 65000);
    EXPECT_EQ(p.detached, 2);
    // The block starts with room for 1 MiB beyond what has arrived, cut to the message's need.
    // That is data and trailer here, 262,144 + 1,000 + 4 = 263,148 bytes, just enough for the
    // second message to use it again.
    EXPECT_EQ(c.spareCapacity(), take ? 0u : big.size() - kFrameHeaderBytes - kSessionHeaderBytes);
  }
}

// After discard the next bytes must be read as a new frame and not as more data of the message
// that was dropped.
TEST_F(ChopFixture, DiscardInTheMiddleOfALargeMessageLetsItGo) {
  const Bytes big = message(5, PChop::kDetachedDataBytes + 10);
  feed(Bytes(big.begin(), big.begin() + 100000));
  EXPECT_TRUE(chop.receivingDetached());
  chop.discard();
  EXPECT_EQ(chop.held(), 0u);
  feed(message(9));
  EXPECT_EQ(parser.frames.size(), 1u);
}

// These bytes cannot start a frame, yet they are held: chop judges nothing until a full header is
// there.
TEST_F(ChopFixture, ShortTextWaitsForMore) {
  EXPECT_EQ(feed(Bytes{1, 2, 3}), 0);
  EXPECT_EQ(chop.held(), 3u);
  chop.discard();
  EXPECT_EQ(chop.held(), 0u);
}

}  // namespace
