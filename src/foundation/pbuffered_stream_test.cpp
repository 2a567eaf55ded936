/*
 * Checks the buffer from both sides: what a caller gets back, and which calls reach the stream
 * underneath. ProbeStream gives the second view by counting calls and failing on request, so short
 * tests can pin down alignment, write-back and the order of error records. Model then runs long
 * random sequences on a buffered and a direct stream and demands agreement after each step. The
 * stream underneath is not owned and may still be written to by the destructor, so it is declared
 * first and outlives the buffered one.
 */
#include "foundation/pbuffered_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/pfile_stream.h"
#include "foundation/pmem_stream.h"

namespace {

using ZUtils::ErrorCode;

std::string textOf(const ErrorCode& error) {
  return ErrorCode::getText(error).text();
}

// A memory stream that counts the calls reaching it and fails on request.
class ProbeStream : public PMemStream {
 public:
  explicit ProbeStream(int32_t blockSize = 4096) : PMemStream(blockSize) {}

  ErrorCode Read(void* buffer, int32_t length, int32_t& count) override {
    ++reads;
    lastReadLength = length;
    lastReadAt = Tell();
    return PMemStream::Read(buffer, length, count);
  }
  ErrorCode Write(const void* bytes, int32_t length, int32_t& count) override {
    ++writes;
    if (failWrites) {
      count = 0;
      ErrorCode error;
      ErrorCode::make(error, "Probe::Write", -5, "write failed");
      return error;
    }
    return PMemStream::Write(bytes, length, count);
  }
  ErrorCode Seek(int64_t position) override {
    ++seeks;
    return PMemStream::Seek(position);
  }
  ErrorCode Close() override {
    if (failClose) {
      ErrorCode error;
      ErrorCode::make(error, "Probe::Close", -7, "close failed");
      return error;
    }
    return PMemStream::Close();
  }

  // Goes through the base class, so the counters do not move, and restores the position, so a look
  // in mid-test does not disturb the buffered stream above.
  std::string contents() {
    int64_t at = PMemStream::Tell();
    std::string out(static_cast<std::size_t>(GetSize()), '\0');
    PMemStream::Seek(0);
    int32_t count = 0;
    PMemStream::Read(out.data(), static_cast<int32_t>(out.size()), count);
    PMemStream::Seek(at);
    return out;
  }
  int calls() const { return reads + writes + seeks; }

