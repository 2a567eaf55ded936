// The security attributes that creating calls take; only the inherit flag matters in
// the simulated world (the security descriptor is ignored).
#pragma once

#include "win/types.h"

namespace win {

struct SECURITY_ATTRIBUTES {
  DWORD nLength = sizeof(SECURITY_ATTRIBUTES);
  void* lpSecurityDescriptor = nullptr;
  BOOL bInheritHandle = 0;
};

constexpr DWORD HANDLE_FLAG_INHERIT = 1;

// Changes the inherit flag of a file or pipe handle (the only flag simulated).
BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags);

}  // namespace win
