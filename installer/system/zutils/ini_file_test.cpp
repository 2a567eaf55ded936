#include "system/zutils/ini_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "win/path_map.h"
#include "win/root.h"

namespace {

class IniTest : public ::testing::Test {
 protected:
  void put(const std::string& text) { std::ofstream(win::mapPath(kPath).host, std::ios::binary) << text; }
  std::string get() {
    std::ifstream in(win::mapPath(kPath).host, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string value(const char* section, const char* key, const char* def = nullptr) {
    char buf[256];
    int n = readIniValue(kPath, section, key, def, buf, sizeof buf);
    return n ? std::string(buf) : "<none>";
  }
  std::string list(const char* section, int size = 256) {
    char buf[256];
    int n = readIniValue(kPath, section, nullptr, nullptr, buf, size);
    std::string out;
    for (int i = 0; i < n; ++i) out += buf[i] ? buf[i] : '|';
    return out;
  }
  static constexpr const char* kPath = "C:\\app.ini";
  win::ScopedRoot root_;
};

TEST_F(IniTest, ReadingValuesAndLists) {
  put("[General]\r\na=1\r\n;a=comment\r\nb =2\r\n[Other]\r\nc=3\r\n[general]\r\nd=4\r\n");
  EXPECT_EQ(value("General", "a"), "1");
  EXPECT_EQ(value("general", "a"), "<none>");  // values need the exact section
  EXPECT_EQ(value("general", "d"), "4");
  EXPECT_EQ(value("General", "b"), "<none>");  // "b " is the key
  EXPECT_EQ(value("General", "b "), "2");
  EXPECT_EQ(value("General", ";a"), "<none>");
  EXPECT_EQ(value("General", "x", "dflt"), "dflt");
  EXPECT_EQ(list("general"), "a|b |d|");  // keys of every block, ignoring case
  EXPECT_EQ(list(nullptr), "General|Other|general|");
  EXPECT_EQ(list(nullptr, 9), "General|");
  char buf[4];
  EXPECT_EQ(readIniValue(kPath, "General", "a", nullptr, buf, sizeof buf), 2);
  EXPECT_EQ(readIniValue("C:\\missing.ini", "General", "a", "d", buf, sizeof buf), 0);
  EXPECT_EQ(readIniValue(nullptr, "General", "a", "d", buf, sizeof buf), 0);
}

TEST_F(IniTest, ByteOrderMarkAndLongLines) {
  put("\xEF\xBB\xBF[S]\nk=v\n[T]\nlong=" + std::string(4995, 'x') + "\n");
  EXPECT_EQ(value("S", "k"), "<none>");  // the mark hides the first header
  ASSERT_EQ(writeIniValue(kPath, "T", "k2", "v2", nullptr), 1);
  std::string text = get();
  // The 5000-character line comes back as two lines.
  EXPECT_NE(text.find("long=" + std::string(4090, 'x') + "\r\n" + std::string(905, 'x') + "\r\nk2=v2\r\n"),
            std::string::npos);
}

TEST_F(IniTest, WritingChangesOnlyTheEntry) {
  put("; top\n[S]\na=1\nb=2\n\n[T]\nx=1\n");
  ASSERT_EQ(writeIniValue(kPath, "S", "a", "2", nullptr), 1);
  EXPECT_EQ(get(), "; top\r\n[S]\r\na=2\r\nb=2\r\n\r\n[T]\r\nx=1\r\n");
  // A new key goes after the block's last entry, before its blank line.
  writeIniValue(kPath, "s", "c", "3", nullptr);
  EXPECT_EQ(get(), "; top\r\n[S]\r\na=2\r\nb=2\r\nc=3\r\n\r\n[T]\r\nx=1\r\n");
  // A before-key moves an existing entry in front of it, or puts a new one there.
  writeIniValue(kPath, "S", "c", "4", "a");
  EXPECT_EQ(get(), "; top\r\n[S]\r\nc=4\r\na=2\r\nb=2\r\n\r\n[T]\r\nx=1\r\n");
  writeIniValue(kPath, "S", "n", "5", "b");
  EXPECT_EQ(get(), "; top\r\n[S]\r\nc=4\r\na=2\r\nn=5\r\nb=2\r\n\r\n[T]\r\nx=1\r\n");
}

TEST_F(IniTest, RemovingEntriesAndSections) {
  put("[S]\na=1\n;keep\na=2\n[T]\nx=1\n");
  writeIniValue(kPath, "S", "a", nullptr, nullptr);
  EXPECT_EQ(get(), "[S]\r\n;keep\r\na=2\r\n[T]\r\nx=1\r\n");  // only the first
  writeIniValue(kPath, "s", nullptr, nullptr, nullptr);
  EXPECT_EQ(get(), ";keep\r\n[T]\r\nx=1\r\n");  // comments stay
}

TEST_F(IniTest, NewSectionsAndFiles) {
  ASSERT_EQ(writeIniValue(kPath, "New", "k", "v", nullptr), 1);
  EXPECT_EQ(get(), "[New]\r\nk=v\r\n");
  writeIniValue(kPath, "Other", "a", "b", nullptr);
  EXPECT_EQ(get(), "[New]\r\nk=v\r\n[Other]\r\na=b\r\n");
  // The last section differs only in case: a second header as requested.
  writeIniValue(kPath, "OTHER", "c", "d", nullptr);
  EXPECT_EQ(get(), "[New]\r\nk=v\r\n[Other]\r\na=b\r\n[OTHER]\r\nc=d\r\n");
  EXPECT_EQ(writeIniValue(nullptr, "S", "k", "v", nullptr), 0);
  EXPECT_EQ(writeIniValue("C:\\no\\dir.ini", "S", "k", "v", nullptr), 0);
}

}  // namespace
