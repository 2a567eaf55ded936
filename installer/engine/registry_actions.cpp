// The Registry element of an installation tag: AddValue, AddKey, RemoveValue and
// RemoveKey children, each recorded in the action log when it created something.
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/action_log.h"
#include "engine/installer.h"
#include "engine/installer_ui.h"
#include "engine/registry_search.h"
#include "engine/registry_values.h"
#include "system/zutils/paths.h"
#include "system/zutils/text_utils.h"

namespace {

constexpr int kValueNameCapacity = 1023;
constexpr const char* kPriorWord = "PRIOR";

}  // namespace

void Installer::readRegistryActions(InstallerUI* ui, int32_t element) {
  if (element < 0 || element >= description.count()) return;
  const char* tagName = description.tag(element).name;
  if (!tagName || !ZUtils::equalsNoCase(tagName, "Registry")) return;

  bool openedHere = false;
  if (!actionLog.isOpen()) {
    char logFile[1560];
    if (getInstallLogFile(logFile, sizeof logFile) == 0 && actionLog.open(logFile, 1).ok()) {
      actionLog.flags = 0;
      openedHere = true;
    }
  }

  ZE::Table<int32_t> children;
  description.listChildren(element, children);
  for (int32_t child : children) {
    const PXMLTag& tag = description.tag(child);
    if (!tag.name || !tag.attributes || tag.attributes->entries.count() == 0) continue;
    const char* place = description.getAttribute(child, "Place");
    const char* rawPath = description.getAttribute(child, "Path");
    if (!place || !rawPath || !conditionHolds(child)) continue;
    const char* expandCondition = description.getAttribute(child, "Expand");
    const bool expand = expandCondition && variables.evaluateCondition(expandCondition) != 0;

    // Expansions are measured, never cut: a cut path would name another key.
    std::string path = rawPath;
    const char* rawValueName = description.getAttribute(child, "Value");
    std::string valueName = rawValueName ? rawValueName : "";
    if (expand) {
      ZUtils::RefString expanded;
      variables.expandToString(rawPath, expanded, false);
      path = expanded.text();
      variables.expandToString(rawValueName, expanded, false);
      valueName = rawValueName ? expanded.text() : "";
    }
    // Records hold the path as the registry is given it.
    ZUtils::convertSlashes(path.data(), '\\');
    path.resize(std::strlen(path.c_str()));
    if (path.size() > static_cast<size_t>(kRegistryPathCapacity)) {
      log("ERROR: Registry path is too long (%d characters, at most %d): %s", static_cast<int>(path.size()),
          kRegistryPathCapacity, path.c_str());
      continue;
    }
    if (valueName.size() > static_cast<size_t>(kValueNameCapacity)) {
      log("ERROR: Registry value name is too long (%d characters, at most %d): %s",
          static_cast<int>(valueName.size()), kValueNameCapacity, valueName.c_str());
      continue;
    }
    const char* actionLogCondition = description.getAttribute(child, "ActionLog");
    const bool recorded = actionLog.isOpen() && variables.evaluateCondition(actionLogCondition) != 0;
    // The format has no escaping: a record that would hold a line break is refused
    // before the registry is touched.
    const bool recordSafe = ActionLog::recordFieldsSafe({place, path.c_str(), valueName.c_str()});

    bool failed = false;
    const char* kind = tag.name;
    if (ZUtils::equalsNoCase(kind, "AddValue")) {
      const char* text = tag.text;
      if (!text || !*text) {
        log("ERROR: No registry value supplied!");
      } else if (recorded && !recordSafe) {
        failed = true;
        log("ERROR: A registry record would hold a line break (Place: %s|Path: %s|Value: %s)", place,
            path.c_str(), valueName.c_str());
      } else {
        ZUtils::RefString data(text);
        if (expand) variables.expandToString(text, data, false);
        // An expansion that gives nothing writes no value and no record.
        if (!data.empty() || !expand) {
          // A value that stood there before is recorded with it, so that the undo puts
          // it back rather than deleting another product's value.
          unsigned priorType = 0;
          std::string priorData;
          const bool prior = readRegistryValueRaw(place, path.c_str(), valueName.c_str(), priorType, priorData);
          // The value's record goes to the journal before the value is written; the
          // keys made for it are known only after.
          std::string typeText = std::to_string(priorType);
          // A place that names no hive writes nothing and records nothing.
          const bool journalled =
              !recorded || !registryRootFromPlace(place) ||
              (prior ? ActionLog::writeRecord(actionLog, {"REGVAL", place, path.c_str(), valueName.c_str(), kPriorWord,
                                                          typeText.c_str(), priorData.c_str()})
               : valueName.empty() ? ActionLog::writeRecord(actionLog, {"REGVAL", place, path.c_str()})
                                   : ActionLog::writeRecord(actionLog, {"REGVAL", place, path.c_str(), valueName.c_str()}));
          int created = 0;
          if (!journalled) {
            failed = true;
            log("ERROR: The action log could not record a registry value; it was not written");
          } else {
            failed = setRegistryValue(place, path.c_str(), description.getAttribute(child, "Type"),
                                      valueName.c_str(), data.text(), created) != 0;
          }
          // Keys made for a value that could not be written have no record to undo them.
          if (failed && created > 0) deleteRegistryKeyPath(place, path.c_str(), created);
          std::string count = std::to_string(created);
          if (!failed && recorded && created > 0 &&
              !ActionLog::writeRecord(actionLog, {"REGKEY", count.c_str(), place, path.c_str()})) {
            // The journal could not take the keys: value and keys are taken back at once.
            failed = true;
            deleteRegistryValue(place, path.c_str(), valueName.c_str());
            deleteRegistryKeyPath(place, path.c_str(), created);
            log("ERROR: The action log could not record a registry key; it was taken back");
          }
        }
      }
    } else if (ZUtils::equalsNoCase(kind, "AddKey")) {
      if (recorded && !recordSafe) {
        failed = true;
        log("ERROR: A registry record would hold a line break (Place: %s|Path: %s|Value: %s)", place,
            path.c_str(), valueName.c_str());
      } else {
        int created = createRegistryKeyPath(place, path.c_str());
        failed = created <= 0;
        if (!failed && recorded) {
          std::string count = std::to_string(created);
          ActionLog::writeRecord(actionLog, {"REGKEY", count.c_str(), place, path.c_str()});
        }
      }
    } else if (ZUtils::equalsNoCase(kind, "RemoveValue")) {
      failed = deleteRegistryValue(place, path.c_str(), valueName.c_str()) != 0;
    } else if (ZUtils::equalsNoCase(kind, "RemoveKey")) {
      const char* keyCount = description.getAttribute(child, "KeyCount");
      int levels = keyCount ? static_cast<int>(std::strtoul(keyCount, nullptr, 10)) : 1;
      failed = deleteRegistryKeyPath(place, path.c_str(), levels) <= 0;
    } else {
      log("ERROR: Usupported registry action \"%s\"", kind);
    }

    const char* detail = description.getAttribute(child, "Log");
    if (ui && detail) {
      ZUtils::RefString text(detail);
      if (expand) {
        char buffer[1560];
        variables.expand(detail, buffer, sizeof buffer, false);
        text = ZUtils::RefString(buffer);
      }
      ui->addDetailText(text.text(), 0);
    }
    if (failed && logLevel >= 2)
      log("ERROR: Registry action returned error result: %s (Place: %s|Path: %s|Value: %s)", kind, place,
          path.c_str(), rawValueName ? valueName.c_str() : "(null)");
  }
  if (openedHere) actionLog.close();
  if (ui) ui->addDetailText(nullptr, 1);
}
