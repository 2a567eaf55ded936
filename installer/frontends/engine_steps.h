// The engine's steps as the dialog flow starts them, in one place: each returns the
// engine's result (0 = success) or fills the error of a start-up step.
#pragma once

#include "system/zutils/error_code.h"

class Installer;
class InstallerUI;
class RunningAppsCondition;
class ExternalInstallationCondition;
struct InstallDialog;

namespace EngineSteps {

void initDecompression(Installer& installer, ZUtils::ErrorCode& result);
void initEmbeddedInstallations(Installer& installer, ZUtils::ErrorCode& result);
int runUninstall(Installer& installer, InstallerUI* ui);
// Normalises the directory fields, then uninstalls from the action log or installs.
int copyProgress(Installer& installer, InstallerUI* ui);
int revertInstallation(Installer& installer, InstallerUI* ui);
int revertUninstallation(Installer& installer, InstallerUI* ui);
int runCleanupLog(Installer& installer, InstallerUI* ui);
void installEmbedded(Installer& installer, ZUtils::ErrorCode& result, const char* alias, InstallerUI* ui);
void showCleanupDetails(Installer& installer, InstallerUI* ui);
int prepareUninstallFromLog(Installer& installer, InstallerUI* ui);
int runPostInstall(Installer& installer, InstallerUI* ui);
void readRunningAppsCondition(Installer& installer, RunningAppsCondition& condition, InstallDialog& dialog,
                              InstallerUI* ui);
void readExternalLegacyApplication(Installer& installer, ExternalInstallationCondition& condition,
                                   InstallDialog& dialog, InstallerUI* ui);

}  // namespace EngineSteps
