// Anonymous pipes, and the C run-time's pipe to a command's output or input.
//
// _wpopen runs the command line as CreateProcessW finds and starts programs (there
// is no command interpreter: the command's first word must be a program); mode "r"
// reads its standard output, "w" writes its standard input; 't' and 'b' are taken
// and ignored. _pclose waits for the program and returns its exit code. Every start
// is journalled; injected fault: "_wpopen" with the command line.
#pragma once

#include <cstdio>

#include "win/security.h"
#include "win/types.h"

namespace win {

// A read and a write handle of one pipe: ReadFile returns what is there (waiting for
// at least one byte) and fails with ERROR_BROKEN_PIPE once every writer closed. The
// handles are inheritable when the attributes say so. Injected fault: "CreatePipe".
BOOL CreatePipe(HANDLE* readPipe, HANDLE* writePipe, SECURITY_ATTRIBUTES* attributes, DWORD size);

FILE* _wpopen(const WCHAR* command, const WCHAR* mode);
int _pclose(FILE* stream);

}  // namespace win
