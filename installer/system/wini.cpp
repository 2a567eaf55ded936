#include "system/wini.h"

#include <cstring>

Wini::Wini(int debugLevel, int gui, int ignoreErrors, bool machineWide)
    : debugLevel(debugLevel), gui(gui), ignoreErrors(ignoreErrors) {
  this->machineWide = machineWide ? 1 : 0;
}

Wini::~Wini() {
  if (threadManager) {
    threadManager->terminateAll(true);
    ZUtils::deleteThreadManager(threadManager);
    threadManager = nullptr;
  }
}

int Wini::getTempFileName(char* buffer, int size) {
  return -1;
}

void Wini::createEmbeddedInstaller(ZUtils::ErrorCode& result, const InstallationRecord& record,
                                   bool machineWideInstall) {
  Holder holder(new Wini(debugLevel, gui, ignoreErrors, machineWideInstall));
  result = commonInitEmbeddedInstaller(holder, record);
}

int Wini::runIntegratedUninstall(InstallerUI* ui, const char* appName, const char* logPath, bool backup) {
  Wini second(debugLevel, gui, ignoreErrors, isMachineWide());
  return runIntegratedUninstallation(&second, ui, appName, logPath, backup);
}

bool Wini::openHelpURL() {
  return false;
}

void Wini::setConfigFile(const char* path) {
  if (!path) return;
  size_t n = std::strlen(path);
  if (n > kConfigFileSize - 1) n = kConfigFileSize - 1;
  std::memcpy(configFile, path, n);
  configFile[n] = 0;
}

bool Wini::getConfigFile(char* buffer, int size) {
  if (!buffer || size <= 0) return true;
  size_t n = std::strlen(configFile);
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  std::memcpy(buffer, configFile, n);
  buffer[n] = 0;
  return true;
}
