// The install engine object. Front ends hold it through InstallExchangeInfo, the
// variable manager through PredefinedVariablesCallback; the Windows operations
// (uninstall registration, programs, environment, INI entries, shortcuts, firewall)
// are virtual operations that the Windows subclass Wini implements. An Installer is
// large (fixed text buffers and records): it is always made on the heap or as a
// long-lived object and deleted through its virtual destructor.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "engine/alias_data.h"
#include "engine/app_xml_data_cache.h"
#include "engine/backup_file.h"
#include "engine/cleanup_list.h"
#include "engine/decompress_manager.h"
#include "engine/dialog_records.h"
#include "engine/dlg_condition.h"
#include "engine/file_records.h"
#include "engine/firewall_port_rule.h"
#include "engine/installation_record.h"
#include "engine/installer_records.h"
#include "engine/path_list.h"
#include "engine/predefined_variables_callback.h"
#include "engine/run_program_params.h"
#include "engine/trigger_desc.h"
#include "engine/variable_manager.h"
#include "system/files/disk_space.h"
#include "system/zutils/console.h"
#include "system/zutils/dialect.h"
#include "system/zutils/error_code.h"
#include "system/zutils/hash_map.h"
#include "system/zutils/param_list.h"
#include "system/zutils/ref_string.h"
#include "system/zutils/string_builder.h"
#include "system/zutils/table.h"
#include "system/zutils/xml.h"

class DialogManager;
class InstallerUI;

// A program an installation tag's action runs: RunProgram, RunProgramEx.
struct ProgramRecord {
  const char* file = nullptr;
  const char* arguments = nullptr;         // null: none
  const char* workingDirectory = nullptr;  // null: none
  int32_t flags = 0;
};

// The Log attribute of file sets and environment entries: bit 1 record the item for
// uninstallation, bit 2 in the cleanup log; 1 for a null or empty text.
int parseLogTargets(const char* text);

// What the front ends and the dialog flow see of an engine. Text getters fill a
// caller's buffer with at most size-1 characters and a NUL and return 0, or -1 when
// the buffer is null or the text is absent.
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
  // The confirmation text for a cancel in the given installer state; skip 1 means
  // no confirmation is asked.
  virtual void getAbortMessage(ZUtils::RefString& text, int state, int& skip) {
    text.reset();
    skip = 0;
  }
  // The bytes of a payload file; "installation/alias" reaches an embedded one.
  virtual void GetAliasData(ZUtils::ErrorCode& error, const char* alias, AliasData& data) {
    error = ZUtils::ErrorCode::failure("InstallExchangeInfo::GetAliasData", -1, "Not implemented");
  }
  // Where the file of an alias is installed; the buffer is left alone when unknown.
  virtual int getAliasDestination(const char* alias, char* buffer, int size) { return -1; }
  virtual InstallDialog* getExitConfirmationDialog() { return nullptr; }
  // Dialog n, or its sub-dialog m when m >= 0; null when out of range.
  virtual InstallDialog* getDialog(int n, int m) { return nullptr; }
  virtual int getDialogCount() { return 0; }
  virtual int getDialogWidth(int n) { return 0; }
  virtual int getDialogHeight(int n) { return 0; }
  virtual int getSubDialogCount(int n) { return 0; }
  // Which parts of the dialog refer to the variable: 1 static elements, 2 fields,
  // 4 tasks, 8 buttons.
  virtual int getDialogUpdateMask(const char* name, int n, int m) { return 0; }
  virtual StaticElementDesc* getStaticElement(int n, int i, int m) { return nullptr; }
  virtual int getStaticElementCount(int n, int m) { return 0; }
  virtual ButtonDesc* getButton(int n, int i, int m) { return nullptr; }
  virtual int getButtonCount(int n, int m) { return 0; }
  virtual FieldDesc* getField(int n, int i, int m) { return nullptr; }
  virtual int getTaskCount(int n) { return 0; }
  virtual TaskDesc* getTask(int n, int i) { return nullptr; }
  virtual int getFieldCount(int n, int m) { return 0; }
  virtual int setInstallerDir(const char* directory) { return 1; }
  virtual int getInstallerDir(char* buffer, int size) { return 1; }
  virtual DiskSpaceEvaluator* getDiskSpaceEvaluator() { return nullptr; }
  virtual int setInstallerState(int state) { return -1; }
  virtual int getInstallerState() { return -1; }
  virtual bool hasColourTheme() { return false; }
  virtual uint32_t getThemeColour(int index) { return kColourNotSet; }
  virtual DialogColours getDialogColours(int n, int m) { return {}; }
  virtual DialogStyleSettings* getUIConfiguration() { return nullptr; }
  virtual VariableManager* getVariableManager() { return nullptr; }
};

