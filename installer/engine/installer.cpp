/*
 * Answers queries about an installation from its parsed description, reads payload files by alias,
 * and runs a previous product's uninstaller through a second engine. The text getters look up a
 * path in the description, expand variables in some of the texts, and copy the result into the
 * caller's fixed buffer. Alias lookups go first to an embedded engine when the alias names one,
 * otherwise to this engine's own payload. Temporary backups gathered during an integrated
 * uninstallation are recorded in tables here and stay on disk until closeLogs deletes them, so any
 * restore has to come before that call.
 */
#include "engine/installer.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "engine/dialog_manager.h"
#include "engine/installer_error.h"
#include "system/zutils/error_text.h"
#include "system/zutils/paths.h"
#include "system/zutils/text_utils.h"
#include "system/zutils/wide_text.h"
#include "win/crt.h"

namespace {

// The path is UTF-8 and is widened for the wide-character remove. The result is ignored, so a file
// that is already gone is not an error.
void removeTempCopy(const char* path) {
  ZUtils::Utf8ToWideText wide(path);
  win::_wremove(wide.wide());
}

}  // namespace

// The engine starts with an error list of its own, matching ownsErrorList = 1 in the class;
// setErrorList replaces both together.
Installer::Installer() : errorList(new PathList) {}

Installer::~Installer() {
  delete dialogStepper_;
  dialogStepper_ = nullptr;
  // A list received through setErrorList belongs to another engine and must outlive this one's use
  // of it. Embedded engines may borrow this list in turn; their destructors leave a borrowed list
  // alone, so it can go before they do.
  if (ownsErrorList) delete errorList;
  errorList = nullptr;
  for (Installer* embedded : embeddedInstallers) delete embedded;
  embeddedInstallers.freeItems();
  if (uninstallLog) std::fclose(uninstallLog);
}

// Any nonzero result counts as true, a negative one included.
bool Installer::DiskSpaceBridge::evaluateCondition(const char* condition) {
  return installer_.variables.evaluateCondition(condition) != 0;
}

ZUtils::RefString Installer::DiskSpaceBridge::expandToString(const char* text) {
  ZUtils::RefString out;
  installer_.variables.expandToString(text, out, false);
  return out;
}

// Roles count from 1 and slots from 0, so kDlgCondition (8) reads slot 7. An unknown role gives an
// empty string rather than null, so callers can use the result without a null check.
const char* Installer::getControlVariableName(int role) const {
  return role >= 1 && role <= kControlRoles ? controlVariableNames[role - 1] : "";
}

// A missing path returns -1 and leaves the buffer untouched, while an element that exists without
// text succeeds with an empty string. With zeroFirst the whole buffer is cleared, not just
// terminated after the text.
int Installer::productText(const char* path, char* buffer, int size, bool zeroFirst) {
  if (!buffer || size <= 0) return -1;
  int32_t index = description.findPath(path, -1, nullptr);
  if (index < 0) return -1;
  if (zeroFirst) std::memset(buffer, 0, static_cast<size_t>(size));
  const char* text = description.tag(index).text;
  ZUtils::RefString::copyBounded(buffer, text ? text : "", size);
  return 0;
}

int Installer::getFullname(char* buffer, int size) {
  return productText("RirevEzoraInstallation/ProductDesc/Fullname", buffer, size, true);
}

int Installer::getMajorVersion(char* buffer, int size) {
  return productText("RirevEzoraInstallation/ProductDesc/MajorVersion", buffer, size, true);
}

int Installer::getWebsite(char* buffer, int size) {
  return productText("RirevEzoraInstallation/ProductDesc/Website", buffer, size, true);
}

int Installer::getSupportEmail(char* buffer, int size) {
  return productText("RirevEzoraInstallation/ProductDesc/Supportemail", buffer, size, true);
}

