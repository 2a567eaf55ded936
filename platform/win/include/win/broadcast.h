// Window-message broadcasts of the simulated Windows. There are no windows to reach,
// so a broadcast is appended to the root's journal, where a test or the dump sees it.
#pragma once

#include <cstdint>
#include <string>

#include "win/types.h"

namespace win {

using HWND = void*;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using DWORD_PTR = uintptr_t;

inline HWND const HWND_BROADCAST = reinterpret_cast<HWND>(static_cast<intptr_t>(0xffff));
constexpr UINT WM_SETTINGCHANGE = 0x001A;
constexpr UINT SMTO_ABORTIFHUNG = 0x0002;

inline constexpr const char* kBroadcastJournalFile = "broadcasts.txt";

// Only broadcasts are journalled ("<A|W>\t<message>\t<wParam>\t<text>\t<flags>\t<timeout>");
// lParam is taken as a text, as WM_SETTINGCHANGE carries it. Returns non-zero.
LRESULT SendMessageTimeoutA(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            DWORD_PTR* result);
LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            DWORD_PTR* result);

}  // namespace win
