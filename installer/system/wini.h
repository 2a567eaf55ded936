// Wini: the installer object of this system, the engine with every operating-system
// operation answered by the Windows API: uninstall registration and the search for
// registered applications, programs and processes, persistent environment variables,
// INI entries, shortcuts and Windows Firewall exceptions.
#pragma once

#include <cstdint>

#include "engine/firewall_port_rule.h"
#include "engine/installation_record.h"
#include "engine/installer.h"
#include "engine/run_program_params.h"
#include "system/zutils/error_code.h"
#include "system/zutils/ref_string.h"
#include "system/zutils/string_builder.h"
#include "system/zutils/table.h"
#include "system/zutils/thread_manager.h"

class InstallerUI;

class Wini : public Installer {
 public:
  static constexpr int kConfigFileSize = 1560;

  Wini(int debugLevel, int gui, int ignoreErrors, bool machineWide);
  ~Wini() override;

  // The second build has no per-user mode: everything is machine-wide.
  bool isMachineWide() const { return machineWide != 0 || secondDialect(); }

  // Simple operations (wini.cpp).
  int getTempFileName(char* buffer, int size) override;
  void createEmbeddedInstaller(ZUtils::ErrorCode& result, const InstallationRecord& record,
                               bool machineWideInstall) override;
  int runIntegratedUninstall(InstallerUI* ui, const char* appName, const char* logPath, bool backup) override;
  bool openHelpURL() override;
  void setConfigFile(const char* path) override;
  bool getConfigFile(char* buffer, int size) override;

  // Uninstall registration and application search (wini_registration.cpp).
  // Flags bit 0 of the queries selects the 32-bit registry view.
  bool isApplicationRegistered(const char* appName, int flags) override;
  int findRegisteredApplications(ZE::Table<ZUtils::RefString>* out, const char* nameFilter,
                                 const char* publisher, int flags) override;
  // Flags bit 1 runs the uninstall string through runProgram instead of waiting
  // for the uninstaller's start and end events.
  bool runPreviousUninstaller(const char* appName, int flags, InstallerUI* ui,
                              const char* arguments) override;
  ZUtils::ErrorCode registerApplication() override;
  int countMakerApplications() override;
  bool unregisterApplication(const char* appName) override;
  bool getUninstallLogFromCommand(const char* appName, char* buffer, int size) override;
  bool buildUninstallCommand(char* command, int commandSize, char* arguments, int argumentsSize, bool quote);
  bool getUninstallString(const char* appName, char* buffer, int size, int flags);

  // Processes and running programs (wini_processes.cpp).
  bool isAppRunning(const char* moduleName, const char* directory) override;
  bool terminateApp(const char* moduleName, bool askToStop, const char* directory) override;
  ZUtils::ErrorCode runProgram(const char* file, const char* arguments, int flags, const char* directory,
                               InstallerUI* ui, int pollMs, ZUtils::RefString* output,
                               const RunProgramExParams* params) override;
  ZUtils::ErrorCode createProcess(const char* commandLine, const char* directory, int flags,
                                  const RunProgramExParams* params);
  ZUtils::ErrorCode pipeProcess(const char* commandLine, ZUtils::RefString& output, const char* directory);

  // Environment variables and INI entries (wini_environment.cpp).
  bool setEnvironmentVariable(const char* name, const char* text, int type, ZUtils::StringBuilder* record,
                              InstallerUI* ui, int flags) override;
  bool undoEnvironmentChange(const char* record, InstallerUI* ui) override;
  bool broadcastEnvironmentChange() override;
  bool writeIniEntry(const char* file, const char* section, const char* key, const char* value, int type,
                     const char* beforeKey) override;
  bool modifyIniFile(const char* file, const char* section, const char* key, const char* value, int type,
                     char* record, int recordSize, InstallerUI* ui, bool isPath,
                     const char* beforeKey) override;
  bool undoIniChange(const char* record, InstallerUI* ui) override;

  // Shortcuts (wini_shortcuts.cpp).
  bool createShortcut(int kind, const char* linkPath, const char* target, const char* description,
                      const char* arguments, const char* workingDirectory, const char* iconPath, char* record,
                      int recordSize, int flags, InstallerUI* ui) override;
  bool removeShortcut(const char* record, InstallerUI* ui) override;
  bool createUninstallShortcut(const char* linkPath, const char* description, int flags);

  // Windows Firewall exceptions (wini_firewall.cpp): 0 done, 1 warning, 2 error.
  // An add fills `before` with what stood there (nothing, or the entry's name and
  // enabled state); a removal given it restores exactly that.
  int addFirewallApplication(const char* imagePath, const char* displayName,
                             FirewallPriorEntry* before = nullptr) override;
  int removeFirewallApplication(const char* imagePath, const FirewallPriorEntry* before = nullptr) override;
  int addFirewallPorts(const FirewallPortRule& rule, FirewallPriorPorts* before = nullptr) override;
  int removeFirewallPorts(const char* entry, const FirewallPriorPorts* before = nullptr) override;

  char configFile[kConfigFileSize] = {};
  int debugLevel = 0;
  int gui = 0;
  int ignoreErrors = 0;
  // Created on first use by the worker-thread mode of runProgram.
  ZUtils::WinThreadManager* threadManager = nullptr;
};
