/*
 * Simulates access tokens, privileges, impersonation and group membership. Opening a token makes a
 * new object that carries its access rights and its own record of privilege changes, and later
 * calls find that object through the handle. Impersonation is only a flag of the calling thread,
 * which decides whether a thread token can be opened. Membership comes from a groups file under
 * the root, not from the token. Many calls first ask for an injected fault, and state changes go
 * to the process journal, where tests can read them.
 */
#include "win/token.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "win/error.h"
#include "win/fault.h"
#include "win/handle.h"
#include "win/process.h"
#include "win/process_table.h"
#include "win/root.h"
#include "win/text.h"
#include "state_file.h"

namespace win {

namespace {

struct PrivilegeName {
  const char* name;
  DWORD value;
};

// The identifiers Windows gives the privileges.
constexpr PrivilegeName kPrivileges[] = {
    {"SeCreateTokenPrivilege", 2},
    {"SeAssignPrimaryTokenPrivilege", 3},
    {"SeLockMemoryPrivilege", 4},
    {"SeIncreaseQuotaPrivilege", 5},
    {"SeMachineAccountPrivilege", 6},
    {"SeTcbPrivilege", 7},
    {"SeSecurityPrivilege", 8},
    {"SeTakeOwnershipPrivilege", 9},
    {"SeLoadDriverPrivilege", 10},
    {"SeSystemProfilePrivilege", 11},
    {"SeSystemtimePrivilege", 12},
    {"SeProfileSingleProcessPrivilege", 13},
    {"SeIncreaseBasePriorityPrivilege", 14},
    {"SeCreatePagefilePrivilege", 15},
    {"SeCreatePermanentPrivilege", 16},
    {"SeBackupPrivilege", 17},
    {"SeRestorePrivilege", 18},
    {"SeShutdownPrivilege", 19},
    {"SeDebugPrivilege", 20},
    {"SeAuditPrivilege", 21},
    {"SeSystemEnvironmentPrivilege", 22},
    {"SeChangeNotifyPrivilege", 23},
    {"SeRemoteShutdownPrivilege", 24},
    {"SeUndockPrivilege", 25},
    {"SeManageVolumePrivilege", 28},
    {"SeImpersonatePrivilege", 29},
    {"SeCreateGlobalPrivilege", 30},
    {"SeIncreaseWorkingSetPrivilege", 33},
    {"SeTimeZonePrivilege", 34},
    {"SeCreateSymbolicLinkPrivilege", 35},
};

// Null for an unknown identifier or a nonzero high part; AdjustTokenPrivileges uses that to reject
// a request before it changes anything.
const char* privilegeName(const LUID& luid) {
  for (const PrivilegeName& p : kPrivileges)
    if (p.value == luid.LowPart && luid.HighPart == 0) return p.name;
  return nullptr;
}

// Access is fixed when the token is opened. Each open starts with an empty map, so a privilege
// enabled through one token does not show as enabled in another.
class TokenObject final : public HandleObject {
 public:
  explicit TokenObject(DWORD access) : access(access) {}
  const DWORD access;
  std::mutex mutex;
  std::map<DWORD, DWORD> attributes;  // privileges changed so far; the rest are held, disabled
};

// Per thread: a new thread starts without impersonation, even when its creator is impersonating.
thread_local bool impersonating = false;

BOOL fail(DWORD code) {
  SetLastError(code);
  return 0;
}

// Sets the last error to success too, so a code left by an earlier call does not linger.
BOOL newToken(DWORD access, HANDLE* token) {
  if (!token) return fail(ERROR_NOACCESS);
  *token = (new TokenObject(access))->handle();
  SetLastError(ERROR_SUCCESS);
  return 1;
}

}  // namespace

// Accepts only the value GetCurrentProcess returns. A null token pointer is noticed last, so an
// injected fault takes precedence over ERROR_NOACCESS.
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
  if (process != GetCurrentProcess()) return fail(ERROR_ACCESS_DENIED);
  if (DWORD e = injectedFault("OpenProcessToken", "")) return fail(e);
  return newToken(access, token);
}

BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL, HANDLE* token) {
  if (thread != GetCurrentThread()) return fail(ERROR_INVALID_HANDLE);
  if (DWORD e = injectedFault("OpenThreadToken", "")) return fail(e);
  // Asked after the injected fault, so a test can force another error even on a thread that is not
  // impersonating.
  if (!impersonating) return fail(ERROR_NO_TOKEN);
  return newToken(access, token);
}

