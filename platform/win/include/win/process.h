// Processes of the simulated Windows. A program is a mapped path whose file is a
// script (its "#!" line names the interpreter, /bin/sh when it names none that
// exists) or a host executable (ELF); anything else is ERROR_BAD_EXE_FORMAT. It is
// started with posix_spawn: its arguments are the command line split by the Windows
// rules (win/command_line.h) without the program, its environment is the block as
// the caller built it (or this process's environment, with PROSKET_WIN_MODULE and
// PROSKET_WIN_CWD naming its module and current directory), its working folder the
// mapped directory, and with STARTF_USESTDHANDLES and inheritance its standard
// streams are the given inheritable file or pipe handles (others read and write
// nothing). Every start is written to the process journal (win/process_table.h).
//
// Process and thread handles are waitable and signalled when the program ends; the
// exit code is the program's status, the code given to TerminateProcess, or 128 + the
// signal that ended it. Injected faults: "CreateProcessW" with the command line and
// "TerminateProcess" with the module.
#pragma once

#include <cstdint>

#include "win/security.h"
#include "win/sync.h"
#include "win/types.h"

namespace win {

using HMODULE = void*;
using UINT = uint32_t;

constexpr DWORD STILL_ACTIVE = 259;

constexpr DWORD DEBUG_PROCESS = 0x00000001;
constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD DETACHED_PROCESS = 0x00000008;
constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;

constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;

constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
constexpr UINT SEM_NOGPFAULTERRORBOX = 0x0002;
constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;

struct STARTUPINFOW {
  DWORD cb = 0;
  WCHAR* lpReserved = nullptr;
  WCHAR* lpDesktop = nullptr;
  WCHAR* lpTitle = nullptr;
  DWORD dwX = 0, dwY = 0, dwXSize = 0, dwYSize = 0;
  DWORD dwXCountChars = 0, dwYCountChars = 0, dwFillAttribute = 0;
  DWORD dwFlags = 0;
  uint16_t wShowWindow = 0;
  uint16_t cbReserved2 = 0;
  uint8_t* lpReserved2 = nullptr;
  HANDLE hStdInput = nullptr;
  HANDLE hStdOutput = nullptr;
  HANDLE hStdError = nullptr;
};

struct PROCESS_INFORMATION {
  HANDLE hProcess = nullptr;
  HANDLE hThread = nullptr;
  DWORD dwProcessId = 0;
  DWORD dwThreadId = 0;
};

// CREATE_SUSPENDED and the console and window flags are journalled, not simulated:
// the program runs at once. The environment is a block of "NAME=value" texts, each
// ended by a NUL, and one more NUL: UTF-16 with CREATE_UNICODE_ENVIRONMENT, else 8-bit.
BOOL CreateProcessW(const WCHAR* applicationName, WCHAR* commandLine, SECURITY_ATTRIBUTES* processAttributes,
                    SECURITY_ATTRIBUTES* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    void* environment, const WCHAR* currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation);

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
// The host signal that killed an ended child (its exit code is then 128 + the signal),
// 0 when it exited, was terminated or runs. The simulation's own: Windows has no signals.
int processEndSignal(HANDLE process);
// A program that already ended fails with ERROR_ACCESS_DENIED, as on Windows.
BOOL TerminateProcess(HANDLE process, UINT exitCode);

// Pseudo handles of the calling process and thread (closing them does nothing).
HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();
DWORD GetCurrentProcessId();

// The process's current directory as the Windows calls see it (win/path_map.h keeps
// it). Get: the length without the terminator when it fits, else the size needed with
// it. Injected fault: "GetCurrentDirectoryW" (subject empty).
DWORD GetCurrentDirectoryW(DWORD size, WCHAR* buffer);
BOOL SetCurrentDirectoryW(const WCHAR* path);

// The process-wide error mode; returns the previous one.
UINT SetErrorMode(UINT mode);
UINT GetErrorMode();

// The Windows path of this process's executable (module null): PROSKET_WIN_MODULE
// when set, else the executable's own path when it lies under the root, else
// "C:\Program Files\Prosket\" and its file name. Cut to size - 1 characters with
// ERROR_INSUFFICIENT_BUFFER (the result is then size).
DWORD GetModuleFileNameW(HMODULE module, WCHAR* buffer, DWORD size);

}  // namespace win