class Installer : public InstallExchangeInfo, public PredefinedVariablesCallback {
 public:
  // initFlags bits.
  static constexpr uint8_t kUninstallMode = 1;
  static constexpr uint8_t kMakeBackups = 2;
  static constexpr uint8_t kLoadArchive = 4;
  // Control-variable roles (the InstallerControlVariables slots).
  enum ControlRole {
    kPreviousInstallation = 1,
    kLegacyInstallation = 2,
    kShouldUninstall = 3,
    kCustomizeSettings = 4,
    kProgressDetails = 5,
    kInstallError = 6,
    kUninstallError = 7,
    kDlgCondition = 8,
    kExternalLegacyInstallation = 9,
    kInstallationsCount = 10,
    kCleanupLogFile = 11,
  };
  static constexpr int kControlRoles = 11;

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

  // InstallExchangeInfo (installer.cpp, installer_dialogs.cpp).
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
  int getTempFileName(char* buffer, int size) override { return -1; }
  int getInstallHelpURL(char* buffer, int size) override;
  int getPreviousInstallationState() override { return previousInstallationState; }
  bool isUninstallMode() override { return (initFlags & kUninstallMode) != 0; }
  void getAbortMessage(ZUtils::RefString& text, int state, int& skip) override;
  void GetAliasData(ZUtils::ErrorCode& error, const char* alias, AliasData& data) override;
  int getAliasDestination(const char* alias, char* buffer, int size) override;
  InstallDialog* getExitConfirmationDialog() override;
  InstallDialog* getDialog(int n, int m) override;
  int getDialogCount() override { return dialogs.count(); }
  int getDialogWidth(int n) override;
  int getDialogHeight(int n) override;
  int getSubDialogCount(int n) override;
  int getDialogUpdateMask(const char* name, int n, int m) override;
  StaticElementDesc* getStaticElement(int n, int i, int m) override;
  int getStaticElementCount(int n, int m) override;
  ButtonDesc* getButton(int n, int i, int m) override;
  int getButtonCount(int n, int m) override;
  FieldDesc* getField(int n, int i, int m) override;
  int getTaskCount(int n) override;
  TaskDesc* getTask(int n, int i) override;
  int getFieldCount(int n, int m) override;
  int setInstallerDir(const char* directory) override;
  int getInstallerDir(char* buffer, int size) override;
  DiskSpaceEvaluator* getDiskSpaceEvaluator() override { return &diskSpace; }
  int setInstallerState(int state) override {
    installerState = state;
    return 0;
  }
  int getInstallerState() override { return installerState; }
  bool hasColourTheme() override { return themeApplied != 0; }
  uint32_t getThemeColour(int index) override;
  DialogColours getDialogColours(int n, int m) override;
  DialogStyleSettings* getUIConfiguration() override { return &uiConfiguration; }
  VariableManager* getVariableManager() override { return &variables; }

  // PredefinedVariablesCallback (predefined_variables.cpp).
  int getValue(const char* name, char* buffer, int capacity) override;

