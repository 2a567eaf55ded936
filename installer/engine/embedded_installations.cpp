// Installations carried inside the payload: each InstallationBinary gets an engine
// of its own, initialised from the nested payload, and is installed through the host.
#include <cstring>
#include <string>

#include "engine/installer.h"
#include "engine/installer_error.h"
#include "engine/installer_ui.h"

// Loads both the archive and the installations, the same flags that commonInitEmbeddedInstaller
// uses for a nested payload. initEmbeddedInstallations looks up its aliases in this payload.
ZUtils::ErrorCode Installer::initDecompression() {
  return payload.init(nullptr, -1, DecompressManager::LoadArchive | DecompressManager::LoadInstallations);
}

// Goes through the InstallationBinary elements in order and checks the file name, alias,
// privileges and payload of each before an engine is created for it. The first failure ends the
// walk, and nothing here undoes the elements handled before it.
ZUtils::ErrorCode Installer::initEmbeddedInstallations() {
  static const char* const kWhere = "Installer::initEmbeddedInstallations";
  // The search starts from -1 and then continues from the element last found; a negative result
  // ends it.
  for (int32_t element = description.findNextByName("InstallationBinary", -1); element >= 0;
       element = description.findNextByName("InstallationBinary", element)) {
    const char* text = description.tag(element).text;
    if (!text || !*text)
      return ZUtils::ErrorCode::failure(
          kWhere, -1, "A tag \"InstallationBinary\" has unspecified file name of the installation binary");
    const char* alias = description.getAttribute(element, "Alias");
    if (!alias || !*alias)
      return ZUtils::ErrorCode::failure(kWhere, -1,
                                        "A tag \"InstallationBinary\" has unspecified alias of installation");
    // The embedded installation takes the host's setting unless its own attribute decides
    // otherwise.
    bool machineWideInstall = machineWide != 0;
    // The second build knows no elevation choice for an embedded installation.
    if (const char* elevated = description.getAttribute(element, "WithElevatedPrivileges");
        elevated && *elevated && !secondDialect())
      machineWideInstall = variables.evaluateCondition(elevated) != 0;
    // An embedded installation may ask for less than the host but not for more. With a host at 0
    // and an attribute that evaluates to 1 this fails; a host at 1 with an attribute of 0 passes.
    // In the second dialect the attribute is ignored, so both values agree.
    if (machineWideInstall && !machineWide)
      return ZUtils::ErrorCode::failure(kWhere, -1,
                                        "An embedded installation could not be with elevated privileges if the "
                                        "host installer is without privileges");
    // Checked before the extraction so that a missing alias gets a message naming it.
    if (!payload.hasInstallation(alias))
      return ZUtils::ErrorCode::failure(
          kWhere, -1, "Embedded installation with alias \"%s\" does not exist in the provided binary image file",
          alias);
    int64_t size = 0;
    const uint8_t* data = nullptr;
    InstallationRecord record;
    if (ZUtils::ErrorCode e = payload.extractInstallationFile(alias, size, data, record))
      return ZUtils::ErrorCode::wrapped(
          e, kWhere, -1, "Error occurred during extraction of information about embedded installation");
    ZUtils::ErrorCode created;
    createEmbeddedInstaller(created, record, machineWideInstall);
    if (created)
      return ZUtils::ErrorCode::wrapped(created, kWhere, -1,
                                        "Error occurred during initialization of embedded installation \"%s\"",
                                        alias);
  }
  return {};
}