  int reads = 0, writes = 0, seeks = 0;
  int32_t lastReadLength = 0;
  int64_t lastReadAt = -1;
  bool failWrites = false, failClose = false;
};

std::string bytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// Leaves the stream open and rewound. On a ProbeStream this already counts one write and one seek
// but no read, so tests look at reads alone or compare with a count taken later.
void fill(PMemStream& stream, const std::string& data) {
  ASSERT_FALSE(stream.Open());
  int32_t count = 0;
  ASSERT_FALSE(stream.Write(data.data(), static_cast<int32_t>(data.size()), count));
  ASSERT_FALSE(stream.Seek(0));
}

// GetSize returns a plain number and cannot carry a record, so an unbound stream answers 0 there.
TEST(PBufferedStream, UnboundInstancesSayNotInitialized) {
  PBufferedStream stream;
  char buffer[4];
  int32_t count = 0;
  EXPECT_EQ(textOf(stream.Open()), "[PBufferedStream::Open] -1: Not initialized");
  EXPECT_EQ(textOf(stream.Close()), "[PBufferedStream::Close] -1: Not initialized");
  EXPECT_EQ(textOf(stream.Flush()), "[PBufferedStream::Flush] -1: Not initialized");
  EXPECT_EQ(textOf(stream.Read(buffer, 4, count)), "[PBufferedStream::Read] -1: Not initialized");
  EXPECT_EQ(textOf(stream.Write(buffer, 4, count)), "[PBufferedStream::Write] -1: Not initialized");
  EXPECT_EQ(textOf(stream.Seek(1)), "[PBufferedStream::Seek] -1: Not initialized");
  EXPECT_EQ(textOf(stream.SeekEnd(0)), "[PBufferedStream::SeekEnd] -1: Not initialized");
  EXPECT_EQ(stream.GetSize(), 0);
  EXPECT_FALSE(stream.IsOpen());
}

// 70000 lies in the block from 65536 to 131071, so the first small read must fetch that whole
// block from its start. All 101 reads of 10 bytes end at 71010, still inside it.
TEST(PBufferedStream, ReadsAreAlignedToTheBufferLength) {
  const std::string data = bytes(200000, 1);
  ProbeStream file;
  fill(file, data);
  PBufferedStream stream(PBufferedStream::kRead, &file, 65536);
  ASSERT_FALSE(stream.Seek(70000));
  char buffer[10];
  ASSERT_FALSE(stream.ReadBuffer(buffer, 10));
  EXPECT_EQ(file.reads, 1);
  EXPECT_EQ(file.lastReadAt, 65536);
  EXPECT_EQ(file.lastReadLength, 65536);
  EXPECT_EQ(std::string(buffer, 10), data.substr(70000, 10));
  EXPECT_EQ(stream.Tell(), 70010);

  // More small reads inside the block reach nothing below.
  int before = file.calls();
  for (int i = 0; i < 100; ++i) ASSERT_FALSE(stream.ReadBuffer(buffer, 10));
  EXPECT_EQ(file.calls(), before);
}

TEST(PBufferedStream, SeeksInsideTheBufferStayThere) {
  for (int32_t mode : {PBufferedStream::kRead, PBufferedStream::kWrite}) {
    ProbeStream file;
    fill(file, bytes(1000, 2));
    PBufferedStream stream(mode, &file, 256);
    int32_t count = 0;
    char buffer[50];
    if (mode == PBufferedStream::kRead)
      ASSERT_FALSE(stream.Read(buffer, 50, count));
    else
      ASSERT_FALSE(stream.Write(buffer, 50, count));
    int before = file.calls();
    ASSERT_FALSE(stream.Seek(10));
    ASSERT_FALSE(stream.SeekOff(20));
    EXPECT_EQ(stream.Tell(), 30);
    EXPECT_EQ(file.calls(), before) << "mode " << mode;
  }
}

// The inner scope ends the buffered stream while file lives on. Ten bytes fit in the 64-byte
// buffer, so only the destructor brings them down.
TEST(PBufferedStream, PendingBytesAreWrittenOnDestruction) {
  ProbeStream file;
  ASSERT_FALSE(file.Open());
  {
    PBufferedStream stream(PBufferedStream::kWrite, &file, 64);
    ASSERT_FALSE(stream.WriteBuffer("not closed"));
    EXPECT_EQ(file.GetSize(), 0);  // still in the buffer
  }
  EXPECT_EQ(file.contents(), "not closed");
}

// Both halves of Close fail here. A failed write-back must not keep the stream below from being
// closed, and the caller gets both records, the close error first.
TEST(PBufferedStream, CloseChainsCloseErrorsBeforeWriteBackErrors) {
  ProbeStream file;
  ASSERT_FALSE(file.Open());
  PBufferedStream stream(PBufferedStream::kWrite, &file, 64);
  ASSERT_FALSE(stream.WriteBuffer("lost"));
  file.failWrites = true;
  file.failClose = true;
  EXPECT_EQ(textOf(stream.Close()), "[Probe::Close] -7: close failed | [Probe::Write] -5: write failed");
}

// Each write takes 3 of the 10 bytes and still returns no error. The short count itself must
// become one, or 7 bytes would be lost unnoticed.
TEST(PBufferedStream, ShortWriteBackIsReported) {
  // A stream that takes only part of each write.
  class Narrow : public ProbeStream {
   public:
    ErrorCode Write(const void* b, int32_t length, int32_t& count) override {
      return ProbeStream::Write(b, length > 3 ? 3 : length, count);
    }
  } file;
  ASSERT_FALSE(file.Open());
  PBufferedStream stream(PBufferedStream::kWrite, &file, 64);
  ASSERT_FALSE(stream.WriteBuffer("0123456789"));
  EXPECT_EQ(textOf(stream.Flush()), "[PStream::WriteBuffer] -1: 3 of 10 bytes written");
}

// Everything a stream holds, read through it from the start.
std::string contentsOf(PStream& stream) {
  std::string out(static_cast<std::size_t>(stream.GetSize()), '\0');
  stream.Seek(0);
  int32_t count = 0;
  stream.Read(out.data(), static_cast<int32_t>(out.size()), count);
  // A short read shortens the result, so missing bytes show as a difference and not as trailing
  // zeros.
  out.resize(static_cast<std::size_t>(count));
  return out;
}

// Random reads, writes and seeks applied alike to a buffered stream over
// `under` and to `direct` holding the same bytes; every answer must agree, and
// at the end both must hold the same bytes.
class Model {
 public:
  Model(int32_t mode, int32_t bufferLength, PStream& under, PStream& direct)
      : mode_(mode), under_(under), direct_(direct) {
    stream_ = std::make_unique<PBufferedStream>(mode, &under_, bufferLength);
  }

