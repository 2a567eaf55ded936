// Engine start-up: init opens the payload (or, for an uninstallation, the action
// log) and parses the install description; initialize reads the rest of the
// description, the variables and what earlier installations left, before the first
// dialog is shown.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/installer.h"
#include "engine/installer_error.h"
#include "system/files/file_utils.h"
#include "system/zutils/error_text.h"
#include "system/zutils/exception.h"
#include "system/zutils/heap.h"
#include "system/zutils/paths.h"

namespace {

constexpr const char* kParseWhere = "Installer::unpackAndParseXML";
// Used for the payload's install.xml; a description named by an action log is parsed with options
// 0.
constexpr uint32_t kStrictParse = 127;

}  // namespace

// With kUninstallMode, path is the action log and parsing waits for initialize, while
// installerFile and payloadOffset keep their values. Otherwise the description is parsed before
// init returns, and a failure of either step reaches the caller in result.
void Installer::init(ZUtils::ErrorCode& result, const char* path, uint64_t offset, uint8_t flags) {
  result = {};
  initFlags = flags;
  if (!(flags & kUninstallMode)) {
    ZUtils::RefString::copyBounded(installerFile, path ? path : "", sizeof installerFile);
    payloadOffset = offset;
  }
  // A repeated init must not leak the old handle. The pointer is also cleared because
  // unpackAndParseXML chooses its source by it: a stale log would be read in place of the payload.
  if (uninstallLog) std::fclose(uninstallLog);
  uninstallLog = nullptr;
  if (flags & kUninstallMode) {
    uninstallLog = path ? ZUtils::fopenUtf8(path, "rb") : nullptr;
    if (!uninstallLog) {
      // errno is saved first, since later library calls may change it.
      int error = errno;
      ZUtils::RefString text = ZUtils::crtErrorText(error);
      result = ZUtils::ErrorCode::failure("Installer::init", -1,
                                          "Failed to open the uninstallation log file: %s (error: %s)",
                                          path ? path : "", text.text());
    }
    return;
  }
  uint32_t what = DecompressManager::LoadDescription;
  if (flags & kLoadArchive) what |= DecompressManager::LoadArchive;
  if (ZUtils::ErrorCode e = payload.init(path, static_cast<int64_t>(offset), what)) {
    result = ZUtils::ErrorCode::wrapped(e, "Installer::init", -1, "Failed to initialize decompression.");
    return;
  }
  unpackAndParseXML(result);
}

void Installer::unpackAndParseXML(ZUtils::ErrorCode& result) {
  result = {};
  // A filled description counts as parsed, so the call from initialize does nothing when init has
  // already parsed the payload.
  if (description.count() > 0) return;
  int64_t size = 0;
  char* data = nullptr;
  uint32_t options = kStrictParse;
  if (uninstallLog) {
    log("Reading installation file name from action log");
    if (std::fseek(uninstallLog, 0, SEEK_SET) != 0) {
      int error = errno;
      result = ZUtils::ErrorCode::failure(kParseWhere, error, "Failed to seek 0 offset from action file: %s",
                                          ZUtils::crtErrorText(error).text());
      return;
    }
    char line[1560];
    if (!std::fgets(line, sizeof line, uninstallLog)) {
      // fgets need not set errno at end of file, so -1 replaces a zero code.
      int error = errno ? errno : -1;
      result =
          ZUtils::ErrorCode::failure(kParseWhere, error, "Could not obtain XML file name from action log: %s",
                                     ZUtils::crtErrorText(error).text());
      return;
    }
    size_t length = std::strlen(line);
    // The log is opened in binary mode, so fgets leaves the carriage return in place too. Trailing
    // spaces and the characters from tab to carriage return go: a path followed by space, tab,
    // space, CR and LF loses five characters.
    while (length > 0 && (line[length - 1] == ' ' || (line[length - 1] >= '\t' && line[length - 1] <= '\r')))
      line[--length] = 0;
    log("Reading installation file");
    result = InstallerFileUtils::readFileBuf(line, size, data);
    if (result) return;
    options = 0;
  } else {
    log("Decompressing installation file");
    result = payload.decompressFile("install.xml", size, data, nullptr);
    if (result) {
      ZUtils::heapFree(data);
      return;
    }
  }
  log("Parsing installation file");
  // The largest size accepted is 2147483647 bytes, the top of a signed 32-bit integer. A bigger
  // file skips the parser but still reaches the heapFree below.
  if (size >= (int64_t{1} << 31)) {
    result = ZUtils::ErrorCode::failure(
        kParseWhere, -1, "Installation file too big for parsing. (size: %lld)", static_cast<long long>(size));
  } else {
    ZUtils::ErrorCode parsed;
    // The parser can fail by return value or by exception. Both end up in parsed, so the clean-up
    // below runs either way.
    try {
      parsed = description.parseText(data ? data : "", size, -1, options);
    } catch (const ZUtils::ExceptionMsg& e) {
      parsed = ZUtils::ErrorCode::failure(kParseWhere, -5, "%s", e.message());
    }
    if (parsed) {
      // A half-read description must not pass for a parsed one on the next call.
      description.destroy();
      result = ZUtils::ErrorCode::wrapped(parsed, kParseWhere, -1, "Failed parsing the installation file!");
    }
  }
  ZUtils::heapFree(data);
}

