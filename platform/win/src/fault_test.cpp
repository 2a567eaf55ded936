/*
 * Tests fault rules from the pattern up: the wildcard matcher alone, then the lookup by operation
 * and subject, then file calls that run into a rule. The tests that add rules first make a
 * ScopedRoot, and the calls then fail with the number given to addFault.
 */
#include "win/fault.h"

#include <gtest/gtest.h>

#include "win/error.h"
#include "win/files.h"
#include "win/root.h"

namespace win {
namespace {

// A pattern has to cover the whole text: "a*c" takes "abxbc" but not "abcb", whose last letter is
// left over. "*" also matches empty text.
TEST(Fault, WildcardsMatchIgnoringCase) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*", "", true},
      {"HKLM\\*", "hklm\\Software", true},
      {"a?c", "ABC", true},
      {"a*c", "abxbc", true},
      {"a*c", "abcb", false},
      {"exact", "exactly", false},
      {"*\\Run*", "HKCU\\x\\RunOnce", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wildcardMatch(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(Fault, OnlyTheNamedOperationAndSubjectFail) {
  ScopedRoot root;
  EXPECT_EQ(injectedFault("Firewall", "service"), 0u);
  addFault("Firewall", "service", 1062);
  EXPECT_EQ(injectedFault("firewall", "SERVICE"), 1062u);
  EXPECT_EQ(injectedFault("Firewall", "other"), 0u);
  EXPECT_EQ(injectedFault("RegOpenKey", "service"), 0u);
}

// A file that refuses to open, and one whose writes fail as on a full disk; other
// files are untouched.
TEST(Fault, FileOpensAndWrites) {
  ScopedRoot root;
  addFault("CreateFileW", "C:\\Locked\\*", ERROR_ACCESS_DENIED);
  // CreateFileW looks this rule up while opening, so the open succeeds and the writes through that
  // handle fail.
  addFault("WriteFile", "*\\full.bin", 112);
  CreateDirectoryW(u"C:\\Locked", nullptr);
  EXPECT_EQ(CreateFileW(u"C:\\locked\\a.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  struct Case {
    const char16_t* path;
    BOOL writes;
  } cases[] = {{u"C:\\full.bin", 0}, {u"C:\\room.bin", 1}};
  for (const Case& c : cases) {
    HANDLE h = CreateFileW(c.path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Starts at 7 so that a count left untouched by a failing write would show.
    DWORD written = 7;
    EXPECT_EQ(WriteFile(h, "data", 4, &written, nullptr), c.writes);
    EXPECT_EQ(written, c.writes ? 4u : 0u);
    if (!c.writes) EXPECT_EQ(GetLastError(), 112u);
    CloseHandle(h);
  }
}

}  // namespace
}  // namespace win
