// The shortcuts of Wini: shell links, internet shortcuts and the uninstall link,
// each reported as one detail line. The undo record is "CREATE", TAB, link path; or,
// when a file stood at the link path, "REPLACE", TAB, link path, TAB, that file's
// bytes in hex, so that the undo puts it back instead of deleting it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/installer_ui.h"
#include "engine/path_list.h"
#include "system/files/file_utils.h"
#include "system/files/shell_link.h"
#include "system/wini.h"
#include "system/zutils/text_utils.h"
#include "system/zutils/wide_text.h"
#include "win/com.h"
#include "win/shortcut.h"

namespace {

constexpr int kKindFile = 2;
constexpr int kKindUrl = 3;
constexpr int kKindUninstall = 4;
constexpr int kDetailSize = 1560;
constexpr int kCommandSize = 4096;

bool createInternetShortcut(const char* linkPath, const char* url) {
  using namespace win;
  if (!url) return false;
  char16_t path[520];
  if (!linkPathToWide(linkPath, path)) return false;
  if (FAILED(CoInitialize(nullptr))) return false;
  IUniformResourceLocatorW* locator = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_InternetShortcut, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IUniformResourceLocatorW, reinterpret_cast<void**>(&locator));
  if (SUCCEEDED(hr)) {
    ZUtils::Utf8ToWideText address(url);
    hr = locator->SetURL(address.wide(), IURL_SETURL_FL_GUESS_PROTOCOL);
    if (SUCCEEDED(hr)) {
      IPersistFile* file = nullptr;
      hr = locator->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
      if (SUCCEEDED(hr)) {
        hr = file->Save(path, 1);
        file->Release();
      }
    }
    locator->Release();
  }
  CoUninitialize();
  return SUCCEEDED(hr);
}

// The bytes of the file at a path; false when none can be read there.
bool readExisting(const char* path, std::string& bytes) {
  FILE* file = openFile(path, "rb");
  if (!file) return false;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

std::string undoRecordFor(const char* linkPath) {
  std::string before;
  if (!readExisting(linkPath, before)) return std::string("CREATE") + '\t' + linkPath;
  std::string hex(before.size() * 2 + 1, '\0');
  ZUtils::hexEncode(hex.data(), static_cast<int>(hex.size()), reinterpret_cast<const uint8_t*>(before.data()),
                    static_cast<int>(before.size()));
  hex.pop_back();
  return std::string("REPLACE") + '\t' + linkPath + '\t' + hex;
}

bool restoreFile(const char* path, const char* hex) {
  size_t digits = std::strlen(hex);
  if (digits % 2) return false;  // cut: the bytes would not be the file's
  std::string bytes(digits / 2, '\0');
  if (ZUtils::hexDecode(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<int>(bytes.size()), hex) != 0)
    return false;
  FILE* file = openFile(path, "wb");
  if (!file) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

void reportDetail(PathList* errorList, InstallerUI* ui, const char* prefix, const char* linkPath, bool ok) {
  char line[kDetailSize];
  std::snprintf(line, sizeof line, "%s shortcut %s", prefix, linkPath);
  if (!ok && errorList) errorList->add(line);
  ui->addDetailText(line, 0);
}

}  // namespace

bool Wini::createShortcut(int kind, const char* linkPath, const char* target, const char* description,
                          const char* arguments, const char* workingDirectory, const char* iconPath,
                          char* record, int recordSize, int flags, InstallerUI* ui) {
  if (kind < kKindFile || !linkPath || !*linkPath) return false;
  if (ui) ui->refresh();
  // The record is made before the link: a record that does not fit could not undo
  // the change, so the link is not made.
  std::string undoRecord = undoRecordFor(linkPath);
  if (record && undoRecord.size() >= static_cast<size_t>(std::max(recordSize, 0))) {
    if (ui) reportDetail(errorList, ui, "FAILED to create ", linkPath, false);
    return false;
  }
  bool ok = false;
  switch (kind) {
    case kKindFile:
      ok = createShellLink(linkPath, target, description, arguments, workingDirectory, iconPath, flags);
      break;
    case kKindUrl:
      ok = createInternetShortcut(linkPath, target);
      break;
    case kKindUninstall:
      ok = createUninstallShortcut(linkPath, description, flags);
      break;
    default:
      break;
  }
  if (ok && record) std::memcpy(record, undoRecord.c_str(), undoRecord.size() + 1);
  if (ui) reportDetail(errorList, ui, ok ? "Create " : "FAILED to create ", linkPath, ok);
  return ok;
}

bool Wini::createUninstallShortcut(const char* linkPath, const char* description, int flags) {
  char command[kCommandSize];
  char arguments[kCommandSize];
  if (!buildUninstallCommand(command, sizeof command, arguments, sizeof arguments, true)) return false;
  if (isMachineWide()) flags |= kShortcutRunElevated;
  return createShellLink(linkPath, command, description, arguments, nullptr, nullptr, flags);
}

bool Wini::removeShortcut(const char* record, InstallerUI* ui) {
  bool replaced = record && std::strncmp(record, "REPLACE", 7) == 0;
  if (!record || (!replaced && std::strncmp(record, "CREATE", 6) != 0)) return true;
  const char* path = std::strchr(record, '\t');
  if (!path) path = record + std::strlen(record);
  while (*path == '\t') ++path;
  if (ui) ui->refresh();
  bool ok;
  std::string file;
  if (replaced) {
    // The path ends at its TAB; the file that stood there before comes back.
    const char* tab = std::strchr(path, '\t');
    file.assign(path, tab ? static_cast<size_t>(tab - path) : std::strlen(path));
    ok = tab && !file.empty() && restoreFile(file.c_str(), tab + 1);
  } else {
    file = path;
    ok = !file.empty() && removeFile(file.c_str()) == 0;
  }
  if (ui) {
    const char* prefix =
        replaced ? (ok ? "Restore " : "FAILED to restore ") : (ok ? "Remove " : "FAILED to remove ");
    reportDetail(errorList, ui, prefix, file.c_str(), ok);
  }
  return ok;
}
