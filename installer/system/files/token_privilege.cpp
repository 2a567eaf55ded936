#include "system/files/token_privilege.h"

#include "system/zutils/wide_text.h"
#include "win/error.h"
#include "win/token.h"

bool setTokenPrivilege(win::HANDLE token, const char* privilege, bool enable) {
  ZUtils::Utf8ToWideText name(privilege);
  win::LUID luid;
  if (!win::LookupPrivilegeValueW(nullptr, name.wide(), &luid)) return false;

  // The first call leaves the privilege off and yields its former state, which the
  // second call then applies with the wanted bit.
  win::TOKEN_PRIVILEGES change;
  change.PrivilegeCount = 1;
  change.Privileges[0].Luid = luid;
  change.Privileges[0].Attributes = 0;
  win::TOKEN_PRIVILEGES previous;
  win::DWORD previousSize = sizeof previous;
  win::AdjustTokenPrivileges(token, 0, &change, sizeof change, &previous, &previousSize);
  if (win::GetLastError() != win::ERROR_SUCCESS) return false;

  previous.PrivilegeCount = 1;
  previous.Privileges[0].Luid = luid;
  if (enable) {
    previous.Privileges[0].Attributes |= win::SE_PRIVILEGE_ENABLED;
  } else {
    previous.Privileges[0].Attributes &= ~win::SE_PRIVILEGE_ENABLED;
  }
  win::AdjustTokenPrivileges(token, 0, &previous, previousSize, nullptr, nullptr);
  return win::GetLastError() == win::ERROR_SUCCESS;
}