  // Draws one of ten numbers: 0 to 2 read in read mode but fall through to a write in write mode,
  // 3 to 5 write, 6 and 7 seek, 8 seeks from the end and 9 from the current position. Targets are
  // derived from the direct stream's size and stay within 0 to size, so no call may fail.
  void step(std::mt19937& random, int n) {
    PBufferedStream& stream = *stream_;
    int64_t size = direct_.GetSize();
    int what = static_cast<int>(random() % 10);
    std::string context = "step " + std::to_string(n) + " op " + std::to_string(what);
    if (what < 3 && mode_ == PBufferedStream::kRead) {
      int32_t length = static_cast<int32_t>(random() % 300);
      std::string a(length, '\0'), b(length, '\0');
      int32_t ca = -1, cb = -1;
      ASSERT_FALSE(stream.Read(a.data(), length, ca)) << context;
      ASSERT_FALSE(direct_.Read(b.data(), length, cb)) << context;
      ASSERT_EQ(ca, cb) << context;
      ASSERT_EQ(a.substr(0, ca), b.substr(0, cb)) << context;
    } else if (what < 6) {
      std::string data = bytes(random() % 300, static_cast<unsigned>(random()));
      int32_t ca = -1, cb = -1;
      ASSERT_FALSE(stream.Write(data.data(), static_cast<int32_t>(data.size()), ca)) << context;
      ASSERT_FALSE(direct_.Write(data.data(), static_cast<int32_t>(data.size()), cb)) << context;
      ASSERT_EQ(ca, cb) << context;
    } else if (what < 8) {
      int64_t p = size > 0 ? static_cast<int64_t>(random() % (size + 1)) : 0;
      ASSERT_FALSE(stream.Seek(p)) << context;
      ASSERT_FALSE(direct_.Seek(p)) << context;
    } else if (what < 9) {
      // The remainder is made signed before it is negated. The range is -size to 0, which includes
      // both ends of the data.
      int64_t back = -static_cast<int64_t>(random() % (size + 1));
      ASSERT_FALSE(stream.SeekEnd(back)) << context;
      ASSERT_FALSE(direct_.SeekEnd(back)) << context;
    } else {
      int64_t here = direct_.Tell();
      // The target is chosen first and the position subtracted: with size 100, target 20 and
      // position 50 the offset is -30.
      int64_t off = static_cast<int64_t>(random() % (size + 1)) - here;
      ASSERT_FALSE(stream.SeekOff(off)) << context;
      ASSERT_FALSE(direct_.SeekOff(off)) << context;
    }
    ASSERT_EQ(stream.Tell(), direct_.Tell()) << context;
    if (random() % 8 == 0) {
      ASSERT_EQ(stream.GetSize(), direct_.GetSize()) << context;
    }
  }

  // Ends with a Flush, or by destroying the buffered stream unclosed.
  void finish(bool flush) {
    if (flush) {
      ASSERT_FALSE(stream_->Flush());
    }
    stream_.reset();
    EXPECT_EQ(contentsOf(under_), contentsOf(direct_));
  }

