// Earlier installations of the product, legacy applications and other products'
// installations: found at start-up, removed at the start of the run (each by a
// second engine replaying its action log), and the dialog steps that end running
// programs and remove external installations.
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/installer.h"
#include "engine/installer_error.h"
#include "engine/installer_ui.h"
#include "system/zutils/paths.h"
#include "system/zutils/text_utils.h"

namespace {

// The elements at a path from the root: the last segment's siblings of that name.
void elementsAt(const PXML& description, const char* parentPath, const char* name, ZE::Table<int32_t>& out) {
  // Finds the parent by path, then picks its children by name, ignoring case. When the parent is
  // missing, out is left as it was.
  int32_t parent = description.findPath(parentPath, -1, nullptr);
  if (parent < 0) return;
  ZE::Table<int32_t> children;
  description.listChildren(parent, children);
  for (int32_t child : children)
    if (ZUtils::equalsNoCase(description.tag(child).name, name)) out.append(child);
}

// Details: flags (bit 0 the 32-bit view, plus base) and whether "substring" is asked.
int detailFlags(const char* details, int base, bool& substring) {
  int flags = base;
  // Set before the early return, so the caller has a defined value without a Details attribute as
  // well.
  substring = false;
  if (!details) return flags;
  ZE::Table<ZUtils::RefString> words;
  ZUtils::splitString(details, ';', words, 0);
  // Words may come in any order and case, and unknown ones are ignored: "x86;Substring" with base
  // 2 gives flags 3 and substring true.
  for (const ZUtils::RefString& word : words) {
    if (ZUtils::equalsNoCase(word.text(), "substring")) substring = true;
    if (ZUtils::equalsNoCase(word.text(), "x86")) flags |= 1;
  }
  return flags;
}

}  // namespace

// Looks in the registry for the product and its legacy applications and records the findings in
// previousInstallationState and legacyInstallationCount. Run it before
// detectPreviousInstallationLogs, which reads both. It gives 1 when the product itself is
// registered, 0 when not, and -1 once the uninstall step has run or when the full name cannot be
// had.
int Installer::detectInstalledApplications(bool uninstallLogOpen) {
  if (previousInstallationsHandled) return -1;
  // Returns before the resets below, so earlier findings stay as they are.
  if (uninstallLogOpen) return 0;
  previousInstallationState = 0;
  legacyInstallationCount = 0;
  ZE::Table<int32_t> legacy;
  elementsAt(description, "RirevEzoraInstallation/ProductDesc", "LegacyApplication", legacy);
  for (int32_t element : legacy) {
    const char* text = description.tag(element).text;
    if (!text || !*text) continue;
    char name[511];
    ZUtils::RefString::copyBounded(name, text, sizeof name);
    if (isApplicationRegistered(name, 0)) {
      ++legacyInstallationCount;
      log("Found installed legacy app: \"%s\"", name);
    }
  }
  char fullName[512];
  // Without a full name the method ends before a role variable is set, though
  // legacyInstallationCount already holds its count.
  if (getFullname(fullName, sizeof fullName) != 0) return -1;
  if (isApplicationRegistered(fullName, 0)) previousInstallationState = 1;
  if (legacyInstallationCount > 0) setRoleVariable(kLegacyInstallation, "1");
  if (previousInstallationState != 0) setRoleVariable(kPreviousInstallation, "1");
  // Legacy applications alone give 0; they show in their count and role variable.
  return previousInstallationState == 1 ? 1 : 0;
}

