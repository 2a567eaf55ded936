#include "system/wini.h"

bool Wini::isApplicationRegistered(const char* appName, int flags) {
  return false;
}

int Wini::findRegisteredApplications(ZE::Table<ZUtils::RefString>* out, const char* nameFilter,
                                     const char* publisher, int flags) {
  return 0;
}

bool Wini::runPreviousUninstaller(const char* appName, int flags, InstallerUI* ui, const char* arguments) {
  return false;
}

ZUtils::ErrorCode Wini::registerApplication() {
  return ZUtils::ErrorCode::failure("Wini::registerApplication", -1, "Not implemented");
}

int Wini::countMakerApplications() {
  return 0;
}

bool Wini::unregisterApplication(const char* appName) {
  return false;
}

bool Wini::getUninstallLogFromCommand(const char* appName, char* buffer, int size) {
  return false;
}

bool Wini::buildUninstallCommand(char* command, int commandSize, char* arguments, int argumentsSize,
                                 bool quote) {
  return false;
}

bool Wini::getUninstallString(const char* appName, char* buffer, int size, int flags) {
  return false;
}
