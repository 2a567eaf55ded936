// The installation's variables from the install description's DefValues, the
// answers file and the "VARIABLE_" command-line parameters; the variables kept out
// of the action log and answers files; and the writer of an answers file.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/installer.h"
#include "engine/installer_ui.h"
#include "engine/registry_values.h"
#include "system/zutils/paths.h"
#include "system/zutils/text_utils.h"
#include "system/zutils/wide_text.h"
#include "win/process_environment.h"

namespace {

// The FieldDesc::kind whose variable is masked in the listing of initializeDefaultValues and
// excluded by readExcludedVariables.
constexpr int kFieldPassword = 37;

// Setting bit 0x20 folds the case of ASCII letters, so "Registry" matches "registry". Only the
// start is tested: a DataType of "registry_match" also passes for "registry".
bool startsWithNoCase(const char* text, const char* prefix) {
  if (!text) return false;
  for (; *prefix; ++text, ++prefix)
    if (!*text || (*text | 0x20) != (*prefix | 0x20)) return false;
  return true;
}

// The found flag separates a variable that is not set from one that is set but empty, as both
// return an empty text.
std::string environmentValue(const char* name, bool& found) {
  found = false;
  if (!name || !*name) return {};
  ZUtils::Utf8ToWideText wideName(name);
  // Asked without a buffer, the call returns the size needed including the terminating zero, so
  // even an empty variable gives 1 and 0 means it could not be read.
  win::DWORD needed = win::GetEnvironmentVariableW(wideName.wide(), nullptr, 0);
  if (needed == 0) return {};
  std::vector<win::WCHAR> value(needed + 1, 0);
  win::GetEnvironmentVariableW(wideName.wide(), value.data(), needed + 1);
  found = true;
  return ZUtils::WideToUtf8Text(value.data()).utf8();
}

// The words of a definition's Flags attribute as variable flags.
uint32_t definitionFlags(const char* text) {
  // The mask goes unconverted into the variable's flags, so this word list has to keep in step
  // with the bits of VariableRecord.
  return static_cast<uint32_t>(ZUtils::listItemsPresentMask(text, "recalculate;verbatim;temporary", ';'));
}

}  // namespace