  // The Windows operations. The engine's own bodies do nothing and report failure,
  // except where an engine alone has a sensible answer; Wini implements them.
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
  // command 1 = AddAfter (system_actions.cpp); false only when the modification failed.
  virtual bool modifyFile(const char* file, const char* source, int command, char* record, int recordSize,
                          InstallerUI* ui);
  virtual bool undoFileModification(const char* record, InstallerUI* ui);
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
  // Copies in blocks of 1024 bytes; false when a file cannot be opened, read or written.
  virtual bool copyFileContents(const char* source, const char* destination);
  virtual void setConfigFile(const char* path) {}
  virtual bool getConfigFile(char* buffer, int size) { return false; }
  // After each payload file is written or found identical.
  virtual void onFileInstalled(const char* path, const FileRecord& file) {}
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

  // The build this engine behaves as; embedded and integrated engines take their
  // parent's.
  void setDialect(ZUtils::Dialect value) { dialect = value; }
  bool secondDialect() const { return ZUtils::isSecondDialect(dialect); }

  // The second build keeps the dialog position in the engine: it owns the flow that
  // steps through the dialogs and answers the front ends' queries from it.
  void adoptDialogStepper(DialogManager* stepper);
  DialogManager* dialogStepper() const { return dialogStepper_; }
  int getCurrentDialog() const;
  int getCurrentSubDialog() const;
  int isExitRequested() const;
  int isDialogSequenceEnded() const;
  int hasDialogSequenceFailed() const;
  int evaluateDialogCondition(InstallerUI* ui);
  // Asks the front end; an accepted cancel ends the sequence. 1 when accepted.
  int requestCancel(InstallerUI* ui);

  // Setters of the front ends.
  void setLogger(PConsole* sink, int level) {
    logSink = sink;
    logLevel = level;
  }
  void setCommandLine(ParamList* list) { commandLine = list; }
  void setGuiInstall(uint32_t flag) { guiInstall = flag; }
  // Uses the list without owning it (an embedded or integrated run shares its parent's).
  void setErrorList(PathList* list);
  PathList* getErrorList() const { return errorList; }
  // The variable name of a control role, "" for an unknown role.
  const char* getControlVariableName(int role) const;

  // Start-up (installer_init.cpp). init opens the payload file and parses its
  // description, or in uninstall mode (flags bit 0) opens the action log;
  // initialize reads everything else of the description before the first dialog.
  void init(ZUtils::ErrorCode& result, const char* path, uint64_t offset, uint8_t flags);
  void unpackAndParseXML(ZUtils::ErrorCode& result);
  int initialize(InstallerUI* ui);
  int readProductDesc();
  bool hasUninstallLog() const { return uninstallLog != nullptr; }
  // Sets the variable a control role names; nothing when the role has no name.
  void setRoleVariable(int role, const char* value);
  // Previous, legacy and external installations of the product
  // (previous_installations.cpp); the flag: the uninstallation log is open.
  virtual int detectInstalledApplications(bool uninstallLogOpen);
  virtual int detectPreviousInstallationLogs(bool uninstallLogOpen);
  virtual int detectExternalLegacyApplications();
  // Throws InstallerError when the product's own name cannot be read.
  int uninstallPreviousInstallations(InstallerUI* ui);
  void readUninstallOverrides(Installer* second, const char* appName);
  void readExternalLegacyApplication(ExternalInstallationCondition* condition, InstallDialog& dialog,
                                     InstallerUI* ui);
  void readRunningAppsCondition(RunningAppsCondition* condition, InstallDialog& dialog, InstallerUI* ui);

  // The installation run (installation_run.cpp): 0 when everything succeeded, else -1.
  int runInstallation(InstallerUI* ui);

  // Backups (backup_actions.cpp). restoreBackupFiles: 0 when the end record was
  // reached; writeFailures counts entries whose file could not be written back;
  // names receives every entry's path, the end record reached or not.
  int restoreBackupFiles(BackupReader& reader, PConsole* detailSink, InstallerUI* ui,
                         int* writeFailures = nullptr, std::set<std::string>* names = nullptr);
  bool backupPreviousInstallation(InstallerUI* ui, const char* backupPath, const char* directoriesPath,
                                  const char* logPath);
  bool unpackBackup(InstallerUI* ui, const PreviousInstallationBackup& record);