// Collects what can be removed without a registry entry: the product's own log, legacy logs and
// manual uninstall commands. The records serve uninstallPreviousInstallations, which walks them in
// the order they are appended here.
int Installer::detectPreviousInstallationLogs(bool uninstallLogOpen) {
  if (uninstallLogOpen) return 0;
  previousInstallations.clear();
  // State 1 means the registry already led to the product, so its own log is looked for only in
  // the other states.
  if (previousInstallationState != 1) {
    if (description.findPath("RirevEzoraInstallation/Installation/Uninstall/InstallLogFile", -1, nullptr) < 0) {
      log("ERROR: Installation does not have specified uninstall log file!");
    } else {
      // Starts empty because the result of getInstallLogFile is not looked at; the test of path[0]
      // below decides.
      char path[1560] = "";
      getInstallLogFile(path, sizeof path);
      if (path[0] && ZUtils::fileExists(path)) {
        // State 2 stands for a log without a registration. It makes this method return 1 and later
        // opens the record loop of uninstallPreviousInstallations.
        previousInstallationState = 2;
        char fullName[512] = "";
        getFullname(fullName, sizeof fullName);
        ZUtils::normalizePathInPlace(path);
        PreviousInstallationRecord record;
        record.name = ZUtils::RefString(fullName);
        record.data = ZUtils::RefString(path);
        previousInstallations.append(record);
        log("WARNING: Previous installation log detected with no previous installation in registry (%s)", path);
      }
    }
  }
  legacyLogCount = 0;
  ZE::Table<int32_t> logs;
  elementsAt(description, "RirevEzoraInstallation/Installation/Uninstall", "LegacyInstallLogFile", logs);
  for (int32_t element : logs) {
    const char* appName = description.getAttribute(element, "AppName");
    if (!appName) {
      log("WARNING: No Application name specified to a legacy application!");
      continue;
    }
    char path[1560] = "";
    variables.expand(description.tag(element).text, path, sizeof path, false);
    // Counted only when the expanded path exists, so legacyLogCount holds usable logs and not the
    // elements of the description.
    if (!path[0] || !ZUtils::fileExists(path)) continue;
    ++legacyLogCount;
    ZUtils::normalizePathInPlace(path);
    PreviousInstallationRecord record;
    record.name = ZUtils::RefString(appName);
    record.data = ZUtils::RefString(path);
    previousInstallations.append(record);
  }
  ZE::Table<int32_t> manual;
  elementsAt(description, "RirevEzoraInstallation/Installation/Uninstall", "ManualUninstall", manual);
  for (int32_t element : manual) {
    const char* condition = description.getAttribute(element, "Condition");
    // A missing or empty condition counts as met; a result of zero or below skips the element.
    if (condition && *condition && variables.evaluateCondition(condition) <= 0) continue;
    const char* text = description.tag(element).text;
    if (!text || !*text) continue;
    // Manual entries raise the same count as logs. With no legacy application registered, one of
    // them makes 0 < 1 and so lets the record loop run.
    ++legacyLogCount;
    PreviousInstallationRecord record;
    record.name = ZUtils::RefString(description.getAttribute(element, "AppName"));
    record.data = ZUtils::RefString(text);
    // Marks data as a text for runFiles; in the other records it is the path of a log.
    record.manual = 1;
    previousInstallations.append(record);
  }
  if (legacyLogCount > legacyInstallationCount)
    log("WARNING: Count of legacy installation log files is more than detected from registry (%d > %d)",
        legacyLogCount, legacyInstallationCount);
  return previousInstallationState == 2 ? 1 : 0;
}

// Counts registered installations of other products that the description names. One substring
// element can add several, a plain one adds at most 1.
int Installer::detectExternalLegacyApplications() {
  externalLegacyCount = 0;
  ZE::Table<int32_t> external;
  elementsAt(description, "RirevEzoraInstallation/ProductDesc", "ExternalLegacyApplication", external);
  for (int32_t element : external) {
    const char* name = description.tag(element).text;
    if (!name || !*name) continue;
    bool substring = false;
    // The flags are 2, or 3 when Details contains "x86".
    int flags = detailFlags(description.getAttribute(element, "Details"), 2, substring);
    if (substring) {
      ZE::Table<ZUtils::RefString> found;
      const char* publisher = description.getAttribute(element, "Publisher");
      // A substring search needs a Publisher here; without one the element adds nothing to the
      // count.
      if (publisher) externalLegacyCount += findRegisteredApplications(&found, name, publisher, flags);
    } else if (isApplicationRegistered(name, flags)) {
      ++externalLegacyCount;
    }
  }
  if (externalLegacyCount > 0) {
    // The variable's name comes from the description and is empty when none is given. The count is
    // returned in both cases.
    if (*getControlVariableName(kExternalLegacyInstallation)) {
      setRoleVariable(kExternalLegacyInstallation, "1");
      log("Found %d external legacy installations.", externalLegacyCount);
    } else {
      log("WARNING: External legacy installation variable is not specified and installations were found!");
    }
  }
  return externalLegacyCount;
}

