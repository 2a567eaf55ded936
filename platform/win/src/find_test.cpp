/*
 * Runs the search functions against real files in a temporary root and checks order, case
 * handling, error codes and entry data. Most cases go through one helper that walks a search from
 * opening to closing; the matcher is also tested directly with a table.
 */
#include "win/find.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "win/error.h"
#include "win/files.h"
#include "win/root.h"
#include "win/text.h"

namespace win {
namespace {

namespace fs = std::filesystem;

// Collects the names of a whole search. The first name comes with the opening call, hence the do
// loop. The last error is read before FindClose, which could replace it.
std::vector<std::string> list(const std::string& pattern, DWORD* error = nullptr) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(utf8ToUtf16(pattern).c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = GetLastError();
    return names;
  }
  do names.push_back(utf16ToUtf8(data.cFileName));
  while (FindNextFileW(h, &data));
  if (error) *error = GetLastError();
  FindClose(h);
  return names;
}

TEST(Find, WildcardsIgnoreCaseAndDotEntriesComeFirst) {
  ScopedRoot root;
  fs::create_directories(root.path() + "/drive_c/D/Sub");
  for (const char* f : {"b.TXT", "a.txt", "c.log", "noext"})
    std::ofstream(root.path() + "/drive_c/D/" + f) << f;
  DWORD error = 0;
  // "Sub" sorts after "noext" because the order ignores case; by bytes it would come first.
  EXPECT_EQ(list("C:\\d\\*", &error),
            (std::vector<std::string>{".", "..", "a.txt", "b.TXT", "c.log", "noext", "Sub"}));
  EXPECT_EQ(error, ERROR_NO_MORE_FILES);
  EXPECT_EQ(list("C:\\d\\*.*"), list("C:\\d\\*"));
  EXPECT_EQ(list("c:/D/*.txt"), (std::vector<std::string>{"a.txt", "b.TXT"}));
  EXPECT_EQ(list("C:\\D\\?.log"), (std::vector<std::string>{"c.log"}));
  // A pattern without wildcards finds the entry itself and reports its name as spelled on disk.
  EXPECT_EQ(list("C:\\D\\SUB"), (std::vector<std::string>{"Sub"}));
  list("C:\\D\\*.exe", &error);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  list("C:\\none\\*", &error);
  EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
  // A drive root lists no "." and "..".
  EXPECT_EQ(list("C:\\*").front(), "D");
}

TEST(Find, EntryDataCarriesSizeAndAttributes) {
  ScopedRoot root;
  // The temporary stream closes at the end of the statement, so all five bytes are written before
  // the search.
  std::ofstream(root.path() + "/drive_c/f.bin") << "12345";
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(u"C:\\F.BIN", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_TRUE(FindClose(h));
  // The first close ended the handle, so a second one must fail.
  EXPECT_FALSE(FindClose(h));
}

TEST(Find, WildcardMatch) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "anything", true},  {"*.txt", "A.TXT", true}, {"*.txt", "a.txt.bak", false},
      {"a?c", "abc", true},     {"a?c", "ac", false},     {"*.*", "noext", true},
      {"file.*", "file", true}, {"*a*b", "xxaxxb", true}, {"*a*b", "xxaxxbc", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

}  // namespace
}  // namespace win
