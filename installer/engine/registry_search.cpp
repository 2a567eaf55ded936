/*
 * Turns a place name into a predefined root key and, on top of that, finds the direct sub keys of
 * a key by the text of one value. The search opens the parent once, walks its sub keys by index
 * and opens each in turn to query the value. A sub key that cannot be opened or read is passed
 * over, while a parent that cannot be opened gives 0.
 */
#include "engine/registry_search.h"

#include <cstring>
#include <string>
#include <vector>

#include "system/zutils/text_utils.h"
#include "system/zutils/wide_text.h"
#include "win/error.h"
#include "win/text.h"

win::HKEY registryRootFromPlace(const char* place) {
  if (!place) return nullptr;
  struct Place {
    const char* name;
    win::HKEY root;
  } static const places[] = {
      {"HKEY_CLASSES_ROOT", win::HKEY_CLASSES_ROOT},
      {"HKEY_CURRENT_USER", win::HKEY_CURRENT_USER},
      {"HKEY_LOCAL_MACHINE", win::HKEY_LOCAL_MACHINE},
      {"HKEY_USERS", win::HKEY_USERS},
  };
  // Names are compared in full, so a short form such as HKCU yields null, which callers handle as
  // a failed lookup.
  for (const Place& p : places)
    if (ZUtils::equalsNoCase(place, p.name)) return p.root;
  return nullptr;
}

int enumerateRegistrySubKeys(ZE::Table<ZUtils::RefString>& out, const char* place, const char* keyPath,
                             const char* valueName, const char* wanted, bool view32) {
  win::HKEY root = registryRootFromPlace(place);
  if (!root || !keyPath || !valueName || !wanted) return 0;
  win::REGSAM sam = win::KEY_READ | (view32 ? win::KEY_WOW64_32KEY : 0);
  std::u16string path = win::utf8ToUtf16(keyPath);
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(root, path.c_str(), 0, sam, &key) != win::ERROR_SUCCESS) return 0;
  std::u16string name = win::utf8ToUtf16(valueName);
  std::u16string want = win::utf8ToUtf16(wanted);
  std::vector<win::BYTE> data;
  int appended = 0;
  for (win::DWORD index = 0;; ++index) {
    win::WCHAR subName[512];
    win::DWORD subSize = 512;
    win::LSTATUS status =
        win::RegEnumKeyExW(key, index, subName, &subSize, nullptr, nullptr, nullptr, nullptr);
    if (status == win::ERROR_MORE_DATA) continue;  // a name too long to be one of ours
    if (status != win::ERROR_SUCCESS) break;
    win::HKEY sub = nullptr;
    if (win::RegOpenKeyExW(key, subName, 0, sam, &sub) != win::ERROR_SUCCESS) continue;
    win::DWORD type = 0, size = 0;
    bool match = false;
    // This first query fetches just type and size. A REG_EXPAND_SZ value does not match, even if
    // its text is the wanted one.
    if (win::RegQueryValueExW(sub, name.c_str(), nullptr, &type, nullptr, &size) == win::ERROR_SUCCESS &&
        type == win::REG_SZ && size > 0) {
      // The buffer is reused from one sub key to the next and does not shrink, so size, not
      // data.size(), tells how much belongs to this value.
      if (data.size() < size) data.resize(size);
      if (win::RegQueryValueExW(sub, name.c_str(), nullptr, &type, data.data(), &size) ==
          win::ERROR_SUCCESS) {
        std::u16string text(size / 2, u'\0');
        std::memcpy(text.data(), data.data(), text.size() * sizeof(char16_t));
        // Stored text may or may not include its terminator. "ab" with one is 6 bytes, so 3 units,
        // cut back to 2 before comparing.
        text.resize(std::char_traits<char16_t>::length(text.c_str()));
        match = text == want;
      }
    }
    win::RegCloseKey(sub);
    if (!match) continue;
    std::string full = std::string(keyPath) + "\\" + win::utf16ToUtf8(subName);
    out.append(ZUtils::RefString(full.c_str()));
    ++appended;
  }
  win::RegCloseKey(key);
  return appended;
}
