// Triggers: the Trigger children of a dialog, read into records and run at the
// moments of the dialog flow (and, with every moment, after variable definitions).
#include <cstring>

#include "engine/dialog_manager.h"
#include "engine/installer.h"
#include "engine/installer_ui.h"
#include "engine/registry_values.h"
#include "system/zutils/paths.h"
#include "system/zutils/text_utils.h"

namespace {

// One accepted Type keyword. With needsValue, readTriggers drops a trigger that lacks the Value
// attribute; an empty Value='' still passes, because the check is for a null pointer.
struct TriggerType {
  const char* keyword;
  uint32_t code;
  bool needsValue;
};

// kFieldBound has no keyword here, so a description can't ask for it by name.
constexpr TriggerType kTypes[] = {
    {"VarChange", TriggerDesc::kVarChange, true},
    {"RunActions", TriggerDesc::kRunActions, true},
    {"VarReset", TriggerDesc::kVarReset, false},
    {"VarRecalculation", TriggerDesc::kVarRecalculation, false},
    {"StringReplace", TriggerDesc::kStringReplace, true},
    {"FileCheck", TriggerDesc::kFileCheck, true},
    {"UI", TriggerDesc::kUI, true},
    {"FreeMemory", TriggerDesc::kFreeMemory, false},
    {"DebugExpression", TriggerDesc::kDebugExpression, true},
    {"ReadRegistry", TriggerDesc::kReadRegistry, true},
};

struct Moment {
  const char* keyword;
  uint32_t bit;
};

// Start and Set share a bit, as do DlgEval and EvalDlg, so naming both spellings in one list has
// the same effect as naming one.
constexpr Moment kMoments[] = {
    {"Start", TriggerDesc::kOnStart},
    {"Set", TriggerDesc::kOnStart},
    {"Dynamic", TriggerDesc::kOnDynamic},
    {"End", TriggerDesc::kOnEnd},
    {"DlgEval", TriggerDesc::kOnDialogEvaluation},
    {"EvalDlg", TriggerDesc::kOnDialogEvaluation},
    {"Button", TriggerDesc::kOnButton},
};

}  // namespace

// Appends the dialog's Trigger tags to dialog.triggers in document order, which is also the order
// runTrigger runs them in. Needs dialog.elementIndex to be set. The result is the size of the
// whole table, including entries that were there before the call.
int Installer::readTriggers(InstallDialog& dialog) {
  // Children come after their parent in the tag table but may be interleaved with deeper tags, so
  // the scan runs to the end and the parent test picks out the direct children.
  for (int32_t child = dialog.elementIndex + 1; child < description.count(); ++child) {
    const PXMLTag& tag = description.tag(child);
    if (tag.parent != dialog.elementIndex || !ZUtils::equalsNoCase(tag.name, "Trigger")) continue;
    TriggerDesc trigger;
    if (const char* moments = description.getAttribute(child, "EvaluateOn")) {
      ZE::Table<ZUtils::RefString> words;
      ZUtils::splitString(moments, ';', words, 0);
      for (const ZUtils::RefString& word : words) {
        // Stays 0 for an unknown word, which is logged and adds nothing: 'Start;Sometimes;End'
        // gives 1 | 4 = 5.
        uint32_t bit = 0;
        for (const Moment& m : kMoments)
          if (ZUtils::equalsNoCase(word.text(), m.keyword)) bit = m.bit;
        if (!bit)
          log("WARNING: Unrecognized trigger evaluation: %s (Parent dlg name: %s)", word.text(), dialog.name);
        trigger.evaluateOn |= bit;
      }
    }
    // Matches the default type, VarChange, which needs a value. A missing or unrecognized Type
    // keeps both defaults, so such a trigger runs as a VarChange if it has a value.
    bool needsValue = true;
    if (const char* type = description.getAttribute(child, "Type")) {
      const TriggerType* found = nullptr;
      for (const TriggerType& t : kTypes)
        if (ZUtils::equalsNoCase(type, t.keyword)) found = &t;
      // The second build has no ReadRegistry: such a trigger is read as a VarChange.
      if (found && found->code == TriggerDesc::kReadRegistry && secondDialect()) found = nullptr;
      if (found) {
        trigger.type = found->code;
        needsValue = found->needsValue;
      } else {
        log("WARNING: Unrecognized trigger type = %s (Parent dlg name: %s)", type, dialog.name);
      }
    }
    const char* value = description.getAttribute(child, "Value");
    // Without a moment bit the trigger could never pass the mask test in runTrigger, so it isn't
    // stored.
    if (trigger.evaluateOn == 0 || (needsValue && !value)) {
      log("WARNING: Extracted a trigger with no type nor specified value (Parent dlg name: %s)", dialog.name);
      continue;
    }
    const char* variable = description.getAttribute(child, "Variable");
    const char* condition = description.getAttribute(child, "Condition");
    // An absent attribute becomes an empty string, so runTrigger can look at value[0] or
    // variable[0] without null checks.
    ZUtils::RefString::copyBounded(trigger.variable, variable ? variable : "", sizeof trigger.variable);
    ZUtils::RefString::copyBounded(trigger.value, value ? value : "", sizeof trigger.value);
    ZUtils::RefString::copyBounded(trigger.condition, condition ? condition : "", sizeof trigger.condition);
    if (tag.text) trigger.text = ZUtils::RefString(tag.text);
    // The position in the list gives the bit: 'fields;Buttons' is 2 + 8 = 10.
    trigger.updateMask = static_cast<int32_t>(ZUtils::listItemsPresentMask(
        description.getAttribute(child, "UpdateList"), "Controls;Fields;Tasks;Buttons", ';'));
    dialog.triggers.append(trigger);
  }
  return dialog.triggers.count();
}