// Goes through the children of DefValues twice: first they get starting values, then each
// definition is evaluated by its DataType, and the triggers found run at the end. The description
// and the answers file both come through here. A document without DefValues gives -1.
int Installer::readVariables(PXML& document) {
  // Recalculation is off while the values are only half set. Both ways out switch it on again, and
  // a new early return would have to do the same.
  variables.setRecalculationEnabled(false);
  int32_t defValues = document.findNextByName("DefValues", -1);
  if (defValues < 0) {
    variables.setRecalculationEnabled(true);
    return -1;
  }
  ZE::Table<int32_t> children;
  document.listChildren(defValues, children);
  auto attribute = [&](int32_t element, const char* name) { return document.getAttribute(element, name); };
  auto gives = [&](const char* condition) { return variables.evaluateCondition(condition); };

  // Every variable exists with its default before any definition refers to it.
  for (int32_t child : children) {
    if (!ZUtils::equalsNoCase(document.tag(child).name, "Value")) continue;
    const char* useOld = attribute(child, "UseOld");
    // When UseOld holds, a value from before is left untouched. A Condition that gives 0 keeps the
    // definition out of this pass.
    if ((useOld && gives(useOld) != 0) || gives(attribute(child, "Condition")) == 0) continue;
    const char* type = attribute(child, "DataType");
    const char* fallback = attribute(child, "Default");
    const char* defaultText = document.tag(child).text;
    // For these types the tag's text is no value but names what to look up: a registry value, a
    // program or a file. They start from the Default attribute or "0" instead, and a registry type
    // without Default is not stored in this pass.
    if (startsWithNoCase(type, "registry"))
      defaultText = fallback;
    else if (startsWithNoCase(type, "checkproc"))
      defaultText = "0";
    else if (startsWithNoCase(type, "checkfile"))
      defaultText = fallback ? fallback : "0";
    const char* name = attribute(child, "Name");
    if (defaultText && name) variables.storeVariable(name, "", "", 0, defaultText);
  }

  // Triggers are gathered while the values are read and run once after them, so a trigger placed
  // ahead of a definition still sees its value.
  ZE::Table<TriggerDesc> triggers(16);
  for (int32_t index = 0; index < children.count(); ++index) {
    const int32_t child = children[index];
    const char* tagName = document.tag(child).name;
    if (ZUtils::equalsNoCase(tagName, "Trigger")) {
      const char* type = attribute(child, "Type");
      // A trigger without a Type counts as VarChange. "ReadRegistry" in the second dialect falls
      // through to the warning and is dropped like an unknown type.
      uint32_t kind = TriggerDesc::kVarChange;
      if (type && ZUtils::equalsNoCase(type, "VarReset")) {
        kind = TriggerDesc::kVarReset;
      } else if (type && ZUtils::equalsNoCase(type, "ReadRegistry") && !secondDialect()) {
        kind = TriggerDesc::kReadRegistry;
      } else if (type && !ZUtils::equalsNoCase(type, "VarChange")) {
        log("WARNING: Unrecognized trigger type in DefValues: %s", type);
        continue;
      }
      const char* variable = attribute(child, "Variable");
      const char* value = attribute(child, "Value");
      const char* text = document.tag(child).text;
      // VarReset is the one type that needs no Value, and ReadRegistry needs a text in the tag as
      // well.
      if (!variable || (!value && kind != TriggerDesc::kVarReset) ||
          (kind == TriggerDesc::kReadRegistry && (!text || !*text))) {
        log("ERROR: Insufficient trigger attributes in DefValues!");
        continue;
      }
      TriggerDesc trigger;
      // The same 255 is passed to runTrigger after the loop, so the two have to change together.
      trigger.evaluateOn = 255;
      trigger.type = kind;
      ZUtils::RefString::copyBounded(trigger.variable, variable, sizeof trigger.variable);
      ZUtils::RefString::copyBounded(trigger.value, value ? value : "", sizeof trigger.value);
      const char* condition = attribute(child, "Condition");
      ZUtils::RefString::copyBounded(trigger.condition, condition ? condition : "", sizeof trigger.condition);
      if (text) trigger.text = ZUtils::RefString(text);
      triggers.append(trigger);
      continue;
    }
    if (!ZUtils::equalsNoCase(tagName, "Value")) {
      log("WARNING: Unrecognized tag type \"%s\" in <DefValues> tag!", tagName);
      continue;
    }
    const char* type = attribute(child, "DataType");
    const char* name = attribute(child, "Name");
    if (!type || !name) {
      // The message is put together from what is missing: with neither attribute it says "Type"
      // and "Name". The index counts all children of DefValues, triggers included.
      log("WARNING: A variable in <DefValues> is missing %s%s%s attribute! (Value index: %d%s%s)",
          type ? "" : "\"Type\"", !type && !name ? " and " : "", name ? "" : "\"Name\"", index,
          name ? " with name: " : "", name ? name : "");
      continue;
    }
    // The condition is asked again rather than remembered: definitions further up have been
    // evaluated by now, so the answer may differ from the first pass.
    if (gives(attribute(child, "Condition")) == 0) continue;

    uint32_t flags = definitionFlags(attribute(child, "Flags"));
    const char* recalculate = attribute(child, "Recalculate");
    // The attribute is a condition and sets the flag when it gives anything but 0. The "value"
    // type clears this result and decides anew.
    if (recalculate && *recalculate && gives(recalculate) != 0) flags |= VariableRecord::kRecalculate;
    // Read before the branches below change the variable; registryFallback and the "value" type
    // rely on this earlier content.
    char old[1024] = "";
    const int status = variables.getVariable(name, old, sizeof old);
    const char* useOld = attribute(child, "UseOld");
    // True when a stored value exists and UseOld gives non-zero. Branches that respect it still
    // renew the default and leave only the value alone.
    const bool keep = status == LookupStatus::kStored && useOld && gives(useOld) != 0;
    const char* text = document.tag(child).text;
    const char* fallback = attribute(child, "Default");
    auto setDefault = [&](const char* value) { variables.setDefaultValue(name, value); };
    auto setValue = [&](const char* value) { variables.setVariable(name, value); };
    // The fallback of the registry types: Default, when there was no value before.
    auto registryFallback = [&]() {
      // Does nothing without a Default, or when the variable already held a text, whatever UseOld
      // says.
      if (!fallback || old[0]) return;
      setDefault(fallback);
      if (!keep) setValue(fallback);
    };

    // A "registry_match" definition passes this test as well, and its own branch further down may
    // then set the variable again.
    if (startsWithNoCase(type, "registry")) {
      const char* place = attribute(child, "RegPlace");
      const char* key = attribute(child, "RegKey");
      if (place && key) {
        // When expand returns 0, the key as written is copied over whatever it left in the buffer.
        char expandedKey[1560];
        // The second build reads the key as written, references and all.
        if (secondDialect() || variables.expand(key, expandedKey, sizeof expandedKey, true) == 0)
          ZUtils::RefString::copyBounded(expandedKey, key, sizeof expandedKey);
        // A "*" is looked for after the expansion, so it can also come from a variable. It sends
        // the read through readRegistryValueByPattern, where PreferredKey is used; other keys are
        // read directly.
        char result[8192];
        int read =
            std::strchr(expandedKey, '*')
                ? readRegistryValueByPattern(place, expandedKey, text ? text : "", result, sizeof result,
                                             attribute(child, "PreferredKey"), '*', false)
                : readRegistryValueText(place, expandedKey, text ? text : "", result, sizeof result, false);
        if (read == 0) {
          setDefault(result);
          if (!keep) setValue(result);
        } else {
          registryFallback();
        }
      }
    }
    if (startsWithNoCase(type, "registry_match")) {
      const char* place = attribute(child, "RegPlace");
      const char* key = attribute(child, "RegKey");
      const char* matchKey = attribute(child, "MatchKey");
      // An empty attribute counts as a missing one.
      if (!place || !*place || !key || !*key || !matchKey || !*matchKey) {
        log("WARNING: Missing required attributes 'RegPlace', 'RegKey' and/or 'MatchKey' for registry value "
            "extraction (Variable: [%s])",
            name);
      } else {
        ZUtils::RefString result;
        ZUtils::ErrorCode e = WinRegistryOperations::getWinRegStrMatch(
            result, place, key, matchKey, text ? text : "", attribute(child, "MatchValueName"),
            attribute(child, "MatchValue"));
        // Error code 2 is not logged and leads to the fallback, as an empty result does. Another
        // error is logged and leaves the variable as it is, without the fallback.
        if (e && e.code() != 2) {
          ZUtils::RefString message = ZUtils::ErrorCode::getText(e);
          log("ERROR: Failed reading registry for registry_match value: %s",
              message.empty() ? "<unknown>" : message.text());
        } else if (!e && !result.empty()) {
          setDefault(result.text());
          if (!keep) setValue(result.text());
        } else {
          registryFallback();
        }
      }
    }
    if (startsWithNoCase(type, "installvar")) {
      // AppName finds the log of an installed application, and the tag's text names the variable
      // to read from it. If either lookup fails Default is used, and here, unlike in
      // registryFallback, an earlier text does not prevent that; only UseOld does.
      const char* appName = attribute(child, "AppName");
      if (appName && text) {
        char logPath[1560] = "";
        char value[1024];
        if (getUninstallLogFromCommand(appName, logPath, sizeof logPath) &&
            findLogVariable(logPath, text, value, sizeof value)) {
          setDefault(value);
          if (!keep) setValue(value);
        } else if (fallback) {
          setDefault(fallback);
          if (!keep) setValue(fallback);
        }
      }
    }
    if (startsWithNoCase(type, "install_app") && text) {
      // Whether the application is registered is found out anew each time, so keep is not asked.
      // Default takes the place of "0" when it is not.
      if (fallback) setDefault(fallback);
      setValue(isApplicationRegistered(text, 0) ? "1" : fallback ? fallback : "0");
    }
    if (startsWithNoCase(type, "value")) {
      char expanded[1024];
      // When the expansion returns 0, nothing is stored here and the variable stays as it was.
      if (variables.expandDollarReferences(text ? text : nullptr, expanded, sizeof expanded)) {
        uint32_t valueFlags = flags & ~VariableRecord::kRecalculate;
        if (recalculate && recalculate[0] != '0') {
          bool on = true;
          // With an old value and UseOld set, recalculation is switched on only if that value
          // equals the fresh expansion. An old "D:\Data" against an expansion of "C:\App\Data"
          // leaves it off, so a value that was changed is not replaced by a recalculated one.
          if (status == LookupStatus::kStored && useOld && useOld[0] != '0') {
            char a[1025], b[1025];
            ZUtils::RefString::copyBounded(a, old, sizeof a);
            ZUtils::RefString::copyBounded(b, expanded, sizeof b);
            // The copies are normalised, not the originals, so two spellings of one path can
            // compare equal while old and expanded stay as they are.
            ZUtils::normalizePathInPlace(a);
            ZUtils::normalizePathInPlace(b);
            on = std::strcmp(a, b) == 0;
          }
          if (on) valueFlags |= VariableRecord::kRecalculate;
        }
        // The unexpanded text goes in beside its expansion. When a non-empty old value is to be
        // kept, null takes the place of the value, while flags and default are renewed.
        variables.storeVariable(name, !keep || !old[0] ? expanded : nullptr, text, valueFlags, expanded);
      }
    }
    if (startsWithNoCase(type, "expandvar") && text) {
      std::string value;
      bool store = true;
      if (!keep) {
        ZUtils::RefString expanded;
        // An empty expansion gives way to Default as written, a failed one to the expansion of
        // Default. If that fails too, or there is no Default after a failure, nothing is stored.
        if (variables.expandToString(text, expanded, fallback != nullptr) != 0) {
          value = expanded.empty() && fallback ? fallback : expanded.text();
        } else if (!fallback) {
          log("WARNING: Could not expand variable (and no default provided): %s with expression: %s", name,
              text);
          store = false;
        } else if (variables.expandToString(fallback, expanded, false) == 0) {
          log("WARNING: Could not expand default variable: %s with expression: %s", name, text);
          store = false;
        } else {
          value = expanded.text();
        }
      }
      // A kept variable gets here as well, with null for its value, so that its expression, flags
      // and default follow the document being read.
      if (store) variables.storeVariable(name, keep ? nullptr : value.c_str(), text, flags, fallback);
    }
    if (startsWithNoCase(type, "checkproc")) {
      char directory[1560] = "";
      bool haveDirectory = false;
      if (const char* dir = attribute(child, "Directory")) {
        // If Directory is missing or expands with a result of 0, null goes to isAppRunning in
        // place of a folder.
        haveDirectory = variables.expand(dir, directory, sizeof directory, true) != 0;
        if (haveDirectory) ZUtils::normalizePathInPlace(directory);
      }
      setValue(isAppRunning(text ? text : "", haveDirectory ? directory : nullptr) ? "1" : "0");
    }
    if (startsWithNoCase(type, "cmdlinearg") && commandLine) {
      const char* argName = attribute(child, "ArgName");
      const char* argAlias = attribute(child, "ArgAlias");
      // Gives the position of the last match, or -1. Each search goes on from the match before it,
      // so a repeated argument counts with its last use.
      auto last = [&](const char* wanted) {
        int found = -1;
        for (int at = commandLine->findNoCase(wanted, -1); at >= 0; at = commandLine->findNoCase(wanted, at))
          found = at;
        return found;
      };
      int position = last(argName ? argName : name);
      // Name and alias compete by position: ArgName at 1 and ArgAlias at 4 give 4, so the one
      // written last wins.
      if (argAlias && *argAlias) position = std::max(position, last(argAlias));
      if (position >= 0) {
        const char* value = commandLine->at(position)->value;
        // An argument that is present beats an old value too, and one without a value counts as
        // "1". Only the text used in its absence respects keep.
        setValue(value && *value ? value : "1");
      } else if (text) {
        setDefault(text);
        if (!keep) setValue(text);
      }
    }
    if (startsWithNoCase(type, "checkfile")) {
      char path[1560];
      if (variables.expandDollarReferences(text, path, sizeof path)) {
        ZUtils::normalizePathInPlace(path);
        const char* otherwise = fallback ? fallback : "0";
        // The variable gets the path itself when the file exists, otherwise Default or "0", so it
        // can serve both as a flag and as a path. An old value is replaced either way.
        if (ZUtils::fileExists(path)) {
          setValue(path);
          setDefault(otherwise);
        } else {
          setValue(otherwise);
          if (keep) {
            setDefault(otherwise);
            log("WARNING: File check variables should NOT be used from previous installations!");
          }
        }
      }
    }
    if (startsWithNoCase(type, "envvar")) {
      bool found = false;
      std::string value = environmentValue(text, found);
      if (fallback) setDefault(fallback);
      // An existing but empty environment variable sets an empty value; Default is only for one
      // that was not found.
      setValue(found ? value.c_str() : fallback ? fallback : "");
    }
    if (startsWithNoCase(type, "install_xml_data")) {
      const char* appName = attribute(child, "AppName");
      if (!appName || !*appName || !text || !*text) {
        log("WARNING: Missing AppName attribute or data path for initializing value %s", name);
      } else {
        if (fallback) setDefault(fallback);
        ZUtils::RefString result;
        if (ZUtils::ErrorCode e = getAppXMLData(appName, text, result)) {
          ZUtils::RefString message = ZUtils::ErrorCode::getText(e);
          log("WARNING: Failed extracting data from application XML: %s",
              message.empty() ? "<Unknown>" : message.text());
        }
        // Reached after a failed read too, so Default covers an error as well as an empty result.
        // Without a Default the variable stays as it was.
        if (!result.empty())
          setValue(result.text());
        else if (fallback)
          setValue(fallback);
      }
    }
  }
  // Switched on before the triggers run, so they already work with recalculation.
  variables.setRecalculationEnabled(true);
  if (triggers.count() > 0) runTrigger(255, triggers, nullptr);
  return 0;
}