 private:
  int32_t mode_;
  PStream& under_;
  PStream& direct_;
  std::unique_ptr<PBufferedStream> stream_;
};

// Both streams must arrive open and empty. They get the same 0 to 2999 starting bytes and are
// rewound. The buffer length enters the seed, so seed 2 with length 64 gives 15902 and another
// length another sequence. Even seeds finish with a Flush, odd ones by destruction.
void runModel(int32_t mode, int32_t bufferLength, unsigned seed, PStream& under, PStream& direct) {
  SCOPED_TRACE("mode " + std::to_string(mode) + " buffer " + std::to_string(bufferLength) + " seed " +
               std::to_string(seed));
  std::mt19937 random(seed * 7919 + bufferLength);
  std::string start = bytes(random() % 3000, seed);
  int32_t count = 0;
  for (PStream* s : {&under, &direct}) {
    ASSERT_FALSE(s->Write(start.data(), static_cast<int32_t>(start.size()), count));
    ASSERT_FALSE(s->Seek(0));
  }
  Model model(mode, bufferLength, under, direct);
  for (int n = 0; n < 400; ++n) {
    model.step(random, n);
    // A failed ASSERT returns only from step, so the loop must look for it; later steps would
    // compare streams already out of agreement.
    if (::testing::Test::HasFatalFailure()) return;
  }
  model.finish(seed % 2 == 0);
}

// Transfers are at most 299 bytes, so they span many of the small buffers but fit within 1000. The
// memory streams get different block sizes, 37 and 53, whose borders meet only every 1961 bytes.
TEST(PBufferedStream, AgreesWithTheDirectStream) {
  for (int32_t mode : {PBufferedStream::kRead, PBufferedStream::kWrite}) {
    for (int32_t bufferLength : {1, 7, 64, 1000}) {
      for (unsigned seed = 1; seed <= 6; ++seed) {
        PMemStream under(37), direct(53);
        ASSERT_FALSE(under.Open());
        ASSERT_FALSE(direct.Open());
        runModel(mode, bufferLength, seed, under, direct);
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(PBufferedStream, AgreesWithTheDirectStreamOverFiles) {
  std::string base =
      (std::filesystem::temp_directory_path() / ("pbuffered_model_" + std::to_string(::getpid()))).string();
  for (int32_t mode : {PBufferedStream::kRead, PBufferedStream::kWrite}) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
      PFileStream under, direct;
      ASSERT_FALSE(under.Create((base + "_under").c_str(), 0));
      ASSERT_FALSE(direct.Create((base + "_direct").c_str(), 0));
      runModel(mode, 256, seed, under, direct);
      // Leaves only the seed loop, so the removals below still run after a failed comparison.
      if (HasFatalFailure()) break;
    }
  }
  std::filesystem::remove(base + "_under");
  std::filesystem::remove(base + "_direct");
}

// With 16-byte blocks, position 40 lies in 32 to 47 and 90 in 80 to 95, so the second seek leaves
// the buffer and must write the mark back, even in read mode.
TEST(PBufferedStream, ReadModeWritesSurviveASeekAway) {
  ProbeStream file;
  fill(file, std::string(100, '.'));
  PBufferedStream stream(PBufferedStream::kRead, &file, 16);
  ASSERT_FALSE(stream.Seek(40));
  ASSERT_FALSE(stream.WriteBuffer("mark"));
  ASSERT_FALSE(stream.Seek(90));
  EXPECT_EQ(file.contents().substr(38, 8), "..mark..");
}

// Position 500 is beyond the 100 bytes. After the refusal the next write must still land at 30 and
// 31, between untouched neighbours at 29 and 32.
TEST(PBufferedStream, RefusedSeekKeepsThePosition) {
  for (int32_t mode : {PBufferedStream::kRead, PBufferedStream::kWrite}) {
    ProbeStream file;
    fill(file, std::string(100, 'x'));
    PBufferedStream stream(mode, &file, 16);
    ASSERT_FALSE(stream.Seek(30));
    EXPECT_EQ(ErrorCode::codeAt(stream.Seek(500), 0), -1);
    EXPECT_EQ(stream.Tell(), 30);
    ASSERT_FALSE(stream.WriteBuffer("ok"));
    ASSERT_FALSE(stream.Flush());
    EXPECT_EQ(file.contents().substr(29, 4), "xokx") << "mode " << mode;
  }
}

// Six bytes through a 4-byte buffer need a full block and a short one. Reading at the end gives 0
// bytes without an error, and seeking back must make Eof false again.
TEST(PBufferedStream, EndOfData) {
  ProbeStream file;
  fill(file, "abcdef");
  PBufferedStream stream(PBufferedStream::kRead, &file, 4);
  char buffer[8];
  int32_t count = 0;
  ASSERT_FALSE(stream.Read(buffer, 8, count));
  EXPECT_EQ(std::string(buffer, count), "abcdef");
  EXPECT_TRUE(stream.Eof());
  ASSERT_FALSE(stream.Read(buffer, 8, count));
  EXPECT_EQ(count, 0);
  ASSERT_FALSE(stream.Seek(2));
  ASSERT_FALSE(stream.Read(buffer, 1, count));
  EXPECT_FALSE(stream.Eof());
}

}  // namespace
