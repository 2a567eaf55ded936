// The asset cache's limits: by total size, least recently used first, and by age.

#include "zeth/cached_assets_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "zeth/progress_callback.h"

namespace {

using ZUtils::CachedAssetsInfo;

// Keeps each message as its level and text in one line, so a test can compare both at once.
struct Lines : ZUtils::BasicProgressCallback {
  void vmessage(int level, const char* format, va_list args) override {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    lines.push_back(std::to_string(level) + " " + text);
  }
  std::vector<std::string> lines;
};

// Gives each test an empty folder of its own, with helpers that create files of a chosen size and
// last use.
class Cache : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zeth_cached_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + root_ + "'").c_str()), 0); }

  // A file of size bytes last used at the given time.
  std::string file(const char* name, int size, int64_t used) {
    std::string path = root_ + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    for (int i = 0; i < size; ++i) std::fputc('x', f);
    std::fclose(f);
    // Only the access time is set, as that is what the cache reads when it has no record of a use.
    const timespec times[2] = {{time_t(used), 0}, {0, UTIME_OMIT}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
  }
  bool exists(const char* name) { return access((root_ + "/" + name).c_str(), F_OK) == 0; }
  // The pattern asks for the prefix 20204_ and a dot somewhere after it.
  std::string pattern() { return root_ + "/20204_*.*"; }

  std::string root_;
};

// Three matching files of half a MiB make 1.5 MiB against a limit of 1 MiB. Removing one leaves
// exactly 1 MiB, which is not over the limit, so the pass stops there.
TEST_F(Cache, SizeLimitRemovesLeastRecentlyUsedFirst) {
  const int64_t now = std::time(nullptr);
  const int mib = 1 << 20;
  file("20204_a.bin", mib / 2, now - 300);
  file("20204_b.bin", mib / 2, now - 100);
  file("20204_c.bin", mib / 2, now - 200);
  file("20205_other.bin", mib, now - 900);  // another server's file
  file("20204_nodot", mib, now - 900);      // outside the pattern
  CachedAssetsInfo info;
  Lines progress;
  // a is oldest by its file time; a later use recorded for it makes c the oldest.
  info.setAccessTime((root_ + "/20204_a.bin").c_str(), now - 50);
  EXPECT_EQ(
      info.applyAssetsCacheLimitations(&progress, pattern().c_str(), CachedAssetsInfo::kSizeLimitMiB, 1.0f),
      1);
  EXPECT_FALSE(exists("20204_c.bin"));
  EXPECT_TRUE(exists("20204_a.bin"));
  EXPECT_TRUE(exists("20204_b.bin"));
  // Files outside the pattern are neither counted nor removed, although these two are the oldest
  // and largest.
  EXPECT_TRUE(exists("20205_other.bin"));
  EXPECT_TRUE(exists("20204_nodot"));
  ASSERT_EQ(progress.lines.size(), 1u);
  // The number in front is the level that the info message arrives with.
  EXPECT_EQ(progress.lines[0], "20000 Removed cached asset \"" + root_ + "/20204_c.bin\"");
  // Within the limit nothing more goes.
  EXPECT_EQ(
      info.applyAssetsCacheLimitations(&progress, pattern().c_str(), CachedAssetsInfo::kSizeLimitMiB, 1.0f),
      0);
  // With a limit of 0 any remaining byte is too much, so both files that are left go.
  EXPECT_EQ(
      info.applyAssetsCacheLimitations(&progress, pattern().c_str(), CachedAssetsInfo::kSizeLimitMiB, 0.0f),
      2);
}

// A limit of 2 days is 172800 seconds. The old file was last used 259200 seconds ago and goes; the
// new one, 3600 seconds ago, stays. No progress callback is given here or to init, so the pass
// also has to work silently.
TEST_F(Cache, AgeLimitRemovesFilesUnusedForLonger) {
  const int64_t now = std::time(nullptr);
  file("20204_old.x", 10, now - 3 * 86400);
  file("20204_new.x", 10, now - 3600);
  CachedAssetsInfo info;
  EXPECT_EQ(
      info.applyAssetsCacheLimitations(nullptr, pattern().c_str(), CachedAssetsInfo::kAgeLimitDays, 2.0f), 1);
  EXPECT_FALSE(exists("20204_old.x"));
  EXPECT_TRUE(exists("20204_new.x"));
}

TEST_F(Cache, RecordedUseOutlivesTheRecord) {
  // The file starts with a last use in 1970, so a recent time can only come from setAccessTime.
  const std::string path = file("20204_kept.x", 10, 1000);
  {
    // The block ends the first object and its map, so the second one has only the file's access
    // time to go by.
    CachedAssetsInfo info;
    info.setAccessTime(path.c_str(), 0);
    // Five seconds of slack keep the check from depending on the exact second.
    EXPECT_GE(info.accessTime(path.c_str()), std::time(nullptr) - 5);
  }
  CachedAssetsInfo later;
  EXPECT_GE(later.accessTime(path.c_str()), std::time(nullptr) - 5);
  EXPECT_EQ(later.accessTime((root_ + "/missing").c_str()), -1);
}

// The file is far older than any age limit and larger than a size limit of 0, so it survives only
// if the calls give up early or match nothing.
TEST_F(Cache, UnknownLimitsAndNoMatchesDoNothing) {
  file("20204_a.x", 10, 1000);
  CachedAssetsInfo info;
  EXPECT_EQ(info.applyAssetsCacheLimitations(nullptr, pattern().c_str(), CachedAssetsInfo::kNoLimit, 0), 0);
  EXPECT_EQ(info.applyAssetsCacheLimitations(nullptr, pattern().c_str(), 7, 0), 0);
  EXPECT_EQ(info.applyAssetsCacheLimitations(nullptr, pattern().c_str(), 1, -1.0f), 0);
  // A pattern without matches counts as nothing removed, not as an error.
  EXPECT_EQ(info.applyAssetsCacheLimitations(nullptr, (root_ + "/none_*").c_str(), 1, 0), 0);
  EXPECT_EQ(info.applyAssetsCacheLimitations(nullptr, nullptr, 1, 0), 0);
  EXPECT_TRUE(exists("20204_a.x"));
}

// init places the cache under XDG_CACHE_HOME, so the test points that variable first at a usable
// folder and then at a plain file.
TEST_F(Cache, InitMakesTheCacheFolderOrSaysWhyNot) {
  const char* saved = std::getenv("XDG_CACHE_HOME");
  // Copied because the text from getenv may not outlast the setenv below.
  std::string keep = saved ? saved : "";
  setenv("XDG_CACHE_HOME", root_.c_str(), 1);
  CachedAssetsInfo info;
  EXPECT_TRUE(info.init(20204, nullptr).ok());
  EXPECT_EQ(info.controlPort(), 20204);
  EXPECT_EQ(access((root_ + "/zeth/assets").c_str(), F_OK), 0);
  // A plain file as the cache root: no folder can be made beneath it, which gives ENOTDIR.
  file("blocker", 1, 1000);
  setenv("XDG_CACHE_HOME", (root_ + "/blocker").c_str(), 1);
  ZUtils::ErrorCode error = info.init(20204, nullptr);
  EXPECT_TRUE(error.failed());
  EXPECT_EQ(error.code(), ENOTDIR);
  // A variable that was unset is unset again, not left empty, so other tests see the environment
  // as it was.
  if (saved)
    setenv("XDG_CACHE_HOME", keep.c_str(), 1);
  else
    unsetenv("XDG_CACHE_HOME");
}

}  // namespace
