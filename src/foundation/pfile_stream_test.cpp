/*
 * Runs PFileStream against real files in a folder that the fixture makes and removes for each
 * test. Contents are prepared and checked with standard file streams, so a mistake in the class
 * cannot hide itself by reading back its own output. Error records are compared as whole text,
 * which covers the operation's name, the code and the message. The cases go from the creation and
 * opening modes through positions and truncation to closed, read-only, reopened and special files.
 */
#include "foundation/pfile_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/special_files_for_tests.h"

namespace {

using ZUtils::ErrorCode;

std::string textOf(const ErrorCode& error) {
  return ErrorCode::getText(error).text();
}

// The record text for a failed system call.
std::string systemRecord(const char* where, int number) {
  // The message comes from the same function the class uses, so the tests do not depend on the
  // system's wording of an error.
  return std::string("[") + where + "] " + std::to_string(number) + ": " +
         ZUtils::systemErrorText(static_cast<unsigned long>(number)).text();
}

class PFileStreamTest : public ::testing::Test {
 protected:
  // Process id and test name together keep tests that run at the same time in separate folders.
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("pfile_stream_test_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string path(const char* name) const { return (folder_ / name).string(); }
  void put(const char* name, const std::string& bytes) const {
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before put returns.
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  std::string get(const char* name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::filesystem::path folder_;
};

// The contents go from "old" to "old+new" to "fresh". The refused kCreateNew must leave them alone
// and the stream closed, while the same flag succeeds for a name not yet taken.
TEST_F(PFileStreamTest, CreateModes) {
  put("f", "old");
  {
    PFileStream file;
    ASSERT_FALSE(file.Create(path("f").c_str(), PFileStream::kCreateAppend));
    ASSERT_FALSE(file.WriteBuffer("+new"));
    ASSERT_FALSE(file.Close());
  }
  EXPECT_EQ(get("f"), "old+new");
  {
    PFileStream file;
    ASSERT_FALSE(file.Create(path("f").c_str(), 0));
    ASSERT_FALSE(file.WriteBuffer("fresh"));
  }  // the destructor closes
  EXPECT_EQ(get("f"), "fresh");

  PFileStream file;
  ErrorCode error = file.Create(path("f").c_str(), PFileStream::kCreateNew);
  EXPECT_EQ(ErrorCode::codeAt(error, 0), EEXIST);
  EXPECT_EQ(textOf(error), systemRecord("PFileStream::Create", EEXIST));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(get("f"), "fresh");
  EXPECT_FALSE(file.Create(path("g").c_str(), PFileStream::kCreateNew));
}

TEST_F(PFileStreamTest, OpenModesAndEmptyNames) {
  PFileStream file;
  EXPECT_EQ(textOf(file.Open()), "[PFileStream::Open] -1: Empty file name");
  // A null name means the stored one, and none has been set yet, so this fails like an empty name.
  EXPECT_EQ(textOf(file.Create(nullptr, 0)), "[PFileStream::Create] -1: Empty file name");
  EXPECT_EQ(textOf(file.OpenWith("", PFileStream::kAccessRead, PFileStream::kShareRead, 0)),
            "[PFileStream::Open] -1: Empty file name");

  std::string missing = path("missing");
  ErrorCode error = file.OpenWith(missing.c_str(), PFileStream::kAccessRead, PFileStream::kShareRead,
                                  PFileStream::kOpenExisting);
  EXPECT_EQ(textOf(error), systemRecord("PFileStream::Open", ENOENT));
  EXPECT_FALSE(std::filesystem::exists(missing));

  // The default mode opens always, creating the file.
  file.SetFile(missing.c_str(), PFileStream::kAccessRead | PFileStream::kAccessWrite, PFileStream::kShareRead,
               PFileStream::kOpenAlways);
  ASSERT_FALSE(file.Open());
  EXPECT_TRUE(std::filesystem::exists(missing));
  ASSERT_FALSE(file.WriteBuffer("0123456789"));
  ASSERT_FALSE(file.Close());

  // Create-always truncates; open-existing keeps the contents.
  ASSERT_FALSE(file.OpenWith(missing.c_str(), PFileStream::kAccessRead, 0, PFileStream::kOpenExisting));
  EXPECT_EQ(file.GetSize(), 10);
  ASSERT_FALSE(file.Close());
  // The flags combine to 3 | 4 = 7. Open looks at bits 0 and 1 alone to choose the mode, so the
  // scan hint does not disturb the truncation.
  ASSERT_FALSE(file.OpenWith(missing.c_str(), PFileStream::kAccessWrite, 0,
                             PFileStream::kCreateAlways | PFileStream::kSequentialScan));
  EXPECT_EQ(file.GetSize(), 0);
}

// From 7, asking for 16 of the 10 bytes gives the last 3. SeekEnd(-4) then goes to 6 and
// SeekOff(-2) to 4. Truncating at 6 leaves "abcdef".
TEST_F(PFileStreamTest, ReadSeekTellAndTheEnd) {
  put("data", "abcdefghij");
  PFileStream file;
  ASSERT_FALSE(file.OpenWith(path("data").c_str(), PFileStream::kAccessRead | PFileStream::kAccessWrite,
                             PFileStream::kShareRead, PFileStream::kOpenExisting));
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.GetFileSizeByName(path("data").c_str()), 10);
  EXPECT_EQ(file.GetFileSizeByName(path("nothing").c_str()), -1);

  char buffer[16];
  int32_t count = 0;
  ASSERT_FALSE(file.Seek(7));
  ASSERT_FALSE(file.Read(buffer, 16, count));
  EXPECT_EQ(std::string(buffer, count), "hij");  // a short read is no error here
  EXPECT_TRUE(file.Eof());
  ASSERT_FALSE(file.Read(buffer, 16, count));
  EXPECT_EQ(count, 0);
  // Read accepts a short count, but ReadBuffer demands the full length and turns the same
  // situation into an error.
  EXPECT_EQ(textOf(file.ReadBuffer(buffer, 1)), "[PStream::ReadBuffer] -1: Expected 1 bytes, got 0");

  ASSERT_FALSE(file.SeekEnd(-4));
  ASSERT_FALSE(file.SeekOff(-2));
  EXPECT_EQ(file.Tell(), 4);
  EXPECT_FALSE(file.Eof());
  EXPECT_EQ(ErrorCode::codeAt(file.Seek(-5), 0), EINVAL);

  ASSERT_FALSE(file.Seek(6));
  ASSERT_FALSE(file.Truncate());
  EXPECT_EQ(file.GetSize(), 6);
  ASSERT_FALSE(file.Flush());
  ASSERT_FALSE(file.Close());
  EXPECT_EQ(get("data"), "abcdef");
}

// The count starts at -1 so that the 0 expected after the failed read proves that Read sets it
// even on failure. Tell and GetSize have no record to return and answer -1.
TEST_F(PFileStreamTest, ClosedStreamsReportTheSystemError) {
  put("data", "abc");
  PFileStream file;
  ASSERT_FALSE(file.OpenWith(path("data").c_str(), PFileStream::kAccessRead, 0, PFileStream::kOpenExisting));
  ASSERT_FALSE(file.Close());
  EXPECT_FALSE(file.IsOpen());

  char buffer[4];
  int32_t count = -1;
  EXPECT_EQ(textOf(file.Read(buffer, 4, count)), systemRecord("PFileStream::Read", EBADF));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(textOf(file.Write("x", 1, count)), systemRecord("PFileStream::Write", EBADF));
  EXPECT_EQ(textOf(file.Close()), systemRecord("PFileStream::Close", EBADF));
  EXPECT_EQ(textOf(file.Seek(0)), systemRecord("PFileStream::Seek", EBADF));
  EXPECT_EQ(file.Tell(), -1);
  EXPECT_EQ(file.GetSize(), -1);
}

TEST_F(PFileStreamTest, WritesToAReadOnlyFileFail) {
  put("data", "abc");
  PFileStream file;
  ASSERT_FALSE(file.OpenWith(path("data").c_str(), PFileStream::kAccessRead, 0, PFileStream::kOpenExisting));
  // The descriptor is open but not for writing; the system reports that with EBADF too, the same
  // code as for a closed one.
  EXPECT_EQ(ErrorCode::codeAt(file.WriteBuffer("xyz"), 0), EBADF);
  EXPECT_EQ(get("data"), "abc");
}

// One Close must be enough after two opens. If replacing the file did not lower the count, it
// would still be 1 here and IsOpen would stay true.
TEST_F(PFileStreamTest, ReopeningReplacesTheFile) {
  put("a", "first");
  put("b", "second");
  PFileStream file;
  ASSERT_FALSE(file.OpenWith(path("a").c_str(), PFileStream::kAccessRead, 0, PFileStream::kOpenExisting));
  ASSERT_FALSE(file.OpenWith(path("b").c_str(), PFileStream::kAccessRead, 0, PFileStream::kOpenExisting));
  char buffer[8];
  int32_t count = 0;
  ASSERT_FALSE(file.Read(buffer, 8, count));
  EXPECT_EQ(std::string(buffer, count), "second");
  ASSERT_FALSE(file.Close());
  EXPECT_FALSE(file.IsOpen());
}

// Opening a FIFO for reading would normally wait for a writer, so the time limit shows that the
// open does not block. The two devices open without waiting and are refused by the file type check
// instead.
TEST_F(PFileStreamTest, RegularFileOnlyRefusesFifosAndDevicesAtOnce) {
  put("data", "abc");
  ZUtils::testfiles::TemporaryFifo fifo;
  ASSERT_TRUE(fifo.made());
  const char* special[] = {fifo.path(), "/dev/zero", "/dev/null"};
  for (const char* name : special) {
    PFileStream file;
    ErrorCode error;
    EXPECT_TRUE(ZUtils::testfiles::returnsWithin(
        std::chrono::seconds(1),
        [&] {
          error = file.OpenWith(name, PFileStream::kAccessRead, PFileStream::kShareRead,
                                PFileStream::kOpenExisting | PFileStream::kRegularFileOnly);
        },
        fifo.path()))
        << name;
    EXPECT_EQ(textOf(error), std::string("[PFileStream::Open] -1: \"") + name + "\" is not a regular file");
    EXPECT_FALSE(file.IsOpen());
  }
  // A regular file opens and reads as usual, blocking reads included.
  PFileStream file;
  ASSERT_FALSE(file.OpenWith(path("data").c_str(), PFileStream::kAccessRead, PFileStream::kShareRead,
                             PFileStream::kOpenExisting | PFileStream::kRegularFileOnly));
  char buffer[8];
  int32_t count = 0;
  ASSERT_FALSE(file.Read(buffer, 8, count));
  EXPECT_EQ(std::string(buffer, count), "abc");
}

}  // namespace
