// Access tokens of the simulated Windows. There is no security to change, so the
// calls keep only what a caller can observe: a thread has a token of its own only
// after ImpersonateSelf, privileges are looked up by their Windows names and their
// enabled state is kept per token, and every change of it is written to the
// process journal. Injected faults: "OpenProcessToken", "OpenThreadToken", "ImpersonateSelf"
// (subject empty), "LookupPrivilegeValueW" and "AdjustTokenPrivileges" (the
// privilege name).
#pragma once

#include <cstdint>

#include "win/types.h"

namespace win {

constexpr DWORD ERROR_NO_TOKEN = 1008;
constexpr DWORD ERROR_NOT_ALL_ASSIGNED = 1300;
constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;

constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
constexpr DWORD TOKEN_QUERY = 0x0008;

constexpr DWORD SE_PRIVILEGE_ENABLED_BY_DEFAULT = 0x00000001;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
constexpr DWORD SE_PRIVILEGE_REMOVED = 0x00000004;

enum SECURITY_IMPERSONATION_LEVEL {
  SecurityAnonymous = 0,
  SecurityIdentification = 1,
  SecurityImpersonation = 2,
  SecurityDelegation = 3,
};

struct LUID {
  DWORD LowPart = 0;
  int32_t HighPart = 0;
};

struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes = 0;
};

struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount = 0;
  LUID_AND_ATTRIBUTES Privileges[1];
};

BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);
// Fails with ERROR_NO_TOKEN unless the thread impersonates.
BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL openAsSelf, HANDLE* token);
BOOL ImpersonateSelf(SECURITY_IMPERSONATION_LEVEL level);
BOOL RevertToSelf();

// The identifier of a privilege name (the system name must be null or empty).
BOOL LookupPrivilegeValueW(const WCHAR* systemName, const WCHAR* name, LUID* luid);

// Enables or disables the listed privileges, writing their former state to the
// previous state when there is room (else ERROR_INSUFFICIENT_BUFFER). The last error
// is ERROR_SUCCESS after a full success, as on Windows.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, const TOKEN_PRIVILEGES* newState,
                           DWORD bufferLength, TOKEN_PRIVILEGES* previousState, DWORD* returnLength);

// Security identifiers and group membership. The calling process belongs to every
// group except those the root's "token_groups.txt" lists with "0" ("S-1-5-32-544\t0"
// runs it as a user outside the Administrators group). Injected fault:
// "CheckTokenMembership" with the identifier's text.
inline constexpr const char* kTokenGroupsFile = "token_groups.txt";

struct SID_IDENTIFIER_AUTHORITY {
  uint8_t Value[6] = {};
};
using PSID = void*;

constexpr DWORD SECURITY_BUILTIN_DOMAIN_RID = 32;
constexpr DWORD DOMAIN_ALIAS_RID_ADMINS = 544;
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_NT_AUTHORITY = {{0, 0, 0, 0, 0, 5}};

BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, uint8_t subAuthorityCount, DWORD sub0,
                              DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7,
                              PSID* sid);
void* FreeSid(PSID sid);
// A null token means the calling thread's (or, without one, the process's) token.
BOOL CheckTokenMembership(HANDLE token, PSID sid, BOOL* isMember);

}  // namespace win
