/*
 * Exercises the memory stream and, through it, the typed reads and writes of PStream. Most streams
 * get blocks of a few bytes, so that short data already crosses block boundaries. Error cases
 * compare the whole text, which names the method that reported the failure and so shows at which
 * layer it was found. A typical test opens a stream, writes, seeks back to the start and reads.
 */
#include "foundation/pmem_stream.h"

#include "zeth/failing_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using ZUtils::ErrorCode;
using ZUtils::RefString;

std::string textOf(const ErrorCode& error) {
  return ErrorCode::getText(error).text();
}

// A fixed seed gives the same bytes on each run, so a failure can be repeated.
std::vector<uint8_t> pattern(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Fills a stream with bytes and rewinds it for reading.
void fill(PMemStream& stream, const std::string& bytes) {
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_FALSE(stream.Open());
  int32_t count = 0;
  ASSERT_FALSE(stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()), count));
  ASSERT_FALSE(stream.Close());
  ASSERT_FALSE(stream.Open());
}

TEST(PMemStream, BlocksSeeksAndReadsAtTheEnd) {
  PMemStream stream(4);
  ASSERT_FALSE(stream.Open());
  int32_t count = -1;
  ASSERT_FALSE(stream.Write("abcdefgh", 8, count));
  EXPECT_EQ(count, 8);
  // A write ending on a block boundary already appends the next, empty block.
  EXPECT_EQ(stream.blockCount(), 3);
  EXPECT_EQ(stream.GetSize(), 8);

  // Position 8 lies in the third block at offset 0, so the seek finds a block although no byte is
  // stored there.
  EXPECT_FALSE(stream.Seek(8));
  char buffer[4];
  count = -1;
  EXPECT_FALSE(stream.Read(buffer, 4, count));
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(stream.Eof());

  ErrorCode error = stream.Seek(9);
  EXPECT_EQ(textOf(error), "[PMemStream::Seek] -1: Seek position = 9, stream size = 8");
  EXPECT_EQ(textOf(stream.Seek(-1)), "[PMemStream::Seek] -1: Seek position = -1, stream size = 8");
  EXPECT_EQ(stream.Tell(), 8);  // a refused seek does not move

  // From size 8 the first seek goes to 5, and the second steps back from there to 3.
  EXPECT_FALSE(stream.SeekEnd(-3));
  EXPECT_FALSE(stream.SeekOff(-2));
  EXPECT_EQ(stream.Tell(), 3);
  ASSERT_FALSE(stream.Read(buffer, 4, count));
  // The four bytes start at offset 3 of the first block and run on into the second.
  EXPECT_EQ(std::string(buffer, count), "defg");
}

TEST(PMemStream, RoundTripAcrossBlockSizes) {
  const std::vector<uint8_t> data = pattern(10000, 7);
  // A size of 1 makes every byte a boundary, while 1 << 20 keeps all the data in one block.
  for (int32_t blockSize : {1, 3, 4, 7, 64, 4096, 1 << 20}) {
    PMemStream stream(blockSize);
    ASSERT_FALSE(stream.Open());
    // Uneven pieces, so that writes start and end everywhere inside blocks.
    std::size_t at = 0;
    // The pieces run 1, 4, 13, 40, 24, 73 and so on, never more than 97 bytes.
    for (int32_t piece = 1; at < data.size(); piece = piece * 3 % 97 + 1) {
      int32_t n = static_cast<int32_t>(std::min<std::size_t>(piece, data.size() - at));
      int32_t count = 0;
      ASSERT_FALSE(stream.Write(data.data() + at, n, count));
      ASSERT_EQ(count, n);
      at += n;
    }
    ASSERT_FALSE(stream.Close());
    ASSERT_FALSE(stream.Open());
    // Ten bytes more than the stream holds, so the read has to stop at the end by itself.
    std::vector<uint8_t> back(data.size() + 10);
    int32_t count = 0;
    ASSERT_FALSE(stream.Read(back.data(), static_cast<int32_t>(back.size()), count));
    ASSERT_EQ(count, static_cast<int32_t>(data.size())) << blockSize;
    back.resize(count);
    EXPECT_EQ(back, data) << blockSize;

    // Overwrite in the middle, across a block boundary, without growing.
    int64_t at2 = blockSize > 2 && blockSize < 5000 ? blockSize - 2 : 5000;
    // With 64-byte blocks at2 is 62, and the four bytes cover 62 to 65, on both sides of the
    // boundary at 64.
    ASSERT_FALSE(stream.Seek(at2));
    ASSERT_FALSE(stream.Write("XYZW", 4, count));
    EXPECT_EQ(stream.GetSize(), static_cast<int64_t>(data.size()));
    char check[6];
    // Reading one byte more on each side shows that the overwrite left its neighbours alone.
    ASSERT_FALSE(stream.Seek(at2 - 1));
    ASSERT_FALSE(stream.ReadBuffer(check, 6));
    EXPECT_EQ(static_cast<uint8_t>(check[0]), data[at2 - 1]);
    EXPECT_EQ(std::string(check + 1, 4), "XYZW");
    EXPECT_EQ(static_cast<uint8_t>(check[5]), data[at2 + 4]);
  }
}