// Prepares an engine in stages: name and variables, logging, the nested payload, then the
// description and what is read from it. The holder keeps the engine until the last stage, so an
// early return leaves it there and the host's list never receives a half-prepared engine.
ZUtils::ErrorCode Installer::commonInitEmbeddedInstaller(Holder& holder, const InstallationRecord& record) {
  static const char* const kWhere = "Installer::commonInitEmbeddedInstaller";
  Installer* embedded = holder.get();
  if (!embedded) return ZUtils::ErrorCode::failure(kWhere, -1, "No embedded installer");
  // The alias in the record header is a fixed-size field that may be filled to its last byte, so
  // the copy has one more byte for the terminator.
  char alias[sizeof record.header.alias + 1];
  std::memcpy(alias, record.header.alias, sizeof record.header.alias);
  alias[sizeof record.header.alias] = 0;
  embedded->name = ZUtils::RefString(alias);
  if (ZUtils::ErrorCode e = embedded->variables.init(alias, embedded, logSink)) return e;
  embedded->setLogger(logSink, logLevel);
  embedded->guiInstall = guiInstall;
  ZUtils::ErrorCode result;
  // The embedded engine opens the host's own installer file, starting at the offset of the nested
  // payload, so no separate file is needed.
  embedded->init(result, installerFile, static_cast<uint64_t>(payload.nestedOffset(record)), 0);
  if (result) return result;
  if (ZUtils::ErrorCode e = embedded->payload.init(
          nullptr, -1, DecompressManager::LoadArchive | DecompressManager::LoadInstallations))
    return e;
  log("%s: Start initializing installer", alias);
  log("%s: Getting product description", alias);
  if (embedded->readProductDesc() != 0)
    return ZUtils::ErrorCode::failure(kWhere, -1, "Problem with getting product description");
  log("%s: Getting file sets", alias);
  embedded->readFileSets();
  log("%s: Getting control variables names", alias);
  // Missing control variables only give a warning, whereas a failed product description or failed
  // default values end the initialisation.
  if (embedded->readControlVariables() != 0)
    log("WARNING: %s: There are no control variable names provided in the installation xml!", alias);
  embedded->readExcludedVariables();
  log("%s: Initializing default values", alias);
  if (embedded->initializeDefaultValues() != 0)
    return ZUtils::ErrorCode::failure(
        kWhere, -1, "Problem with parsing XML Default values (This may indicate wrong configuration file format)");
  log("%s: End initializing embedded installer", alias);
  // A failure to join the variable managers is logged and does not stop the installation from
  // being added.
  if (ZUtils::ErrorCode e = variables.addEmbeddedVariableManager(&embedded->variables)) {
    ZUtils::RefString text = ZUtils::ErrorCode::getText(e);
    log("%s", text.empty() ? "<unknown>" : text.text());
  }
  // Ownership passes from the holder to the host's list, which installEmbedded searches by alias.
  embeddedInstallers.append(holder.release());
  return {};
}

// Runs one prepared engine in a fixed order: uninstaller check, installation, registration,
// post-install step. Each step needs the one before it to succeed, so a failed run is not
// registered, but a failed post-install step comes after the registration.
ZUtils::ErrorCode Installer::installEmbedded(const char* alias, InstallerUI* ui) {
  static const char* const kWhere = "Installer::installEmbedded";
  // The alias may be null; the messages then show an empty name.
  const char* name = alias ? alias : "";
  int index = findEmbeddedInstaller(alias);
  if (index < 0) return ZUtils::ErrorCode::failure(kWhere, -1, "Could not find embedded installer with alias \"%s\"", name);
  Installer* embedded = embeddedInstallers[index];
  // Its registered uninstaller would run these dialogs: without them it could never run.
  char uninstallCommand[1560] = "";
  // Tested before anything is installed. An engine that gives no uninstall command, or an empty
  // one, passes without UninstallDialogs.
  if (embedded->getUninstallCmd(uninstallCommand, sizeof uninstallCommand) == 0 && uninstallCommand[0] &&
      embedded->description.findNextByName("UninstallDialogs", -1) < 0)
    return ZUtils::ErrorCode::failure(kWhere, -1,
                                      "The installation \"%s\" registers an uninstaller but has no UninstallDialogs",
                                      name);
  // The second build shows the embedded run as installing (INSTALLER_STATE 1) while it runs.
  if (secondDialect()) embedded->setInstallerState(1);
  if (embedded->runInstallation(ui) != 0)
    return ZUtils::ErrorCode::failure(kWhere, -1, "Problem with installing \"%s\"", name);
  if (secondDialect()) embedded->setInstallerState(0);
  if (ZUtils::ErrorCode e = embedded->registerApplication())
    return ZUtils::ErrorCode::wrapped(e, kWhere, -1, "Could not register application \"%s\"", name);
  if (embedded->runPostInstall(ui) != 0)
    return ZUtils::ErrorCode::failure(kWhere, -1, "Problem with post install step of installation \"%s\"", name);
  embedded->closeLogs();
  return {};
}

// Turns a GenericError from the removal of earlier installations into result 1, so callers see
// thrown and returned failures alike. Its message goes to the log and, where they exist, to the
// details list and the error list.
int Installer::runUninstallPreviousStep(InstallerUI* ui) {
  int result = 0;
  try {
    result = uninstallPreviousInstallations(ui);
  } catch (const GenericError& e) {
    result = 1;
    log("%s", e.getMessage());
    if (ui) ui->addDetailText(e.getMessage(), 1);
    if (errorList) errorList->add(e.getMessage());
  }
  // The variable is "1" for every kind of failure, while the caller gets the exact number: a
  // returned 5 sets "1" and still returns 5. On success the variable is left as it was.
  if (result != 0) setRoleVariable(kUninstallError, "1");
  return result;
}
