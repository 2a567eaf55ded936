#include "system/wini.h"

bool Wini::setEnvironmentVariable(const char* name, const char* text, int type, ZUtils::StringBuilder* record,
                                  InstallerUI* ui, int flags) {
  return false;
}

bool Wini::undoEnvironmentChange(const char* record, InstallerUI* ui) {
  return false;
}

bool Wini::broadcastEnvironmentChange() {
  return true;
}

bool Wini::writeIniEntry(const char* file, const char* section, const char* key, const char* value, int type,
                         const char* beforeKey) {
  return false;
}

bool Wini::modifyIniFile(const char* file, const char* section, const char* key, const char* value, int type,
                         char* record, int recordSize, InstallerUI* ui, bool isPath, const char* beforeKey) {
  return false;
}

bool Wini::undoIniChange(const char* record, InstallerUI* ui) {
  return false;
}
