#include "folder_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace win {
namespace {

namespace fs = std::filesystem;

// More changes than the kernel queues for the index (its default limit is 16384).
void floodWithChanges(const std::string& folder) {
  for (int i = 0; i < 12000; ++i) {
    const std::string file = folder + "/f" + std::to_string(i);
    int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ::unlink(file.c_str());
  }
}

// A folder reached by a second path shares the first path's entry. When the changes
// read while adding it were too many to keep (here made by "another process" within
// one look), every entry goes, that one too: the answer must not come from it.
TEST(FolderIndex, ASecondPathAfterLostChangesAnswersFromTheFolder) {
  const fs::path base = fs::temp_directory_path() / ("folder_index_test_" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "real");
  fs::create_directory_symlink(base / "real", base / "alias");
  const std::string real = (base / "real").string(), alias = (base / "alias").string();

  std::string found;
  {
    IndexLook look;
    EXPECT_NE(lookupFolderIndex(real, "Late.txt", found), IndexAnswer::Found);
    floodWithChanges(real);
    std::ofstream(base / "real" / "late.txt") << "x";
    EXPECT_EQ(lookupFolderIndex(alias, "LATE.TXT", found), IndexAnswer::Unknown);
  }
  EXPECT_EQ(lookupFolderIndex(alias, "LATE.TXT", found), IndexAnswer::Found);
  EXPECT_EQ(found, "late.txt");
  fs::remove_all(base);
}

}  // namespace
}  // namespace win
