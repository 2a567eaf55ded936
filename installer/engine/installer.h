// The install engine object. Front ends hold it through InstallExchangeInfo, the
// variable manager through PredefinedVariablesCallback; the Windows operations
// (uninstall registration, programs, environment, INI entries, shortcuts, firewall)
// are virtual operations that the Windows subclass Wini implements. This holds the
// engine's members and operations that the Windows operations rely on.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/firewall_port_rule.h"
#include "engine/installation_record.h"
#include "engine/path_list.h"
#include "engine/run_program_params.h"
#include "system/zutils/console.h"
#include "system/zutils/error_code.h"
#include "system/zutils/ref_string.h"
#include "system/zutils/string_builder.h"
#include "system/zutils/table.h"
#include "system/zutils/xml.h"

class InstallerUI;

// Text getters fill a caller's buffer with at most size-1 characters and a NUL and
// return 0, or -1 when the buffer is null or the text is absent.
class InstallExchangeInfo {
 public:
  virtual ~InstallExchangeInfo() = default;
  virtual int getFullname(char* buffer, int size) { return -1; }
  virtual int getTitle(char* buffer, int size) { return -1; }
  virtual int getMajorVersion(char* buffer, int size) { return -1; }
  virtual int getVersion(char* buffer, int size) { return -1; }
  virtual int getWebsite(char* buffer, int size) { return -1; }
  virtual int getSupportEmail(char* buffer, int size) { return -1; }
  // These four are expanded: 0 expanded, 1 expansion failed, -1 absent.
  virtual int getInstallLogFile(char* buffer, int size) { return -1; }
  virtual int getInstallBackupFile(char* buffer, int size) { return -1; }
  virtual int getUninstallCmd(char* buffer, int size) { return -1; }
  virtual int getUninstallXmlFile(char* buffer, int size) { return -1; }
  virtual int getTempFileName(char* buffer, int size) { return -1; }
  virtual int getInstallHelpURL(char* buffer, int size) { return -1; }
  virtual int getPreviousInstallationState() { return 0; }
  virtual bool isUninstallMode() { return false; }
  virtual int setInstallerDir(const char* directory) { return 1; }
  virtual int getInstallerDir(char* buffer, int size) { return 1; }
  virtual int setInstallerState(int state) { return -1; }
  virtual int getInstallerState() { return -1; }
};

// Answers the predefined variables for the variable manager.
class PredefinedVariablesCallback {
 public:
  virtual ~PredefinedVariablesCallback() = default;
  virtual int getValue(const char* name, char* buffer, int size) = 0;
};

class Installer : public InstallExchangeInfo, public PredefinedVariablesCallback {
 public:
  // initFlags bits.
  static constexpr uint8_t kUninstallMode = 1;
  static constexpr uint8_t kMakeBackups = 2;
  static constexpr uint8_t kLoadArchive = 4;

  // Owns an Installer until someone takes it out (embedded installations).
  class Holder {
   public:
    explicit Holder(Installer* installer) : installer_(installer) {}
    ~Holder() { delete installer_; }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    Installer* get() const { return installer_; }
    Installer* release() {
      Installer* kept = installer_;
      installer_ = nullptr;
      return kept;
    }

   private:
    Installer* installer_;
  };

  Installer();
  ~Installer() override;
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  // Product description getters, read from the install description.
  int getFullname(char* buffer, int size) override;
  int getTitle(char* buffer, int size) override;
  int getMajorVersion(char* buffer, int size) override;
  int getVersion(char* buffer, int size) override;
  int getWebsite(char* buffer, int size) override;
  int getSupportEmail(char* buffer, int size) override;
  int getInstallLogFile(char* buffer, int size) override;
  int getInstallBackupFile(char* buffer, int size) override;
  int getUninstallCmd(char* buffer, int size) override;
  int getUninstallXmlFile(char* buffer, int size) override;
  int getInstallHelpURL(char* buffer, int size) override;
  int getPreviousInstallationState() override { return previousInstallationState; }
  bool isUninstallMode() override { return (initFlags & kUninstallMode) != 0; }
  int setInstallerDir(const char* directory) override;
  int getInstallerDir(char* buffer, int size) override;
  int setInstallerState(int state) override {
    installerState = state;
    return 0;
  }
  int getInstallerState() override { return installerState; }
  int getValue(const char* name, char* buffer, int size) override { return -1; }

