#include "system/zutils/paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "system/zutils/error_text.h"
#include "system/zutils/temp_files.h"
#include "system/zutils/wide_text.h"
#include "win/root.h"

namespace ZUtils {
namespace {

std::string appended(const char* path, const char* component) {
  char buf[64];
  std::strcpy(buf, path);
  appendPath(buf, component, sizeof buf);
  return buf;
}

TEST(Paths, AppendPath) {
  EXPECT_EQ(appended("C:\\dir", "\\file"), "C:\\dir\\file");
  EXPECT_EQ(appended("C:\\dir\\", "/file"), "C:\\dir\\file");
  EXPECT_EQ(appended("", "\\file"), "file");
  EXPECT_EQ(appended("C:\\dir", ""), "C:\\dir");
  char small[8] = "C:\\d";
  appendPath(small, "longname", sizeof small);
  EXPECT_STREQ(small, "C:\\d\\lo");
}

TEST(Paths, InPlaceNormalising) {
  char a[] = "a\\\\\\b";
  collapseDoubleSeparators(a);
  EXPECT_STREQ(a, "a\\b");
  // A network path's leading pair stays; a run of three at the start is no such pair.
  for (auto [in, out] : {std::pair<const char*, const char*>{"\\\\srv\\\\share\\x", "\\\\srv\\share\\x"},
                         {"//srv//share", "//srv/share"},
                         {"\\\\\\x", "\\x"},
                         {"\\x", "\\x"}}) {
    std::string text = in;
    collapseDoubleSeparators(text.data());
    EXPECT_STREQ(text.c_str(), out) << in;
  }
  char b[] = "C:\\";
  stripTrailingSeparators(b, sizeof b);
  EXPECT_STREQ(b, "C:");
  char c[] = "\\";
  stripTrailingSeparators(c, sizeof c);
  EXPECT_STREQ(c, "\\");
  char d[] = "  C:/Program Files //App \\x  ";
  normalizePathInPlace(d);
  EXPECT_STREQ(d, "C:\\Program Files\\App\\x");
  char e[] = "\\\\srv//share";
  normalizePathInPlace(e);
  EXPECT_STREQ(e, "\\\\srv\\share");
  char f[] = "/a//b\\\\c";
  EXPECT_EQ(convertSlashes(f, 0), 4);  // three slashes changed (one also removed), one backslash removed
  EXPECT_STREQ(f, "\\a\\b\\c");
  RefString n;
  normalizePath(n, "C://a\\\\/b");
  EXPECT_EQ(n, "C:\\a\\b");
  normalizePath(n, "//srv/share");
  EXPECT_EQ(n, "\\\\srv\\share");
  RefString part;
  getDirectoryPart(part, "C:/a/b.txt");
  EXPECT_EQ(part, "C:\\a");
  getFileNamePart(part, "C:/a/b.txt");
  EXPECT_EQ(part, "b.txt");
  getDirectoryPart(part, "name");
  EXPECT_EQ(part.block(), nullptr);
}

TEST(Paths, CreatePathMakesEveryLevel) {
  win::ScopedRoot root;
  ErrorCode e = createPath("C:/a/b");
  EXPECT_TRUE(e.ok()) << ErrorCode::getText(e).text();
  EXPECT_EQ(directoryExists("C:\\a"), 1);
  EXPECT_EQ(directoryExists("c:\\A\\B"), 1);
  EXPECT_TRUE(createPath("C:\\a\\b").ok());  // existing levels are fine
  FILE* f = fopenUtf8("C:\\file", "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  e = createPath("C:\\file\\sub");
  EXPECT_EQ(e.code(), 183);
  EXPECT_STREQ(e.message(), "C:\\file\\ already exists, but is not a valid directory");
  EXPECT_STREQ(e.first()->where, "createPathImpl");
  EXPECT_EQ(createPath("").code(), -1);
  EXPECT_STREQ(createPath(nullptr).message(), "Empty string argument");
}

TEST(Paths, CreatePathLengthLimit) {
  win::ScopedRoot root;
  std::string base = "C:\\" + std::string(100, 'a') + "\\" + std::string(100, 'b') + "\\";
  std::string ok = base + std::string(259 - base.size(), 'c');
  ASSERT_EQ(ok.size(), 259u);
  EXPECT_TRUE(createPath(ok.c_str()).ok()) << ErrorCode::getText(createPath(ok.c_str())).text();
  EXPECT_EQ(directoryExists(ok.c_str()), 1);
  std::string tooLong = ok + "d";
  ErrorCode e = createPath(tooLong.c_str());
  EXPECT_EQ(e.code(), -1);
  EXPECT_STREQ(e.message(), "Path length exceeds MAX_PATH");
}

TEST(Paths, FileListIsSortedAndSkipsDotEntries) {
  win::ScopedRoot root;
  ASSERT_TRUE(createPath("C:\\d\\sub").ok());
  for (const char* name : {"C:\\d\\b.txt", "C:\\d\\a.txt", "C:\\d\\c.log"}) std::fclose(fopenUtf8(name, "w"));
  FileList list;
  list.fill("C:\\d\\*");
  ASSERT_EQ(list.count(), 4);
  EXPECT_STREQ(list.get(0), "C:\\d\\a.txt");
  EXPECT_STREQ(list.get(3), "C:\\d\\sub");
  EXPECT_EQ(list.get(4), nullptr);
  list.fill("C:\\d\\*.txt");
  EXPECT_EQ(list.count(), 2);
  list.fill("C:\\none\\*");
  EXPECT_TRUE(list.isEmpty());
}

TEST(TempFiles, UniqueNamesAndTheFolder) {
  win::ScopedRoot root;
  EXPECT_STREQ(getTempDirectoryCached(), "C:\\Users\\User\\AppData\\Local\\Temp\\");
  std::string prefix = std::string(getTempDirectoryCached()) + "zeinstall";
  RefString a, b;
  createTempFile(a, prefix.c_str(), ".tmp");
  createTempFile(b, prefix.c_str(), ".tmp");
  ASSERT_FALSE(a.empty());
  EXPECT_NE(std::string(a.text()), std::string(b.text()));
  EXPECT_EQ(std::strlen(a.text()), prefix.size() + 7 + 4);
  EXPECT_TRUE(fileExists(a.text()));
  EXPECT_TRUE(fileExists(b.text()));
  char path[64];
  EXPECT_EQ(getTempPath(path, sizeof path), 0);
  EXPECT_STREQ(path, "C:\\Users\\User\\AppData\\Local\\Temp");
}

TEST(ErrorTexts, SystemAndRuntime) {
  EXPECT_EQ(getSystemErrorText(2), "(2) The system cannot find the file specified.");
  EXPECT_EQ(getSystemErrorText(0).block(), nullptr);
  EXPECT_EQ(crtErrorText(0), "(0) ");
  EXPECT_EQ(crtErrorText(2), "(2) No such file or directory");
  char buf[4] = {1, 2, 3, 4};
  EXPECT_EQ(zeroMemory(buf, 4), 0);
  EXPECT_EQ(buf[3], 0);
}

TEST(WideText, ConversionsAndHolders) {
  WChar wide[8];
  EXPECT_EQ(utf8ToWide("a\xC3\xA9", nullptr, 0), 2);
  EXPECT_EQ(utf8ToWide("a\xC3\xA9", wide, 8), 2);
  EXPECT_EQ(wide[1], 0xE9);
  char back[8];
  EXPECT_EQ(wideToUtf8(wide, back, 8), 3);
  EXPECT_STREQ(back, "a\xC3\xA9");
  Utf8ToWideText holder;
  holder.initFromRefString(RefString("abc"));
  EXPECT_EQ(holder.length(), 4);
  WChar copy[3];
  holder.copyTo(copy, 3);
  EXPECT_EQ(copy[1], u'b');
  EXPECT_EQ(copy[2], 0);
  WideToUtf8Text w(u"xyz");
  EXPECT_EQ(w.toRefString(), "xyz");
  char cut[3];
  w.copyTo(cut, 3);
  EXPECT_STREQ(cut, "xy");
  WideToUtf8Text none;
  EXPECT_EQ(none.toRefString().block(), nullptr);
}

}  // namespace
}  // namespace ZUtils