int Installer::getInstallHelpURL(char* buffer, int size) {
  return productText("RirevEzoraInstallation/ProductDesc/InstallHelpURL", buffer, size, true);
}

// Major and minor numbers are required and the third part is optional: "2", "5" and "1" give
// "2.5.1", and without the third part the result is "2.5". The caller's buffer is written only
// once the version is complete, so a failure leaves it as it was.
int Installer::getVersion(char* buffer, int size) {
  char major[512] = {}, minor[512] = {}, minest[512] = {};
  if (!buffer || size <= 0) return -1;
  if (productText("RirevEzoraInstallation/ProductDesc/MajorVersion", major, sizeof major, false) != 0 ||
      productText("RirevEzoraInstallation/ProductDesc/MinorVersion", minor, sizeof minor, false) != 0)
    return -1;
  // Each part holds at most 511 characters, so the longest result is 3 * 511 + 2 dots + NUL = 1536
  // bytes, which fits.
  char version[1560];
  if (productText("RirevEzoraInstallation/ProductDesc/MinestVersion", minest, sizeof minest, false) == 0)
    std::snprintf(version, sizeof version, "%s.%s.%s", major, minor, minest);
  else
    std::snprintf(version, sizeof version, "%s.%s", major, minor);
  std::memset(buffer, 0, static_cast<size_t>(size));
  ZUtils::RefString::copyBounded(buffer, version, size);
  return 0;
}

// Unlike productText, this runs the text through the variable manager and compares the length it
// reports with the buffer: 300 reported for a size of 260 returns 1, and 260 returns 0. On -1 the
// buffer is not touched.
int Installer::expandedProductText(const char* path, char* buffer, int size) {
  if (!buffer || size <= 0) return -1;
  int32_t index = description.findPath(path, -1, nullptr);
  if (index < 0) return -1;
  int needed = variables.expand(description.tag(index).text, buffer, size, false);
  return needed > size ? 1 : 0;
}

// An explicit Title element wins. Without one the title is built from the full name and version,
// such as "Demo - ver. 2.5", or from the name alone when the version is incomplete. With no full
// name either, the buffer still receives a displayable text although the result is -1.
int Installer::getTitle(char* buffer, int size) {
  if (!buffer || size <= 0) return -1;
  if (int32_t index = description.findPath("RirevEzoraInstallation/ProductDesc/Title", -1, nullptr);
      index >= 0) {
    std::memset(buffer, 0, static_cast<size_t>(size));
    const char* text = description.tag(index).text;
    // When the expansion reports 0, the raw text is copied instead, so the title falls back to
    // what the description holds.
    if (variables.expand(text, buffer, size, false) == 0)
      ZUtils::RefString::copyBounded(buffer, text ? text : "", size);
    return 0;
  }
  char fullname[512];
  if (getFullname(fullname, sizeof fullname) != 0) {
    ZUtils::RefString::copyBounded(buffer, "Unknown title", size);
    return -1;
  }
  char version[512];
  char title[1560];
  if (getVersion(version, sizeof version) == 0)
    std::snprintf(title, sizeof title, "%s - ver. %s", fullname, version);
  else
    std::snprintf(title, sizeof title, "%s", fullname);
  ZUtils::RefString::copyBounded(buffer, title, size);
  return 0;
}

// A text cut to the buffer counts as a failed expansion.
int Installer::getInstallLogFile(char* buffer, int size) {
  return expandedProductText("RirevEzoraInstallation/Installation/Uninstall/InstallLogFile", buffer, size);
}

int Installer::getInstallBackupFile(char* buffer, int size) {
  return expandedProductText("RirevEzoraInstallation/Installation/Uninstall/InstallBackupFile", buffer, size);
}

int Installer::getUninstallCmd(char* buffer, int size) {
  return expandedProductText("RirevEzoraInstallation/Installation/Uninstall/UninstallCmd", buffer, size);
}

