/*
 * Tests the header, table offset, voxel table, channel checksum and channel data against bytes
 * built in memory. Most cases put a byte vector in a VectorStream, call one function and compare
 * the error code, the top message and the final position. Good data is also written and read back,
 * which needs a seek to 0 because writing and reading share one position. The failure tables pin
 * the exact wording, so a changed message in the reader shows up here.
 */
#include "import/meshfile/zemesh_format.h"
#include "import/meshfile/vector_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace ZUtils {
namespace {

std::vector<uint8_t> bytesOf(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Appends the value's bytes in the machine's order, which matches the file format on a
// little-endian host.
template <typename T>
void append(std::vector<uint8_t>& bytes, T value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  bytes.insert(bytes.end(), p, p + sizeof value);
}

struct HeaderCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int code;             // 0: accepted
  const char* message;  // of the top record
  // Compared only for accepted headers; refused cases carry 0 as a filler.
  uint64_t endsAt;      // position after a good header
};

TEST(ZemeshHeader, AcceptsBothFormsAndRefusesTheRest) {
  std::vector<uint8_t> current(kZemeshId, kZemeshId + 7);
  append(current, uint32_t{4096});
  std::vector<uint8_t> newer(kZemeshId, kZemeshId + 7);
  append(newer, uint32_t{4097});
  std::vector<uint8_t> older(kZemeshId, kZemeshId + 7);
  append(older, uint32_t{1});
  // The literal in the "no zero byte" case ends at its first zero byte when it becomes a string,
  // so only the 7 id bytes arrive; that is enough, as the id is refused before the version is
  // read. "cut version" passes the length 8 to keep its embedded zero, which leaves one of the
  // four version bytes.
  std::vector<HeaderCase> cases = {
      {"legacy", bytesOf("zeth"), 0, "", 4},
      {"current", current, 0, "", 11},
      {"older version", older, 0, "", 11},
      {"newer version", newer, -1, "Unknown header version (4097)", 0},
      {"no zero byte", bytesOf("zemeshX\x00\x10\x00\x00"), -1, "ID doesn't match", 0},
      {"other id", bytesOf("abcdefg"), -1, "ID doesn't match", 0},
      {"too short", bytesOf("ze"), -1, "Error reading header ID", 0},
      {"cut id", bytesOf("zemes"), -1, "Error reading new header ID", 0},
      {"cut version", bytesOf(std::string("zemesh\0\1", 8)), -1, "Error reading header version", 0},
  };
  for (const HeaderCase& c : cases) {
    VectorStream stream(c.bytes);
    ErrorCode error = readHeader(stream);
    EXPECT_EQ(error.code(), c.code) << c.name;
    EXPECT_STREQ(errorMessage(error), c.message) << c.name;
    if (!c.code) {
      EXPECT_EQ(positionOf(stream), c.endsAt) << c.name;
    } else {
      EXPECT_STREQ(errorWhere(error), "readHeader") << c.name;
    }
  }
}

TEST(ZemeshHeader, WrittenHeaderReadsBack) {
  VectorStream stream;
  ASSERT_FALSE(writeHeader(stream));
  EXPECT_EQ(stream.bytes().size(), 11u);
  EXPECT_EQ(memcmp(stream.bytes().data(), "zemesh\0", 7), 0);
  stream.Seek(0);
  EXPECT_FALSE(readHeader(stream));

  VectorStream full;
  // The 7-byte id would end past 5, so the very first write fails and the header message must sit
  // on top of that record.
  full.setWriteLimit(5);
  ErrorCode error = writeHeader(full);
  EXPECT_STREQ(errorMessage(error), "Error writing zemesh header");
}

TEST(ZemeshTableOffset, ZeroShortAndGood) {
  std::vector<uint8_t> zero(8, 0);
  VectorStream a(zero);
  ErrorCode error = readTableOffsetAndSeekTo(a);
  EXPECT_EQ(error.code(), -1);
  EXPECT_STREQ(errorMessage(error), "Unexpected 0 table offset");

  VectorStream b(std::vector<uint8_t>{1, 2, 3});
  error = readTableOffsetAndSeekTo(b);
  EXPECT_STREQ(errorMessage(error), "Error reading table offset");
  // Index 1 is the record below the top one, here the cause from the short read.
  EXPECT_EQ(ErrorCode::codeAt(error, 1), -1);
  EXPECT_NE(errorText(error).find("Expected 8 bytes, got 3"), std::string::npos) << errorText(error);

  std::vector<uint8_t> good;
  append(good, uint64_t{12});
  // Padded to 16 bytes so that the offset 12 lies inside the stream.
  good.resize(16);
  VectorStream c(good);
  uint64_t offset = 0;
  EXPECT_FALSE(readTableOffsetAndSeekTo(c, &offset));
  EXPECT_EQ(offset, 12u);
  EXPECT_EQ(positionOf(c), 12u);
}

TEST(ZemeshTableEntries, RefusesCountsTheFileCannotHold) {
  VoxelTableEntry entry;
  // Wider than 32 bits, so a position cut to 4 bytes would not compare equal below.
  entry.position = 0x123456789ull;
  entry.box.min[1] = -2;
  entry.box.max[2] = 5;
  entry.flags = kVoxelMesh | kVoxelHidden;
  VectorStream stream;
  ASSERT_FALSE(writeTableEntries(stream, {entry, entry}));
  EXPECT_EQ(stream.bytes().size(), 72u);

  VoxelTable read;
  stream.Seek(0);
  ASSERT_FALSE(readTableEntries(stream, 2, read));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].position, entry.position);
  EXPECT_EQ(read[1].box, entry.box);
  EXPECT_EQ(read[1].flags, entry.flags);

  stream.Seek(0);
  // 3 entries need 3 * 36 = 108 bytes, and the two written ones give 72.
  ErrorCode error = readTableEntries(stream, 3, read);
  EXPECT_STREQ(errorMessage(error), "Expected 108 bytes, got 72");
  stream.Seek(0);
  // One above the limit, and then the largest 32-bit count, must both be refused; neither may wrap
  // to a small byte size.
  error = readTableEntries(stream, kMaxVoxelsPerFrame + 1, read);
  EXPECT_EQ(error.code(), -1);
  stream.Seek(0);
  error = readTableEntries(stream, 0xffffffffu, read);
  EXPECT_EQ(error.code(), -1);
}

