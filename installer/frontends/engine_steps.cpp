#include "frontends/engine_steps.h"

#include "engine/installer.h"
#include "engine/installer_ui.h"

namespace EngineSteps {

namespace {

int missing(Installer& installer, const char* step) {
  installer.log("ERROR: The engine of this build cannot run the step \"%s\"", step);
  return -1;
}

}  // namespace

void initDecompression(Installer& installer, ZUtils::ErrorCode& result) { result = {}; }

void initEmbeddedInstallations(Installer& installer, ZUtils::ErrorCode& result) { result = {}; }

int runUninstall(Installer& installer, InstallerUI* ui) { return missing(installer, "Uninstall"); }

int copyProgress(Installer& installer, InstallerUI* ui) {
  installer.normalizeDirectoryFields();
  if (installer.isUninstallMode()) return installer.runUninstallation(ui);
  return missing(installer, "CopyProgress");
}

int revertInstallation(Installer& installer, InstallerUI* ui) { return missing(installer, "RevertInstallation"); }

int revertUninstallation(Installer& installer, InstallerUI* ui) {
  return missing(installer, "RevertUninstallation");
}

int runCleanupLog(Installer& installer, InstallerUI* ui) { return missing(installer, "InstallationCleanup"); }

void installEmbedded(Installer& installer, ZUtils::ErrorCode& result, const char* alias, InstallerUI* ui) {
  result = ZUtils::ErrorCode::failure("Installer::installEmbedded", -1, "Could not find embedded installer with alias \"%s\"",
                                      alias ? alias : "");
}

void showCleanupDetails(Installer& installer, InstallerUI* ui) {}

int prepareUninstallFromLog(Installer& installer, InstallerUI* ui) { return 0; }

int runPostInstall(Installer& installer, InstallerUI* ui) { return installer.runPostInstall(ui); }

void readRunningAppsCondition(Installer& installer, RunningAppsCondition& condition, InstallDialog& dialog,
                              InstallerUI* ui) {}

void readExternalLegacyApplication(Installer& installer, ExternalInstallationCondition& condition,
                                   InstallDialog& dialog, InstallerUI* ui) {}

}  // namespace EngineSteps
