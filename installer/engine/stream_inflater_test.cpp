/*
 * Holds the block-wise inflater to zlib's own uncompress: the same stream and limit go through
 * oneShot and streamed, and the two Outcomes must be equal. Inputs are whole streams with
 * different amounts of room, then streams damaged in three ways. The random generators have fixed
 * seeds, so a failing trial can be repeated. A last test covers the two results uncompress does
 * not have, a failed read and a failed write.
 */
#include "engine/stream_inflater.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/byte_sink.h"
#include "engine/payload_test_support.h"
#include "engine/section_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;
using payload_test::CollectSink;

Bytes compressed(const Bytes& content) {
  // compressBound gives the worst-case size, so compress2 cannot run out of room; n then becomes
  // the real length.
  uLongf n = compressBound(static_cast<uLong>(content.size()));
  Bytes out(n);
  compress2(out.data(), &n, content.data(), static_cast<uLong>(content.size()), 6);
  out.resize(n);
  return out;
}

// Text-like content that spans several of the inflater's blocks once unpacked.
Bytes content(size_t size, uint32_t seed) {
  std::mt19937 next(seed);
  static const char kWords[][10] = {"stripe ", "entry ", "alias ", "section ", "payload "};
  Bytes out;
  while (out.size() < size) {
    const char* w = kWords[next() % 5];
    for (const char* c = w; *c && out.size() < size; ++c) out.push_back(static_cast<uint8_t>(*c));
    // This can add one byte past size, so the tests go by the size of the result and not by the
    // number they asked for.
    if (next() % 7 == 0) out.push_back(static_cast<uint8_t>(next()));
  }
  return out;
}

struct Outcome {
  int result;
  Bytes bytes;
  bool operator==(const Outcome& o) const { return result == o.result && bytes == o.bytes; }
};

Outcome oneShot(const Bytes& stream, uint64_t limit) {
  // At least one byte, so that uncompress gets a real buffer even when limit is 0.
  Bytes out(limit > 0 ? limit : 1);
  uLongf length = static_cast<uLongf>(limit);
  int result = uncompress(out.data(), &length, stream.data(), static_cast<uLong>(stream.size()));
  out.resize(result == Z_OK ? length : 0);
  return {result, out};
}

Outcome streamed(const Bytes& stream, uint64_t limit) {
  Bytes copy = stream;
  MemorySection source(copy.data(), static_cast<int64_t>(copy.size()), false);
  StreamInflater inflater;
  CollectSink sink;
  int64_t produced = 0;
  int result =
      inflater.run(source, 0, static_cast<int64_t>(copy.size()), static_cast<int64_t>(limit), sink, produced);
  EXPECT_EQ(produced, static_cast<int64_t>(sink.bytes.size()));
  if (result != Z_OK) sink.bytes.clear();  // the one-shot call's output is not compared on failure
  return {result, sink.bytes};
}

TEST(StreamInflater, GivesWhatTheOneShotCallGives) {
  // Inflating 700000 bytes takes three output blocks of up to 262144, so full blocks and a partly
  // filled last one are both covered.
  const Bytes text = content(700000, 1), empty;
  const Bytes stream = compressed(text), emptyStream = compressed(empty);
  const struct {
    const char* name;
    const Bytes& stream;
    uint64_t limit;
  } cases[] = {
      {"exact room", stream, text.size()},
      {"more room", stream, text.size() + 1024},
      {"one byte short", stream, text.size() - 1},
      {"a block short", stream, text.size() - 262144},
      {"no room", stream, 0},
      {"empty stream, no room", emptyStream, 0},
      {"empty stream, room", emptyStream, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(streamed(c.stream, c.limit), oneShot(c.stream, c.limit));
  }
  // With no room the one-shot call inflates into a byte of its own: one byte of
  // content passes unseen, two are corrupt data.
  const Bytes one = compressed(Bytes{42}), two = compressed(Bytes{42, 43});
  EXPECT_EQ(streamed(one, 0), (Outcome{Z_OK, {}}));
  EXPECT_EQ(oneShot(one, 0), (Outcome{Z_OK, {}}));
  // The first byte fills the scratch byte and the second finds no room, so inflate ends with
  // Z_BUF_ERROR. As something had been produced, run turns that into Z_DATA_ERROR.
  EXPECT_EQ(streamed(two, 0).result, Z_DATA_ERROR);
  EXPECT_EQ(oneShot(two, 0).result, Z_DATA_ERROR);
}

TEST(StreamInflater, DamagedStreamsFailAsTheOneShotCallFails) {
  const Bytes text = content(300000, 2);
  const Bytes stream = compressed(text);
  std::mt19937 next(7);
  int failures = 0;
  for (int trial = 0; trial < 300; ++trial) {
    Bytes damaged = stream;
    switch (trial % 3) {
      case 0:  // one flipped bit
        damaged[next() % damaged.size()] ^= static_cast<uint8_t>(1u << (next() % 8));
        break;
      case 1:  // cut short
        // Keeps between 1 byte and the full length, so the stream is never empty but may now and
        // then stay whole.
        damaged.resize(next() % damaged.size() + 1);
        break;
      case 2:  // a stretch of garbage
        for (size_t at = next() % damaged.size(), n = 0; n < 16 && at < damaged.size(); ++n, ++at)
          damaged[at] = static_cast<uint8_t>(next());
        break;
    }
    // Every fourth trial has up to 4999 bytes too little room and the others up to 2999 to spare.
    // As 3 and 4 share no factor, each kind of damage meets both cases.
    uint64_t limit = trial % 4 == 0 ? text.size() - next() % 5000 : text.size() + next() % 3000;
    Outcome expected = oneShot(damaged, limit);
    failures += expected.result != Z_OK;
    ASSERT_EQ(streamed(damaged, limit), expected) << "trial " << trial;
  }
  // Guards the test itself: if most damage went unnoticed, equal outcomes would prove little about
  // errors.
  EXPECT_GT(failures, 200);
}

class FailingSink : public ByteSink {
 public:
  ZUtils::ErrorCode write(const void*, int64_t) override {
    return ZUtils::ErrorCode::failure("FailingSink", -1, "disk full");
  }
};

TEST(StreamInflater, ReadAndWriteFailuresAreNotZlibCodes) {
  Bytes stream = compressed(content(1000, 3));
  MemorySection source(stream.data(), static_cast<int64_t>(stream.size()), false);
  StreamInflater inflater;
  FailingSink full;
  int64_t produced = 0;
  EXPECT_EQ(inflater.run(source, 0, static_cast<int64_t>(stream.size()), 1000, full, produced),
            StreamInflater::kSinkFailed);
  EXPECT_STREQ(inflater.ioError.message(), "disk full");
  CollectSink sink;
  // The length is one byte more than the source holds. The stream is far smaller than a block, so
  // the first read already asks for that byte and fails before anything is inflated. Using the
  // same inflater again also shows that a failed run does not spoil the next.
  EXPECT_EQ(inflater.run(source, 0, static_cast<int64_t>(stream.size()) + 1, 1000, sink, produced),
            StreamInflater::kSourceFailed);
  EXPECT_TRUE(inflater.ioError);
}

}  // namespace
