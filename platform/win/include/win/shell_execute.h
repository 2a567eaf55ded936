// ShellExecuteW of the simulated Windows. There is no shell to hand a document or
// address to, so each call is appended to the root's journal, where a test or the
// dump sees what would have been opened. Results are Windows': above 32 on success,
// an SE_ERR code (with the last error set) on failure.
#pragma once

#include <cstdint>
#include <string>

#include "win/types.h"

namespace win {

using HWND = void*;
using HINSTANCE = void*;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWDEFAULT = 10;

constexpr int SE_ERR_FNF = 2;
constexpr int SE_ERR_PNF = 3;
constexpr int SE_ERR_ACCESSDENIED = 5;
constexpr int SE_ERR_OOM = 8;
constexpr int SE_ERR_SHARE = 26;
constexpr int SE_ERR_NOASSOC = 31;
constexpr DWORD ERROR_NO_ASSOCIATION = 1155;

// "<result>\t<verb>\t<file>\t<parameters>\t<directory>\t<show>" per call, in call order.
inline constexpr const char* kShellExecuteJournalFile = "shell_executes.txt";

// An address with a scheme ("https://...", "mailto:...") always opens; any other file
// must exist under the mapping. An injected "ShellExecute" fault on the file fails
// the call with that error: numbers up to 32 are returned as they are, others give
// SE_ERR_NOASSOC.
HINSTANCE ShellExecuteW(HWND window, const WCHAR* verb, const WCHAR* file, const WCHAR* parameters,
                        const WCHAR* directory, int show);

// The result of ShellExecuteW as the integer Windows programs compare with 32.
inline intptr_t shellExecuteResult(HINSTANCE result) {
  return reinterpret_cast<intptr_t>(result);
}

// The journal for the state dump.
std::string dumpShellExecutes(const std::string& root);

}  // namespace win
