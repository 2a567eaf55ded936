// Basic Windows-shaped types of the simulated Windows layer. Wide texts are UTF-16
// (char16_t), as on Windows, whatever the host's wchar_t is.
#pragma once

#include <cstdint>

namespace win {

using DWORD = uint32_t;
using BOOL = int;
using WCHAR = char16_t;
using HANDLE = void*;  // the same aliases as the synchronisation header's

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD MAX_PATH = 260;

// 100-nanosecond intervals since 1 January 1601 (UTC).
struct FILETIME {
  DWORD dwLowDateTime = 0;
  DWORD dwHighDateTime = 0;
};

}  // namespace win