  // Uninstallation and revert (uninstallation.cpp).
  int prepareUninstall(InstallerUI* ui, const char* backupPath);
  int prepareUninstallFromLog(InstallerUI* ui, const char* backupPath);
  // Throws InstallerError.
  void initUninstallFromLog(InstallerUI* ui, PConsole* progress);
  int revertInstallation(InstallerUI* ui);
  int revertUninstallation(InstallerUI* ui);
  // The run's journal (journal_recovery.cpp): the replay of an action log's text, the
  // given files of the run itself removed after its backup was restored; and the
  // undo of the journal a killed run left unfinished at the log's place.
  int replayJournal(InstallerUI* ui, std::string text, const char* backupPath,
                    std::initializer_list<const char*> ownFiles);
  void recoverUnfinishedJournal(InstallerUI* ui, const char* logPath, const char* backupPath);
  static std::string unfinishedMarkerOf(const char* logPath);
  bool releaseLockedFile(InstallerUI* ui, const char* path, int limitMs);

  // Set around one system action of a run: the operation hands its undo record to
  // journalChange before it changes anything, and refuses the change when the
  // journal could not take it (system_actions.cpp). Null: nothing is written.
  PConsole* changeJournal = nullptr;
  bool changeJournaled = false;
  bool journalChange(const char* kind, const char* record);

  // The system actions of a run (system_actions.cpp).
  int readEnvironment(PConsole& sink, InstallerUI* ui);
  int readIniFiles(PConsole& sink, InstallerUI* ui);
  int readModifyFiles(PConsole& sink, InstallerUI* ui);
  int readShortcuts(PConsole& sink, InstallerUI* ui);
  int readFirewall(PConsole& sink, InstallerUI* ui);
  bool undoFirewallRecord(const char* record, InstallerUI* ui);

  // The cleanup log (cleanup_log.cpp).
  int updateCleanupLog();
  int runCleanupLog(InstallerUI* ui);
  void showCleanupDetails(InstallerUI* ui);

  // Embedded installations (embedded_installations.cpp).
  ZUtils::ErrorCode initDecompression();
  ZUtils::ErrorCode initEmbeddedInstallations();
  ZUtils::ErrorCode installEmbedded(const char* alias, InstallerUI* ui);
  int runUninstallPreviousStep(InstallerUI* ui);

  // File sets and the actions of an installation tag (file_sets.cpp).
  int readFileSets();
  // -1 for a null tag, 1 when a CreateFile action failed or a program waited for was
  // killed, else 0.
  int runFiles(InstallerUI* ui, const char* tag);
  // Writes a payload file into an existing directory; throws InstallerError.
  void createFileFromAlias(ZUtils::RefString& path, const char* alias, const char* destination, bool expand,
                           bool stripExtension, uint32_t mode);

  // Variable definitions and answers files (variable_definitions.cpp).
  int readVariables(PXML& document);
  // The second build shows a configuration file's parse error on the given front end.
  int initializeDefaultValues(InstallerUI* ui = nullptr);
  int readVariablePrefixes();
  void readExcludedVariables();
  int writeConfigFile(const char* path);

  // The variable blocks of action logs (action_log.cpp); the first throws.
  void readVariablesFromActionLog(const char* path);
  int readVariablesFromOpenLog();

  // The Registry element of an installation tag (registry_actions.cpp).
  void readRegistryActions(InstallerUI* ui, int32_t element);

  // The user-interface half of the description (dialog_reader.cpp, theme_defaults.cpp).
  int readDialogs(bool uninstall);
  InstallDialog readDialogKind(int32_t element);
  int readField(InstallDialog& dialog);
  int readStaticElements(InstallDialog& dialog);
  int readButtons(InstallDialog& dialog);
  int readSubDialogs(InstallDialog& dialog);
  int readTaskList(InstallDialog& dialog, bool& hasTaskList);
  int readColourTheme();
  int readUIConfiguration();
  int readControlVariables();
  void readSplashScreen(InstallerUI* ui);
  void normalizeDirectoryFields();
  void applyThemeColours(InstallDialog& dialog);

