/*
 * Decides whether a dialog may go on, by asking the installer about each entry that add stored.
 * The running-programs check also keeps two flags per entry between calls, so it touches the
 * details list only when something changed.
 */
#include "engine/dlg_condition.h"

#include "engine/installer.h"
#include "engine/installer_ui.h"

void DlgCondition::report(InstallerUI* ui, const char* text) {
  if (ui && text) ui->addDetailText(text, 1);
}

void RunningAppsCondition::add(const char* moduleName, const char* directory) {
  Entry entry;
  entry.moduleName = ZUtils::RefString(moduleName);
  if (directory) entry.directory = ZUtils::RefString(directory);
  entries.append(std::move(entry));
}

bool RunningAppsCondition::check(Installer* installer, InstallerUI* ui) {
  if (!installer || !ui) return true;
  bool anyRunning = false, changed = false;
  for (Entry& entry : entries) {
    bool running = installer->isAppRunning(entry.moduleName.c_str(), entry.directory.c_str());
    entry.flags = static_cast<uint8_t>(running ? entry.flags | kRunning : entry.flags & ~kRunning);
    anyRunning = anyRunning || running;
    // kListed records what the list shows, kRunning what was just found. A listed program that has
    // stopped, or a running one not yet listed, forces a rewrite.
    if (((entry.flags & kListed) != 0) != running) changed = true;
  }
  if (changed) {
    ui->clearDetails();
    for (Entry& entry : entries) {
      entry.flags &= static_cast<uint8_t>(~kListed);
      if (entry.flags & kRunning) {
        ui->addDetailText(entry.moduleName.text(), 0);
        entry.flags |= kListed;
      }
    }
    // The null line carries the flush flag, after the names were added without it.
    ui->addDetailText(nullptr, 1);
  }
  return !anyRunning;
}

void ExternalInstallationCondition::add(const char* name, uint32_t flags) {
  Entry entry;
  entry.name = ZUtils::RefString(name);
  entry.flags = flags;
  entries.append(std::move(entry));
}

bool ExternalInstallationCondition::check(Installer* installer, InstallerUI* ui) {
  if (!installer || !ui) return true;
  // The first entry still registered decides the result.
  for (const Entry& entry : entries)
    if (installer->isApplicationRegistered(entry.name.c_str(), static_cast<int>(entry.flags))) return false;
  return true;
}
