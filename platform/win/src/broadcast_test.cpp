/*
 * Sends broadcasts in both variants and looks for their records, in order and adjacent, in the
 * state dump of a temporary root.
 */
#include "win/broadcast.h"

#include <gtest/gtest.h>

#include "win/dump.h"
#include "win/root.h"

namespace win {
namespace {

TEST(Broadcast, EnvironmentChangesAreJournalledInOrderForTheDump) {
  ScopedRoot root;
  // Starts non-zero so that the check below proves the call wrote the result.
  DWORD_PTR result = 7;
  EXPECT_NE(SendMessageTimeoutA(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>("Environment"),
                                SMTO_ABORTIFHUNG, 1000, &result),
            0);
  EXPECT_EQ(result, 0u);
  SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(u"Environment"),
                      SMTO_ABORTIFHUNG, 1000, nullptr);
  SendMessageTimeoutW(reinterpret_cast<HWND>(1), WM_SETTINGCHANGE, 0, 0, 0, 0, nullptr);  // not a broadcast
  std::string dump = dumpState(root.path());
  // Numbers are journalled in decimal: 26 is WM_SETTINGCHANGE (0x1A) and 2 is SMTO_ABORTIFHUNG.
  EXPECT_NE(dump.find("[broadcasts]\nA\t26\t0\tEnvironment\t2\t1000\nW\t26\t0\tEnvironment\t2\t1000\n"),
            std::string::npos)
      << dump;
}

}  // namespace
}  // namespace win
