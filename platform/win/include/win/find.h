// Directory listing with wildcards, as FindFirstFileW and FindNextFileW give it:
// names matched ignoring case ('*' any run, '?' one character, "*.*" everything),
// "." and ".." first in every folder but a drive root, the rest in name order.
#pragma once

#include "win/types.h"

namespace win {

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
  WCHAR cFileName[MAX_PATH] = {};
  WCHAR cAlternateFileName[14] = {};
};

HANDLE FindFirstFileW(const WCHAR* pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);

// Whether a name matches a wildcard pattern the way the listing matches it.
bool wildcardMatch(const char* pattern, const char* name);

}  // namespace win
