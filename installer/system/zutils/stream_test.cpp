/*
 * Checks the streams through their public calls, comparing results, positions and exact error
 * texts. The memory stream works on local arrays, which lets the tests look at the bytes directly
 * and run into the end of the buffer at will. The file test walks one file through creation,
 * appending, reading and refused openings, so its steps depend on their order.
 */
#include "system/zutils/stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "system/zutils/paths.h"
#include "win/root.h"

namespace {

using ZUtils::ErrorCode;

// The boundary differs by call: Seek accepts the size itself, SeekEnd stops one short of it.
TEST(PBufStream, SeekRangesAndMessages) {
  char data[10] = {};
  PBufStream s;
  s.attach(data, 10);
  s.Open();
  EXPECT_EQ(s.IsOpen(), 1);
  EXPECT_TRUE(s.Seek(10).ok());
  EXPECT_TRUE(s.Eof());
  ErrorCode e = s.Seek(11);
  EXPECT_EQ(e.code(), -1);
  EXPECT_STREQ(e.first()->where, "PBufStream::Seek");
  EXPECT_STREQ(e.message(), "Seek position=11, buffer size=10");
  EXPECT_STREQ(s.Seek(-1).message(), "Seek position=-1, buffer size=10");
  // The two refused seeks must not have moved the position from 10.
  EXPECT_EQ(s.Tell(), 10);
  EXPECT_TRUE(s.SeekEnd(0).ok());
  EXPECT_EQ(s.Tell(), 9);
  EXPECT_STREQ(s.SeekEnd(10).message(), "Seek position=10, buffer size=10");
  // Never attached, so its size is 0 and even distance 0 is out of range.
  PBufStream empty;
  EXPECT_FALSE(empty.SeekEnd(0).ok());
  // PBufStream does not override Truncate, so this reaches the refusal in PStream.
  EXPECT_TRUE(s.Truncate().code() == -1);
  EXPECT_STREQ(s.Truncate().message(), "Not implemented");
}

// From position 6 of 10 only 4 bytes fit. Write reports that as success with a smaller count, and
// WriteBuffer turns the same count into an error.
TEST(PBufStream, WritesStopAtTheEnd) {
  char data[10] = {};
  PBufStream s;
  s.attach(data, 10);
  s.Open();
  s.Seek(6);
  int64_t written = 0;
  EXPECT_TRUE(s.Write("abcdefgh", 8, written).ok());
  EXPECT_EQ(written, 4);
  EXPECT_EQ(std::string(data + 6, 4), "abcd");
  s.Seek(6);
  ErrorCode e = s.WriteBuffer("abcdefgh");
  EXPECT_EQ(e.code(), -1);
  EXPECT_STREQ(e.first()->where, "PStream::WriteBuffer");
  EXPECT_STREQ(e.message(), "4 of 8 bytes written");
  s.Seek(0);
  char out[4];
  int64_t read = 0;
  EXPECT_TRUE(s.Read(out, 4, read).ok());
  EXPECT_EQ(read, 4);
  s.Seek(8);
  EXPECT_STREQ(s.ReadBuffer(out, 4).message(), "Expected 4 bytes, got 2");
}

// The two records take 6 and 2 bytes, the second being a prefix alone.
TEST(PStream, PascalStrings) {
  char data[32] = {};
  PBufStream s;
  s.attach(data, 32);
  s.Open();
  int64_t count = 0;
  EXPECT_TRUE(s.WritePascalStr("abcd", 4, count).ok());
  EXPECT_EQ(count, 6);
  EXPECT_TRUE(s.WritePascalStr(nullptr, 0, count).ok());
  EXPECT_EQ(count, 2);
  s.Seek(0);
  char buf[5];
  // Five is the smallest size that works for "abcd": four characters and the terminator.
  uint16_t length = 5;
  EXPECT_TRUE(s.ReadPascalStr1(buf, length, count).ok());
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(length, 4);
  uint16_t n = 0;
  // The small buffer is enough here only because the next record is empty.
  EXPECT_TRUE(s.ReadPascalStr(buf, n, count).ok());
  EXPECT_EQ(n, 0);
  EXPECT_EQ(count, 2);
  s.Seek(0);
  // One less than needed, so the call must fail after reading the prefix.
  length = 4;
  ErrorCode e = s.ReadPascalStr1(buf, length, count);
  EXPECT_STREQ(e.message(), "Buffer length = 4 too short for 4 characters");
}

TEST(CopyStream, ChunksAndShortSources) {
  std::vector<char> src(100000), dst(100000);
  // Neighbouring bytes differ, so a copy shifted by one byte would not compare equal.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<char>(i * 7);
  PBufStream a, b;
  a.attach(src.data(), 100000);
  b.attach(dst.data(), 100000);
  a.Open();
  b.Open();
  int64_t read = 0, written = 0;
  EXPECT_TRUE(copyStream(b, a, 100000, &read, &written, 0).ok());
  EXPECT_EQ(read, 100000);
  EXPECT_EQ(written, 100000);
  EXPECT_EQ(src, dst);
  // Leaves 1000 bytes in the source. Chunks of 300 read 300, 300, 300 and 100, and the short last
  // one ends the copy well before 5000.
  a.Seek(99000);
  b.Seek(0);
  EXPECT_TRUE(copyStream(b, a, 5000, &read, &written, 300).ok());
  EXPECT_EQ(read, 1000);
  EXPECT_EQ(written, 1000);
  // A destination that is full ends the copy instead of looping.
  a.Seek(0);
  // Leaves room for 10 bytes, less than one chunk of 64.
  b.Seek(99990);
  EXPECT_TRUE(copyStream(b, a, 5000, &read, &written, 64).ok());
  EXPECT_EQ(written, 10);
}

TEST(PFileStream, CreateWriteReadAndErrors) {
  win::ScopedRoot root;
  PFileStream f;
  ErrorCode e = f.Create("C:\\log.txt", 0);
  ASSERT_TRUE(e.ok()) << ZUtils::ErrorCode::getText(e).text();
  EXPECT_TRUE(f.WriteBuffer("hello").ok());
  EXPECT_EQ(f.GetSize(), 5);
  f.Close();
  // Mode 1 must keep "hello" and continue behind it, giving 5 + 6 = 11 bytes.
  EXPECT_TRUE(f.Create(nullptr, 1).ok());  // append to the stored name
  EXPECT_TRUE(f.WriteBuffer(" world").ok());
  f.Close();
  // Different case in the name must find the same file.
  EXPECT_EQ(f.FileSize("c:\\LOG.TXT"), 11);
  EXPECT_TRUE(
      f.Open("C:\\log.txt", PFileStream::kRead, PFileStream::kShareRead, PFileStream::kOpenExisting).ok());
  char buf[16] = {};
  EXPECT_TRUE(f.ReadBuffer(buf, 11).ok());
  EXPECT_STREQ(buf, "hello world");
  EXPECT_TRUE(f.Eof());
  EXPECT_TRUE(f.Seek(6).ok());
  EXPECT_EQ(f.Tell(), 6);
  f.Close();
  // 0x10 refuses an existing file; 80 is the system's code for that, and 2 below is its code for a
  // file not found.
  e = f.Create("C:\\log.txt", 0x10);
  EXPECT_EQ(e.code(), 80);
  EXPECT_STREQ(e.first()->where, "PFileStream::Create");
  EXPECT_STREQ(e.message(), "(80) The file exists.");
  e = f.Open("C:\\missing", PFileStream::kRead, 1, 0);
  EXPECT_EQ(e.code(), 2);
  // Has never been given a name, so a null path leaves nothing to open.
  PFileStream unnamed;
  EXPECT_STREQ(unnamed.Create(nullptr, 0).message(), "Empty file name");
}

}  // namespace
