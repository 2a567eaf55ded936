// The protocol version rule, the local-machine rule and where the asset cache lives.

#include "zeth/dr_services.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "zeth/sequence_data.h"

namespace {

using namespace ZUtils;

// The own version must fit in 24 bits, since the comparison looks at no others.
TEST(DRServices, VersionIsTwentyFourBitsAndOnlyTheSameOneIsCompatible) {
  const uint64_t own = getCurrentDRZethVersion();
  EXPECT_EQ(own & ~uint64_t(0xFFFFFF), 0u);
  EXPECT_NE(own, 0u);
  EXPECT_EQ(isOtherHostVerCompatible(own), 1);
  // Adding 1 always changes the low 24 bits, even where they wrap round to 0.
  EXPECT_EQ(isOtherHostVerCompatible(own + 1), 0);
  // A peer that reports 0 is refused, which holds only because the own version is not 0.
  EXPECT_EQ(isOtherHostVerCompatible(0), 0);
}

// The local machine takes part by default, also when there is no sequence at all.
TEST(DRServices, LocalMachineRendersUnlessTheSequenceSaysOtherwise) {
  ZethSequenceData sequence;
  EXPECT_FALSE(skipProcessingOnLocalMachine(nullptr));
  EXPECT_FALSE(skipProcessingOnLocalMachine(&sequence));
  sequence.skipLocalMachine = 1;
  EXPECT_TRUE(skipProcessingOnLocalMachine(&sequence));
}

// Each test changes the two variables that decide the cache's place, so the fixture saves them,
// gives the test a folder of its own and puts everything back afterwards.
class CacheFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zeth_cache_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    saveVariable("XDG_CACHE_HOME", savedCache_, hadCache_);
    saveVariable("HOME", savedHome_, hadHome_);
  }
  void TearDown() override {
    restoreVariable("XDG_CACHE_HOME", savedCache_, hadCache_);
    restoreVariable("HOME", savedHome_, hadHome_);
    std::string command = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // Notes separately whether the variable was set, because an empty value and an unset one are
  // different states to restore.
  static void saveVariable(const char* name, std::string& value, bool& had) {
    const char* text = std::getenv(name);
    had = text != nullptr;
    if (text) value = text;
  }
  static void restoreVariable(const char* name, const std::string& value, bool had) {
    if (had)
      setenv(name, value.c_str(), 1);
    else
      unsetenv(name);
  }
  static bool isFolder(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  }

  std::string root_, savedCache_, savedHome_;
  bool hadCache_ = false, hadHome_ = false;
};

// Each case checks the place first without and then with creation. An absolute XDG_CACHE_HOME wins
// over HOME; an unset or relative one leaves the choice to HOME, with .cache added.
TEST_F(CacheFolder, FollowsTheCacheVariableElseTheHomeFolder) {
  struct Case {
    const char* cache;  // under the root; null for unset, "relative..." as it stands
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"xdg", "/home1", "/xdg/zeth/assets"},
      {nullptr, "/home2", "/home2/.cache/zeth/assets"},
      {"relative/path", "/home3", "/home3/.cache/zeth/assets"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // HOME is set in every case, so the first one shows that it is passed over when the cache
    // variable is usable.
    setenv("HOME", (root_ + c.home).c_str(), 1);
    if (!c.cache)
      unsetenv("XDG_CACHE_HOME");
    else if (c.cache[0] == 'r')
      setenv("XDG_CACHE_HOME", c.cache, 1);
    else
      setenv("XDG_CACHE_HOME", (root_ + "/" + c.cache).c_str(), 1);
    char buffer[1024];
    EXPECT_EQ(getAssetsCacheFolder(buffer, sizeof buffer, 0), 0);
    EXPECT_EQ(std::string(buffer), root_ + c.expected);
    // Without the create flag the path is only named and nothing appears on disk. The case's own
    // folders do not exist yet either, so the next call has to make the whole chain.
    EXPECT_FALSE(isFolder(buffer));
    EXPECT_EQ(getAssetsCacheFolder(buffer, sizeof buffer, 1), 0);
    EXPECT_TRUE(isFolder(buffer));
    EXPECT_EQ(getAssetsCacheFolder(buffer, sizeof buffer, 1), 0);  // already there
  }
}

// Goes through three failures in turn: a buffer that is too short, a file in the way, and no
// variable to start from.
TEST_F(CacheFolder, ReportsWhatStopsIt) {
  setenv("XDG_CACHE_HOME", root_.c_str(), 1);
  // Eight bytes cannot hold even the fixed ending /zeth/assets.
  char small[8];
  EXPECT_EQ(getAssetsCacheFolder(small, sizeof small, 0), ENAMETOOLONG);
  // The buffer is emptied, so a cut path cannot be taken for a real one.
  EXPECT_EQ(small[0], 0);
  // A file where a folder must go.
  std::string blocked = root_ + "/file";
  ASSERT_EQ(std::system(("touch '" + blocked + "'").c_str()), 0);
  // The file itself passes as already existing, and making zeth beneath it then fails with
  // ENOTDIR.
  setenv("XDG_CACHE_HOME", blocked.c_str(), 1);
  char buffer[1024];
  EXPECT_EQ(getAssetsCacheFolder(buffer, sizeof buffer, 1), ENOTDIR);
  // With both variables gone there is no place to name, which is an error even when nothing is to
  // be created.
  unsetenv("XDG_CACHE_HOME");
  unsetenv("HOME");
  EXPECT_EQ(getAssetsCacheFolder(buffer, sizeof buffer, 0), ENOENT);
}

}  // namespace