// Later sources override earlier ones: the description, then the answers file, then the
// "VARIABLE_" parameters. An uninstallation, recognised by its open log, reads no answers file.
int Installer::initializeDefaultValues(InstallerUI* ui) {
  int result = readVariables(description);
  if (result == 0 && !uninstallLog) {
    char configFile[1560] = "";
    getConfigFile(configFile, sizeof configFile);
    // Whether there is an answers file is judged by the path alone; the return of getConfigFile is
    // not used.
    if (configFile[0]) {
      PXML answers;
      ZUtils::ErrorCode e = answers.ParseFileStrict(configFile, 127);
      if (e) {
        ZUtils::RefString message = ZUtils::ErrorCode::getText(e);
        log("Error loading configuration file \"%s\" (%s). Installation can not continue.", configFile,
            message.empty() ? "unknown" : message.text());
        if (ui && secondDialect()) {
          char shown[2048];
          std::snprintf(shown, sizeof shown,
                        "Error loading configuration file \"%s\" (%s). Installation can not continue.", configFile,
                        message.empty() ? "unknown" : message.text());
          ui->showMessage(shown, 1);
        }
        // An answers file that cannot be parsed fails the initialisation, yet the parameters below
        // are still read and the variables still listed.
        result = -1;
      } else {
        // This replaces the description's result, so an answers file without DefValues also ends
        // in -1.
        result = readVariables(answers);
      }
    }
  }
  readVariablePrefixes();
  if (logLevel >= 2) {
    // Password fields' variables never reach a log in the clear.
    ZE::Table<const char*> secrets(16);
    auto collect = [&](const InstallDialog& dialog) {
      for (const FieldDesc& field : dialog.fields)
        if (field.kind == kFieldPassword && field.variable[0]) secrets.append(field.variable);
    };
    for (const InstallDialog& dialog : dialogs) {
      collect(dialog);
      for (const InstallDialog& sub : dialog.subDialogs) collect(sub);
    }
    VariableTable table;
    variables.exportVariables(table);
    log("Installation variables used (%d):", table.size());
    for (int32_t slot = 0; slot < table.slotCount(); ++slot) {
      // Slots can be empty, so the loop runs over slotCount, while size gives the number printed
      // above.
      const StoredVariable* record = table.atSlot(slot);
      if (!record) continue;
      bool secret = false;
      for (const char* name : secrets) secret = secret || std::strcmp(name, record->name.text()) == 0;
      // A masked variable shows neither value nor default. For the others the default is added
      // only when it differs from the value in more than case.
      if (secret)
        log("  [%s] = \"********\"", record->name.text());
      else if (!ZUtils::equalsNoCase(record->value.text(), record->defaultValue.text()))
        log("  [%s] = \"%s\" (%s)", record->name.text(), record->value.text(), record->defaultValue.text());
      else
        log("  [%s] = \"%s\"", record->name.text(), record->value.text());
    }
  }
  return result;
}