int Installer::getUninstallXmlFile(char* buffer, int size) {
  return expandedProductText("RirevEzoraInstallation/Installation/Uninstall/UninstallXmlFile", buffer, size);
}

int Installer::setInstallerDir(const char* directory) {
  if (!directory) return 1;
  ZUtils::RefString::copyBounded(installerDir, directory, sizeof installerDir);
  return 0;
}

// A directory set through setInstallerDir is returned exactly as stored, with no separator added.
// Otherwise the directory is derived from installerFile and a backslash is appended. Failure is 1
// here and in setInstallerDir, not the -1 of the text getters.
int Installer::getInstallerDir(char* buffer, int size) {
  if (!buffer || size <= 0) return 1;
  if (installerDir[0]) {
    ZUtils::RefString::copyBounded(buffer, installerDir, size);
    return 0;
  }
  ZUtils::RefString directory;
  ZUtils::getDirectoryPart(directory, installerFile);
  ZUtils::RefString withSeparator = ZUtils::RefString::concat(directory, "\\");
  ZUtils::RefString::copyBounded(buffer, withSeparator.text(), size);
  return 0;
}

void Installer::createEmbeddedInstaller(ZUtils::ErrorCode& result, const InstallationRecord& record,
                                        bool machineWideInstall) {
  result = ZUtils::ErrorCode::failure("Installer::createEmbeddedInstaller", -1, "Not implemented");
}

ZUtils::ErrorCode Installer::runProgram(const char* file, const char* arguments, int flags,
                                        const char* directory, InstallerUI* ui, int pollMs,
                                        ZUtils::RefString* output, const RunProgramExParams* params) {
  return ZUtils::ErrorCode::failure("Installer::runProgram", -1, "Not implemented");
}

// On failure a partly written destination may stay behind; removing it is left to the caller, as
// runIntegratedUninstallation does with its temporary copy.
bool Installer::copyFileContents(const char* source, const char* destination) {
  FILE* in = ZUtils::fopenUtf8(source, "rb");
  if (!in) return false;
  FILE* out = ZUtils::fopenUtf8(destination, "wb");
  if (!out) {
    std::fclose(in);
    return false;
  }
  bool ok = true;
  char block[1024];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, in)) > 0) {
    if (std::fwrite(block, 1, n, out) != n) {
      ok = false;
      break;
    }
  }
  // fread returns 0 both at the end of the file and on a read error, so only ferror tells a
  // complete copy from a truncated one.
  if (std::ferror(in)) ok = false;
  std::fclose(in);
  // Buffered bytes may reach the disk only at the close, so a full disk can first show up here.
  if (std::fclose(out) != 0) ok = false;
  return ok;
}

void Installer::setErrorList(PathList* list) {
  if (ownsErrorList) delete errorList;
  errorList = list;
  ownsErrorList = 0;
}

