// The C run-time's wide file functions over the simulated Windows. Files open in
// text mode unless the mode holds 'b': "\n" is written as "\r\n" and "\r\n" reads
// back as "\n". Failures set errno as the Windows run-time does.
#pragma once

#include <cstdio>

#include "win/types.h"

namespace win {

constexpr int _SH_DENYRW = 0x10;
constexpr int _SH_DENYWR = 0x20;
constexpr int _SH_DENYRD = 0x30;
constexpr int _SH_DENYNO = 0x40;

FILE* _wfsopen(const WCHAR* path, const WCHAR* mode, int shareFlag);
FILE* _wfopen(const WCHAR* path, const WCHAR* mode);
int _wremove(const WCHAR* path);
int _wrename(const WCHAR* from, const WCHAR* to);
int _wrmdir(const WCHAR* path);
int _wmkdir(const WCHAR* path);

}  // namespace win
