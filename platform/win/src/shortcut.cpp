/*
 * Implements shell links and internet shortcuts as COM objects that save themselves as small text
 * files, and reads such files back for inspection. Saving turns the object's UTF-8 state into text
 * and writes the whole file; loading reads the whole file and parses it into a ShortcutRecord, and
 * each class refuses a record of the other kind. Both classes share the remembered path and the
 * dirty mark of one base class. The dump walks a directory tree and uses the same parser without
 * creating COM objects.
 */
#include "win/shortcut.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "com_object.h"
#include "dump_tree.h"
#include "state_file.h"
#include "state_text.h"
#include "win/error.h"
#include "win/files.h"
#include "win/text.h"

namespace win {

namespace {

constexpr const char* kLinkHeader = "[ShellLink]";
constexpr const char* kUrlHeader = "[InternetShortcut]";

// '%' and control characters as %XX, so that every value stays on its line.
std::string escapeValue(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: as signed char, UTF-8 bytes from 0x80 up would be negative, pass
  // the test for control characters and be escaped.
  for (unsigned char c : value) {
    if (c < 0x20 || c == '%') {
      out += '%';
      // High half first, then low half: '%' is 0x25 and becomes "%25", a newline is 0x0A and
      // becomes "%0A".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string unescapeValue(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    int hi, lo;
    // A '%' without two hex digits behind it is kept as it stands, so "100%" survives unchanged.
    // The length test must come before the digits are read; "%0A" just passes it, with 0 + 2 < 3.
    if (value[i] == '%' && i + 2 < value.size() && (hi = hexDigit(value[i + 1])) >= 0 &&
        (lo = hexDigit(value[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

std::string linkText(const ShortcutRecord& r) {
  char flags[16];
  // The 0x prefix is needed on the way back, where strtoul with base 0 takes the number base from
  // it. The text needs 11 of the 16 bytes, terminator included.
  std::snprintf(flags, sizeof flags, "0x%08X", r.flags);
  std::string text = std::string(kLinkHeader) + "\r\n";
  auto line = [&](const char* key, const std::string& value) {
    text += key;
    text += '=';
    text += escapeValue(value);
    text += "\r\n";
  };
  // Empty values are written too, so a saved link has all seven keys. The key names must match
  // those in parseRecord exactly.
  line("Target", r.target);
  line("Arguments", r.arguments);
  line("WorkingDirectory", r.workingDirectory);
  line("Description", r.description);
  line("IconLocation", r.iconLocation);
  line("IconIndex", std::to_string(r.iconIndex));
  line("Flags", flags);
  return text;
}

// Internet shortcuts are INI files that other programs read, so their URL is written as is.
std::string urlText(const ShortcutRecord& r) {
  std::string url = r.url;
  // A line break would end the value early, and this format has no escape for it, so it becomes a
  // blank and is not restored on loading.
  std::replace(url.begin(), url.end(), '\r', ' ');
  std::replace(url.begin(), url.end(), '\n', ' ');
  return std::string(kUrlHeader) + "\r\nURL=" + url + "\r\n";
}

// Returns whether a known header was seen. The record is reset first, so nothing from an earlier
// use remains, even when the result is false. Lines without '=' and unknown keys are skipped.
bool parseRecord(const std::string& text, ShortcutRecord& r) {
  std::istringstream in(text);
  std::string line, section;
  bool header = false;
  r = ShortcutRecord();
  while (std::getline(in, line)) {
    // getline removes just the '\n'; the '\r' of a CRLF ending would otherwise stay in the value
    // or spoil the header comparison.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      section = line;
      // The first known header settles the kind: a [ShellLink] section that follows
      // [InternetShortcut] no longer makes the record a link.
      if (!header && section == kLinkHeader) r.isLink = true;
      header = header || section == kLinkHeader || section == kUrlHeader;
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (section == kUrlHeader && !r.isLink) {
      // Taken without unescaping, because urlText writes it without escaping; a "%20" in an
      // address has to stay "%20".
      if (equalsNoCase(key, "URL")) r.url = value;
      continue;
    }
    if (section != kLinkHeader) continue;
    value = unescapeValue(value);
    if (key == "Target")
      r.target = value;
    else if (key == "Arguments")
      r.arguments = value;
    else if (key == "WorkingDirectory")
      r.workingDirectory = value;
    else if (key == "Description")
      r.description = value;
    else if (key == "IconLocation")
      r.iconLocation = value;
    else if (key == "IconIndex")
      r.iconIndex = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
    else if (key == "Flags")
      r.flags = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 0));
  }
  return header;
}

// Call directly after the failed operation, before another call can change the last error. An
// error of 0 would turn into S_OK, so E_FAIL stands in for it.
HRESULT lastErrorHresult() {
  DWORD e = GetLastError();
  return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

HRESULT writeWholeFile(const WCHAR* path, const std::string& text) {
  // CREATE_ALWAYS empties an existing file, so a shorter record leaves no tail of the old one.
  HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return lastErrorHresult();
  DWORD written = 0;
  BOOL ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  // A short write counts as a failure. The result is taken before CloseHandle, which might change
  // the last error.
  HRESULT hr = ok && written == text.size() ? S_OK : lastErrorHresult();
  CloseHandle(f);
  return hr;
}

HRESULT readWholeFile(const WCHAR* path, std::string& text) {
  HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return lastErrorHresult();
  text.clear();
  char buffer[4096];
  DWORD read = 0;
  HRESULT hr = S_OK;
  while (true) {
    if (!ReadFile(f, buffer, sizeof buffer, &read, nullptr)) {
      hr = lastErrorHresult();
      break;
    }
    // A successful read of zero bytes marks the end of the file.
    if (read == 0) break;
    text.append(buffer, read);
  }
  CloseHandle(f);
  return hr;
}

// Copies as much as fits and always terminates; a cut value still returns S_OK. The size includes
// the terminator: with size 8, "C:\Program Files" becomes the seven characters "C:\Prog".
HRESULT copyOut(const std::string& value, WCHAR* out, int size) {
  if (!out || size <= 0) return E_INVALIDARG;
  std::u16string wide = utf8ToUtf16(value);
  size_t n = std::min(wide.size(), static_cast<size_t>(size - 1));
  std::memcpy(out, wide.data(), n * sizeof(WCHAR));
  out[n] = 0;
  return S_OK;
}

// Hands out a block from CoTaskMemAlloc, which the caller frees with CoTaskMemFree. An empty value
// gives S_FALSE and a null pointer instead of an empty string, so callers must check the pointer.
HRESULT taskText(const std::string& value, WCHAR** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (value.empty()) return S_FALSE;
  std::u16string wide = utf8ToUtf16(value);
  auto* block = static_cast<WCHAR*>(CoTaskMemAlloc((wide.size() + 1) * sizeof(WCHAR)));
  if (!block) return E_OUTOFMEMORY;
  std::memcpy(block, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  *out = block;
  return S_OK;
}

// Null becomes the empty string, so passing null to a setter such as SetArguments clears the
// field.
std::string text(const WCHAR* wide) {
  return wide ? utf16ToUtf8(wide) : std::string();
}

// The saving and loading that shell links and internet shortcuts share.
class PersistedShortcut {
 protected:
  HRESULT save(const WCHAR* file, BOOL remember, const std::string& content) {
    // A null file means saving again to the remembered path; if there is none, the call ends with
    // E_INVALIDARG.
    std::u16string path = file ? std::u16string(file) : currentFile_;
    if (path.empty()) return E_INVALIDARG;
    if (HRESULT hr = detail::comFault("IPersistFile::Save", utf16ToUtf8(path))) return hr;
    HRESULT hr = writeWholeFile(path.c_str(), content);
    if (FAILED(hr)) return hr;
    // Saving under a given name without remember only writes a copy: the current file and the
    // dirty mark stay as they were.
    if (!file || remember) {
      currentFile_ = path;
      dirty_ = false;
    }
    return S_OK;
  }
  HRESULT load(const WCHAR* file, ShortcutRecord& record) {
    if (!file || !*file) return E_INVALIDARG;
    if (HRESULT hr = detail::comFault("IPersistFile::Load", utf16ToUtf8(file))) return hr;
    std::string content;
    if (HRESULT hr = readWholeFile(file, content); FAILED(hr)) return hr;
    // Reading and parsing must both succeed before the path is remembered and the dirty mark
    // cleared.
    if (!parseRecord(content, record)) return E_FAIL;
    currentFile_ = file;
    dirty_ = false;
    return S_OK;
  }

  std::u16string currentFile_;
  bool dirty_ = false;
};

// The whole state is one ShortcutRecord. The text setters go through set(), which marks the object
// dirty; the text getters go through copyOut, which cuts to the caller's buffer.
class ShellLink final : public detail::ComObject<IShellLinkW, IPersistFile, IShellLinkDataList>,
                        PersistedShortcut {
 public:
  HRESULT GetPath(WCHAR* file, int size, void*, DWORD) override {
    HRESULT hr = copyOut(link_.target, file, size);
    // An empty target is a success with S_FALSE; copyOut has already written an empty string by
    // then.
    return FAILED(hr) ? hr : link_.target.empty() ? S_FALSE : S_OK;
  }
  HRESULT SetPath(const WCHAR* file) override {
    if (!file) return E_INVALIDARG;
    std::string target = text(file);
    // One pair of surrounding quotes is removed, as the stored target is a bare path. The length
    // test keeps a single '"' from counting as both ends.
    if (target.size() >= 2 && target.front() == '"' && target.back() == '"')
      target = target.substr(1, target.size() - 2);
    return set(link_.target, target);
  }
  HRESULT GetDescription(WCHAR* out, int size) override { return copyOut(link_.description, out, size); }
  HRESULT SetDescription(const WCHAR* value) override { return set(link_.description, text(value)); }
  HRESULT GetWorkingDirectory(WCHAR* out, int size) override {
    return copyOut(link_.workingDirectory, out, size);
  }
  HRESULT SetWorkingDirectory(const WCHAR* value) override {
    return set(link_.workingDirectory, text(value));
  }
  HRESULT GetArguments(WCHAR* out, int size) override { return copyOut(link_.arguments, out, size); }
  HRESULT SetArguments(const WCHAR* value) override { return set(link_.arguments, text(value)); }
  HRESULT GetIconLocation(WCHAR* out, int size, int* index) override {
    // The index is delivered before the text, so it is set even when copyOut rejects the buffer.
    if (!index) return E_POINTER;
    *index = link_.iconIndex;
    return copyOut(link_.iconLocation, out, size);
  }
  HRESULT SetIconLocation(const WCHAR* path, int index) override {
    link_.iconIndex = index;
    return set(link_.iconLocation, text(path));
  }

  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_ShellLink;
    return S_OK;
  }
  // Both answers are success codes, so callers must compare with S_OK; SUCCEEDED would be true for
  // an unchanged object as well.
  HRESULT IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
  HRESULT Load(const WCHAR* file, DWORD) override {
    // Parsed into a local record, so that a file that is unreadable or of the other kind leaves
    // link_ unchanged.
    ShortcutRecord record;
    HRESULT hr = load(file, record);
    if (FAILED(hr)) return hr;
    if (!record.isLink) return E_FAIL;
    link_ = record;
    return S_OK;
  }
  HRESULT Save(const WCHAR* file, BOOL remember) override {
    link_.isLink = true;
    return save(file, remember, linkText(link_));
  }
  HRESULT SaveCompleted(const WCHAR*) override { return S_OK; }
  HRESULT GetCurFile(WCHAR** file) override { return taskText(utf16ToUtf8(currentFile_), file); }

  HRESULT GetFlags(DWORD* flags) override {
    if (!flags) return E_POINTER;
    *flags = link_.flags;
    return S_OK;
  }
  HRESULT SetFlags(DWORD flags) override {
    // Asked before the assignment: an injected failure leaves flags and dirty mark alone.
    if (HRESULT hr = detail::comFault("IShellLinkDataList::SetFlags", "")) return hr;
    link_.flags = flags;
    dirty_ = true;
    return S_OK;
  }

 private:
  // Marks the object dirty even when the new value equals the old one.
  HRESULT set(std::string& field, const std::string& value) {
    field = value;
    dirty_ = true;
    return S_OK;
  }

  ShortcutRecord link_;
};

bool hasScheme(const std::string& url) {
  size_t colon = url.find(':');
  // A colon at index 1 is a drive letter, as in "C:\Docs", not a scheme; "https:" has it at index
  // 5.
  if (colon == std::string::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = url[i];
    // The cast is required: isalnum is undefined for negative char values, which UTF-8 bytes can
    // be.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return false;
  }
  return std::isalpha(static_cast<unsigned char>(url[0])) != 0;
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
  size_t n = std::strlen(prefix);
  return text.size() >= n && equalsNoCase(std::string_view(text).substr(0, n), prefix);
}

// The address with a scheme, as the shell completes one; empty when it cannot.
std::string completeUrl(const std::string& url, DWORD flags) {
  if (hasScheme(url)) return url;
  if (flags & IURL_SETURL_FL_GUESS_PROTOCOL) {
    if (url.size() >= 2 && std::isalpha(static_cast<unsigned char>(url[0])) && url[1] == ':') {
      std::string path = url;
      std::replace(path.begin(), path.end(), '\\', '/');
      return "file:///" + path;
    }
    if (startsWithNoCase(url, "www.")) return "http://" + url;
    if (startsWithNoCase(url, "ftp.")) return "ftp://" + url;
  }
  if (flags & IURL_SETURL_FL_USE_DEFAULT_PROTOCOL) return "http://" + url;
  return std::string();
}

// Keeps just the completed address. GetURL therefore returns the form with its scheme, not
// necessarily the text that was given to SetURL.
class InternetShortcut final : public detail::ComObject<IUniformResourceLocatorW, IPersistFile>,
                               PersistedShortcut {
 public:
  HRESULT SetURL(const WCHAR* url, DWORD flags) override {
    std::string address = text(url);
    // The fault is matched against the address as given, before a scheme is added.
    if (HRESULT hr = detail::comFault("IUniformResourceLocator::SetURL", address)) return hr;
    std::string complete = completeUrl(address, flags);
    // A rejected address leaves the earlier one and the dirty mark in place.
    if (complete.empty()) return URL_E_INVALID_SYNTAX;
    url_ = complete;
    dirty_ = true;
    return S_OK;
  }
  HRESULT GetURL(WCHAR** url) override { return taskText(url_, url); }

  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_InternetShortcut;
    return S_OK;
  }
  HRESULT IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
  HRESULT Load(const WCHAR* file, DWORD) override {
    ShortcutRecord record;
    HRESULT hr = load(file, record);
    if (FAILED(hr)) return hr;
    if (record.isLink) return E_FAIL;
    url_ = record.url;
    return S_OK;
  }
  HRESULT Save(const WCHAR* file, BOOL remember) override {
    // Built from the address alone, so other keys of a loaded file are not written back.
    ShortcutRecord record;
    record.url = url_;
    return save(file, remember, urlText(record));
  }
  HRESULT SaveCompleted(const WCHAR*) override { return S_OK; }
  HRESULT GetCurFile(WCHAR** file) override { return taskText(utf16ToUtf8(currentFile_), file); }

 private:
  std::string url_;
};

// Compares the last four bytes without regard to case, so "App.LNK" counts.
bool isShortcutName(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = asciiLower(name.substr(name.size() - 4));
  return ext == ".lnk" || ext == ".url";
}

}  // namespace

// False means the file could not be read, which leaves the record untouched, or held no known
// header, which leaves it reset.
bool readShortcut(const std::string& windowsPath, ShortcutRecord& record) {
  std::string content;
  if (FAILED(readWholeFile(utf8ToUtf16(windowsPath).c_str(), content))) return false;
  return parseRecord(content, record);
}

std::string dumpShortcuts(const std::string& root) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const DumpEntry& entry : dumpTree(root)) {
    // For an entry at the top of the tree rfind gives npos, and npos + 1 wraps to 0, so the whole
    // name is tested.
    if (!isShortcutName(entry.rel.substr(entry.rel.rfind('/') + 1))) continue;
    std::string content;
    if (!readStateFile(root + "/" + entry.rel, content)) continue;  // links and folders are no shortcuts
    ShortcutRecord r;
    // The extension alone is not enough; a file without a known header is left out.
    if (!parseRecord(content, r)) continue;
    std::string line;
    if (r.isLink) {
      char flags[16];
      std::snprintf(flags, sizeof flags, "0x%08X", r.flags);
      line = "target=" + escapeValue(r.target) + " args=" + escapeValue(r.arguments) +
             " dir=" + escapeValue(r.workingDirectory) + " desc=" + escapeValue(r.description) +
             " icon=" + escapeValue(r.iconLocation) + "," + std::to_string(r.iconIndex) + " flags=" + flags +
             ((r.flags & SLDF_RUNAS_USER) ? " runas" : "");
    } else {
      line = "url=" + escapeValue(r.url);
    }
    // The name is kept apart from the row so that sorting goes by path first and not by kind. The
    // '@' marks where the name belongs.
    rows.emplace_back(entry.windowsName, (r.isLink ? "link " : "url ") + std::string("@") + line);
  }
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const auto& [name, row] : rows) {
    // The first '@' is the marker, since "link " and "url " contain none; one inside a target or
    // address stays untouched. "link @target=x" with the name "C:\a.lnk" becomes "link C:\a.lnk
    // target=x".
    size_t at = row.find('@');
    out += row.substr(0, at) + name + " " + row.substr(at + 1) + "\n";
  }
  return out;
}

namespace detail {

IUnknown* makeShellLink(HRESULT*) {
  // The cast picks the interface through which the object is handed out as IUnknown, as the class
  // implements several.
  return static_cast<IShellLinkW*>(new ShellLink);
}

IUnknown* makeInternetShortcut(HRESULT*) {
  return static_cast<IUniformResourceLocatorW*>(new InternetShortcut);
}

}  // namespace detail

}  // namespace win