  // Triggers (triggers.cpp).
  int readTriggers(InstallDialog& dialog);
  uint32_t runTrigger(uint32_t mask, const ZE::Table<TriggerDesc>& triggers, InstallerUI* ui);

  // Programs, global settings and the post-install step (program_actions.cpp).
  ZUtils::ErrorCode readRunProgramEx(RunProgramExParams& params, ZUtils::RefString& path, int32_t element);
  ZUtils::ErrorCode readActionEnvironment(RunProgramEnvironmentEntry& entry, int32_t element);
  ZUtils::ErrorCode readPipe(RunProgramPipeEntry& entry, int32_t element);
  ZUtils::ErrorCode readProgramArgument(ZUtils::RefString& out, int32_t element);
  ZUtils::ErrorCode startProgram(const ProgramRecord& program, const RunProgramExParams* params,
                                 InstallerUI* ui, int pollMs, const char* label, bool lessDebug);
  // The text of GlobalSettings/<name>; a null string when absent.
  ZUtils::RefString readGlobalSettings(const char* name);
  int runPostInstall(InstallerUI* ui);

  // "ERROR: Unsafe path ..." for a refused path.
  void logUnsafePath(const char* path, const char* reason);
  // Initialises an embedded installation's engine; keeps it (taking it out of the
  // holder) only on success.
  ZUtils::ErrorCode commonInitEmbeddedInstaller(Holder& holder, const InstallationRecord& record);
  // Uninstalls a registered product (or the one a log names) with a second engine.
  int runIntegratedUninstallation(Installer* second, InstallerUI* ui, const char* appName,
                                  const char* logPath, bool backup);
  // Replays the open action log (prepareUninstall without a backup path).
  virtual int runUninstallation(InstallerUI* ui);
  int findEmbeddedInstaller(const char* installerName) const;
  // A payload file into memory; "installation/alias" reaches an embedded one.
  void extractAlias(ZUtils::ErrorCode& error, const char* alias, int64_t& size, char*& data,
                    EntryRecord* record);
  // The same, streamed into a sink.
  void extractAlias(ZUtils::ErrorCode& error, const char* alias, ByteSink& sink, uint8_t* digest);
  void clearFileTables();
  // 1 unless an excluded-variable entry sharing a purpose bit names it; 0 for null.
  int isVariableIncluded(const char* name, uint32_t purposeMask) const;
  void closeLogs();

  // Command-line overrides (command_line_overrides.cpp).
  ZUtils::ErrorCode executeCommandLineOverrides(InstallerUI* ui);
  ZUtils::ErrorCode runArgumentOverride(InstallerUI* ui, int32_t element, ZUtils::HashMap<int>* accepted);
  ZUtils::ErrorCode showOverrideMessage(InstallerUI* ui, const char* message, const char* title,
                                        const char* exitCode, uint64_t details, bool error);

  // Variables left by earlier installations (log_variables.cpp).
  int readLogVariables(FILE* file);
  bool findLogVariable(const char* logPath, const char* name, char* buffer, int capacity);
  ZUtils::ErrorCode getAppXMLData(const char* appName, const char* dataPath, ZUtils::RefString& value);

  // A line to the log sink when there is one.
  void log(const char* format, ...) __attribute__((format(printf, 2, 3)));

  DecompressManager payload;

 private:
  // The disk-space evaluator reads variables through this installer.
  class DiskSpaceBridge : public DiskSpaceVariables {
   public:
    explicit DiskSpaceBridge(Installer& installer) : installer_(installer) {}
    bool evaluateCondition(const char* condition) override;
    ZUtils::RefString expandToString(const char* text) override;

