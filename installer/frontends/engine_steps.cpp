/*
 * Forwards the dialog flow's steps to methods of the Installer passed in and keeps no state of its
 * own. The two initialisation steps and the embedded installation overwrite the caller's
 * ErrorCode, so an earlier error held there is lost; the other steps hand the engine's int
 * straight back or return nothing. Only copyProgress does more than forward: it prepares the
 * directory fields and then chooses between uninstalling and installing.
 */
#include "frontends/engine_steps.h"

#include "engine/dialog_records.h"
#include "engine/dlg_condition.h"
#include "engine/installer.h"
#include "engine/installer_error.h"
#include "engine/installer_ui.h"

namespace EngineSteps {

void initDecompression(Installer& installer, ZUtils::ErrorCode& result) { result = installer.initDecompression(); }

void initEmbeddedInstallations(Installer& installer, ZUtils::ErrorCode& result) {
  result = installer.initEmbeddedInstallations();
}

int runUninstall(Installer& installer, InstallerUI* ui) { return installer.runUninstallPreviousStep(ui); }

int copyProgress(Installer& installer, InstallerUI* ui) {
  installer.normalizeDirectoryFields();
  // The directory fields are normalised before this choice, so both branches start from the same
  // form of them. In uninstall mode the result of prepareUninstall is the result of the whole
  // step, and runInstallation is not reached.
  if (installer.isUninstallMode()) return installer.prepareUninstall(ui, nullptr);
  return installer.runInstallation(ui);
}

int revertInstallation(Installer& installer, InstallerUI* ui) { return installer.revertInstallation(ui); }

int revertUninstallation(Installer& installer, InstallerUI* ui) { return installer.revertUninstallation(ui); }

int runCleanupLog(Installer& installer, InstallerUI* ui) { return installer.runCleanupLog(ui); }

void installEmbedded(Installer& installer, ZUtils::ErrorCode& result, const char* alias, InstallerUI* ui) {
  result = installer.installEmbedded(alias, ui);
}

void showCleanupDetails(Installer& installer, InstallerUI* ui) { installer.showCleanupDetails(ui); }

int prepareUninstallFromLog(Installer& installer, InstallerUI* ui) {
  return installer.prepareUninstallFromLog(ui, nullptr);
}

int runPostInstall(Installer& installer, InstallerUI* ui) { return installer.runPostInstall(ui); }

void readRunningAppsCondition(Installer& installer, RunningAppsCondition& condition, InstallDialog& dialog,
                              InstallerUI* ui) {
  installer.readRunningAppsCondition(&condition, dialog, ui);
}

void readExternalLegacyApplication(Installer& installer, ExternalInstallationCondition& condition,
                                   InstallDialog& dialog, InstallerUI* ui) {
  installer.readExternalLegacyApplication(&condition, dialog, ui);
}

}  // namespace EngineSteps