TEST(PMemStream, OpenTwiceIsAnErrorAndCloseKeepsTheData) {
  PMemStream stream(16);
  EXPECT_EQ(stream.GetSize(), 0);
  EXPECT_FALSE(stream.Seek(0));  // the start of an empty stream is a valid place
  fill(stream, "kept");
  EXPECT_EQ(textOf(stream.Open()), "[PMemStream::Open] -1: Stream already opened");
  EXPECT_TRUE(stream.IsOpen());
  char buffer[8];
  int32_t count = 0;
  // The refused Open did not disturb the stream: the text still reads from its start.
  ASSERT_FALSE(stream.Read(buffer, 8, count));
  EXPECT_EQ(std::string(buffer, count), "kept");
  EXPECT_FALSE(stream.Close());
  EXPECT_FALSE(stream.IsOpen());
  // The error names PStream because the memory stream inherits Truncate from the base class.
  EXPECT_EQ(textOf(stream.Truncate()), "[PStream::Truncate] -1: Not implemented");
}

// Read returns a short count without an error; ReadBuffer turns the same shortfall into one.
TEST(PStream, ReadBufferWantsEveryByte) {
  PMemStream stream(4);
  fill(stream, "12345");
  char buffer[8];
  ErrorCode error = stream.ReadBuffer(buffer, 8);
  EXPECT_EQ(ErrorCode::codeAt(error, 0), -1);
  EXPECT_EQ(textOf(error), "[PStream::ReadBuffer] -1: Expected 8 bytes, got 5");
}

TEST(PStream, IntegersAreLittleEndian) {
  // Blocks of 3 bytes split the 4-byte integer, so its bytes must be joined across blocks.
  PMemStream stream(3);
  ASSERT_FALSE(stream.Open());
  int32_t count = 0;
  ASSERT_FALSE(stream.writeInt32(0x12345678));
  ASSERT_FALSE(stream.writeInt16(-2, count));
  EXPECT_EQ(count, 2);
  ASSERT_FALSE(stream.Seek(0));
  uint8_t raw[6];
  ASSERT_FALSE(stream.ReadBuffer(raw, 6));
  // As 16 bits, -2 is 0xFFFE, which is stored low byte first as FE FF.
  const uint8_t expected[6] = {0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF};
  EXPECT_EQ(std::memcmp(raw, expected, 6), 0);

  ASSERT_FALSE(stream.Seek(0));
  int32_t value = 0;
  int16_t small = 0;
  ASSERT_FALSE(stream.readInt32(value));
  ASSERT_FALSE(stream.readInt16(small, count));
  EXPECT_EQ(value, 0x12345678);
  EXPECT_EQ(small, -2);
  EXPECT_EQ(textOf(stream.readInt32(value)), "[PStream::ReadBuffer] -1: Expected 4 bytes, got 0");
}

// Each string follows a 2-byte length, so an empty one takes 2 bytes and "abcd" takes 6. The
// counts include that prefix.
TEST(PStream, PascalStrings) {
  PMemStream stream(5);
  ASSERT_FALSE(stream.Open());
  int32_t count = -1;
  ASSERT_FALSE(stream.WritePascalStr("", 0, count));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(stream.GetSize(), 2);
  ASSERT_FALSE(stream.WritePascalStr("abcd", 4, count));
  EXPECT_EQ(count, 6);
  ASSERT_FALSE(stream.WritePascalStr("abcde", 5, count));

  ASSERT_FALSE(stream.Seek(0));
  // The largest length a 16-bit prefix can express, so whatever the prefix says fits.
  char big[65535];
  uint16_t length = 99;
  ASSERT_FALSE(stream.ReadPascalStr(big, length, count));
  EXPECT_EQ(length, 0);
  EXPECT_EQ(count, 2);

  // ReadPascalStr1 with a 5-byte buffer takes up to 4 characters and terminates them.
  char small[5];
  // This argument works both ways: it passes in the buffer size and comes back as the string
  // length, so it must be set again before the next call.
  uint16_t room = 5;
  ASSERT_FALSE(stream.ReadPascalStr1(small, room, count));
  EXPECT_STREQ(small, "abcd");
  EXPECT_EQ(room, 4);
  EXPECT_EQ(count, 6);
  room = 5;
  // Five characters and the terminator need 6 bytes, one more than the buffer has.
  EXPECT_EQ(textOf(stream.ReadPascalStr1(small, room, count)),
            "[PStream::ReadPascalStr1] -1: Buffer length = 5 too short for 5 characters");

  // A length without its bytes.
  PMemStream cut(8);
  // The explicit size keeps the zero byte, which would otherwise end the string. The literal is
  // split because a, b and c are hex digits and would be taken into the \x00 escape.
  fill(cut, std::string("\x09\x00"
                        "abc",
                        5));
  ErrorCode error = cut.ReadPascalStr(big, length, count);
  EXPECT_EQ(textOf(error), "[PStream::ReadBuffer] -1: Expected 9 bytes, got 3");
  PMemStream half(8);
  fill(half, "\x01");
  EXPECT_EQ(textOf(half.ReadPascalStr(big, length, count)),
            "[PStream::ReadPascalStr] -1: expected 2 bytes, got 1");
}