   private:
    Installer& installer_;
  };
  DiskSpaceBridge diskSpaceBridge_{*this};

 public:
  DiskSpaceEvaluator diskSpace{diskSpaceBridge_};
  PXML description;
  VariableManager variables;
  ZE::Table<FileSetRecord> fileSets{-1};
  ZE::Table<FileRecord> files{-1};
  char controlVariableNames[kControlRoles][200] = {};
  uint32_t guiInstall = 0;
  uint8_t initFlags = kMakeBackups;
  ParamList* commandLine = nullptr;
  uint8_t machineWide = 0;
  ZUtils::Dialect dialect = ZUtils::Dialect::kMain;
  AppXmlDataCacheRef appXmlData;
  char installerDir[1560] = {};
  char installerFile[1560] = {};
  uint64_t payloadOffset = 0;
  ZUtils::RefString name;
  ZE::Table<Installer*> embeddedInstallers{100};
  ZE::Table<InstallDialog> dialogs{16};
  DialogStyleSettings uiConfiguration;
  uint8_t hasExitConfirmation = 0;
  InstallDialog exitConfirmationDialog;
  PFileConsole actionLog;
  FILE* uninstallLog = nullptr;
  // Set once this run's failure was reverted from its journal: a revert asked for
  // later has nothing of it left to undo.
  uint8_t runReverted = 0;
  char uninstallBackupFile[1560] = {};
  CleanupList cleanupList;
  PathList* errorList = nullptr;
  uint8_t ownsErrorList = 1;
  int32_t installerState = 0;
  int32_t previousInstallationState = 0;
  int32_t legacyInstallationCount = 0;
  int32_t legacyLogCount = 0;
  int32_t externalLegacyCount = 0;
  ZE::Table<PreviousInstallationRecord> previousInstallations{100};
  int32_t previousInstallationsHandled = 0;
  int32_t postInstallDone = 0;
  int32_t preUninstallDone = 0;
  int32_t uninstallPrepared = 0;
  ZE::Table<PreviousInstallationBackup> previousInstallationBackups{100};
  ZE::Table<SavedFileCopy> savedFileCopies{100};
  ZE::Table<ExcludedVariable> excludedVariables{100};
  ThemeColours themeColours;
  ZUtils::HashMap<uint32_t> colourGroups;
  uint8_t themeApplied = 0;
  PConsole* logSink = nullptr;
  int32_t logLevel = 0;

 private:
  DialogManager* dialogStepper_ = nullptr;
  // The record of a payload file; "installation/alias" reaches an embedded one.
  ZUtils::ErrorCode aliasInfo(const char* alias, EntryRecord& out);
  // The action kinds of an installation tag (file_sets.cpp).
  int runFileAction(InstallerUI* ui, const char* tag, int32_t child, bool& runFailed);
  int productText(const char* path, char* buffer, int size, bool zeroFirst);
  // An absent Condition attribute holds; a faulty one counts as holding.
  bool conditionHolds(int32_t element);
  int expandedProductText(const char* path, char* buffer, int size);
  // The embedded installer an "installation/alias" names, with the alias in it; null
  // for any other alias (a slash included), which the own payload answers.
  Installer* embeddedInstallerOf(const char* alias, const char*& fileAlias);

  // The shared cleanup log as it was before this engine's run updated it, so that the
  // revert of a failed run gives the machine its old one back (cleanup_log.cpp).
  struct CleanupLogBefore {
    bool taken = false;
    std::string path;
    bool existed = false;
    std::string bytes;
    std::vector<std::string> madeFolders;  // folders the update would create, deepest first
  } cleanupLogBefore_;
  void rememberCleanupLog();
  bool restoreCleanupLog();
};

// Removes the last levels of a directory chain an installation created, each only
// when empty (uninstallation.cpp); 1 when one could not be removed.
int removeCreatedDirectory(const std::string& directory, int32_t levels, PConsole* sink, InstallerUI* ui,
                           PathList* errors);
