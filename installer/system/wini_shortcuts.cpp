// The shortcuts of Wini: shell links, internet shortcuts and the uninstall link,
// each reported as one detail line, with "CREATE", TAB, link path as the undo record.
#include <cstdio>
#include <cstring>

#include "engine/installer_ui.h"
#include "engine/path_list.h"
#include "system/files/file_utils.h"
#include "system/files/shell_link.h"
#include "system/wini.h"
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
  if (ok && record && recordSize > 0)
    std::snprintf(record, static_cast<size_t>(recordSize), "%s%c%s", "CREATE", '\t', linkPath);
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
  if (!record || std::strncmp(record, "CREATE", 6) != 0) return true;
  const char* path = std::strchr(record, '\t');
  if (!path) path = record + std::strlen(record);
  while (*path == '\t') ++path;
  if (ui) ui->refresh();
  bool ok = *path && removeFile(path) == 0;
  if (ui) reportDetail(errorList, ui, ok ? "Remove " : "FAILED to remove ", path, ok);
  return ok;
}
