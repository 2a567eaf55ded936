/*
 * Tests how Trigger tags become TriggerDesc records and what running them changes in an Installer.
 * read() wraps a dialog body in a complete description, has the installer read it and returns the
 * first dialog's trigger table, which the tests pass to runTrigger with a moment mask. The effects
 * are checked through variable values, exact log lines, recorded window commands, the file sets
 * and the disk-space result. Variables that a trigger mentions may be set after read(), but must
 * be set before runTrigger, because expansion happens when a trigger fires.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/dialog_manager.h"
#include "engine/engine_test_support.h"
#include "engine/installer.h"
#include "engine/registry_test_support.h"
#include "system/zutils/paths.h"
#include "win/root.h"

namespace {

using engine_test::RecordingConsole;
using engine_test::RecordingUI;

// Takes the dialog manager's place behind the interface. It keeps window commands in order and
// reports fixed positions, so that debug log lines carry a predictable '(3, 1)'.
class RecordingFlow : public DialogManager {
 public:
  void applyWindowCommand(const char* command) override { commands.push_back(command); }
  int getCurrentDialog() const override { return 3; }
  int getCurrentSubDialog() const override { return 1; }
  std::vector<std::string> commands;
};

class Triggers : public ::testing::Test {
 protected:
  void SetUp() override {
    win::ensureRoot();
    installer.setLogger(&log, 0);
    // A failed ASSERT in SetUp makes the framework skip the test body, so no test runs on
    // variables that weren't initialised.
    ASSERT_TRUE(installer.variables.init("HostInstallation", &installer, &log).ok());
    // Without this link runTrigger would find no manager: window commands would be dropped and
    // debug lines would show -1 for both positions.
    ui.manager = &flow;
  }
  // The triggers of the one dialog of a description made of this body.
  ZE::Table<TriggerDesc>& read(const std::string& dialogBody, const std::string& rest = "") {
    // EXPECT is used because ASSERT can't be used in a function that returns a value. An empty
    // string from describe means no error. The extra text in rest goes beside Dialogs, for tags
    // that RunActions triggers name.
    EXPECT_EQ(engine_test::describe(installer, "<RirevEzoraInstallation><Dialogs><Page>" + dialogBody +
                                                   "</Page></Dialogs>" + rest + "</RirevEzoraInstallation>"),
              "");
    EXPECT_EQ(installer.readDialogs(false), 0);
    // The reference points into the installer's own dialog, so it is good only as long as that
    // dialog stays in place.
    return installer.getDialog(0, -1)->triggers;
  }
  std::string value(const char* name) {
    // The marker survives when getVariable writes nothing, which tells an undefined variable from
    // one that is defined but empty.
    char buffer[1560] = "<undefined>";
    installer.variables.getVariable(name, buffer, sizeof buffer);
    return buffer;
  }

  win::ScopedRoot root;
  RecordingConsole log;
  RecordingFlow flow;
  RecordingUI ui;
  // Declared last, so it is destroyed first, while the log, interface and file root it uses still
  // exist.
  Installer installer;
};

TEST_F(Triggers, ReadingMomentsTypesAndValues) {
  ZE::Table<TriggerDesc>& triggers = read(
      "<Trigger Type='VarChange' Variable='A' Value='1'/>"
      "<Trigger EvaluateOn='Start' Variable='A'/>"
      "<Trigger EvaluateOn='Start' Variable='A' Value='2' UpdateList='fields;Buttons'>text</Trigger>"
      "<Trigger EvaluateOn='Start;Sometimes;End' Type='VarReset' Variable='B'/>"
      "<Trigger EvaluateOn='set;dlgeval;EvalDlg;Button;Dynamic' Type='Sparkle' Variable='C' Value='3' "
      "Condition='[X] == 1'/>"
      "<Trigger EvaluateOn='End' Type='FreeMemory'/>"
      "<trigger EvaluateOn='End' Type='readregistry'/>");
  // Seven tags, four records. The first has no EvaluateOn; the second and the last lack the Value
  // their types need. The last is still recognised as a trigger despite its lower-case tag name,
  // as the third warning shows.
  ASSERT_EQ(triggers.count(), 4);
  EXPECT_EQ(triggers[0].type, TriggerDesc::kVarChange);
  EXPECT_EQ(triggers[0].evaluateOn, TriggerDesc::kOnStart);
  EXPECT_EQ(triggers[0].updateMask, 10);
  EXPECT_STREQ(triggers[0].text.text(), "text");
  EXPECT_EQ(triggers[1].type, TriggerDesc::kVarReset);
  // The unknown word in the middle costs one warning; the moments on either side of it are kept.
  EXPECT_EQ(triggers[1].evaluateOn, TriggerDesc::kOnStart | TriggerDesc::kOnEnd);
  EXPECT_EQ(triggers[2].type, TriggerDesc::kVarChange);
  // 'set' gives 1, 'Dynamic' 2, 'dlgeval' and 'EvalDlg' the same 8, and 'Button' 16. Case doesn't
  // matter.
  EXPECT_EQ(triggers[2].evaluateOn, 1u | 2u | 8u | 16u);
  EXPECT_STREQ(triggers[2].condition, "[X] == 1");
  EXPECT_EQ(triggers[3].type, TriggerDesc::kFreeMemory);
  EXPECT_EQ(
      log.count("WARNING: Extracted a trigger with no type nor specified value (Parent dlg name: Page)"), 3);
  EXPECT_EQ(log.count("WARNING: Unrecognized trigger evaluation: Sometimes (Parent dlg name: Page)"), 1);
  EXPECT_EQ(log.count("WARNING: Unrecognized trigger type = Sparkle (Parent dlg name: Page)"), 1);
}

TEST_F(Triggers, VariableTriggers) {
  installer.variables.setVariable("NAME", "Prosket");
  installer.variables.setVariable("TEXT", "abcab");
  installer.variables.setVariable("OTHER", "abcab");
  // The current value differs from both the expression and the fallback, so the result shows which
  // one the reset used: the expression.
  installer.variables.storeVariable("RESET", "changed", "$NAME-1", 0, "fallback");
  installer.variables.storeVariable("BASE", "C:\\Old", "", 0, nullptr);
  installer.variables.storeVariable("DERIVED", "C:\\Old\\bin", "$BASE\\bin", VariableRecord::kRecalculate,
                                    nullptr);
  installer.variables.storeVariable("SELF", "x", "$BASE\\self", VariableRecord::kRecalculate, nullptr);
  // A directory is enough for FileCheck to succeed.
  ZUtils::createPath("C:\\Exists\\");
  installer.variables.storeVariable("FOUND", "", "", 0, "not found");
  installer.variables.storeVariable("MISSING", "before", "", 0, "not found");
  ZE::Table<TriggerDesc>& triggers = read(
      "<Trigger EvaluateOn='Start' Variable='GREETING' Value='Hello [NAME]'/>"
      "<Trigger EvaluateOn='Start' Type='VarReset' Variable='RESET'/>"
      "<Trigger EvaluateOn='Start' Type='VarReset' Variable='NOBODY'/>"
      "<Trigger EvaluateOn='Start' Type='StringReplace' Variable='TEXT' Value='ab'>X</Trigger>"
      "<Trigger EvaluateOn='Start' Type='StringReplace' Variable='OTHER' Value=''>X</Trigger>"
      "<Trigger EvaluateOn='Start' Type='StringReplace' Variable='UNKNOWN' Value='a'>X</Trigger>"
      "<Trigger EvaluateOn='Start' Type='FileCheck' Variable='FOUND' Value='C:/Exists//'/>"
      "<Trigger EvaluateOn='Start' Type='FileCheck' Variable='MISSING' Value='C:\\Nowhere'/>"
      "<Trigger EvaluateOn='Start' Type='VarChange' Variable='SKIPPED' Value='1' Condition='1 == 0'/>"
      "<Trigger EvaluateOn='Start' Type='VarChange' Variable='FAULTY' Value='1' Condition='(('/>"
      "<Trigger EvaluateOn='End' Type='VarChange' Variable='LATER' Value='1'/>");
  // Set without recalculation, so the recalculation trigger has work to do.
  installer.variables.setRecalculationEnabled(false);
  installer.variables.setVariable("BASE", "C:\\New");
  installer.variables.setRecalculationEnabled(true);
  // Recalculation is on again during this run, so the run also brings SELF to 'C:\New\self', the
  // value the last expectation of this test relies on.
  EXPECT_EQ(installer.runTrigger(TriggerDesc::kOnStart, triggers, &ui), TriggerDesc::kOnStart);
  EXPECT_EQ(value("GREETING"), "Hello Prosket");
  EXPECT_EQ(value("RESET"), "Prosket-1");
  EXPECT_EQ(value("TEXT"), "XcX");
  EXPECT_EQ(value("OTHER"), "abcab");
  EXPECT_EQ(value("FOUND"), "C:\\Exists\\");
  EXPECT_EQ(value("MISSING"), "not found");
  EXPECT_EQ(value("SKIPPED"), "<undefined>");
  EXPECT_EQ(value("FAULTY"), "1");  // a faulty condition counts as holding
  // Its moment is End, which isn't in the mask, so it is passed over without a log line.
  EXPECT_EQ(value("LATER"), "<undefined>");
  EXPECT_EQ(log.count("WARNING: Trying to reset non-existent variable: NOBODY"), 1);
  EXPECT_EQ(log.count("ERROR: Empty source string is invalid for StringReplace triggers! (Variable OTHER)"),
            1);
  EXPECT_EQ(log.count("WARNING: Unknown or predefined variable used for StringReplace trigger: UNKNOWN"), 1);

  // With recalculation off, changing BASE leaves DERIVED and SELF as they were. That way the new
  // value of DERIVED can be credited to the trigger below.
  installer.variables.setRecalculationEnabled(false);
  installer.variables.setVariable("BASE", "C:\\Newer");
  installer.variables.setRecalculationEnabled(true);
  TriggerDesc recalculation;
  // The record is filled in by hand and its condition stays empty, which counts as holding. This
  // type doesn't use the interface, so null will do.
  recalculation.evaluateOn = TriggerDesc::kOnButton;
  recalculation.type = TriggerDesc::kVarRecalculation;
  std::strcpy(recalculation.variable, "SELF");
  ZE::Table<TriggerDesc> table(16);
  table.append(recalculation);
  installer.runTrigger(TriggerDesc::kOnButton, table, nullptr);
  EXPECT_EQ(value("DERIVED"), "C:\\Newer\\bin");
  EXPECT_EQ(value("SELF"), "C:\\New\\self");  // the named variable is left out
}

TEST_F(Triggers, InterfaceTablesAndRegistryTriggers) {
  registry_test::putText(win::HKEY_CURRENT_USER, "Software\\Prosket", "Dir", "C:\\Prosket");
  installer.variables.setVariable("HIVE", "HKEY_CURRENT_USER");
  // Gives the FreeMemory trigger something to clear.
  installer.fileSets.append(FileSetRecord());
  // The four ReadRegistry triggers reach different exits: DIR succeeds with mixed slashes, DIR2
  // has no path after the root name, DIR3 asks for a value that doesn't exist, and DIR4 has a key
  // that can't be expanded.
  ZE::Table<TriggerDesc>& triggers = read(
      "<Trigger EvaluateOn='End' Type='UI' Value='iconize'/>"
      "<Trigger EvaluateOn='End' Type='DebugExpression' Value='[HIVE]'/>"
      "<Trigger EvaluateOn='End' Type='DebugExpression' Value='[EMPTY]'/>"
      "<Trigger EvaluateOn='End' Type='ReadRegistry' Variable='DIR' "
      "Value='Dir'>[HIVE]/Software\\Prosket</Trigger>"
      "<Trigger EvaluateOn='End' Type='ReadRegistry' Variable='DIR2' Value='Dir'>[HIVE]</Trigger>"
      "<Trigger EvaluateOn='End' Type='ReadRegistry' Variable='DIR3' "
      "Value='None'>[HIVE]\\Software\\Prosket</Trigger>"
      "<Trigger EvaluateOn='End' Type='ReadRegistry' Variable='DIR4' Value='Dir'>[UNDEFINED]\\x</Trigger>"
      "<Trigger EvaluateOn='End' Type='RunActions' Value='Tools'/>"
      "<Trigger EvaluateOn='End' Type='FreeMemory'/>",
      "<Tools><ChangeOwner ResultVariable='OWNER'>C:\\x</ChangeOwner></Tools>");
  // Defined but empty, so its debug trigger gives the warning about an empty expression instead of
  // a debug line.
  installer.variables.setVariable("EMPTY", "");
  installer.runTrigger(TriggerDesc::kOnEnd, triggers, &ui);
  EXPECT_EQ(flow.commands, std::vector<std::string>{"iconize"});
  EXPECT_EQ(log.count("DEBUG: Dlg (3, 1) trigger expanded value: HKEY_CURRENT_USER"), 1);
  EXPECT_EQ(log.count("WARNING: Empty debug trigger in dialog (3, 1)"), 1);
  EXPECT_EQ(value("DIR"), "C:\\Prosket");
  EXPECT_EQ(log.count("ERROR: Failed to get the registry place and path for the key in trigger"), 1);
  EXPECT_EQ(log.count("ERROR: Failed to get registry contents of value None in key: "
                      "[HKEY_CURRENT_USER\\Software\\Prosket]"),
            1);
  EXPECT_EQ(log.count("ERROR: Evaluating registry key path in trigger"), 1);
  // Shows that RunActions found the Tools tag outside Dialogs and carried out its action.
  EXPECT_EQ(value("OWNER"), "1");
  EXPECT_EQ(installer.fileSets.count(), 0);

  // Without an interface: no window command, no debug line.
  log.lines.clear();
  // The same table runs again. The log was cleared first, so the zero count speaks for this run
  // alone; flow.commands was not, so its single entry is the one from the first run.
  installer.runTrigger(TriggerDesc::kOnEnd, triggers, nullptr);
  EXPECT_EQ(log.count("WARNING: Empty debug trigger in dialog (3, 1)"), 0);
  EXPECT_EQ(flow.commands.size(), 1u);

  TriggerDesc unknown;
  unknown.evaluateOn = 1;
  // readTriggers maps keywords to known codes, so a number like this has to be set by hand to
  // reach the default case.
  unknown.type = 42;
  TriggerDesc incomplete;
  incomplete.evaluateOn = 1;
  // Built by hand because readTriggers would drop a ReadRegistry trigger without a Value.
  incomplete.type = TriggerDesc::kReadRegistry;
  ZE::Table<TriggerDesc> table(16);
  table.append(unknown);
  table.append(incomplete);
  installer.runTrigger(1, table, nullptr);
  EXPECT_EQ(log.count("WARNING: Unrecognized trigger type (42)"), 1);
  EXPECT_EQ(log.count("WARNING: Missing attributes or data for trigger 'ReadRegistry'"), 1);
}

TEST_F(Triggers, FieldBoundTriggerFollowsTheDestination) {
  // Has to come before read(): the installer makes the field's trigger only for a variable the
  // evaluator already tracks.
  installer.diskSpace.trackDestination("INSTDIR");
  installer.variables.setVariable("INSTDIR", "C:/Apps//Prosket");
  installer.diskSpace.addFileSet("");
  // The file counts only while [ON] holds, which the next line arranges by telling the evaluator
  // directly, without a trigger.
  installer.diskSpace.addFile({"[INSTDIR]\\bin", 100, "[ON]"}, 0);
  installer.diskSpace.onVariableChanged("ON", "1");
  ZE::Table<TriggerDesc>& triggers = read("<Field Type='Directory'>INSTDIR</Field>");
  // The description has no Trigger tag; this one was made from the Directory field.
  ASSERT_EQ(triggers.count(), 1);
  installer.runTrigger(TriggerDesc::kOnDynamic, triggers, &ui);
  // The evaluator keeps the directory the trigger gave it, not the variable's later value.
  installer.variables.setVariable("INSTDIR", "C:\\Other");
  ZE::Table<ZUtils::RefString> names;
  names.append(ZUtils::RefString("INSTDIR"));
  ZE::Table<DiskSpaceResult> results;
  ASSERT_TRUE(installer.diskSpace.evaluateDiskSpace(names, results).ok());
  ASSERT_EQ(results.count(), 1);
  // The directory was set as 'C:/Apps//Prosket' and comes back normalized. The file under its bin
  // folder is counted towards it, giving 100.
  EXPECT_STREQ(results[0].directory.text(), "C:\\Apps\\Prosket");
  EXPECT_EQ(results[0].required, 100);
}

}  // namespace
