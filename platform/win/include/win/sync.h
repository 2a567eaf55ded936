#pragma once

#include <cstdint>

// Windows-shaped synchronisation for code written against the Windows API: the
// scalar types, wait results and handle closing shared by events, waits and
// critical sections. Everything lives in namespace win so that it never collides
// with the COM stubs of the Direct3D headers.
namespace win {

using DWORD = std::uint32_t;
using BOOL = int;
using HANDLE = void*;

inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Releases one reference to a handle made by this layer; the object goes away
// with its last reference (a wait in progress holds one). Null gives FALSE.
BOOL CloseHandle(HANDLE handle);

// Gives up the rest of the time slice; TRUE when another thread could run.
BOOL SwitchToThread();

// Milliseconds since an arbitrary fixed start, wrapping like the 32-bit tick count.
DWORD GetTickCount();

void Sleep(DWORD milliseconds);

}  // namespace win