// Runs, in table order, the triggers that share a bit with mask and whose condition holds. A
// condition is evaluated just before its own trigger, so it sees variables set by earlier ones.
// Failures are logged and don't stop the loop, and the mask comes back unchanged whatever
// happened. ui may be null; UI and DebugExpression triggers then have no effect on the interface
// or the debug log.
uint32_t Installer::runTrigger(uint32_t mask, const ZE::Table<TriggerDesc>& triggers, InstallerUI* ui) {
  for (const TriggerDesc& trigger : triggers) {
    // The mask is tested first, so conditions of other moments aren't evaluated. Only a result of
    // 0 skips the trigger; an error result counts as holding.
    if (!(trigger.evaluateOn & mask) || variables.evaluateCondition(trigger.condition) == 0) continue;
    switch (trigger.type) {
      case TriggerDesc::kVarChange: {
        char value[1560];
        // Expanded when the trigger fires, so 'Hello [NAME]' takes the value NAME has at that
        // moment.
        variables.expand(trigger.value, value, sizeof value, false);
        variables.setVariable(trigger.variable, value);
        break;
      }
      case TriggerDesc::kRunActions:
        // The value is passed unexpanded, as the name of the tag whose actions run.
        runFiles(ui, trigger.value);
        break;
      case TriggerDesc::kVarReset:
        if (variables.resetVariable(trigger.variable, 1) != 0)
          log("WARNING: Trying to reset non-existent variable: %s", trigger.variable);
        break;
      case TriggerDesc::kVarRecalculation: {
        VariableRecord record;
        int status = variables.lookupVariable(trigger.variable, nullptr, 0, &record);
        // The named variable's record is handed over so that recalculation leaves that variable
        // out. If the name isn't stored, null is passed and nothing is left out.
        variables.recalculate(isStoredStatus(status) ? &record : nullptr);
        break;
      }
      case TriggerDesc::kStringReplace: {
        char current[1560];
        int status = variables.getVariable(trigger.variable, current, sizeof current);
        // Only stored variables can be rewritten. An empty search string is reported as the error
        // even when the variable is unknown too.
        if (!isStoredStatus(status) || !trigger.value[0]) {
          if (trigger.value[0])
            log("WARNING: Unknown or predefined variable used for StringReplace trigger: %s",
                trigger.variable);
          else
            log("ERROR: Empty source string is invalid for StringReplace triggers! (Variable %s)",
                trigger.variable);
          break;
        }
        ZE::Table<ZUtils::StringPair> pairs(1);
        ZUtils::StringPair pair;
        // Search string and replacement are used literally, without expansion: 'ab' replaced by
        // 'X' turns 'abcab' into 'XcX'.
        pair.first = ZUtils::RefString(trigger.value);
        pair.second = ZUtils::RefString(trigger.text.text());
        pairs.append(pair);
        ZUtils::RefString replaced;
        ZUtils::replaceAll(replaced, current, pairs);
        variables.setVariable(trigger.variable, replaced.text());
        break;
      }
      case TriggerDesc::kFileCheck: {
        char path[1560];
        variables.expand(trigger.value, path, sizeof path, false);
        // Normalized before the check, and this form is what gets stored: 'C:/Exists//' becomes
        // 'C:\Exists\'. If nothing is found, the variable is reset in mode 2, not the mode 1 of
        // VarReset.
        ZUtils::normalizePathInPlace(path);
        if (ZUtils::fileExists(path))
          variables.setVariable(trigger.variable, path);
        else if (variables.resetVariable(trigger.variable, 2) != 0)
          log("WARNING: Trying to reset non-existent variable: %s", trigger.variable);
        break;
      }
      case TriggerDesc::kUI:
        // In the second dialect the command goes to dialogStepper_, but an interface must still be
        // present. Otherwise it goes to the interface's own manager, and a missing one is passed
        // over without a log line.
        if (secondDialect()) {
          // The second build carries window actions out in the engine.
          if (!ui)
            log("WARNING: Attempting UI Action when no UI handle is available");
          else if (dialogStepper_)
            dialogStepper_->applyWindowCommand(trigger.value);
        } else if (ui && ui->getDialogManager()) {
          ui->getDialogManager()->applyWindowCommand(trigger.value);
        }
        break;
      case TriggerDesc::kFreeMemory:
        clearFileTables();
        break;
      case TriggerDesc::kDebugExpression: {
        // Without a log or an interface the expression isn't even expanded.
        if (!logSink || !ui) break;
        char value[2048];
        variables.expand(trigger.value, value, sizeof value, false);
        DialogManager* flow = secondDialect() ? dialogStepper_ : ui->getDialogManager();
        // Both numbers are -1 when there is no dialog manager to ask.
        int dialog = flow ? flow->getCurrentDialog() : -1, sub = flow ? flow->getCurrentSubDialog() : -1;
        if (!value[0])
          log("WARNING: Empty debug trigger in dialog (%d, %d)", dialog, sub);
        else
          log("DEBUG: Dlg (%d, %d) trigger expanded value: %s", dialog, sub, value);
        break;
      }
      case TriggerDesc::kFieldBound: {
        ZUtils::RefString value;
        int size = variables.expandToString(trigger.value, value, true);
        // Tells the disk-space evaluator the expanded value and leaves the variable itself alone.
        // A size of zero or below is passed on as null, not as an empty string.
        ZUtils::ErrorCode e =
            diskSpace.onVariableChanged(trigger.variable, size > 0 ? value.text() : nullptr);
        if (e) log("WARNING: %s", ZUtils::ErrorCode::getText(e).text());
        break;
      }
      case TriggerDesc::kReadRegistry: {
        // The text holds the key path, value the name of the registry value and variable the
        // destination; all three are needed.
        if (trigger.text.empty() || !trigger.value[0] || !trigger.variable[0]) {
          log("WARNING: Missing attributes or data for trigger 'ReadRegistry'");
          break;
        }
        ZUtils::RefString key;
        if (variables.expandToString(trigger.text.text(), key, true) == 0) {
          log("ERROR: Evaluating registry key path in trigger");
          break;
        }
        // Either slash ends the first part: 'HKEY_CURRENT_USER/Software\Prosket' gives
        // 'HKEY_CURRENT_USER' and 'Software\Prosket'. A root name alone leaves the second part
        // empty and is refused.
        ZUtils::StringPair split = ZUtils::StringPair::splitAtText(key.text(), "/\\");
        if (split.first.empty() || split.second.empty()) {
          log("ERROR: Failed to get the registry place and path for the key in trigger");
          break;
        }
        char value[8192];
        // On failure the break comes before setVariable, so the destination keeps its earlier
        // value.
        if (readRegistryValueText(split.first.text(), split.second.text(), trigger.value, value, sizeof value,
                                  false) != 0) {
          log("ERROR: Failed to get registry contents of value %s in key: [%s\\%s]", trigger.value,
              split.first.text(), split.second.text());
          break;
        }
        variables.setVariable(trigger.variable, value);
        break;
      }
      // The type is a plain number, so a record filled in by code can hold one that no case
      // covers.
      default:
        log("WARNING: Unrecognized trigger type (%d)", static_cast<int>(trigger.type));
        break;
    }
  }
  return mask;
}
