// GetPrivateProfileStringW of the simulated Windows: reads an INI file (bytes taken as
// UTF-8, text mode) the way Windows does. Section and key names ignore ASCII case and
// surrounding blanks; the first section and key of a name count; a value loses its
// surrounding blanks and one pair of enclosing quotes; lines beginning with ';' are
// comments. An injected "GetPrivateProfileString" fault (subject: the file) makes
// the file unreadable with that error.
#pragma once

#include "win/types.h"

namespace win {

// With a null key: the section's keys, each ended by a NUL, and one more NUL. With a
// null section: the section names the same way. Otherwise the value, or the default
// when the key or the file is missing. The characters copied without the final NUL;
// a text that does not fit is cut to size - 1 (size - 2 for lists).
DWORD GetPrivateProfileStringW(const WCHAR* section, const WCHAR* key, const WCHAR* defaultText,
                               WCHAR* buffer, DWORD size, const WCHAR* file);

}  // namespace win