TEST(ChannelChecksum, SumsHeaderWordsAndTrailingBytes) {
  uint8_t one[4] = {1, 0, 0, 0};
  MeshChannel channel;
  channel.init(4, 1, 7, 0, 0, false);
  channel.data = one;
  // The header words 4, 1 and 7 make 12, and the data word adds 1.
  EXPECT_EQ(channel.checksum(), 13u);

  uint8_t nine[9] = {1, 0, 0, 0, 2, 0, 0, 0, 200};
  channel.init(3, 3, 7, 2, kChannelCompressed, false);
  channel.data = nine;
  // Nine bytes are two little-endian words, 1 and 2, and one trailing byte that is added by its
  // own value, 200.
  EXPECT_EQ(channel.checksum(), 3u + 3 + 7 + 2 + 0x10 + 1 + 2 + 200);

  channel.data = nullptr;
  // Without data the sum is 0, although the header words are still set.
  EXPECT_EQ(channel.checksum(), 0u);

  uint8_t high[4] = {0xff, 0xff, 0xff, 0xff};
  channel.init(4, 1, 0, 0, 0, false);
  channel.data = high;
  // 4 + 1 + 0xffffffff is 2^32 + 4, which leaves 4 in 32 bits.
  EXPECT_EQ(channel.checksum(), 4u);  // wraps
}

std::vector<uint8_t> compressed(const std::vector<uint8_t>& raw) {
  // compressBound gives the worst-case size; compress then replaces it with the real one, to which
  // the vector is cut.
  uLongf length = compressBound(raw.size());
  std::vector<uint8_t> out(length);
  compress(out.data(), &length, raw.data(), raw.size());
  out.resize(length);
  return out;
}

TEST(ReadChannelData, RawCompressedAndSkipped) {
  std::vector<uint8_t> raw(100);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 7);
  std::vector<uint8_t> packed = compressed(raw);
  // The file is a 4-byte length, the packed block and then the same 100 bytes raw, so channel b
  // loads correctly only if reading a stopped exactly at the end of its block.
  std::vector<uint8_t> file;
  append(file, static_cast<uint32_t>(packed.size()));
  file.insert(file.end(), packed.begin(), packed.end());
  file.insert(file.end(), raw.begin(), raw.end());

  VectorStream stream(file);
  MeshChannel a, b;
  a.init(10, 10, 1000, 1, kChannelCompressed | kChannelPerVertex, false);
  b.init(10, 10, 1001, 1, kChannelPerVertex, false);
  uint32_t length = 0;
  ASSERT_FALSE(readChannelData(stream, a, false, &length));
  EXPECT_EQ(length, packed.size());
  EXPECT_TRUE(a.ownsData());
  EXPECT_EQ(memcmp(a.data, raw.data(), raw.size()), 0);
  ASSERT_FALSE(readChannelData(stream, b, false));
  EXPECT_EQ(memcmp(b.data, raw.data(), raw.size()), 0);
  EXPECT_EQ(positionOf(stream), file.size());

  MeshChannel c, d;
  c.init(10, 10, 1000, 1, kChannelCompressed, false);
  d.init(10, 10, 1001, 1, 0, false);
  // Skipping must end at the same place as reading: past the packed length for c, and past 10 * 10
  // bytes for d.
  stream.Seek(0);
  ASSERT_FALSE(readChannelData(stream, c, true));
  ASSERT_FALSE(readChannelData(stream, d, true));
  EXPECT_EQ(positionOf(stream), file.size());
  EXPECT_EQ(c.data, nullptr);
  // Both channels came without a buffer, so the reader allocated theirs and they have to be freed
  // here.
  a.freeData();
  b.freeData();
}

