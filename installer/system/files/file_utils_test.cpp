/*
 * Checks the file helpers by their return values and by what is on disk afterwards. Tests that use
 * files first create a win::ScopedRoot, build a small tree with createDirectoryPath and touch, run
 * the helper and look at the remains through exists. Pure text results are compared with tables of
 * cases. Since the setup itself uses openFile and createDirectoryPath, a fault in those two shows
 * up in many tests at once.
 */
#include "system/files/file_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "system/zutils/heap.h"
#include "system/zutils/paths.h"
#include "system/zutils/stream.h"
#include "win/files.h"
#include "win/path_map.h"
#include "win/root.h"

namespace {

namespace fs = std::filesystem;

// The fatal assertion leaves just this helper, not the calling test, which goes on without the
// file. An existing file is emptied first by mode "wb".
void touch(const char* windowsPath, const std::string& text = "x") {
  FILE* f = openFile(windowsPath, "wb");
  ASSERT_NE(f, nullptr) << windowsPath;
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

bool exists(const char* windowsPath) {
  return ZUtils::fileExists(windowsPath);
}

TEST(CreateDirectoryPath, CountsWhatItCreates) {
  win::ScopedRoot root;
  // Starts at a value the function does not report, so the 2 below proves that the count was
  // written.
  int created = -1;
  EXPECT_EQ(createDirectoryPath("C:\\one\\two\\", &created), 0);
  EXPECT_EQ(created, 2);
  EXPECT_EQ(createDirectoryPath("C:\\one\\two\\three\\four", &created), 0);
  EXPECT_EQ(created, 1);  // the last part has no trailing separator
  EXPECT_TRUE(exists("C:\\one\\two\\three"));
  EXPECT_FALSE(exists("C:\\one\\two\\three\\four"));
  // The drive root is 3 characters long and the walk starts at index 3, so nothing is examined or
  // created.
  EXPECT_EQ(createDirectoryPath("C:\\", &created), 0);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(createDirectoryPath(nullptr), -1);
  // A plain file in the middle of the path counts as existing, so the failure comes when "sub" is
  // to be created inside it.
  touch("C:\\file");
  EXPECT_EQ(createDirectoryPath("C:\\file\\sub\\", &created), -1);
}

TEST(ShellDeleteFile, RemovesOnlyEmptyChains) {
  win::ScopedRoot root;
  ASSERT_EQ(createDirectoryPath("C:\\g\\p\\d\\"), 0);
  touch("C:\\g\\other.txt");
  char top[64];
  // "d" is empty and "p" holds just "d", while "g" also holds other.txt, hence two levels with "p"
  // as the topmost.
  EXPECT_EQ(findEmptyDirectoryChain("C:\\g\\p\\d", top, sizeof top), 2);
  EXPECT_STREQ(top, "C:\\g\\p");
  // Forward slashes and a trailing separator must lead to the same chain as the plain spelling
  // above.
  EXPECT_EQ(shellDeleteFile("C:/g/p/d/"), 2);
  EXPECT_FALSE(exists("C:\\g\\p"));
  EXPECT_TRUE(exists("C:\\g\\other.txt"));

  // A single file in the lowest folder means that not even the first level qualifies.
  ASSERT_EQ(createDirectoryPath("C:\\h\\full\\"), 0);
  touch("C:\\h\\full\\f");
  EXPECT_EQ(shellDeleteFile("C:\\h\\full"), 0);
  EXPECT_TRUE(exists("C:\\h\\full\\f"));
  // A hidden entry keeps a chain in place.
  ASSERT_EQ(createDirectoryPath("C:\\k\\a\\hidden\\"), 0);
  touch("C:\\k\\b");
  win::SetFileAttributesW(u"C:\\k\\a\\hidden", win::FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(shellDeleteFile("C:\\k\\a\\hidden"), 0);
  EXPECT_EQ(shellDeleteFile(""), 0);
}

// The tree has matches on three levels, one file that does not match, and a link to a folder
// outside, so that pattern, recursion, folder removal and link handling are checked in one run.
TEST(CollectFilesRecursive, DeletesByPatternAndDoesNotFollowLinks) {
  win::ScopedRoot root;
  ASSERT_EQ(createDirectoryPath("C:\\t\\a\\b\\"), 0);
  ASSERT_EQ(createDirectoryPath("C:\\t\\keep\\"), 0);
  ASSERT_EQ(createDirectoryPath("C:\\outside\\"), 0);
  touch("C:\\t\\1.tmp");
  touch("C:\\t\\a\\2.TMP");
  touch("C:\\t\\a\\b\\3.tmp");
  touch("C:\\t\\keep\\4.tmp");
  touch("C:\\t\\keep\\stay.txt");
  touch("C:\\outside\\5.tmp");
  // The link is made through the host's file system, on the mapped paths, and sits inside a folder
  // that the recursion enters.
  fs::create_directory_symlink(win::mapPath("C:\\outside").host, win::mapPath("C:\\t\\a").host + "/link");
  // The four are 1.tmp, 2.TMP, 3.tmp and 4.tmp, so the match ignores case; 5.tmp behind the link
  // is not counted.
  EXPECT_EQ(collectFilesRecursive("C:\\t", "*.tmp", true), 4);
  EXPECT_FALSE(exists("C:\\t\\a\\b"));  // emptied bottom-up
  EXPECT_FALSE(exists("C:\\t\\a\\2.TMP"));
  EXPECT_TRUE(exists("C:\\t\\a\\link"));  // the link is an entry that holds its folder
  EXPECT_TRUE(exists("C:\\t\\keep\\stay.txt"));
  EXPECT_FALSE(exists("C:\\t\\keep\\4.tmp"));
  EXPECT_TRUE(exists("C:\\outside\\5.tmp"));  // never reached through the link
  EXPECT_EQ(collectFilesRecursive("C:\\none", "*", true), -1);
  EXPECT_EQ(collectFilesRecursive(nullptr, "*", true), -1);
}

TEST(PathHelpers, NearestAndCommon) {
  win::ScopedRoot root;
  ASSERT_EQ(createDirectoryPath("C:\\Apps\\"), 0);
  EXPECT_EQ(nearestExistingPath("C:\\Apps\\New\\Deeper"), "C:\\Apps");
  // No part of this path exists, not even the drive, so the search runs down to the empty string.
  EXPECT_EQ(nearestExistingPath("Q:\\x"), "");
  // The rows cover a split at a folder, at the drive and at the first character, mixed and doubled
  // separators, one path inside the other, a name that merely begins like the other, and an empty
  // path.
  struct Case {
    const char* a;
    const char* b;
    const char* common;  // null: none
  } cases[] = {
      {"C:\\Prog\\A", "C:\\Prog\\B", "C:\\Prog"},
      {"C:\\A", "C:\\B", "C:"},
      {"C:\\A", "D:\\A", nullptr},
      {"C:/Apps//One", "C:\\Apps\\One", "C:\\Apps\\One"},
      {"C:\\Apps", "C:\\Apps\\One", "C:\\Apps"},
      {"C:\\App", "C:\\Apps", "C:"},
      {"", "C:\\A", nullptr},
  };
  for (const Case& c : cases) {
    ZUtils::RefString common = commonPathPrefix(c.a, c.b);
    if (c.common)
      EXPECT_EQ(common, c.common) << c.a << " " << c.b;
    else
      EXPECT_EQ(common.block(), nullptr) << c.a << " " << c.b;
  }
}

TEST(FormatByteSize, Table) {
  // 1023 and 1024 lie on both sides of the first threshold, and -5 falls through all of them to
  // plain bytes.
  struct Case {
    int64_t size;
    const char* text;
  } cases[] = {{1023, "1023 B"}, {1024, "1.0 KB"}, {1572864, "1.5 MB"}, {-5, "-5 B"}, {3ll << 30, "3.0 GB"}};
  for (const Case& c : cases) EXPECT_EQ(formatByteSize(c.size), c.text);
}

TEST(DiskFreeSpace, NearestExistingParentAndOverride) {
  win::ScopedRoot root;
  // This file sets the free space reported for drive C, which makes the expected number
  // independent of the real disk.
  std::ofstream(root.path() + "/" + win::kFreeSpaceFile) << "C=777\n";
  uint64_t free = 0;
  ZUtils::ErrorCode e = InstallerFileUtils::getDiskFreeSpace("C:\\not\\yet\\there", free);
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(free, 777u);
  e = InstallerFileUtils::getDiskFreeSpace("Q:\\x", free);
  EXPECT_EQ(e.code(), -1);
  // The message names the path that was asked for, not the shortened one.
  EXPECT_STREQ(e.message(), "There is no parent directory of the chosen \"Q:\\x\" directory that exists");
}

TEST(ReadFileBuf, WholeFileTerminated) {
  win::ScopedRoot root;
  touch("C:\\data.bin", "abc");
  // Allocated with heapAlloc because readFileBuf hands the old buffer to heapFree.
  char* buffer = static_cast<char*>(ZUtils::heapAlloc(4));  // replaced and freed
  int64_t size = 0;
  ASSERT_TRUE(InstallerFileUtils::readFileBuf("C:\\data.bin", size, buffer).ok());
  EXPECT_EQ(size, 3);
  EXPECT_STREQ(buffer, "abc");
  // The second read replaces the first result, and an empty file must still give a terminated
  // string.
  touch("C:\\empty.bin", "");
  ASSERT_TRUE(InstallerFileUtils::readFileBuf("C:\\empty.bin", size, buffer).ok());
  EXPECT_EQ(size, 0);
  EXPECT_STREQ(buffer, "");
  ZUtils::heapFree(buffer);
  char* none = nullptr;
  // Code 2 is the system's "file not found", passed on unchanged from opening the file.
  EXPECT_EQ(InstallerFileUtils::readFileBuf("C:\\missing", size, none).code(), 2);
  EXPECT_STREQ(InstallerFileUtils::readFileBuf("", size, none).message(),
               "Invalid input arguments - empty file name!");
  PBufStream closed;
  char out[4];
  EXPECT_STREQ(InstallerFileUtils::readStream(closed, 4, out).message(), "Data stream is not opened (0)!");
  // The size is checked before the stream, so a closed stream with size 0 gives the buffer
  // message.
  EXPECT_STREQ(InstallerFileUtils::readStream(closed, 0, out).message(), "Empty output buffer");
}

TEST(Wrappers, ExePathBuildIdAndRuntimeCalls) {
  win::ScopedRoot root;
  setInstallerExePath("C:\\Temp\\installer.exe");
  EXPECT_STREQ(getInstallerExePath(), "C:\\Temp\\installer.exe");
  EXPECT_EQ(std::strlen(getBuildId()), 8u);
  touch("C:\\a");
  touch("C:\\b");
  // Names ignore case, so "C:\B" is the existing file "b" and the rename must fail; the next line
  // shows that "a" is still there.
  EXPECT_NE(renameFile("C:\\a", "C:\\B"), 0);  // never replaces
  EXPECT_EQ(renameFile("C:\\a", "C:\\c"), 0);
  EXPECT_EQ(unlinkFile("C:\\c"), 0);
  EXPECT_NE(removeFile("C:\\c"), 0);
  EXPECT_EQ(createDirectoryPath("C:\\d\\"), 0);
  EXPECT_EQ(removeDirectory("C:\\d"), 0);
}

TEST(Wrappers, ExecutableFolderAndCommandPipe) {
  win::ScopedRoot root;
  // The variable supplies the module path that getExecutablePath reports.
  setenv("PROSKET_WIN_MODULE", "C:\\Setup\\Files\\installer.exe", 1);
  char buffer[64];
  ASSERT_TRUE(ZUtils::getExecutablePath(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "C:\\Setup\\Files\\installer.exe");
  ASSERT_TRUE(ZUtils::getExecutableDir(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "C:\\Setup\\Files\\");
  setenv("PROSKET_WIN_MODULE", "C:/Setup/tool.exe", 1);
  ASSERT_TRUE(ZUtils::getExecutableDir(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "C:/Setup/");
  // Removed again so that later tests in this process do not see the fake path.
  unsetenv("PROSKET_WIN_MODULE");

  // The script prints its argument and exits with 2, so one run checks the passing of arguments,
  // the output and the exit status.
  touch("C:\\echo.cmd", "#!/bin/sh\necho \"$1\"\nexit 2\n");
  FILE* pipe = openPipe("C:\\echo.cmd piped", "r");
  ASSERT_NE(pipe, nullptr);
  char line[32] = {};
  ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
  EXPECT_STREQ(line, "piped\n");
  EXPECT_EQ(closePipe(pipe), 2);
  EXPECT_EQ(openPipe(nullptr, "r"), nullptr);
}

}  // namespace
