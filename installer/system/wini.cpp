/*
 * Carries out the installer's simple system operations: making temporary files, setting up a
 * second Wini for an embedded installer or an uninstall, opening the help page and holding the
 * config file path.
 */
#include "system/wini.h"

#include <cstring>

#include "system/zutils/wide_text.h"
#include "win/files.h"
#include "win/shell_execute.h"

Wini::Wini(int debugLevel, int gui, int ignoreErrors, bool machineWide)
    : debugLevel(debugLevel), gui(gui), ignoreErrors(ignoreErrors) {
  this->machineWide = machineWide ? 1 : 0;
}

Wini::~Wini() {
  if (threadManager) {
    // Worker threads are ended before their manager is deleted.
    threadManager->terminateAll(true);
    ZUtils::deleteThreadManager(threadManager);
    threadManager = nullptr;
  }
}

int Wini::getTempFileName(char* buffer, int size) {
  win::WCHAR folder[520];
  win::DWORD length = win::GetTempPathW(520, folder);
  // GetTempPathW returns 0 on failure, and the size it needs when the buffer is too small.
  if (length == 0 || length >= 520) return -1;
  // Unique number 0: the layer picks a free name and creates the file exclusively, so
  // another program's file (or a child installer's) is never taken over.
  win::WCHAR name[win::MAX_PATH + 1];
  if (win::GetTempFileNameW(folder, u"zeinstall", 0, name) == 0) return -1;
  ZUtils::WideToUtf8Text(name).copyTo(buffer, size);
  return 0;
}

void Wini::createEmbeddedInstaller(ZUtils::ErrorCode& result, const InstallationRecord& record,
                                   bool machineWideInstall) {
  auto* embedded = new Wini(debugLevel, gui, ignoreErrors, machineWideInstall);
  // Set before the initialisation, because isMachineWide() also depends on the dialect.
  if (embedded) embedded->setDialect(dialect);
  Holder holder(embedded);
  result = commonInitEmbeddedInstaller(holder, record);
}

int Wini::runIntegratedUninstall(InstallerUI* ui, const char* appName, const char* logPath, bool backup) {
  Wini second(debugLevel, gui, ignoreErrors, isMachineWide());
  second.setDialect(dialect);
  return runIntegratedUninstallation(&second, ui, appName, logPath, backup);
}

bool Wini::openHelpURL() {
  char url[4096];
  if (getInstallHelpURL(url, sizeof url) != 0) {
    log("WARNING: No help url is specified in the installation!");
    return false;
  }
  ZUtils::Utf8ToWideText wide(url);
  win::HINSTANCE result =
      win::ShellExecuteW(nullptr, u"open", wide.wide(), nullptr, nullptr, win::SW_SHOWNORMAL);
  // ShellExecuteW reports success with a value above 32; 31, no associated program, gives false.
  return win::shellExecuteResult(result) > 32;
}

void Wini::setConfigFile(const char* path) {
  // A null path leaves the earlier one in place.
  if (path) ZUtils::RefString::copyBounded(configFile, path, kConfigFileSize);
}

bool Wini::getConfigFile(char* buffer, int size) {
  // Succeeds also when no path was set; the buffer then gets an empty text.
  ZUtils::RefString::copyBounded(buffer, configFile, size);
  return true;
}
