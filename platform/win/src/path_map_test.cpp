#include "win/path_map.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "win/error.h"
#include "win/files.h"
#include "win/root.h"
#include "win/text.h"

namespace win {
namespace {

namespace fs = std::filesystem;

void writeHost(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(FullWindowsPath, NormalisesLikeWindows) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\A\\b.txt", "C:\\A\\b.txt"},
      {"c:/a/B.TXT", "C:\\a\\B.TXT"},
      {"C:\\a\\..\\..\\..\\b", "C:\\b"},
      {"C:\\a\\.\\b\\", "C:\\a\\b"},
      {"C:\\a.\\b  ", "C:\\a\\b"},
      {"C:", "C:\\"},
      {"\\\\srv\\Share\\x\\..\\..", "\\\\srv\\Share"},
      {"\\\\?\\C:\\x", "C:\\x"},
      {"rel\\f", "C:\\rel\\f"},
      {"\\top", "C:\\top"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(fullWindowsPath(c.in, out), 0u) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
  std::string out;
  EXPECT_EQ(fullWindowsPath("C:\\a<b", out), ERROR_INVALID_NAME);
  EXPECT_EQ(fullWindowsPath("C:\\a*", out), ERROR_INVALID_NAME);
  EXPECT_EQ(fullWindowsPath("\\\\srv", out), ERROR_BAD_PATHNAME);
  EXPECT_EQ(fullWindowsPath("C:\\" + std::string(257, 'x'), out), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(fullWindowsPath("C:\\" + std::string(256, 'x'), out), 0u);
}

TEST(MapPath, SameFileReachedIgnoringCase) {
  ScopedRoot root;
  writeHost(root.path() + "/drive_c/A/b.txt", "x");
  MappedPath a = mapPath("C:\\A\\b.txt");
  MappedPath b = mapPath("c:/a/B.TXT");
  ASSERT_EQ(a.error, 0u);
  ASSERT_EQ(b.error, 0u);
  EXPECT_TRUE(a.exists);
  EXPECT_TRUE(b.exists);
  EXPECT_EQ(a.host, b.host);
  EXPECT_EQ(b.host, root.path() + "/drive_c/A/b.txt");
  // A new name keeps the case it is given, under the existing folder's own case.
  MappedPath c = mapPath("C:\\a\\New.TXT");
  EXPECT_FALSE(c.exists);
  EXPECT_TRUE(c.parentExists);
  EXPECT_EQ(c.host, root.path() + "/drive_c/A/New.TXT");
}

TEST(MapPath, NothingOutsideTheRootIsReachable) {
  ScopedRoot root;
  std::string outside = root.path() + "-outside";
  writeHost(outside + "/secret.txt", "s");
  // ".." never climbs above the drive root.
  MappedPath up = mapPath("C:\\..\\..\\..\\" + fs::path(outside).filename().string() + "\\secret.txt");
  EXPECT_FALSE(up.exists);
  EXPECT_EQ(up.host.rfind(root.path() + "/drive_c/", 0), 0u);
  // A drive map that points out of the root maps nothing.
  for (const char* map : {"D=../", "D=/tmp", "D=drive_c/../.."}) {
    std::ofstream(root.path() + "/" + kDriveMapFile) << map << "\n";
    EXPECT_EQ(mapPath("D:\\secret.txt").error, ERROR_PATH_NOT_FOUND) << map;
  }
  // A link that leads out of the root is refused.
  fs::create_directory_symlink(outside, root.path() + "/drive_c/out");
  EXPECT_EQ(mapPath("C:\\out\\secret.txt").error, ERROR_ACCESS_DENIED);
  std::error_code ec;
  fs::remove_all(outside, ec);
}

TEST(MapPath, DrivesSharesAndTheDriveMap) {
  ScopedRoot root;
  EXPECT_EQ(mapPath("Q:\\x").error, ERROR_PATH_NOT_FOUND);  // no such drive
  fs::create_directories(root.path() + "/drive_c/mnt/dee");
  std::ofstream(root.path() + "/" + kDriveMapFile) << "d=drive_c/mnt/dee\n";
  MappedPath d = mapPath("D:\\file");
  EXPECT_EQ(d.error, 0u);
  EXPECT_EQ(d.host, root.path() + "/drive_c/mnt/dee/file");
  EXPECT_EQ(mapPath("\\\\server\\share\\x").error, ERROR_BAD_NETPATH);
  fs::create_directories(root.path() + "/unc/Server/Share");
  MappedPath u = mapPath("\\\\SERVER\\share\\x");
  EXPECT_EQ(u.error, 0u);
  EXPECT_EQ(u.host, root.path() + "/unc/Server/Share/x");
  EXPECT_EQ(windowsPathOfHost(u.host), "\\\\Server\\Share\\x");
  EXPECT_EQ(windowsPathOfHost(root.path() + "/drive_c/A/b"), "C:\\A\\b");
}

TEST(MapPath, TheSystemDriveAlwaysExists) {
  ScopedRoot root;
  fs::remove_all(root.path() + "/drive_c");
  MappedPath m = mapPath("C:\\x");
  EXPECT_EQ(m.error, 0u);
  EXPECT_TRUE(fs::is_directory(root.path() + "/drive_c"));
}

TEST(CurrentDirectory, RelativePathsStartThere) {
  ScopedRoot root;
  fs::create_directories(root.path() + "/drive_c/Work");
  std::string previous = currentDirectory();
  ASSERT_TRUE(setCurrentDirectory("c:\\work"));
  EXPECT_EQ(currentDirectory(), "C:\\work");  // kept as given, as Windows does
  std::string out;
  EXPECT_EQ(fullWindowsPath("sub\\f.txt", out), 0u);
  EXPECT_EQ(out, "C:\\work\\sub\\f.txt");
  EXPECT_FALSE(setCurrentDirectory("C:\\missing"));
  ASSERT_TRUE(setCurrentDirectory(previous));
}

}  // namespace
}  // namespace win
