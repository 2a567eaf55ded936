/*
 * Checks GetPrivateProfileStringW against small INI files written into a scoped root: how
 * sections, keys and values are matched, how lists come back and how failures show. Each test
 * needs its root in place before it writes C:\app.ini and reads it back. The lookups go through
 * get, which turns the returned length and buffer into UTF-8 for comparison with plain literals.
 */
#include "win/private_profile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "win/crt.h"
#include "win/error.h"
#include "win/fault.h"
#include "win/root.h"
#include "win/text.h"

namespace win {
namespace {

void writeFile(const char16_t* path, const char* text) {
  FILE* f = _wfopen(path, u"w");
  ASSERT_NE(f, nullptr);
  std::fputs(text, f);
  std::fclose(f);
}

// The local buffer holds 512 units, so size must not exceed that.
std::string get(const char16_t* section, const char16_t* key, const char16_t* fallback, DWORD size = 512,
                const char16_t* file = u"C:\\app.ini") {
  WCHAR buffer[512];
  DWORD n = GetPrivateProfileStringW(section, key, fallback, buffer, size, file);
  return utf16ToUtf8(std::u16string(buffer, n));
}

TEST(PrivateProfile, ValuesAsWindowsReadsThem) {
  ScopedRoot root;
  ensureRoot();
  // The second [paths] section repeats Home, so the expected value also shows that the first match
  // wins.
  writeFile(u"C:\\app.ini",
            "; comment\n[Paths]\n  Home = C:\\Program Files\\App  \nQuoted=\"  spaced  \"\nEmpty=\n"
            "[paths]\nHome=second section\n[Other]\nkey=v\n");
  struct Case {
    const char16_t* section;
    const char16_t* key;
    const char* expected;
  } cases[] = {
      {u"Paths", u"Home", "C:\\Program Files\\App"},
      {u" PATHS ", u"home", "C:\\Program Files\\App"},
      {u"Paths", u"Quoted", "  spaced  "},
      {u"Paths", u"Empty", ""},
      {u"Paths", u"Missing", "dflt"},
      {u"Nowhere", u"Home", "dflt"},
      {u"Other", u"KEY", "v"},
  };
  // The default ends in two blanks and the expected text has none, so the missing cases also check
  // that they are dropped.
  for (const Case& c : cases) EXPECT_EQ(get(c.section, c.key, u"dflt  "), c.expected);
  // Five units hold four characters and the terminator.
  EXPECT_EQ(get(u"Paths", u"Home", u"", 5), "C:\\P");
  EXPECT_EQ(get(u"Paths", u"Home", u"x", 512, u"C:\\none.ini"), "x");
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(PrivateProfile, KeyAndSectionListsAreNulSeparated) {
  ScopedRoot root;
  ensureRoot();
  writeFile(u"C:\\app.ini", "[A]\nx=1\ny=2\n[B]\n");
  WCHAR buffer[64];
  DWORD n = GetPrivateProfileStringW(u"a", nullptr, u"", buffer, 64, u"C:\\app.ini");
  // The count is 4 for "x\0y\0"; reading n + 1 units takes in the extra NUL that closes the list.
  EXPECT_EQ(std::u16string(buffer, n + 1), std::u16string(u"x\0y\0\0", 5));
  n = GetPrivateProfileStringW(nullptr, nullptr, u"", buffer, 64, u"C:\\app.ini");
  EXPECT_EQ(std::u16string(buffer, n + 1), std::u16string(u"A\0B\0\0", 5));
}

TEST(PrivateProfile, InjectedFaultMakesTheFileUnreadable) {
  ScopedRoot root;
  ensureRoot();
  writeFile(u"C:\\app.ini", "[A]\nx=1\n");
  addFault("GetPrivateProfileString", "*app.ini", ERROR_ACCESS_DENIED);
  EXPECT_EQ(get(u"A", u"x", u"none"), "none");
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
}  // namespace win
