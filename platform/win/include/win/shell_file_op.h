// SHFileOperationW of the simulated shell: FO_DELETE removes files and whole folder
// trees without the recycle bin; links are removed, never followed.
#pragma once

#include "win/types.h"

namespace win {

constexpr unsigned FO_MOVE = 1;
constexpr unsigned FO_COPY = 2;
constexpr unsigned FO_DELETE = 3;
constexpr unsigned FO_RENAME = 4;

constexpr unsigned short FOF_MULTIDESTFILES = 0x1;
constexpr unsigned short FOF_SILENT = 0x4;
constexpr unsigned short FOF_NOCONFIRMATION = 0x10;
constexpr unsigned short FOF_ALLOWUNDO = 0x40;
constexpr unsigned short FOF_NOCONFIRMMKDIR = 0x200;
constexpr unsigned short FOF_NOERRORUI = 0x400;

struct SHFILEOPSTRUCTW {
  void* hwnd = nullptr;
  unsigned wFunc = 0;
  const WCHAR* pFrom = nullptr;  // double-zero-terminated list
  const WCHAR* pTo = nullptr;
  unsigned short fFlags = 0;
  BOOL fAnyOperationsAborted = 0;
  void* hNameMappings = nullptr;
  const WCHAR* lpszProgressTitle = nullptr;
};

// 0 on success, else an error number.
int SHFileOperationW(SHFILEOPSTRUCTW* operation);

}  // namespace win