// Removes registered legacy applications first, then the product, then what only the detected
// records know of. The result joins the single results with OR, so it is nonzero if one of them
// was, but 1 and 2 give 3 and the value names no particular failure.
int Installer::uninstallPreviousInstallations(InstallerUI* ui) {
  // Set even if nothing is removed below; from here on detectInstalledApplications answers -1.
  previousInstallationsHandled = 1;
  const char* shouldName = getControlVariableName(kShouldUninstall);
  char should[512] = "";
  // Removal has to be asked for: an unnamed or undefined variable stops here, and so does a value
  // that does not start with a nonzero number. "1" goes on, "yes" parses as 0 and returns.
  if (!*shouldName || variables.getVariable(shouldName, should, sizeof should) == 2 ||
      std::strtol(should, nullptr, 10) == 0)
    return 0;
  int result = 0;
  ZE::Table<int32_t> legacy;
  elementsAt(description, "RirevEzoraInstallation/ProductDesc", "LegacyApplication", legacy);
  for (int32_t element : legacy) {
    const char* name = description.tag(element).text;
    // Asks the registry again instead of using the count from detection, which keeps no names.
    if (!name || !*name || !isApplicationRegistered(name, 0)) continue;
    result |= runIntegratedUninstall(ui, name, nullptr, false);
    // The registration is removed whatever the uninstall returned; its result survives in the
    // return value.
    unregisterApplication(name);
  }
  char fullName[512];
  // Thrown after the legacy applications have been handled, and before kUninstallError could be
  // set for them.
  if (getFullname(fullName, sizeof fullName) != 0) throw InstallerError("ERROR: Could not obtain Application name");
  if (isApplicationRegistered(fullName, 0)) result |= runIntegratedUninstall(ui, fullName, nullptr, true);
  // Uses the counts from detection, not the present registry. One registered application and two
  // logs give 1 < 2, and then the whole list is walked, not just the surplus.
  if (previousInstallationState == 2 || legacyInstallationCount < legacyLogCount) {
    for (const PreviousInstallationRecord& record : previousInstallations) {
      if (record.manual) {
        log("Manual uninstallation with label: %s", record.name.empty() ? "<unknown>" : record.name.text());
        result |= runFiles(ui, record.data.text());
      } else if (ZUtils::fileExists(record.data.text())) {
        // The log must still exist at this point: an uninstall earlier in this run can have
        // removed it since detection. Unlike the calls above, this one names the log to replay.
        result |= runIntegratedUninstall(ui, record.name.text(), record.data.text(), false);
        log("WARNING: Uninstalling previous installation using fallback logic : %s (%s)", record.name.text(),
            record.data.text());
      }
    }
  }
  if (result != 0) setRoleVariable(kUninstallError, "1");
  return result;
}

// Copies chosen variables from this engine into the one that replays an earlier installation's
// log. Groups and their children each have a condition, and a child may be limited to certain
// applications.
void Installer::readUninstallOverrides(Installer* second, const char* appName) {
  if (!second) return;
  ZE::Table<int32_t> overrides;
  elementsAt(description, "RirevEzoraInstallation/Installation", "UninstallOverrides", overrides);
  for (int32_t element : overrides) {
    if (!conditionHolds(element)) continue;
    ZE::Table<int32_t> children;
    description.listChildren(element, children);
    for (int32_t child : children) {
      if (!conditionHolds(child)) continue;
      // A child without AppList applies to every application. With the list "A;B" it applies to
      // those two names, ignoring case; if appName is null the list is not consulted.
      if (const char* list = description.getAttribute(child, "AppList"); list && appName) {
        ZE::Table<ZUtils::RefString> names;
        ZUtils::splitString(list, ';', names, 0);
        bool listed = false;
        for (const ZUtils::RefString& name : names) listed = listed || ZUtils::equalsNoCase(name.text(), appName);
        if (!listed) continue;
      }
      if (!ZUtils::equalsNoCase(description.tag(child).name, "Variable")) continue;
      const char* target = description.tag(child).text;
      if (!target || !*target) continue;
      const char* from = description.getAttribute(child, "From");
      // From names the variable in this engine and the element's text the one in the second;
      // without From both have the same name.
      const char* source = from ? from : target;
      char value[1560] = "";
      // The null buffer asks only whether the name is predefined. Such names are refused as a
      // source, since they are computed and not held in the variable table.
      if (getValue(source, nullptr, 0) == 1) {
        log("WARNING: Trying to override uninstall variable with a predefined one %s", source);
      } else if (variables.getVariable(source, value, sizeof value) == 2) {
        log("WARNING: Trying to override uninstall variable with nonexisting variable name %s", source);
      } else {
        // Reached for a variable that exists, even with an empty value; undefined ones leave the
        // second engine's own value in place.
        second->variables.setVariable(target, value);
      }
    }
  }
}