// Returns -1 for a null name or engine before anything is done, throws InstallerError when the
// set-up fails, and otherwise returns the result of the second engine's run. The second engine
// stays the caller's to delete. A failed backup is only logged and the uninstallation still goes
// ahead.
int Installer::runIntegratedUninstallation(Installer* second, InstallerUI* ui, const char* appName,
                                           const char* logPath, bool backup) {
  if (!appName || !second) return -1;
  second->setLogger(logSink, logLevel);
  // The data is obtained before the reference is handed over, so the second engine receives it as
  // it stands after that call.
  appXmlData.obtain();
  second->appXmlData = appXmlData;
  second->guiInstall = guiInstall;
  log("Uninstalling \"%s\"", appName);
  char actionLog[1560];
  if (logPath) {
    ZUtils::RefString::copyBounded(actionLog, logPath, sizeof actionLog);
    log("WARNING: Running integrated uninstallation with custom install log file: \"%s\"", actionLog);
  } else if (!second->getUninstallLogFromCommand(appName, actionLog, sizeof actionLog)) {
    throw InstallerError("ERROR: Obtaining actionlog filename for \"%s\"", appName);
  }
  char copy[1560];
  // The base getTempFileName always returns -1, so this step succeeds only in a subclass that
  // overrides it.
  if (getTempFileName(copy, sizeof copy) != 0)
    throw InstallerError("ERROR: Unable to obtain temporary file for uninstall log of %s", appName);
  // From here on the copy is removed on every way out.
  int result = -1;
  try {
    if (!copyFileContents(actionLog, copy))
      throw InstallerError("ERROR: Unable to copy temporary log file for uninstallation of %s", appName);
    ZUtils::ErrorCode initResult;
    second->init(initResult, copy, 0, kUninstallMode);
    if (initResult) throw InstallerError("ERROR: Unable to initialize uninstaller object");
    // From here on the second engine reports into this engine's error list, which it does not own
    // and will not delete. This has to precede reading the log, so that errors met there land in
    // the shared list.
    second->setErrorList(errorList);
    second->initUninstallFromLog(ui, nullptr);
    readUninstallOverrides(second, appName);
    // A backup needs both this engine's flag, which is set by default, and the caller's consent.
    if ((initFlags & kMakeBackups) && backup) {
      char files[1560], dirs[1560];
      if (getTempFileName(files, sizeof files) != 0)
        throw InstallerError("ERROR: Unable to obtain temporary file for files backup");
      if (getTempFileName(dirs, sizeof dirs) != 0)
        throw InstallerError("ERROR: Unable to obtain temporary file for dirs backup");
      if (second->backupPreviousInstallation(ui, files, dirs, copy)) {
        char fullName[512] = "";
        second->getFullname(fullName, sizeof fullName);
        PreviousInstallationBackup record;
        record.name = ZUtils::RefString(fullName);
        record.filesBackup = ZUtils::RefString(files);
        record.directoriesBackup = ZUtils::RefString(dirs);
        previousInstallationBackups.append(record);
        // The saved copies change hands: this engine now lists them and its own closeLogs will
        // delete them. The second engine's table must be emptied before its closeLogs runs below,
        // or the files would be deleted while this engine still counts on them for a revert.
        for (const SavedFileCopy& saved : second->savedFileCopies) savedFileCopies.append(saved);
        second->savedFileCopies.clear();
      } else {
        log("ERROR: Failed to create uninstall backup of files");
        // No record holds these two names after a failed backup, so closeLogs would never find
        // them; they are removed here.
        removeTempCopy(files);
        removeTempCopy(dirs);
      }
    } else {
      log("Skipping creation of uninstall backup file for \"%s\"", appName);
    }
    result = second->runUninstallation(ui);
    second->closeLogs();
  } catch (...) {
    // The second engine holds the copy open as its uninstall log, and Windows normally refuses to
    // delete an open file, so the logs are closed before the copy is removed.
    second->closeLogs();
    removeTempCopy(copy);
    throw;
  }
  removeTempCopy(copy);
  return result;
}

// The first match wins. A null name finds an embedded installer whose own name is a null string,
// and -1 means no match.
int Installer::findEmbeddedInstaller(const char* installerName) const {
  for (int i = 0; i < embeddedInstallers.count(); ++i) {
    const ZUtils::RefString& own = embeddedInstallers[i]->name;
    if (installerName ? own == installerName : own.c_str() == nullptr) return i;
  }
  return -1;
}

void Installer::clearFileTables() {
  payload.close();
  fileSets.clear();
  files.clear();
}

// An exclusion counts only for the purposes it shares a bit with: an entry with mask 6 hides its
// variable for purpose 2 (6 & 2 = 2) but not for purpose 1 (6 & 1 = 0). An entry with mask 0 hides
// nothing.
int Installer::isVariableIncluded(const char* variableName, uint32_t purposeMask) const {
  if (!variableName) return 0;
  for (const ExcludedVariable& excluded : excludedVariables)
    if ((excluded.purposeMask & purposeMask) && excluded.name == variableName) return 0;
  return 1;
}

