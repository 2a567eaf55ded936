/*
 * Answers requests for well-known Windows folders from a fixed table that pairs CSIDL numbers with
 * paths. A request is reduced to its folder number and matched against the table; an injected
 * fault for the found path then comes first, creation of the directory chain second, and the
 * UTF-16 copy to the caller last. The BOOL function forwards to the HRESULT one, so both give the
 * same paths and fail in the same cases.
 */
#include "win/shell_folder.h"

#include <cstring>
#include <string>

#include "com_object.h"
#include "win/error.h"
#include "win/files.h"
#include "win/text.h"

namespace win {

namespace {

struct SpecialFolder {
  int csidl;
  const char* path;
};

constexpr SpecialFolder kFolders[] = {
    {CSIDL_DESKTOP, "C:\\Users\\User\\Desktop"},
    {CSIDL_PROGRAMS, "C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"},
    {CSIDL_PERSONAL, "C:\\Users\\User\\Documents"},
    {CSIDL_STARTUP, "C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    {CSIDL_STARTMENU, "C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu"},
    {CSIDL_DESKTOPDIRECTORY, "C:\\Users\\User\\Desktop"},
    {CSIDL_COMMON_STARTMENU, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu"},
    {CSIDL_COMMON_PROGRAMS, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
    {CSIDL_COMMON_STARTUP, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    {CSIDL_COMMON_DESKTOPDIRECTORY, "C:\\Users\\Public\\Desktop"},
    {CSIDL_APPDATA, "C:\\Users\\User\\AppData\\Roaming"},
    {CSIDL_LOCAL_APPDATA, "C:\\Users\\User\\AppData\\Local"},
    {CSIDL_COMMON_APPDATA, "C:\\ProgramData"},
    {CSIDL_WINDOWS, "C:\\Windows"},
    {CSIDL_SYSTEM, "C:\\Windows\\System32"},
    {CSIDL_PROGRAM_FILES, "C:\\Program Files"},
    {CSIDL_PROFILE, "C:\\Users\\User"},
    {CSIDL_SYSTEMX86, "C:\\Windows\\SysWOW64"},
    {CSIDL_PROGRAM_FILESX86, "C:\\Program Files (x86)"},
    {CSIDL_PROGRAM_FILES_COMMON, "C:\\Program Files\\Common Files"},
    {CSIDL_PROGRAM_FILES_COMMONX86, "C:\\Program Files (x86)\\Common Files"},
    {CSIDL_COMMON_DOCUMENTS, "C:\\Users\\Public\\Documents"},
};

// Creates each missing folder of the chain below the drive.
DWORD createChain(const std::string& path) {
  // Index 3 lies just behind "C:\", so the drive root itself is not created. For
  // "C:\ProgramData\Microsoft" the loop stops at i = 14 for "C:\ProgramData" and at the end for
  // the whole path, parents before children.
  for (size_t i = 3; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '\\') continue;
    std::u16string part = utf8ToUtf16(path.substr(0, i));
    DWORD attributes = GetFileAttributesW(part.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      // A plain file in the place of a folder ends the chain; an existing folder is passed over.
      if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_ALREADY_EXISTS;
      continue;
    }
    if (!CreateDirectoryW(part.c_str(), nullptr)) return GetLastError();
  }
  return 0;
}

}  // namespace

HRESULT SHGetFolderPathW(HWND, int folder, HANDLE, DWORD, WCHAR* path) {
  if (!path) return E_INVALIDARG;
  // Cleared before the lookup, so a failure below leaves the caller with an empty string.
  path[0] = 0;
  // The create flag lies above the low byte and must not take part in the table comparison.
  int id = folder & 0xFF;
  for (const SpecialFolder& f : kFolders) {
    if (f.csidl != id) continue;
    if (HRESULT hr = detail::comFault("SHGetFolderPathW", f.path)) return hr;
    if (folder & CSIDL_FLAG_CREATE)
      if (DWORD e = createChain(f.path)) return HRESULT_FROM_WIN32(e);
    std::u16string wide = utf8ToUtf16(f.path);
    // The interface carries no buffer size: the caller must offer MAX_PATH characters. The extra
    // one copies the terminator.
    std::memcpy(path, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    return S_OK;
  }
  return E_INVALIDARG;
}

BOOL SHGetSpecialFolderPathW(HWND owner, WCHAR* path, int folder, BOOL create) {
  return SUCCEEDED(SHGetFolderPathW(owner, folder | (create ? CSIDL_FLAG_CREATE : 0), nullptr, 0, path)) ? 1
                                                                                                         : 0;
}

}  // namespace win
