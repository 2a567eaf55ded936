// Shell links and internet shortcuts of the simulated Windows. A shell link (.lnk)
// is saved as a small text record at the link path:
//
//   [ShellLink]
//   Target=C:\Program Files\App\app.exe
//   Arguments=-x
//   WorkingDirectory=C:\Program Files\App
//   Description=App
//   IconLocation=C:\Program Files\App\app.ico
//   IconIndex=0
//   Flags=0x00002000
//
// (CRLF lines; '%' and control characters in values written as %XX). An internet
// shortcut is saved in the real "[InternetShortcut]" INI form with its URL= line.
// Both are files like any other, so the layer's file rules (missing folder, sharing,
// injected faults of CreateFileW) apply to saving them.
//
// Fault operations: "IPersistFile::Save" and "IPersistFile::Load" (subject: the path),
// "IShellLinkDataList::SetFlags" and "IUniformResourceLocator::SetURL" (subject: "" or the URL).
#pragma once

#include <string>

#include "win/com.h"

namespace win {

inline constexpr CLSID CLSID_ShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr CLSID CLSID_InternetShortcut = {
    0xFBF23B40, 0xE3F0, 0x101B, {0x84, 0x88, 0x00, 0xAA, 0x00, 0x3E, 0x56, 0xF8}};

// Data-list flag: run the target with elevated rights.
constexpr DWORD SLDF_RUNAS_USER = 0x2000;
// SetURL: add a scheme to an address that has none, guessed from how it begins.
constexpr DWORD IURL_SETURL_FL_GUESS_PROTOCOL = 0x1;
constexpr DWORD IURL_SETURL_FL_USE_DEFAULT_PROTOCOL = 0x2;

constexpr HRESULT URL_E_INVALID_SYNTAX = hresult(0x80041001u);

constexpr DWORD STGM_READ = 0x0;

struct IShellLinkW : IUnknown {
  static constexpr IID iid = {0x000214F9, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  // The target, cut to size; S_FALSE when none is set. Find data and flags are ignored.
  virtual HRESULT GetPath(WCHAR* file, int size, void* findData, DWORD flags) = 0;
  // A target in double quotes is stored without them, as the shell does.
  virtual HRESULT SetPath(const WCHAR* file) = 0;
  virtual HRESULT GetDescription(WCHAR* text, int size) = 0;
  virtual HRESULT SetDescription(const WCHAR* text) = 0;
  virtual HRESULT GetWorkingDirectory(WCHAR* directory, int size) = 0;
  virtual HRESULT SetWorkingDirectory(const WCHAR* directory) = 0;
  virtual HRESULT GetArguments(WCHAR* arguments, int size) = 0;
  virtual HRESULT SetArguments(const WCHAR* arguments) = 0;
  virtual HRESULT GetIconLocation(WCHAR* path, int size, int* index) = 0;
  virtual HRESULT SetIconLocation(const WCHAR* path, int index) = 0;

 protected:
  ~IShellLinkW() = default;
};

struct IPersistFile : IUnknown {
  static constexpr IID iid = {0x0000010B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual HRESULT GetClassID(CLSID* clsid) = 0;
  // S_OK when there are unsaved changes, S_FALSE otherwise.
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(const WCHAR* file, DWORD mode) = 0;
  // A null file saves to the current file; remember makes the file the current one.
  virtual HRESULT Save(const WCHAR* file, BOOL remember) = 0;
  virtual HRESULT SaveCompleted(const WCHAR* file) = 0;
  // The current file in task memory (CoTaskMemFree); S_FALSE and null when none.
  virtual HRESULT GetCurFile(WCHAR** file) = 0;

 protected:
  ~IPersistFile() = default;
};

struct IShellLinkDataList : IUnknown {
  static constexpr IID iid = {0x45E2B4AE, 0xB1C3, 0x11D0, {0xB9, 0x2F, 0x00, 0xA0, 0xC9, 0x03, 0x12, 0xE1}};
  virtual HRESULT GetFlags(DWORD* flags) = 0;
  virtual HRESULT SetFlags(DWORD flags) = 0;

 protected:
  ~IShellLinkDataList() = default;
};

struct IUniformResourceLocatorW : IUnknown {
  static constexpr IID iid = {0xCABB0DA0, 0xDA57, 0x11CF, {0x99, 0x74, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x62}};
  // URL_E_INVALID_SYNTAX for an address without a scheme that cannot be completed.
  virtual HRESULT SetURL(const WCHAR* url, DWORD flags) = 0;
  // The address in task memory (CoTaskMemFree); S_FALSE and null when none.
  virtual HRESULT GetURL(WCHAR** url) = 0;

 protected:
  ~IUniformResourceLocatorW() = default;
};

inline constexpr IID IID_IShellLinkW = IShellLinkW::iid;
inline constexpr IID IID_IPersistFile = IPersistFile::iid;
inline constexpr IID IID_IShellLinkDataList = IShellLinkDataList::iid;
inline constexpr IID IID_IUniformResourceLocatorW = IUniformResourceLocatorW::iid;

// The fields of a saved shell link record, or of an internet shortcut (url only).
struct ShortcutRecord {
  bool isLink = false;  // a shell link, else an internet shortcut
  std::string target, arguments, workingDirectory, description, iconLocation, url;
  int iconIndex = 0;
  DWORD flags = 0;
};

// Reads the shortcut file at a Windows path; false when it is not one.
bool readShortcut(const std::string& windowsPath, ShortcutRecord& record);

// The shortcut part of a state dump: one line per shell link or internet shortcut
// file in the drives and shares, sorted by path.
std::string dumpShortcuts(const std::string& root);

}  // namespace win
