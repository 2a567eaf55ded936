// The environment of this process as Windows shows it: names without regard to
// case, values in UTF-16. It is the host process's own environment, so children
// started with an inherited environment see every change.
#pragma once

#include "win/types.h"

namespace win {

// The value's length without the terminator when it fits, else the size needed with
// it (nothing written); 0 with ERROR_ENVVAR_NOT_FOUND when the variable is unset.
DWORD GetEnvironmentVariableW(const WCHAR* name, WCHAR* buffer, DWORD size);
// A null value removes the variable. A variable that exists under another case keeps
// its name.
BOOL SetEnvironmentVariableW(const WCHAR* name, const WCHAR* value);

// A copy of the whole environment as a block ("NAME=value" texts, each ended by a
// NUL, then one more NUL), to be freed with FreeEnvironmentStringsW.
WCHAR* GetEnvironmentStringsW();
BOOL FreeEnvironmentStringsW(WCHAR* block);

}  // namespace win
