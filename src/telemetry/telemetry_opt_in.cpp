/*
 * Reads and writes the opt-in value in the user's registry key and broadcasts the change. Storing
 * and announcing are separate steps, so the caller announces after a successful write.
 */
#include "telemetry/telemetry_opt_in.h"

#include "win/broadcast.h"
#include "win/error.h"
#include "win/registry.h"

bool readTelemetryOptIn() {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_CURRENT_USER, kOptInKey, 0, win::KEY_READ, &key) != win::ERROR_SUCCESS)
    return false;
  char16_t data[kOptInValueMaxBytes / sizeof(char16_t)] = {};
  win::DWORD type = 0;
  // A byte count, not characters, and the query overwrites it with the stored size. A value larger
  // than the buffer makes the query fail, which reads as off.
  win::DWORD size = sizeof data;
  win::LSTATUS status =
      win::RegQueryValueExW(key, kOptInValueName, nullptr, &type, reinterpret_cast<win::BYTE*>(data), &size);
  win::RegCloseKey(key);
  // Only the first character counts, so "10" also reads as on.
  return status == win::ERROR_SUCCESS && type == win::REG_SZ && size >= sizeof(char16_t) && data[0] == u'1';
}

bool writeTelemetryOptIn(bool enabled) {
  // The key always exists on a real machine; creating it keeps a fresh simulated one
  // the same.
  win::HKEY key = nullptr;
  if (win::RegCreateKeyExW(win::HKEY_CURRENT_USER, kOptInKey, 0, nullptr, 0, win::KEY_WRITE, nullptr, &key,
                           nullptr) != win::ERROR_SUCCESS)
    return false;
  // The terminator is stored too, as REG_SZ expects: 4 bytes in all.
  const char16_t value[2] = {enabled ? u'1' : u'0', u'\0'};
  win::LSTATUS status = win::RegSetValueExW(key, kOptInValueName, 0, win::REG_SZ,
                                            reinterpret_cast<const win::BYTE*>(value), sizeof value);
  win::RegCloseKey(key);
  return status == win::ERROR_SUCCESS;
}

void announceEnvironmentChange() {
  win::SendMessageTimeoutA(win::HWND_BROADCAST, win::WM_SETTINGCHANGE, 0,
                           reinterpret_cast<win::LPARAM>("Environment"), win::SMTO_ABORTIFHUNG, 500, nullptr);
}
