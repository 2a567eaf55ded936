/*
 * Checks the result and last error of simulated shell opens, then the journal they leave behind.
 * Each test works in its own ScopedRoot, so the journal holds that test's calls alone.
 */
#include "win/shell_execute.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "win/dump.h"
#include "win/error.h"
#include "win/fault.h"
#include "win/files.h"
#include "win/root.h"
#include "win/text.h"

namespace win {
namespace {

intptr_t open(const char* file) {
  std::u16string wide = utf8ToUtf16(file);
  return shellExecuteResult(ShellExecuteW(nullptr, u"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
}

TEST(ShellExecute, AddressesOpenFilesMustExistFaultsFail) {
  ScopedRoot root;
  HANDLE f = CreateFileW(u"C:\\readme.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
  // The patterns match anywhere in the name. The two codes cover both ways a fault becomes a
  // result: 5 is returned as it is, 1155 turns into SE_ERR_NOASSOC.
  addFault("ShellExecute", "*blocked*", ERROR_ACCESS_DENIED);
  addFault("ShellExecute", "*noassoc*", ERROR_NO_ASSOCIATION);
  struct Case {
    const char* file;
    intptr_t result;  // 0: any success
    DWORD error;
  } cases[] = {
      {"https://example.com/help", 0, ERROR_SUCCESS},
      {"mailto:someone@example.com", 0, ERROR_SUCCESS},
      {"C:\\readme.txt", 0, ERROR_SUCCESS},
      {"C:\\missing.txt", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
      {"", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
      {"https://blocked.example.com", SE_ERR_ACCESSDENIED, ERROR_ACCESS_DENIED},
      {"https://noassoc.example.com", SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
  };
  for (const Case& c : cases) {
    intptr_t result = open(c.file);
    if (c.result == 0)
      EXPECT_GT(result, 32) << c.file;
    else
      EXPECT_EQ(result, c.result) << c.file;
    EXPECT_EQ(GetLastError(), c.error) << c.file;
  }
}

TEST(ShellExecute, EveryCallIsJournalledInOrderAndDumped) {
  ScopedRoot root;
  ShellExecuteW(nullptr, u"open", u"https://example.com/a\tb", u"-x", u"C:\\", SW_SHOWDEFAULT);
  ShellExecuteW(nullptr, nullptr, u"C:\\none.exe", nullptr, nullptr, SW_HIDE);
  std::string journal = dumpShellExecutes(root.path());
  // The tab inside the address is written as a space, so the record keeps its six fields. The
  // second call fails with 2 for the missing file but is journalled too, with its null arguments
  // as empty fields.
  EXPECT_EQ(journal,
            "42\topen\thttps://example.com/a b\t-x\tC:\\\t10\n"
            "2\t\tC:\\none.exe\t\t\t0\n");
  std::string state = dumpState(root.path());
  // The full dump must carry the same journal text directly under its "[shell]" heading.
  EXPECT_NE(state.find("[shell]\n" + journal), std::string::npos);
}

}  // namespace
}  // namespace win
