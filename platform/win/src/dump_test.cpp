/*
 * Checks the dump text in two ways: for files made and removed through the Windows calls, and for
 * mapped drives and links laid directly on the host. Both tests use a ScopedRoot and search the
 * dump for whole line fragments, printing the full dump on failure.
 */
#include "win/dump.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "win/crt.h"
#include "win/files.h"
#include "win/path_map.h"
#include "win/root.h"

namespace win {
namespace {

TEST(Dump, StableSortedStateOfFiles) {
  ScopedRoot root;
  std::string before = dumpState(root.path());
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Prog", nullptr));
  FILE* f = _wfopen(u"C:\\Prog\\b.txt", u"w");
  std::fputs("hi\n", f);
  std::fclose(f);
  SetFileAttributesW(u"C:\\Prog\\b.txt", FILE_ATTRIBUTE_READONLY);
  std::string after = dumpState(root.path());
  EXPECT_EQ(after, dumpState(root.path()));
  EXPECT_NE(after.find("D C:\\Prog\n"), std::string::npos) << after;
  // Text mode writes the newline as CR LF, so "hi\n" takes 4 bytes.
  EXPECT_NE(after.find("F C:\\Prog\\b.txt size=4 hash="), std::string::npos) << after;
  EXPECT_NE(after.find(" attr=00000001\n"), std::string::npos) << after;
  // Windows refuses to delete a read-only file, so the attribute is cleared first.
  SetFileAttributesW(u"C:\\Prog\\b.txt", 0);
  DeleteFileW(u"C:\\Prog\\b.txt");
  RemoveDirectoryW(u"C:\\Prog");
  EXPECT_EQ(dumpState(root.path()), before);
}

// A drive of the drive map is listed under its letter; no link is followed, so a
// drive or share that leads out of the root shows as the link it is.
TEST(Dump, MappedDrivesAndLinks) {
  ScopedRoot root;
  // Lies beside the root, so only a followed link could bring its files into the dump.
  std::string outside = root.path() + "-outside";
  std::filesystem::create_directories(outside + "/deep");
  std::ofstream(outside + "/deep/secret.txt") << "s";
  std::filesystem::create_directories(root.path() + "/disks/d/Data");
  std::ofstream(root.path() + "/disks/d/Data/a.txt") << "a";
  std::ofstream(root.path() + "/" + kDriveMapFile) << "D=disks/d\nE=../x\n";
  std::filesystem::create_directory_symlink(outside, root.path() + "/drive_f");
  std::filesystem::create_directories(root.path() + "/unc");
  std::filesystem::create_directory_symlink(outside, root.path() + "/unc/srv");
  std::filesystem::create_directory_symlink(outside, root.path() + "/drive_c/out");
  std::string dump = dumpState(root.path());
  // Matching the three lines as one string also checks that a folder comes directly before its
  // contents.
  EXPECT_NE(dump.find("D D:\\\nD D:\\Data\nF D:\\Data\\a.txt size=1 hash="), std::string::npos) << dump;
  EXPECT_NE(dump.find("L F:\\ -> " + outside + "\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("L \\\\srv -> " + outside + "\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("L C:\\out -> " + outside + "\n"), std::string::npos) << dump;
  // The word occurs only in a file name beyond the links, so finding it would mean that a link was
  // entered.
  EXPECT_EQ(dump.find("secret"), std::string::npos) << dump;
  std::filesystem::remove_all(outside);
}

}  // namespace
}  // namespace win
