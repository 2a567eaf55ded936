#include "transport/chop.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/wire_frames.h"
#include "transport/msg_queue.h"
#include "transport/parser.h"

using namespace farmlink;

namespace {

// Records what the chop hands on: each frame (header and payload) and refusals.
class RecordingParser : public PParser {
 public:
  int parse(const uint8_t* frame, uint64_t length, uint64_t, PChop*, const PeerAddress*) override {
    frames.emplace_back(frame, frame + length);
    return result;
  }
  int onBadData(const uint8_t*, uint64_t length, uint64_t, PChop*) override {
    garbage += length;
    return 0;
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
};

Bytes message(uint32_t marker, size_t dataBytes = 5) {
  return buildFrame(NM_MESSAGE,
                    messagePayload({1, 2, marker, 0, 0, 0, 0}, Bytes(dataBytes, uint8_t(marker))));
}

// The frame as the chop hands it on: without its trailer.
Bytes withoutTrailer(const Bytes& frame) {
  return Bytes(frame.begin(), frame.end() - 4);
}

struct ChopFixture : ::testing::Test {
  RecordingParser parser;
  PQueueChop chop{&parser};
  int feed(const Bytes& bytes) { return chop.feed(bytes.data(), bytes.size(), 42, nullptr); }
};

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

TEST_F(ChopFixture, FrameArrivingByteByByteYieldsOneDispatch) {
  const Bytes frame = message(7, 40);
  for (uint8_t byte : frame) chop.feed(&byte, 1, 1, nullptr);
  ASSERT_EQ(parser.frames.size(), 1u);
  EXPECT_EQ(parser.frames[0], withoutTrailer(frame));
}

TEST_F(ChopFixture, TwoFramesInOneReadYieldTwoDispatchesInOrder) {
  feed(concat(message(1), message(2, 0)));
  ASSERT_EQ(parser.frames.size(), 2u);
  EXPECT_EQ(parser.frames[0], withoutTrailer(message(1)));
  EXPECT_EQ(parser.frames[1], withoutTrailer(message(2, 0)));
}

TEST_F(ChopFixture, GarbageBeforeAFrameIsSkippedByteByByte) {
  feed(concat(Bytes{0x01, 0x02, 0x03}, message(9)));
  ASSERT_EQ(parser.frames.size(), 1u);
  EXPECT_EQ(parser.frames[0], withoutTrailer(message(9)));
  EXPECT_EQ(parser.garbage, 3u);
}

TEST_F(ChopFixture, WrongTrailerDropsEverythingBuffered) {
  FrameOptions bad;
  bad.trailer = 0x12345678;
  const Bytes broken = buildFrame(NM_MESSAGE, messagePayload({1, 2, 3, 0, 0, 0, 0}), bad);
  feed(concat(broken, message(4)));
  EXPECT_TRUE(parser.frames.empty());
  EXPECT_EQ(chop.held(), 0u);
  feed(message(5));
  ASSERT_EQ(parser.frames.size(), 1u);
  EXPECT_EQ(parser.frames[0], withoutTrailer(message(5)));
}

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
  header.length = 0xFFFFFFFFu;  // n + 36 must not wrap around
  Bytes head(kFrameHeaderBytes);
  encodeWords(header, head.data());
  EXPECT_EQ(feed(head), kFrameRefused);
  ASSERT_EQ(parser.refusals.size(), 1u);
  EXPECT_EQ(parser.refusals[0], "frame of 4294967331 bytes is above the limit of 1000");
  EXPECT_EQ(chop.held(), 0u);
  EXPECT_LT(chop.capacity(), 3000000u);
}

TEST_F(ChopFixture, FrameAtTheLimitPasses) {
  const Bytes frame = message(1, 64);
  chop.maxFrameBytes = frame.size();
  EXPECT_EQ(feed(frame), 0);
  EXPECT_EQ(parser.frames.size(), 1u);
}

TEST_F(ChopFixture, ALargeFrameIsBufferedOnceByItsLength) {
  const Bytes frame = message(3, 5000000);
  for (size_t offset = 0; offset < frame.size(); offset += 65000) {
    size_t n = std::min<size_t>(65000, frame.size() - offset);
    chop.feed(frame.data() + offset, n, 1, nullptr);
    if (offset == 0) {
      EXPECT_GE(chop.capacity(), frame.size());
    }
  }
  ASSERT_EQ(parser.frames.size(), 1u);
  EXPECT_EQ(parser.frames[0].size(), frame.size() - 4);
}

TEST_F(ChopFixture, ShortTextWaitsForMore) {
  EXPECT_EQ(feed(Bytes{1, 2, 3}), 0);
  EXPECT_EQ(chop.held(), 3u);
  chop.discard();
  EXPECT_EQ(chop.held(), 0u);
}

}  // namespace