// Does more than read: for each matching child of the dialog's element it records the
// installations found in the condition and then runs their uninstallers, one element after the
// other.
void Installer::readExternalLegacyApplication(ExternalInstallationCondition* condition, InstallDialog& dialog,
                                              InstallerUI* ui) {
  dialog.dialogCondition = DlgConditionRef(condition);
  ZE::Table<int32_t> children;
  description.listChildren(dialog.elementIndex, children);
  for (int32_t child : children) {
    if (!ZUtils::equalsNoCase(description.tag(child).name, "ExternalLegacyApplication")) continue;
    const char* text = description.tag(child).text;
    if (!text || !*text || !conditionHolds(child)) continue;
    bool substring = false;
    int flags = detailFlags(description.getAttribute(child, "Details"), 2, substring);
    ZE::Table<ZUtils::RefString> names;
    if (substring) {
      ZE::Table<ZUtils::RefString> found;
      findRegisteredApplications(&found, text, description.getAttribute(child, "Publisher"), flags);
      for (const ZUtils::RefString& name : found) {
        // Stored with the flags it was found with, so that the condition can look for it in the
        // same registry view.
        if (condition) condition->add(name.text(), static_cast<uint32_t>(flags));
        // A substring may match several installations; the uninstaller needs the full registered
        // name of each.
        names.append(name);
      }
    } else if (isApplicationRegistered(text, flags)) {
      if (condition) condition->add(text, static_cast<uint32_t>(flags));
      names.append(ZUtils::RefString(text));
    }
    const char* argumentsAttribute = description.getAttribute(child, "Arguments");
    ZUtils::RefString arguments;
    // Expanded once for the element, so installations matched by the same substring get the same
    // arguments. Without the attribute the uninstaller is passed null.
    if (argumentsAttribute) variables.expandToString(argumentsAttribute, arguments, false);
    // The search is complete before the first uninstaller runs, so entries vanishing from the
    // registry do not disturb it.
    for (const ZUtils::RefString& name : names) {
      if (ui) ui->addDetailText((std::string("Uninstalling \"") + name.text() + "\" ...").c_str(), 1);
      runPreviousUninstaller(name.text(), flags, ui, argumentsAttribute ? arguments.text() : nullptr);
    }
  }
}

// Goes through the dialog's children in document order and acts at once: TerminateApp and
// TerminateSequence run here, while TestApp only adds an entry to the condition. A TerminateApp
// therefore takes effect before the elements that follow it.
void Installer::readRunningAppsCondition(RunningAppsCondition* condition, InstallDialog& dialog, InstallerUI* ui) {
  // Emptied first, so that reading the same dialog again does not double the entries.
  if (condition) condition->entries.clear();
  ZE::Table<int32_t> children;
  description.listChildren(dialog.elementIndex, children);
  for (int32_t child : children) {
    // Evaluated just before the child is handled, so a condition can see what earlier children
    // have changed.
    if (!conditionHolds(child)) continue;
    const char* name = description.tag(child).name;
    const char* text = description.tag(child).text;
    const char* directoryAttribute = description.getAttribute(child, "Directory");
    char directory[1560] = "";
    // Expanded into a buffer that lives for one child. The calls below get null when the attribute
    // is absent, which differs from a directory that expands to an empty text.
    if (directoryAttribute) variables.expand(directoryAttribute, directory, sizeof directory, false);
    if (ZUtils::equalsNoCase(name, "TerminateApp")) {
      const char* service = description.getAttribute(child, "Service");
      // Only the value "true", in any case, marks a service; a missing attribute or another text
      // means a program.
      if (text) terminateApp(text, service && ZUtils::equalsNoCase(service, "true"),
                             directoryAttribute ? directory : nullptr);
    } else if (ZUtils::equalsNoCase(name, "TerminateSequence")) {
      if (text && *text) runFiles(ui, text);
    } else if (ZUtils::equalsNoCase(name, "TestApp")) {
      if (condition && text) condition->add(text, directoryAttribute ? directory : nullptr);
    }
  }
}
