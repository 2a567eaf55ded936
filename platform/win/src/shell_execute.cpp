/*
 * Simulates opening a file or address: nothing is launched, but the outcome is worked out and each
 * call is appended to a journal in the root. Failures give a result of 32 or less and set the last
 * error.
 */
#include "win/shell_execute.h"
#include "state_file.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "win/error.h"
#include "win/fault.h"
#include "win/files.h"
#include "win/root.h"
#include "win/text.h"

namespace win {

namespace {

constexpr intptr_t kSuccess = 42;

// Tabs and line breaks become spaces because the journal uses them to separate fields and records.
// Null gives an empty field.
std::string shown(const WCHAR* text) {
  std::string out;
  for (char c : text ? utf16ToUtf8(text) : std::string())
    out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

// "scheme:" with a scheme of two or more letters, digits, '+', '-' or '.', so that a
// drive letter ("C:\...") is a file.
bool hasScheme(const std::string& file) {
  size_t colon = file.find(':');
  if (colon == std::string::npos || colon < 2) return false;
  if (!std::isalpha(static_cast<unsigned char>(file[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(file[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

intptr_t execute(const WCHAR* file) {
  std::string name = file ? utf16ToUtf8(file) : std::string();
  if (name.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return SE_ERR_FNF;
  }
  if (DWORD e = injectedFault("ShellExecute", name)) {
    SetLastError(e);
    // Results up to 32 mean failure, so a small code such as 5 passes through, while 1155 would
    // look like success and becomes SE_ERR_NOASSOC.
    return e <= 32 ? static_cast<intptr_t>(e) : SE_ERR_NOASSOC;
  }
  // Addresses skip the existence check; anything else must be present in the simulated drives.
  if (!hasScheme(name) && GetFileAttributesW(file) == INVALID_FILE_ATTRIBUTES) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return SE_ERR_FNF;
  }
  SetLastError(ERROR_SUCCESS);
  return kSuccess;
}

}  // namespace

HINSTANCE ShellExecuteW(HWND window, const WCHAR* verb, const WCHAR* file, const WCHAR* parameters,
                        const WCHAR* directory, int show) {
  intptr_t result = execute(file);
  // Saved here and restored at the end, since the journal work in between may change the last
  // error.
  DWORD error = GetLastError();
  ensureRoot();
  appendStateFile(rootFile(kShellExecuteJournalFile),
                  std::to_string(result) + '\t' + shown(verb) + '\t' + shown(file) + '\t' +
                      shown(parameters) + '\t' + shown(directory) + '\t' + std::to_string(show) + '\n');
  SetLastError(error);
  return reinterpret_cast<HINSTANCE>(result);
}

std::string dumpShellExecutes(const std::string& root) {
  std::string text;
  readStateFile(root + "/" + kShellExecuteJournalFile, text);
  return text;
}

}  // namespace win