BOOL ImpersonateSelf(SECURITY_IMPERSONATION_LEVEL level) {
  if (DWORD e = injectedFault("ImpersonateSelf", "")) return fail(e);
  impersonating = true;
  // The level has no effect beyond this journal entry.
  journalProcessEvent({"TOKEN", "ImpersonateSelf", std::to_string(int(level))});
  return 1;
}

BOOL RevertToSelf() {
  // Must look at the flag before it is cleared; a second revert in a row succeeds without a
  // journal entry.
  if (impersonating) journalProcessEvent({"TOKEN", "RevertToSelf"});
  impersonating = false;
  return 1;
}

BOOL LookupPrivilegeValueW(const WCHAR* systemName, const WCHAR* name, LUID* luid) {
  if (!name || !luid) return fail(ERROR_INVALID_PARAMETER);
  // Only the local system is known, given as null or an empty name.
  if (systemName && *systemName) return fail(ERROR_BAD_NETPATH);
  const std::string text = utf16ToUtf8(std::u16string_view(name, wideLength(name)));
  if (DWORD e = injectedFault("LookupPrivilegeValueW", text)) return fail(e);
  for (const PrivilegeName& p : kPrivileges) {
    // Case is ignored, so "sedebugprivilege" also yields 20.
    if (equalsNoCase(p.name, text)) {
      luid->LowPart = p.value;
      luid->HighPart = 0;
      return 1;
    }
  }
  return fail(ERROR_NO_SUCH_PRIVILEGE);
}

