/*
 * Checks the simulated token calls through their results, the last error and the process journal.
 * The cases cover impersonation bound to a thread, privilege changes with their former state, and
 * group membership read from a file. Each test starts with a root of its own, and injected faults
 * come last, once the normal behaviour has been shown.
 */
#include "win/token.h"

#include <gtest/gtest.h>

#include <thread>

#include "win/error.h"
#include "win/fault.h"
#include "win/process.h"
#include "win/process_table.h"
#include "win/root.h"

namespace win {
namespace {

TEST(Token, ThreadTokenOnlyWhileImpersonating) {
  ScopedRoot root;
  HANDLE token = nullptr;
  // Even the current thread has no token of its own before it impersonates.
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, 0, &token));
  EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);
  ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
  ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, 0, &token));
  CloseHandle(token);
  // Impersonation belongs to the thread.
  std::thread([] {
    HANDLE other = nullptr;
    // The creating thread is still impersonating at this point, so a flag shared by the process
    // would make this call succeed.
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, 0, &other));
  }).join();
  EXPECT_TRUE(RevertToSelf());
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, 0, &token));
  // The process token does not depend on impersonation and still opens after the revert.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  CloseHandle(token);
}

TEST(Token, PrivilegesAreLookedUpAndAdjustedWithTheirFormerState) {
  ScopedRoot root;
  LUID luid;
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"SeDebugPrivilege", &luid));
  // 20 is the value in the privilege table.
  EXPECT_EQ(luid.LowPart, 20u);
  EXPECT_FALSE(LookupPrivilegeValueW(nullptr, u"SeNoSuchPrivilege", &luid));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_PRIVILEGE);

  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  TOKEN_PRIVILEGES change;
  change.PrivilegeCount = 1;
  change.Privileges[0].Luid = luid;
  change.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  TOKEN_PRIVILEGES previous;
  DWORD length = 0;
  // Plants an error code, so the check after the call proves that the call itself resets it.
  SetLastError(ERROR_INVALID_FUNCTION);
  ASSERT_TRUE(AdjustTokenPrivileges(token, 0, &change, sizeof previous, &previous, &length));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  ASSERT_EQ(previous.PrivilegeCount, 1u);
  // The token is fresh, so the privilege was disabled before this first change.
  EXPECT_EQ(previous.Privileges[0].Attributes & SE_PRIVILEGE_ENABLED, 0u);
  // Enabling again changes nothing, so no former state is listed.
  ASSERT_TRUE(AdjustTokenPrivileges(token, 0, &change, sizeof previous, &previous, &length));
  EXPECT_EQ(previous.PrivilegeCount, 0u);
  change.Privileges[0].Attributes = 0;
  // Without a buffer for the former state the length is not checked, so 0 is fine.
  ASSERT_TRUE(AdjustTokenPrivileges(token, 0, &change, 0, nullptr, nullptr));
  // Only changes are journalled.
  EXPECT_EQ(processJournal(),
            (std::vector<std::string>{"TOKEN\tAdjustTokenPrivileges\tSeDebugPrivilege\tenabled",
                                      "TOKEN\tAdjustTokenPrivileges\tSeDebugPrivilege\tdisabled"}));
  // The fault is matched against the privilege's name, not its number.
  addFault("AdjustTokenPrivileges", "SeDebug*", ERROR_NOT_ALL_ASSIGNED);
  // The fault strikes in the checking pass, before any privilege is touched.
  EXPECT_FALSE(AdjustTokenPrivileges(token, 0, &change, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ALL_ASSIGNED);
  CloseHandle(token);
}

TEST(Token, AdministratorsMembershipFollowsTheRootsGroupsFile) {
  ScopedRoot root;
  ensureRoot();
  PSID sid = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                                       0, 0, 0, 0, 0, 0, &sid));
  BOOL member = 0;
  // No groups file has been written yet, so this shows the default answer, membership. The token
  // is null, which the call allows.
  ASSERT_TRUE(CheckTokenMembership(nullptr, sid, &member));
  EXPECT_TRUE(member);
  FILE* f = std::fopen((root.path() + "/" + kTokenGroupsFile).c_str(), "w");
  ASSERT_NE(f, nullptr);
  // The first line names another group and must have no effect. The second has a lower-case "s",
  // so it matches only if case is ignored, and its 0 takes the membership away.
  std::fputs("S-1-5-32-545\t0\ns-1-5-32-544\t0\n", f);
  std::fclose(f);
  ASSERT_TRUE(CheckTokenMembership(nullptr, sid, &member));
  EXPECT_FALSE(member);
  // The fault is keyed by the text form of the identifier, which also checks how sidText writes
  // it.
  addFault("CheckTokenMembership", "S-1-5-32-544", ERROR_ACCESS_DENIED);
  EXPECT_FALSE(CheckTokenMembership(nullptr, sid, &member));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  FreeSid(sid);
  // An identifier needs at least one sub-authority; the call fails before it stores anything in
  // sid.
  EXPECT_FALSE(AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 0, 0, 0, 0, 0, 0, 0, 0, 0, &sid));
}

}  // namespace
}  // namespace win