// A parameter named "VARIABLE_TargetDir" sets the variable TargetDir. The parameters are collected
// first and set afterwards, when each name is left with one value.
int Installer::readVariablePrefixes() {
  if (!commandLine || commandLine->count() == 0) return 0;
  static const char kPrefix[] = "VARIABLE_";
  std::vector<std::pair<std::string, std::string>> collected;
  for (int i = 0; i < commandLine->count(); ++i) {
    const ParamEntry* entry = commandLine->at(i);
    // sizeof counts the terminating zero, so sizeof kPrefix - 1 is 9, the index of the first
    // character after the prefix. A bare "VARIABLE_" has its zero there and is ignored.
    if (!entry->name || !startsWithNoCase(entry->name, kPrefix) || !entry->name[sizeof kPrefix - 1]) continue;
    std::string variableName = entry->name + sizeof kPrefix - 1;
    bool seen = false;
    // The first of several parameters for one name counts, unlike the "cmdlinearg" type, where the
    // last does. The name is compared with its case, though the prefix is not.
    for (const auto& [known, unused] : collected) seen = seen || known == variableName;
    if (!seen) collected.emplace_back(variableName, entry->value && *entry->value ? entry->value : "1");
  }
  for (const auto& [variableName, value] : collected) {
    // No buffer is given, as only the status matters: a computed variable is left alone, and an
    // undefined one goes on the exclusion list before setVariable is called for it.
    int status = variables.getVariable(variableName.c_str(), nullptr, 0);
    if (status == LookupStatus::kComputed) continue;
    // A variable the description does not define stays out of the log and answers.
    if (status == LookupStatus::kUndefined)
      excludedVariables.append({ZUtils::RefString(variableName.c_str()), 3});
    variables.setVariable(variableName.c_str(), value.c_str());
  }
  return 0;
}