// Besides closing the log this deletes the backup files on disk, so nothing can be restored from
// them afterwards. The pointer is nulled and the tables are emptied, so a second call or the
// destructor does not close or delete the same things again. The destructor itself removes no
// backup files.
void Installer::closeLogs() {
  clearFileTables();
  if (uninstallLog) std::fclose(uninstallLog);
  uninstallLog = nullptr;
  for (const PreviousInstallationBackup& backup : previousInstallationBackups) {
    if (!backup.filesBackup.empty()) removeTempCopy(backup.filesBackup.c_str());
    if (!backup.directoriesBackup.empty()) removeTempCopy(backup.directoriesBackup.c_str());
  }
  previousInstallationBackups.clear();
  for (const SavedFileCopy& saved : savedFileCopies)
    if (!saved.copy.empty()) removeTempCopy(saved.copy.c_str());
  savedFileCopies.clear();
}

// "tools/readme" is split at the first slash into the installation "tools" and the alias "readme".
// "/readme", "tools/" and an unknown installation give null, and the whole alias then goes to the
// own payload. fileAlias is set only on success and points into the caller's string, so it lives
// no longer than alias does.
Installer* Installer::embeddedInstallerOf(const char* alias, const char*& fileAlias) {
  // The second build takes every alias, a slash included, from its own payload.
  const char* slash = alias && !secondDialect() ? std::strchr(alias, '/') : nullptr;
  if (!slash || slash == alias || !slash[1]) return nullptr;
  ZUtils::RefString installation;
  ZUtils::RefString::assignN(installation, alias, static_cast<int>(slash - alias));
  int index = findEmbeddedInstaller(installation.c_str());
  if (index < 0) return nullptr;
  fileAlias = slash + 1;
  return embeddedInstallers[index];
}

ZUtils::ErrorCode Installer::aliasInfo(const char* alias, EntryRecord& out) {
  const char* fileAlias = nullptr;
  // The embedded engine resolves the rest the same way, so "a/b/c" asks engine "a" for "b/c",
  // which may lead to an engine "b" inside it.
  if (Installer* embedded = embeddedInstallerOf(alias, fileAlias)) return embedded->aliasInfo(fileAlias, out);
  return payload.getFileInfo(alias, out);
}

void Installer::extractAlias(ZUtils::ErrorCode& error, const char* alias, int64_t& size, char*& data,
                             EntryRecord* record) {
  const char* fileAlias = nullptr;
  if (Installer* embedded = embeddedInstallerOf(alias, fileAlias))
    return embedded->extractAlias(error, fileAlias, size, data, record);
  error = payload.decompressFile(alias, size, data, record);
}

void Installer::extractAlias(ZUtils::ErrorCode& error, const char* alias, ByteSink& sink, uint8_t* digest) {
  const char* fileAlias = nullptr;
  if (Installer* embedded = embeddedInstallerOf(alias, fileAlias))
    return embedded->extractAlias(error, fileAlias, sink, digest);
  error = payload.extractTo(alias, sink, digest);
}

void Installer::GetAliasData(ZUtils::ErrorCode& error, const char* alias, AliasData& data) {
  const char* fileAlias = nullptr;
  if (Installer* embedded = embeddedInstallerOf(alias, fileAlias))
    return embedded->GetAliasData(error, fileAlias, data);
  error = payload.extractFile(alias, data, nullptr);
}

