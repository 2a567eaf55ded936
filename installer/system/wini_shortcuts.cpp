// Placeholder until the shortcut operations land: every operation reports failure.
#include "system/wini.h"

bool Wini::createShortcut(int kind, const char* linkPath, const char* target, const char* description,
                          const char* arguments, const char* workingDirectory, const char* iconPath,
                          char* record, int recordSize, int flags, InstallerUI* ui) {
  return false;
}

bool Wini::removeShortcut(const char* record, InstallerUI* ui) {
  return false;
}

bool Wini::createUninstallShortcut(const char* linkPath, const char* description, int flags) {
  return false;
}