// Only the presence of the element is tested; its contents are not read here.
int Installer::readProductDesc() {
  return description.findPath("RirevEzoraInstallation/ProductDesc", -1, nullptr) >= 0 ? 0 : -1;
}

// A role without a variable name is skipped silently, which lets initialize carry on with a mere
// warning when the description names no control variables.
void Installer::setRoleVariable(int role, const char* value) {
  const char* variableName = getControlVariableName(role);
  if (*variableName) variables.setVariable(variableName, value);
}

// Returns 0, the code of a failed parse or log read, or -1 for another step that cannot be
// skipped. The order matters: control variable names must be known before setRoleVariable is used,
// and old values are restored before the defaults are loaded.
int Installer::initialize(InstallerUI* ui) {
  ZUtils::ErrorCode parsed;
  unpackAndParseXML(parsed);
  if (parsed) {
    log("ERROR: Failed parsing the XML installation file: %s", ZUtils::ErrorCode::getText(parsed).text());
    return parsed.code();
  }
  if (isUninstallMode() && uninstallLog) {
    log("Reading previous installation variables");
    if (int result = readVariablesFromOpenLog()) return result;
  }
  log("Getting product description");
  if (readProductDesc() != 0) return -1;

  log("Getting information about the disk space evaluation");
  // The element is optional. Children other than Track, and a Track without text, are passed over.
  if (int32_t info = description.findNextByName("DiskSpaceInfo", -1); info >= 0) {
    ZE::Table<int32_t> tracks;
    description.listChildren(info, tracks);
    for (int32_t track : tracks)
      if (std::strcmp(description.tag(track).name, "Track") == 0 && description.tag(track).text)
        diskSpace.trackDestination(description.tag(track).text);
  }
  log("Getting file sets");
  if (readFileSets() != 0) return -1;
  if (guiInstall) {
    log("Getting GUI colour theme info");
    readColourTheme();
  }
  if (readUIConfiguration() != 0) {
    log("ERROR: Parsing XML UI configurations failed");
    return -1;
  }
  log("Getting UI dialogs");
  if (readDialogs(hasUninstallLog()) != 0) {
    log("ERROR: Getting dialogs info. Aborting!");
    return -1;
  }
  log("Getting control variables names");
  if (readControlVariables() != 0)
    log("WARNING: There are no control variable names provided in the installation xml!");
  readExcludedVariables();

  if (guiInstall) log("Initializing GUI colour theme");
  // A theme is applied to the main dialogs and the exit confirmation. Without one, a single main
  // dialog with a colour of its own is enough to mark the run as themed.
  if (themeApplied) {
    for (InstallDialog& dialog : dialogs) applyThemeColours(dialog);
    applyThemeColours(exitConfirmationDialog);
  } else {
    for (const InstallDialog& dialog : dialogs)
      if (dialog.backgroundColour != kColourNotSet || dialog.foregroundColour != kColourNotSet)
        themeApplied = 1;
  }

  ZUtils::RefString check = readGlobalSettings("PreviousInstallationCheck");
  // An empty setting means the check is made; otherwise its condition must evaluate to at least 1.
  // With CHECK set to 0, "[CHECK] == 1" skips both detection blocks, yet the defaults are still
  // loaded.
  const bool checkPrevious = check.empty() || variables.evaluateCondition(check.text()) >= 1;
  if (checkPrevious) {
    int count = countMakerApplications();
    log("RirevEzora installations found: %d", count);
    setRoleVariable(kInstallationsCount, std::to_string(count).c_str());
    if (count > 0 && *getControlVariableName(kCleanupLogFile)) {
      ZUtils::RefString cleanupLog = cleanupLogPath();
      if (!cleanupLog.empty() && ZUtils::fileExists(cleanupLog.text()))
        setRoleVariable(kCleanupLogFile, cleanupLog.text());
    }
    log("Checking for previous and legacy installations for this product");
    detectInstalledApplications(hasUninstallLog());
    // Set ahead of the defaults, so the variable already has its value while definitions are
    // processed.
    if (previousInstallationState != 0 || legacyInstallationCount > 0) setRoleVariable(kShouldUninstall, "1");
    if (previousInstallationState != 0) {
      log("Initializing previous install's variable values from log");
      // An old log that cannot be read is only logged, so it does not stop the new installation.
      try {
        readVariablesFromActionLog(nullptr);
      } catch (const GenericError& e) {
        log("%s", e.getMessage());
      }
    }
  }

  log("Initializing default values");
  // Runs after the old log is read, so a definition with UseOld can keep the restored value:
  // C:\Old stays although the description says C:\New.
  if (initializeDefaultValues(ui) != 0) {
    log("ERROR: Parsing XML Default values (This may indicate wrong configuration file format)");
    return -1;
  }
  if (checkPrevious) {
    detectPreviousInstallationLogs(hasUninstallLog());
    if (legacyInstallationCount > 0 || legacyLogCount > 0) setRoleVariable(kLegacyInstallation, "1");
    if (previousInstallationState != 0) {
      // The state becomes one character: 2 gives "2", and the remainder keeps 12 from going past
      // the digits.
      char digit[2] = {static_cast<char>('0' + previousInstallationState % 10), 0};
      setRoleVariable(kPreviousInstallation, digit);
      setRoleVariable(kShouldUninstall, "1");
    }
    detectExternalLegacyApplications();
  }
  return 0;
}