struct ChannelFailure {
  const char* name;
  std::vector<uint8_t> bytes;
  // Size times count is what the header claims, independent of what the bytes hold.
  uint32_t elementSize, elementCount, flags;
  int code;
  const char* message;
};

TEST(ReadChannelData, FailuresGiveTheirRecordsAndFreeTheBuffer) {
  std::vector<uint8_t> raw(50, 9);
  std::vector<uint8_t> packed = compressed(raw);
  std::vector<uint8_t> good;
  append(good, static_cast<uint32_t>(packed.size()));
  good.insert(good.end(), packed.begin(), packed.end());
  std::vector<uint8_t> corrupt = good;
  corrupt[4 + 2] ^= 0xff;  // first byte of the deflate data
  // Announces 1000 packed bytes, but only 16 follow the length.
  std::vector<uint8_t> badLength;
  append(badLength, uint32_t{1000});
  badLength.resize(20);

  // The good block inflates to 50 bytes: a claim of 60 comes up short and one of 40 overflows the
  // buffer. 0x10000 * 0x8000 is exactly 2^31, the first size refused, and 1000 * 1000 is more than
  // so short a block can inflate to. "inflates short" carries code 0, so its message is what tells
  // it from success.
  std::vector<ChannelFailure> cases = {
      {"inflates short", good, 10, 6, kChannelCompressed, 0,
       "Error uncompressing mesh channel 5: 60 bytes expected, 50 uncompressed"},
      {"inflates long", good, 10, 4, kChannelCompressed, Z_BUF_ERROR,
       "Error -5 uncompressing mesh channel 5"},
      {"corrupt stream", corrupt, 10, 5, kChannelCompressed, Z_DATA_ERROR,
       "Error -3 uncompressing mesh channel 5"},
      {"no length",
       {1, 2},
       1,
       20,
       kChannelCompressed,
       -1,
       "Error reading compressed length for mesh channel 5"},
      {"length past end", badLength, 1, 20, kChannelCompressed, -1, "Error loading mesh channel 5"},
      {"raw past end", {1, 2, 3}, 1, 4, 0, -1, "Error loading mesh channel 5"},
      {"2 GiB raw", std::vector<uint8_t>(16), 0x10000, 0x8000, 0, -1, "Error loading mesh channel 5"},
      {"2 GiB packed", good, 0x10000, 0x8000, kChannelCompressed, -1, "Error loading mesh channel 5"},
      {"cannot inflate so far", good, 1000, 1000, kChannelCompressed, -1, "Error loading mesh channel 5"},
  };
  for (const ChannelFailure& c : cases) {
    VectorStream stream(c.bytes);
    MeshChannel channel;
    channel.init(c.elementSize, c.elementCount, 5, 0, c.flags, false);
    ErrorCode error = readChannelData(stream, channel, false);
    EXPECT_EQ(error.code(), c.code) << c.name << ": " << errorText(error);
    EXPECT_STREQ(errorMessage(error), c.message) << c.name;
    EXPECT_STREQ(errorWhere(error), "readChannelData") << c.name;
    // Covers refusals before the allocation as well as failures after it; in both the channel must
    // end without a buffer or the owning flag.
    EXPECT_EQ(channel.data, nullptr) << c.name;
    EXPECT_FALSE(channel.ownsData()) << c.name;
  }
}

TEST(ReadChannelData, ShortRawReadNamesBothCounts) {
  // A stream of unknown size lets the read itself find the end.
  class Unsized final : public PStream {
   public:
    using PStream::WriteBuffer;
    ErrorCode Open() override { return {}; }
    ErrorCode Close() override { return {}; }
    ErrorCode Flush() override { return {}; }
    ErrorCode Write(const void*, int32_t, int32_t& count) override {
      count = 0;
      return {};
    }
    ErrorCode WriteBuffer(const char*) override { return {}; }
    ErrorCode Read(void* buffer, int32_t length, int32_t& count) override {
      // Gives at most 5 bytes per call but never runs dry: a second call would supply the missing
      // 3. The expected text therefore also shows that one short read ends the attempt.
      count = length > 5 ? 5 : length;
      memset(buffer, 0, count);
      return {};
    }
    ErrorCode Seek(int64_t) override { return {}; }
    ErrorCode SeekOff(int64_t) override { return {}; }
    ErrorCode SeekEnd(int64_t) override { return {}; }
    // A negative size turns off the check against the bytes left, which would otherwise refuse the
    // channel before the read.
    int64_t GetSize() override { return -1; }
    int64_t Tell() override { return 0; }
    bool Eof() override { return false; }
    bool IsOpen() override { return true; }
  } stream;
  MeshChannel channel;
  channel.init(4, 2, 3, 0, 0, false);
  ErrorCode error = readChannelData(stream, channel, false);
  EXPECT_STREQ(errorMessage(error), "Error loading mesh channel 3");
  EXPECT_EQ(ErrorCode::codeAt(error, 1), -1);
  EXPECT_EQ(errorText(error),
            "[readChannelData] -1: Error loading mesh channel 3 | [PStream::ReadBuffer] -1: Expected 8 "
            "bytes, got 5");
}

}  // namespace
}  // namespace ZUtils
