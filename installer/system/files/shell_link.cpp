/*
 * Creates a .lnk file through the shell's COM link object: the values are set on the object, then
 * its IPersistFile interface saves it. The result follows creating the object, getting that
 * interface and saving, while setters and the elevation mark may fail unnoticed. Interfaces are
 * released before COM is closed.
 */
#include "system/files/shell_link.h"

#include "system/zutils/wide_text.h"
#include "win/com.h"
#include "win/shortcut.h"

bool linkPathToWide(const char* linkPath, char16_t (&buffer)[520]) {
  constexpr int kSize = 520;
  // Measures first, without a buffer: a length of 519 passes and 520 is refused.
  if (ZUtils::utf8ToWide(linkPath, nullptr, 0) >= kSize) return false;
  ZUtils::utf8ToWide(linkPath, buffer, kSize);
  return true;
}

bool createShellLink(const char* linkPath, const char* target, const char* description, const char* arguments,
                     const char* workingDirectory, const char* iconPath, int flags) {
  if (!linkPath || !*linkPath || !target || !*target) return false;
  char16_t path[520];
  if (!linkPathToWide(linkPath, path)) return false;
  // A failed CoInitialize must not be paired with CoUninitialize, hence the direct return; from
  // here on the code runs through to the end.
  if (win::FAILED(win::CoInitialize(nullptr))) return false;

  win::IShellLinkW* link = nullptr;
  win::HRESULT hr = win::CoCreateInstance(win::CLSID_ShellLink, nullptr, win::CLSCTX_INPROC_SERVER,
                                          win::IID_IShellLinkW, reinterpret_cast<void**>(&link));
  if (win::SUCCEEDED(hr)) {
    // The setters' results do not decide: a link with what could be set is still saved.
    ZUtils::Utf8ToWideText wideTarget(target);
    link->SetPath(wideTarget.wide());
    if (description) {
      ZUtils::Utf8ToWideText text(description);
      link->SetDescription(text.wide());
    }
    if (arguments) {
      ZUtils::Utf8ToWideText text(arguments);
      link->SetArguments(text.wide());
    }
    if (workingDirectory) {
      ZUtils::Utf8ToWideText text(workingDirectory);
      link->SetWorkingDirectory(text.wide());
    }
    if (iconPath) {
      ZUtils::Utf8ToWideText text(iconPath);
      link->SetIconLocation(text.wide(), 0);
    }
    win::IPersistFile* file = nullptr;
    hr = link->QueryInterface(win::IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (win::SUCCEEDED(hr)) {
      // These results stay out of hr, so a link that cannot be marked is still saved.
      if (flags & kShortcutRunElevated) {
        win::IShellLinkDataList* data = nullptr;
        if (win::SUCCEEDED(
                link->QueryInterface(win::IID_IShellLinkDataList, reinterpret_cast<void**>(&data)))) {
          win::DWORD linkFlags = 0;
          // The present flags are read first so that the new bit is added without losing the
          // others.
          if (win::SUCCEEDED(data->GetFlags(&linkFlags)) && !(linkFlags & win::SLDF_RUNAS_USER))
            data->SetFlags(linkFlags | win::SLDF_RUNAS_USER);
          data->Release();
        }
      }
      hr = file->Save(path, 1);
      file->Release();
    }
    // Must come before CoUninitialize, after which the object may no longer be used.
    link->Release();
  }
  win::CoUninitialize();
  return win::SUCCEEDED(hr);
}
