#include "win/dump.h"

#include <gtest/gtest.h>

#include <fstream>

#include "win/crt.h"
#include "win/files.h"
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
  EXPECT_NE(after.find("F C:\\Prog\\b.txt size=4 hash="), std::string::npos) << after;
  EXPECT_NE(after.find(" attr=00000001\n"), std::string::npos) << after;
  SetFileAttributesW(u"C:\\Prog\\b.txt", 0);
  DeleteFileW(u"C:\\Prog\\b.txt");
  RemoveDirectoryW(u"C:\\Prog");
  EXPECT_EQ(dumpState(root.path()), before);
}

}  // namespace
}  // namespace win
