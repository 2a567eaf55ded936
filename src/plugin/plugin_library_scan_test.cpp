// The plug-in folder scan opens libraries only: a FIFO, a folder or a device
// named like a library is reported and skipped instead of blocking the scan.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin/plugin_manager_impl.h"
#include "zeth/progress_callback.h"

namespace {

namespace fs = std::filesystem;

// Keeps only the messages of error level, formatted, so that tests can count and search them. Text
// beyond 2047 characters is cut.
class RecordingProgress : public ZUtils::BasicProgressCallback {
 public:
  void vmessage(int level, const char* format, va_list args) override {
    char text[2048];
    std::vsnprintf(text, sizeof text, format, args);
    if (level == ZUtils::kLevelError) errors.emplace_back(text);
  }
  std::vector<std::string> errors;
};

class PluginFolderScan : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests running at the same time out of each other's
    // folders; leftovers of an earlier run are removed first.
    folder_ = fs::temp_directory_path() / ("plugin_scan_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    plugins_ = newDefaultPluginManager();
  }
  void TearDown() override {
    // The plug-ins and their manager go before the folder their libraries were loaded from.
    plugins_->deleteAllPlugins();
    plugins_->release();
    fs::remove_all(folder_);
  }

  std::string path(const char* name) const { return (folder_ / name).string(); }
  // One message must hold both the full path and the reason; two separate messages do not count.
  bool reported(const std::string& name) const {
    for (const std::string& e : progress_.errors)
      if (e.find(path(name.c_str())) != std::string::npos &&
          e.find("not a regular file") != std::string::npos)
        return true;
    return false;
  }

  fs::path folder_;
  DefaultPluginManager* plugins_ = nullptr;
  RecordingProgress progress_;
};

TEST_F(PluginFolderScan, OnlyRegularFilesAreOpenedAndTheRestAreReported) {
  ASSERT_EQ(mkfifo(path("libx.so").c_str(), 0600), 0);
  fs::create_directory(path("liby.so"));
  // A link is judged by its target: this one leads to a real library and must load, while the link
  // to the FIFO must be refused.
  fs::create_symlink(PROSKET_SHELLDESCS_LIB, path("libz.so"));
  fs::create_symlink(path("libx.so"), path("libw.so"));  // a link to the FIFO

  // Were the FIFO opened, this would block for good: no writer ever comes.
  PluginLibDesc* desc = plugins_->loadLibraries((folder_ / "*.so").string().c_str(), nullptr, &progress_);
  EXPECT_NE(desc, nullptr) << "the library behind the link loads";
  EXPECT_TRUE(reported("libx.so"));
  EXPECT_TRUE(reported("liby.so"));
  EXPECT_TRUE(reported("libw.so"));
  // Exactly three errors also shows that the good link was not reported.
  EXPECT_EQ(progress_.errors.size(), 3u);
}

// Loading by name applies the same check as the scan, and returns null.
TEST_F(PluginFolderScan, AFifoGivenByNameIsRefused) {
  ASSERT_EQ(mkfifo(path("libx.so").c_str(), 0600), 0);
  EXPECT_EQ(plugins_->loadLibrary(path("libx.so").c_str(), nullptr, &progress_), nullptr);
  EXPECT_TRUE(reported("libx.so"));
}

// The names "." and ".." fit this mask too, yet they must not be reported as errors.
TEST_F(PluginFolderScan, EveryEntryMaskSkipsTheFolderEntries) {
  fs::create_symlink(PROSKET_SHELLDESCS_LIB, path("libz.so"));
  EXPECT_NE(plugins_->loadLibraries((folder_ / "*.*").string().c_str(), nullptr, &progress_), nullptr);
  // The message after the check is evaluated only on failure, when the list has a first entry.
  EXPECT_TRUE(progress_.errors.empty()) << progress_.errors.front();
}

}  // namespace