// Fills excludedVariables from the installer's own roles, the dialog fields, the description's
// list and the temporary variables. It appends without looking for an entry of the same name. The
// last step reads the variables' flags, so the variables have to be defined before this runs.
void Installer::readExcludedVariables() {
  // In the mask, 1 keeps a variable out of the log, 2 out of answers files and 3 out of both.
  auto exclude = [&](const char* variableName, uint32_t mask) {
    excludedVariables.append({ZUtils::RefString(variableName), mask});
  };
  // Roles with the mask 2 can still appear in the log; those with 3 are kept out of both places.
  struct RoleMask {
    int role;
    uint32_t mask;
  } static const kRoles[] = {
      {kPreviousInstallation, 2}, {kLegacyInstallation, 2},
      {kCustomizeSettings, 3},    {kProgressDetails, 3},
      {kInstallError, 2},         {kUninstallError, 2},
      {kDlgCondition, 3},         {kExternalLegacyInstallation, 2},
      {kInstallationsCount, 3},
  };
  for (const RoleMask& r : kRoles)
    if (const char* variableName = getControlVariableName(r.role); *variableName)
      exclude(variableName, r.mask);

  auto fieldsOf = [&](const InstallDialog& dialog) {
    for (const FieldDesc& field : dialog.fields) {
      if (field.validationVariable[0]) {
        exclude(field.validationVariable, 3);
        // The variable is not only excluded but also stored here with the value "1", so calling
        // this method changes the variables too.
        variables.storeVariable(field.validationVariable, "1", "1", 0, nullptr);
      }
      // What a password field holds is never written to a log or an answers file.
      if (field.kind == kFieldPassword && field.variable[0]) exclude(field.variable, 3);
    }
  };
  for (const InstallDialog& dialog : dialogs) {
    fieldsOf(dialog);
    // Sub-dialogs are read only for a dialog whose kindFlags carry this bit, and only one level
    // deep.
    if (dialog.kindFlags & InstallDialog::kHasSubDialogs)
      for (const InstallDialog& sub : dialog.subDialogs) fieldsOf(sub);
  }

  int32_t list = description.findNextByName("InstallerExcludeVariables", -1);
  if (list >= 0) {
    ZE::Table<int32_t> children;
    description.listChildren(list, children);
    for (int32_t child : children) {
      // A child without ExcludeFrom is kept out of both places. With it the mask is built from the
      // words: "log" gives 1, "log;config" gives 3, and a list of unknown words gives 0.
      uint32_t mask = 3;
      if (const char* from = description.getAttribute(child, "ExcludeFrom")) {
        mask = 0;
        ZE::Table<ZUtils::RefString> words;
        ZUtils::splitString(from, ';', words, 0);
        for (const ZUtils::RefString& word : words) {
          if (ZUtils::equalsNoCase(word.text(), "all")) {
            // Settles the mask, so the words after "all" are not looked at.
            mask = 3;
            break;
          }
          if (ZUtils::equalsNoCase(word.text(), "log")) mask |= 1;
          if (ZUtils::equalsNoCase(word.text(), "config")) mask |= 2;
        }
      }
      // The variable's name is the name of the child tag itself, not its text or an attribute.
      exclude(description.tag(child).name, mask);
    }
  }
  VariableTable table;
  variables.exportVariables(table);
  for (int32_t slot = 0; slot < table.slotCount(); ++slot)
    if (const StoredVariable* record = table.atSlot(slot);
        record && (record->flags & VariableRecord::kTemporary))
      exclude(record->name.text(), 3);
}