  // The Windows operations. The engine's own bodies do nothing and report failure
  // ("not implemented"), except where an engine alone has a sensible answer.
  virtual void createEmbeddedInstaller(ZUtils::ErrorCode& result, const InstallationRecord& record,
                                       bool machineWideInstall);
  virtual int runIntegratedUninstall(InstallerUI* ui, const char* appName, const char* logPath, bool backup) {
    return -1;
  }
  virtual bool openHelpURL() { return false; }
  virtual bool isApplicationRegistered(const char* appName, int flags) { return false; }
  virtual int findRegisteredApplications(ZE::Table<ZUtils::RefString>* out, const char* nameFilter,
                                         const char* publisher, int flags) {
    return 0;
  }
  virtual bool runPreviousUninstaller(const char* appName, int flags, InstallerUI* ui,
                                      const char* arguments) {
    return true;
  }
  virtual ZUtils::ErrorCode registerApplication() { return {}; }
  virtual int countMakerApplications() { return 0; }
  virtual bool unregisterApplication(const char* appName) { return true; }
  virtual bool isAppRunning(const char* moduleName, const char* directory) { return false; }
  virtual bool terminateApp(const char* moduleName, bool askToStop, const char* directory) { return false; }
  // type 1 replace, 2 append, 3 prepend, 4 delete; flags bit 0 IsPath, bit 1 Expandable.
  virtual bool setEnvironmentVariable(const char* name, const char* text, int type,
                                      ZUtils::StringBuilder* record, InstallerUI* ui, int flags) {
    return false;
  }
  virtual bool undoEnvironmentChange(const char* record, InstallerUI* ui) { return false; }
  virtual bool broadcastEnvironmentChange() { return false; }
  virtual bool writeIniEntry(const char* file, const char* section, const char* key, const char* value,
                             int type, const char* beforeKey) {
    return false;
  }
  virtual bool modifyIniFile(const char* file, const char* section, const char* key, const char* value,
                             int type, char* record, int recordSize, InstallerUI* ui, bool isPath,
                             const char* beforeKey) {
    return false;
  }
  virtual bool undoIniChange(const char* record, InstallerUI* ui) { return false; }
  // kind 1 symlink (unsupported), 2 file, 3 internet shortcut, 4 uninstall shortcut.
  virtual bool createShortcut(int kind, const char* linkPath, const char* target, const char* description,
                              const char* arguments, const char* workingDirectory, const char* iconPath,
                              char* record, int recordSize, int flags, InstallerUI* ui) {
    return false;
  }
  virtual bool removeShortcut(const char* record, InstallerUI* ui) { return false; }
  // Run flags: 0x01 shell, 0x02 wait, 0x08 worker thread, 0x10 progress, 0x40 no
  // quotes, 0x80 capture output.
  virtual ZUtils::ErrorCode runProgram(const char* file, const char* arguments, int flags,
                                       const char* directory, InstallerUI* ui, int pollMs,
                                       ZUtils::RefString* output, const RunProgramExParams* params);
  virtual bool copyFileContents(const char* source, const char* destination);
  virtual void setConfigFile(const char* path) {}
  virtual bool getConfigFile(char* buffer, int size) { return false; }
  virtual bool getUninstallLogFromCommand(const char* appName, char* buffer, int size) { return false; }
  // Firewall results: 0 done, 1 warning, 2 error. An add reports what stood there
  // before when asked; a removal given that puts it back instead of removing.
  virtual int addFirewallApplication(const char* imagePath, const char* displayName,
                                     FirewallPriorEntry* before = nullptr) {
    return 2;
  }
  virtual int removeFirewallApplication(const char* imagePath, const FirewallPriorEntry* before = nullptr) {
    return 2;
  }
  virtual int addFirewallPorts(const FirewallPortRule& rule, FirewallPriorPorts* before = nullptr) {
    return 2;
  }
  virtual int removeFirewallPorts(const char* entry, const FirewallPriorPorts* before = nullptr) { return 2; }

  // Setters of the front ends.
  void setLogger(PConsole* sink, int level) {
    logSink = sink;
    logLevel = level;
  }
  void setGuiInstall(uint32_t flag) { guiInstall = flag; }
  // Uses the list without owning it (an embedded or integrated run shares its parent's).
  void setErrorList(PathList* list);
  PathList* getErrorList() const { return errorList; }

  // Opens the payload file, or in uninstall mode (flags bit 0) the action log.
  void init(ZUtils::ErrorCode& result, const char* path, uint64_t offset, uint8_t flags);
  // Initialises an embedded installation's engine; keeps it (taking it out of the
  // holder) only on success.
  ZUtils::ErrorCode commonInitEmbeddedInstaller(Holder& holder, const InstallationRecord& record);
  // Uninstalls a registered product (or the one a log names) with a second engine.
  int runIntegratedUninstallation(Installer* second, InstallerUI* ui, const char* appName,
                                  const char* logPath, bool backup);
  // Replays the open action log; the engine's uninstallation proper is not built
  // yet, so this reports failure.
  virtual int runUninstallation(InstallerUI* ui);
  int findEmbeddedInstaller(const char* installerName) const;
  void closeLogs();

  // A line to the log sink when there is one.
  void log(const char* format, ...) __attribute__((format(printf, 2, 3)));

  PXML description;
  uint32_t guiInstall = 0;
  uint8_t initFlags = kMakeBackups;
  uint8_t machineWide = 0;
  char installerDir[1560] = {};
  char installerFile[1560] = {};
  uint64_t payloadOffset = 0;
  ZUtils::RefString name;
  ZE::Table<Installer*> embeddedInstallers{100};
  FILE* uninstallLog = nullptr;
  PathList* errorList = nullptr;
  uint8_t ownsErrorList = 1;
  int32_t installerState = 0;
  int32_t previousInstallationState = 0;
  PConsole* logSink = nullptr;
  int32_t logLevel = 0;

 private:
  int productText(const char* path, char* buffer, int size, bool zeroFirst);
};