TEST(PStream, CharStrings) {
  PMemStream stream(4);
  ASSERT_FALSE(stream.Open());
  ASSERT_FALSE(stream.WriteBuffer(RefString("hello")));
  ASSERT_FALSE(stream.WriteBuffer(RefString()));
  ASSERT_FALSE(stream.Seek(0));

  // Old contents show that the read replaces the text rather than adding to it.
  RefString text("previous");
  ASSERT_FALSE(stream.ReadCharString(text));
  EXPECT_STREQ(text.c_str(), "hello");
  ASSERT_FALSE(stream.ReadCharString(text));
  EXPECT_EQ(text.c_str(), nullptr);  // a length of 0 reads back as the null handle

  // The text read must not write into a block another handle shares.
  RefString shared("12345");
  // Both handles now refer to the same text, so a read in place through one would change the
  // other.
  RefString reader = shared;
  PMemStream again(16);
  ASSERT_FALSE(again.Open());
  ASSERT_FALSE(again.WriteBuffer(RefString("abc")));
  ASSERT_FALSE(again.Seek(0));
  ASSERT_FALSE(again.ReadCharString(reader));
  EXPECT_STREQ(reader.c_str(), "abc");
  EXPECT_STREQ(shared.c_str(), "12345");
}

TEST(PStream, CharStringLengthsFromTheDataAreChecked) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  // The first four bytes are a signed little-endian length, so four FF bytes mean -1. The last
  // case has only two of them and fails earlier, while the length itself is read.
  const Case cases[] = {
      {std::string("\x0a\0\0\0"
                   "abc",
                   7),
       "[PStream::ReadCharString] -1: expected 10 bytes, got 3"},
      // A huge length is refused before anything is allocated for it.
      {std::string("\xff\xff\xff\x7f"
                   "abc",
                   7),
       "[PStream::ReadCharString] -1: expected 2147483647 bytes, got 3"},
      {std::string("\xff\xff\xff\xff", 4), "[PStream::ReadCharString] -1: expected -1 bytes, got 0"},
      {std::string("\x01\0", 2), "[PStream::ReadBuffer] -1: Expected 4 bytes, got 2"},
  };
  for (const Case& c : cases) {
    PMemStream stream(4);
    fill(stream, c.bytes);
    RefString text;
    EXPECT_EQ(textOf(stream.ReadCharString(text)), c.text);
  }
}

}  // namespace

namespace {

TEST(PMemStream, ABlockThatCannotBeAllocatedIsReportedAndTheStreamStaysUsable) {
  PMemStream stream(4);
  ASSERT_FALSE(stream.Open());
  int32_t count = 0;
  ASSERT_FALSE(stream.Write("ab", 2, count));  // the first block exists
  ErrorCode error;
  {
    // The next allocation is the block that the boundary at byte 4 opens.
    zeth::FailingAllocator failing(1);
    // The write starts at offset 2, and "cd" would fill the block. With no next block to be had,
    // only "c" is kept, which makes the count 1 and the size 3.
    error = stream.Write("cdef", 4, count);
  }
  EXPECT_EQ(textOf(error), "[PMemStream::Write] -1: Out of memory after 1 of 4 bytes");
  EXPECT_EQ(count, 1);
  EXPECT_EQ(stream.GetSize(), 3);
  // The retry sends the rest from "d" on. It fills the first block and goes on into a new one, so
  // the final text has no gap or repeat.
  ASSERT_FALSE(stream.Write("def", 3, count));
  ASSERT_FALSE(stream.Seek(0));
  char buffer[8];
  ASSERT_FALSE(stream.Read(buffer, 8, count));
  EXPECT_EQ(std::string(buffer, count), "abcdef");
}

}  // namespace
