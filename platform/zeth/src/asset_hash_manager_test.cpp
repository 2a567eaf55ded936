// The asset digests by method, what is recorded against what is computed, the
// peer's answer, and the manager under several threads.

#include "zeth/asset_hash_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "zeth/valloc.h"

namespace {

using ZUtils::AssetHashManager;

// Each test gets its own temporary file with fixed content and a fixed modification time, so the
// digest by each method is known beforehand. The file is removed again after the test.
class AssetFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zeth_hash_XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    path_ = pattern;
    const char content[] = "The quick brown fox jumps over the lazy dog";
    // The terminating zero is left out, so the file holds exactly the 43 characters. One byte more
    // would change both content digests.
    ASSERT_EQ(write(fd, content, sizeof content - 1), ssize_t(sizeof content - 1));
    close(fd);
    // The modification time is pinned after the write, since writing would move it to the present.
    // UTIME_OMIT leaves the access time as it is.
    const timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
  }
  void TearDown() override { unlink(path_.c_str()); }

  static std::string hex(const uint8_t* bytes, uint32_t length) {
    std::string text;
    char two[3];
    for (uint32_t i = 0; i < length; ++i) {
      std::snprintf(two, sizeof two, "%02x", bytes[i]);
      text += two;
    }
    return text;
  }
  // Asks the manager for a digest and turns it into hex text. A length of 0 gives "" without
  // touching the pointer, and the buffer is freed here because getHash leaves it to the caller.
  std::string digest(AssetHashManager& manager, int method, int compute, int* result = nullptr) {
    uint32_t length = 0;
    uint8_t* bytes = nullptr;
    int r = manager.getHash(path_.c_str(), method, &length, &bytes, compute);
    if (result) *result = r;
    std::string text = hex(bytes, length);
    vfree(bytes);
    return text;
  }

  std::string path_;
};

TEST_F(AssetFile, EachMethodGivesItsDigest) {
  struct Case {
    int method;
    const char* expected;
  };
  const Case cases[] = {
      {AssetHashManager::kFileTime, "00105e5f00000000"},  // 1600000000 little-endian
      {AssetHashManager::kMd5, "9e107d9d372bb6826bd81d3542a419d6"},
      {AssetHashManager::kXxh64, "0b242d361fda71bc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // A new manager for each method, so that the first question finds nothing recorded by an
    // earlier case.
    AssetHashManager manager;
    int result = -1;
    // Without the compute flag an unrecorded digest is reported as unknown; the file is not read
    // to find it.
    EXPECT_EQ(digest(manager, c.method, 0, &result), "");
    EXPECT_EQ(result, AssetHashManager::kHashUnknown);
    EXPECT_EQ(digest(manager, c.method, 1, &result), c.expected);
    EXPECT_EQ(result, AssetHashManager::kHashOk);
    // Recorded now: asked again without computing, the same digest.
    EXPECT_EQ(digest(manager, c.method, 0), c.expected);
  }
}

TEST_F(AssetFile, RecordedDigestWinsUntilItIsCleared) {
  AssetHashManager manager;
  const uint8_t time[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(manager.setHash(path_.c_str(), AssetHashManager::kFileTime, 8, time), 0);
  // The recorded bytes come back although computing is allowed and the file's real time would give
  // 00105e5f00000000.
  EXPECT_EQ(digest(manager, AssetHashManager::kFileTime, 1), "0100000000000000");
  // Length 0 with no bytes drops the record, so the next question computes from the file again.
  EXPECT_EQ(manager.setHash(path_.c_str(), AssetHashManager::kFileTime, 0, nullptr), 0);
  EXPECT_EQ(digest(manager, AssetHashManager::kFileTime, 1), "00105e5f00000000");
}

TEST_F(AssetFile, BadArgumentsAndMissingFilesAreErrors) {
  AssetHashManager manager;
  // Both outputs start with values that are not empty, to show that a refused call still resets
  // them. The pointer only has to differ from null and is never read through.
  uint32_t length = 5;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&length);
  EXPECT_EQ(manager.getHash(nullptr, 1, &length, &bytes, 1), AssetHashManager::kHashBadArgument);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(bytes, nullptr);
  // 3 and -1 lie just outside the valid methods 0 to 2.
  EXPECT_EQ(manager.getHash(path_.c_str(), 3, &length, &bytes, 1), AssetHashManager::kHashBadArgument);
  EXPECT_EQ(manager.getHash(path_.c_str(), -1, &length, &bytes, 1), AssetHashManager::kHashBadArgument);
  // A length of 4 without bytes is refused, unlike length 0 without bytes, which clears.
  EXPECT_EQ(manager.setHash(path_.c_str(), 1, 4, nullptr), AssetHashManager::kHashBadArgument);
  for (int method = 0; method < 3; ++method)
    EXPECT_EQ(manager.getHash("/nonexistent/asset", method, &length, &bytes, 1),
              AssetHashManager::kHashUnreadable);
  // A folder has no content to digest.
  EXPECT_EQ(AssetHashManager::computeHash("/tmp", AssetHashManager::kMd5, &length, &bytes),
            AssetHashManager::kHashUnreadable);
}

TEST(AssetHashManager, KeepsThePeersLastAnswer) {
  AssetHashManager manager;
  int result = -1;
  // The outputs start as -1 and 7, so the zeros below must have been written by getDRResult.
  uint32_t length = 7;
  uint8_t* bytes = nullptr;
  manager.getDRResult(&result, &length, &bytes);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(length, 0u);
  const uint8_t answer[3] = {9, 8, 7};
  manager.setDRResult(5, 3, answer);
  manager.getDRResult(&result, &length, &bytes);
  EXPECT_EQ(result, 5);
  // This check ends the test on failure, because the next line reads the third byte.
  ASSERT_EQ(length, 3u);
  EXPECT_EQ(bytes[2], 7);
  vfree(bytes);
  // An answer without bytes replaces the whole earlier one: the result is 2 and the old three
  // bytes are gone.
  manager.setDRResult(2, 0, nullptr);
  manager.getDRResult(&result, &length, &bytes);
  EXPECT_EQ(result, 2);
  EXPECT_EQ(bytes, nullptr);
}

// Nothing is checked inside the threads, because another thread may replace a value between the
// set and the get. The test shows that the calls get through and that a computed digest stays
// recorded.
TEST_F(AssetFile, ManyThreadsRecordAndReadAtOnce) {
  AssetHashManager manager;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value, since the loop changes it while the threads start.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const uint8_t value[1] = {uint8_t(t)};
        // Only seven names are used, so the threads keep writing the same entries.
        manager.setHash(("/asset/" + std::to_string(i % 7)).c_str(), 0, 1, value);
        uint32_t length = 0;
        uint8_t* bytes = nullptr;
        manager.getHash(path_.c_str(), 1 + (i & 1), &length, &bytes, 1);
        vfree(bytes);
        manager.setDRResult(t, 1, value);
        int result = 0;
        manager.getDRResult(&result, &length, &bytes);
        vfree(bytes);
      }
    });
  }
  // The threads use the manager and the path by reference, so they must end before either goes
  // away.
  for (std::thread& thread : threads) thread.join();
  // Computing is off here, so the digest must come from what the threads recorded.
  EXPECT_EQ(digest(manager, AssetHashManager::kMd5, 0), "9e107d9d372bb6826bd81d3542a419d6");
}

}  // namespace
