/*
 * Runs the C run-time calls in a temporary root and compares the host bytes, the text read back
 * and errno with Windows behaviour. Paths are often repeated in another case, since they must name
 * the same file.
 */
#include "win/crt.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "win/files.h"
#include "win/path_map.h"
#include "win/root.h"

namespace win {
namespace {

// Reads the host file directly in binary, so the line ends are seen as stored and not as text mode
// returns them.
std::string hostBytes(const std::string& windowsPath) {
  std::ifstream in(mapPath(windowsPath).host, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Crt, TextModeWritesCrLfAndReadsLf) {
  ScopedRoot root;
  FILE* f = _wfsopen(u"C:\\t.txt", u"w", _SH_DENYNO);
  ASSERT_NE(f, nullptr);
  std::fputs("a\nb\n", f);
  std::fclose(f);
  EXPECT_EQ(hostBytes("C:\\t.txt"), "a\r\nb\r\n");
  // Has a lone CR in the middle and one at the very end, both of which must survive. The 5000
  // letters exceed the 4096 bytes textRead takes at once, so the text needs several reads.
  std::ofstream(mapPath("C:\\t.txt").host, std::ios::binary) << "x\r\ny\rz\r\n"
                                                             << std::string(5000, 'q') << "\r";
  f = _wfopen(u"c:\\T.TXT", u"rt");
  ASSERT_NE(f, nullptr);
  std::string text;
  int c;
  while ((c = std::fgetc(f)) != EOF) text += static_cast<char>(c);
  std::fclose(f);
  EXPECT_EQ(text, "x\ny\rz\n" + std::string(5000, 'q') + "\r");
  f = _wfopen(u"C:\\t.txt", u"rb");
  ASSERT_NE(f, nullptr);
  char buf[3] = {};
  EXPECT_EQ(std::fread(buf, 1, 3, f), 3u);
  EXPECT_EQ(std::string(buf, 3), "x\r\n");
  std::fclose(f);
  f = _wfopen(u"C:\\t.txt", u"a");
  std::fputs("end\n", f);
  std::fclose(f);
  // "end" and its CR LF are five bytes, compared at the end of the file because append must keep
  // what was there.
  EXPECT_EQ(hostBytes("C:\\t.txt").substr(hostBytes("C:\\t.txt").size() - 5), "end\r\n");
}

TEST(Crt, ErrorsAsTheWindowsRuntimeSetsThem) {
  ScopedRoot root;
  EXPECT_EQ(_wfopen(u"C:\\none\\x.txt", u"w"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(_wfopen(u"C:\\Users", u"r"), nullptr);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(_wmkdir(u"C:\\d"), 0);
  EXPECT_EQ(_wmkdir(u"C:\\D"), -1);
  EXPECT_EQ(errno, EEXIST);
  // Puts a file into the directory so that removing it fails with ENOTEMPTY.
  FILE* f = _wfopen(u"C:\\d\\f", u"wb");
  std::fclose(f);
  EXPECT_EQ(_wrmdir(u"C:\\d"), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  f = _wfopen(u"C:\\g", u"wb");
  std::fclose(f);
  // The target exists under another case, so the rename must fail and leave C:\g for the next one.
  EXPECT_EQ(_wrename(u"C:\\g", u"C:\\D\\F"), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(_wrename(u"C:\\g", u"C:\\d\\h"), 0);
  EXPECT_EQ(_wremove(u"C:\\d\\F"), 0);
  EXPECT_EQ(_wremove(u"C:\\d\\F"), -1);
  EXPECT_EQ(errno, ENOENT);
  SetFileAttributesW(u"C:\\d\\h", FILE_ATTRIBUTE_READONLY);
  // Append would write, so the read-only attribute refuses it; the removal below fails for the
  // same reason.
  EXPECT_EQ(_wfopen(u"C:\\d\\h", u"a"), nullptr);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(_wremove(u"C:\\d\\h"), -1);
  EXPECT_EQ(errno, EACCES);
}

}  // namespace
}  // namespace win