// Writes the variables in the shape readVariables takes, one Value element each under DefValues.
// It returns -1 without a path, 1 when the root cannot be made, and otherwise the result of
// saveFile.
int Installer::writeConfigFile(const char* path) {
  if (!path) return -1;
  PXML answers;
  int32_t root = answers.addTag(-1, "DefValues", nullptr, 1);
  if (root < 0) return 1;
  VariableTable table;
  variables.exportVariables(table);
  for (int32_t slot = 0; slot < table.slotCount(); ++slot) {
    const StoredVariable* record = table.atSlot(slot);
    // The 2 is the answers-file bit of the exclusion mask, so a variable excluded from the log
    // alone is still written. Testing the flag as well keeps out temporary variables that were
    // stored after the exclusion list was made.
    if (!record || !isVariableIncluded(record->name.text(), 2) ||
        (record->flags & VariableRecord::kTemporary))
      continue;
    int32_t value = answers.addTag(root, "Value", record->value.text(), 1);
    answers.setAttribute(value, "Name", record->name.text());
    // When the file is read back, this type leads to the "value" branch of readVariables, which
    // expands dollar references in the text. No UseOld is written, so the value then replaces the
    // one from the description.
    answers.setAttribute(value, "DataType", "value");
  }
  return answers.saveFile(path);
}
