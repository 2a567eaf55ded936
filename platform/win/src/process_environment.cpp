/*
 * Serves the Win32 environment calls from the host's environ, matching names without regard to
 * case. Reading and setting both search through findEntry, and the mutex is held from the search
 * until the value is copied or changed. GetEnvironmentStringsW returns a separate copy, which the
 * caller hands back to FreeEnvironmentStringsW.
 */
#include "win/process_environment.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "win/error.h"
#include "win/text.h"

extern char** environ;

namespace win {

namespace {

// The layer's changes of the environment are serialised; readers of the host's
// environ outside the layer are not.
std::mutex environmentMutex;

std::string narrow(const WCHAR* text) {
  return utf16ToUtf8(std::u16string_view(text, wideLength(text)));
}

// The entry of a name, compared without case; null when unset.
const char* findEntry(const std::string& name, std::string* exactName) {
  // The result points into environ itself, so callers hold environmentMutex and copy the value
  // before letting go.
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    // Entries of Windows' hidden "=C:" kind start with '='; the name then ends at the second one.
    if (eq == *e && eq[0]) eq = std::strchr(eq + 1, '=');
    if (!eq) continue;
    if (equalsNoCase(std::string_view(*e, size_t(eq - *e)), name)) {
      if (exactName) exactName->assign(*e, size_t(eq - *e));
      return eq + 1;
    }
  }
  return nullptr;
}

bool validName(const std::string& name) {
  // The search starts at the second character, so a leading '=' is allowed: "=C:" passes and "A=B"
  // does not.
  return !name.empty() && name.find('=', 1) == std::string::npos;
}

}  // namespace

DWORD GetEnvironmentVariableW(const WCHAR* name, WCHAR* buffer, DWORD size) {
  if (!name) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  std::u16string value;
  {
    std::lock_guard<std::mutex> lock(environmentMutex);
    const char* found = findEntry(narrow(name), nullptr);
    if (!found) {
      SetLastError(ERROR_ENVVAR_NOT_FOUND);
      return 0;
    }
    value = utf8ToUtf16(found);
  }
  if (!buffer || value.size() + 1 > size) return DWORD(value.size() + 1);
  value.copy(buffer, value.size());
  buffer[value.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return DWORD(value.size());
}

BOOL SetEnvironmentVariableW(const WCHAR* name, const WCHAR* value) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string key = narrow(name);
  if (!validName(key)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> lock(environmentMutex);
  std::string existing;
  // Host names are case-sensitive, so the stored spelling is reused; otherwise setting PATH beside
  // an existing Path would create a second variable.
  if (findEntry(key, &existing)) key = existing;
  if (!value) {
    // Deleting a variable that is not set succeeds and changes nothing.
    if (!existing.empty()) ::unsetenv(key.c_str());
    return 1;
  }
  if (::setenv(key.c_str(), narrow(value).c_str(), 1) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  return 1;
}

WCHAR* GetEnvironmentStringsW() {
  std::u16string block;
  {
    std::lock_guard<std::mutex> lock(environmentMutex);
    for (char** e = environ; e && *e; ++e) {
      block += utf8ToUtf16(*e);
      block += u'\0';
    }
  }
  // An empty text closes the block: "A=1" and "B=2" take 9 units, two of 4 and this one.
  block += u'\0';
  auto* out = static_cast<WCHAR*>(std::malloc(block.size() * sizeof(WCHAR)));
  if (!out) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::memcpy(out, block.data(), block.size() * sizeof(WCHAR));
  return out;
}

BOOL FreeEnvironmentStringsW(WCHAR* block) {
  // Matches the malloc in GetEnvironmentStringsW, so only blocks from there may be passed.
  std::free(block);
  return 1;
}

}  // namespace win