// Works in two passes: handle, rights and every requested privilege are checked first, then the
// changes are made under the token's lock. A call that fails leaves the token's privileges as they
// were.
BOOL AdjustTokenPrivileges(HANDLE handle, BOOL disableAll, const TOKEN_PRIVILEGES* newState,
                           DWORD bufferLength, TOKEN_PRIVILEGES* previousState, DWORD* returnLength) {
  auto* token = dynamic_cast<TokenObject*>(HandleObject::fromHandle(handle));
  if (!token) return fail(ERROR_INVALID_HANDLE);
  if (!(token->access & TOKEN_ADJUST_PRIVILEGES)) return fail(ERROR_ACCESS_DENIED);
  if (!disableAll && !newState) return fail(ERROR_INVALID_PARAMETER);
  // Handing out the former state is a query, so it needs that right on top of the right to adjust.
  if (previousState && !(token->access & TOKEN_QUERY)) return fail(ERROR_ACCESS_DENIED);
  // With disableAll the request is not read at all and may be null.
  const DWORD count = disableAll ? 0 : newState->PrivilegeCount;
  // Check the whole list before changing anything: a bad third entry must not leave the first two
  // applied.
  for (DWORD i = 0; i < count; ++i) {
    const char* name = privilegeName(newState->Privileges[i].Luid);
    if (!name) return fail(ERROR_NO_SUCH_PRIVILEGE);
    if (DWORD e = injectedFault("AdjustTokenPrivileges", name)) return fail(e);
  }
  std::lock_guard<std::mutex> lock(token->mutex);
  // Room for the header and one entry per requested privilege; a count of 0 still asks for one
  // entry.
  const DWORD needed =
      DWORD(offsetof(TOKEN_PRIVILEGES, Privileges) + sizeof(LUID_AND_ATTRIBUTES) * (count ? count : 1));
  if (previousState) {
    // Stored before the size check, so a caller whose buffer is too small learns how much to
    // provide.
    if (returnLength) *returnLength = needed;
    if (bufferLength < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
    previousState->PrivilegeCount = 0;
  }
  for (DWORD i = 0; i < count; ++i) {
    const LUID_AND_ATTRIBUTES& change = newState->Privileges[i];
    // The first use of a privilege creates its entry with 0, which means disabled. A privilege
    // named twice is handled in order, the second entry seeing the result of the first.
    DWORD& current = token->attributes[change.Luid.LowPart];
    if (previousState) {
      // A privilege is listed in the former state only when the call changes it.
      const DWORD wanted = change.Attributes & SE_PRIVILEGE_ENABLED;
      if ((current & SE_PRIVILEGE_ENABLED) != wanted) {
        // Cannot run past the buffer: each request adds at most one slot, and the size check
        // allowed for all of them.
        LUID_AND_ATTRIBUTES* slot = previousState->Privileges + previousState->PrivilegeCount++;
        slot->Luid = change.Luid;
        slot->Attributes = current;
      }
    }
    const DWORD before = current;
    // Only the enabled bit is taken from the request; its other bits are ignored.
    current = (current & ~SE_PRIVILEGE_ENABLED) | (change.Attributes & SE_PRIVILEGE_ENABLED);
    // Repeating a state writes no journal entry. The name cannot be null here, as the first pass
    // refused unknown privileges.
    if (current != before)
      journalProcessEvent({"TOKEN", "AdjustTokenPrivileges", privilegeName(change.Luid),
                           (current & SE_PRIVILEGE_ENABLED) ? "enabled" : "disabled"});
  }
  if (disableAll) {
    // Privileges missing from the map are already disabled, so the touched ones suffice. The
    // journal gets a single "*" entry, even when none was enabled.
    for (auto& [luid, attributes] : token->attributes) attributes &= ~SE_PRIVILEGE_ENABLED;
    journalProcessEvent({"TOKEN", "AdjustTokenPrivileges", "*", "disabled"});
  }
  // Callers of this Windows function read the last error even after success, to detect
  // ERROR_NOT_ALL_ASSIGNED, so an old code must not remain.
  SetLastError(ERROR_SUCCESS);
  return 1;
}

namespace {

// Only the first count values of sub belong to the identifier, and count stays within 1 to 8.
struct SidObject {
  uint8_t authority[6];
  uint8_t count;
  DWORD sub[8];
};

std::string sidText(const SidObject& sid) {
  uint64_t authority = 0;
  // Most significant byte first: 0,0,0,0,0,5 gives 5, so with the sub-authorities 32 and 544 the
  // text is "S-1-5-32-544".
  for (uint8_t b : sid.authority) authority = authority << 8 | b;
  std::string text = "S-1-" + std::to_string(authority);
  for (uint8_t i = 0; i < sid.count; ++i) text += "-" + std::to_string(sid.sub[i]);
  return text;
}

}  // namespace

BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, uint8_t subAuthorityCount, DWORD sub0,
                              DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7,
                              PSID* sid) {
  // The upper limit keeps sidText inside the array of eight.
  if (!authority || !sid || subAuthorityCount == 0 || subAuthorityCount > 8) return fail(ERROR_INVALID_PARAMETER);
  // All eight values are stored, used or not. The caller owns the result and gives it back through
  // FreeSid.
  auto* s = new SidObject{{}, subAuthorityCount, {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7}};
  for (int i = 0; i < 6; ++i) s->authority[i] = authority->Value[i];
  *sid = s;
  return 1;
}

// Takes only what AllocateAndInitializeSid made; null is harmless. The null result lets a caller
// clear its pointer in the same statement.
void* FreeSid(PSID sid) {
  delete static_cast<SidObject*>(sid);
  return nullptr;
}

BOOL CheckTokenMembership(HANDLE token, PSID sid, BOOL* isMember) {
  if (!sid || !isMember) return fail(ERROR_INVALID_PARAMETER);
  // A null token is accepted. Any other must be a live token handle, but its contents do not
  // affect the answer.
  if (token && !dynamic_cast<TokenObject*>(HandleObject::fromHandle(token))) return fail(ERROR_INVALID_HANDLE);
  const std::string text = sidText(*static_cast<SidObject*>(sid));
  if (DWORD e = injectedFault("CheckTokenMembership", text)) return fail(e);
  *isMember = 1;
  std::string groups;
  // A failed read leaves groups empty, so the answer stays at its default of 1.
  readStateFile(rootFile(kTokenGroupsFile), groups);
  for (const std::string& line : splitLines(groups)) {
    size_t tab = line.find('\t');
    // "S-1-5-32-544\t0" denies membership, while any text other than "0" after the tab grants it.
    // Lines without a tab are skipped, and the last matching line wins.
    if (tab != std::string::npos && equalsNoCase(line.substr(0, tab), text)) *isMember = line.substr(tab + 1) != "0";
  }
  return 1;
}

}  // namespace win