// State 5 selects AbortBusy, state 1 AbortInstall, and every other state Cancel. When the element
// is missing, the text stays reset and skip stays 0, so a confirmation is still wanted but has no
// text of its own.
void Installer::getAbortMessage(ZUtils::RefString& text, int state, int& skip) {
  skip = 0;
  text.reset();
  int32_t messages = description.findPath("RirevEzoraInstallation/ProductDesc/AbortMessages", -1, nullptr);
  if (messages < 0) return;
  const char* childName = state == 5 ? "AbortBusy" : (state == 1 ? "AbortInstall" : "Cancel");
  int32_t child = description.findChild(messages, childName, -1);
  if (child < 0) return;
  variables.expandToString(description.tag(child).text, text, false);
  const char* skipCondition = description.getAttribute(child, "Skip");
  // An absent or empty Skip attribute is not evaluated and leaves skip at 0.
  if (skipCondition && *skipCondition) skip = variables.evaluateCondition(skipCondition);
}

// The alias is compared whole with the Alias attributes of this engine's own file sets; an
// "installation/alias" is not passed on to an embedded engine here.
int Installer::getAliasDestination(const char* alias, char* buffer, int size) {
  if (!alias || !buffer || size <= 0) return -1;
  for (int32_t set = description.findNextByName("FileSet", -1); set >= 0;
       set = description.findNextByName("FileSet", set)) {
    for (int32_t child = set + 1; child < description.count(); ++child) {
      // Tags lie in one flat table with deeper descendants between the direct children, so the
      // scan runs to the end of the table and picks children by their parent index.
      if (description.tag(child).parent != set) continue;
      const char* own = description.getAttribute(child, "Alias");
      if (!own || std::strcmp(own, alias) != 0) continue;
      const char* destination = description.getAttribute(child, "Dest");
      const char* text = description.tag(child).text;
      // The first entry with the alias decides: if it lacks a destination or text, the search ends
      // without trying later entries.
      if (!destination || !text) return -1;
      char path[1560];
      variables.expand(destination, path, sizeof path, false);
      const char* fileName = text;
      for (const char* p = text; *p; ++p)
        if (*p == '/' || *p == '\\') fileName = p;
      ZUtils::appendCString(path, "/", sizeof path);
      ZUtils::appendCString(path, fileName, sizeof path);
      ZUtils::convertSlashes(path, '\\');
      ZUtils::RefString::copyBounded(buffer, path, size);
      return 0;
    }
  }
  return -1;
}

// Nothing is formatted without a sink. Lines longer than 4095 characters are cut.
void Installer::log(const char* format, ...) {
  if (!logSink) return;
  char line[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // The finished line goes through "%s" so that a percent sign in it, as in a path or a value, is
  // not taken for a format directive.
  logSink->printf("%s", line);
}

// Takes ownership: the stepper must come from new, and the destructor deletes it. Null just drops
// the current one. Without the equality test, adopting the same stepper again would delete the
// object being kept.
void Installer::adoptDialogStepper(DialogManager* stepper) {
  if (stepper == dialogStepper_) return;
  delete dialogStepper_;
  dialogStepper_ = stepper;
}

// Without a stepper the two position queries answer -1, since 0 could be a real dialog index,
// while the state queries below answer 0.
int Installer::getCurrentDialog() const { return dialogStepper_ ? dialogStepper_->getCurrentDialog() : -1; }
int Installer::getCurrentSubDialog() const { return dialogStepper_ ? dialogStepper_->getCurrentSubDialog() : -1; }
int Installer::isExitRequested() const { return dialogStepper_ ? dialogStepper_->exitRequested() : 0; }
int Installer::isDialogSequenceEnded() const { return dialogStepper_ ? dialogStepper_->sequenceEnded() : 0; }
int Installer::hasDialogSequenceFailed() const { return dialogStepper_ && dialogStepper_->runFailed() ? 1 : 0; }
int Installer::evaluateDialogCondition(InstallerUI*) {
  return dialogStepper_ ? dialogStepper_->evaluateDialogCondition() : 0;
}

// The cancel may be declined, so the answer is read back from the stepper after the call instead
// of being assumed.
int Installer::requestCancel(InstallerUI*) {
  if (!dialogStepper_) return 0;
  dialogStepper_->cancel();
  return dialogStepper_->exitRequested();
}
