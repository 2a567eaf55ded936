/*
 * Tests the dialog flow by driving a frontends::DialogManager over dialogs built in memory and
 * comparing what reaches the front end. The Flow fixture wires an installer, a Recorder and a log
 * console to the manager; a test adds dialogs, starts and shifts them, then checks position,
 * results, log lines and recorded calls. Triggers made by trace append marks to the variable T, so
 * its text shows the order in which they ran. Stepper drives a whole run through runUI, Background
 * collects the events that workers post, and the last test uses a Wini engine with a simulated
 * process table.
 */
#include "frontends/dialog_manager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/dialog_records.h"
#include "engine/engine_test_support.h"
#include "engine/installer.h"
#include "engine/installer_ui.h"
#include "system/wini.h"
#include "win/process_table.h"
#include "win/root.h"

namespace {

using engine_test::RecordingConsole;
using frontends::DialogManager;

// Records every call of the flow, each with the trace variable T as it stood.
class Recorder : public InstallerUI {
 public:
  explicit Recorder(Installer& installer) : installer_(installer) {}
  // Reads T afresh on each call, so a note made in showDialog holds the triggers run up to that
  // moment and not those that follow.
  std::string t() {
    char value[1560] = {};
    installer_.variables.getVariable("T", value, sizeof value);
    return value;
  }
  void note(const std::string& call) { calls.push_back(call); }
  int showDialog(int d) override {
    note("showDialog " + std::to_string(d) + " T=" + t());
    return 0;
  }
  int showSubDialog(int d, int s) override {
    note("showSubDialog " + std::to_string(d) + "," + std::to_string(s));
    return 0;
  }
  void setTaskState(const char* name, const char* label, int state) override {
    note(std::string("task ") + name + " " + label + " " + std::to_string(state));
  }
  void setWindowState(int state) override { note("window " + std::to_string(state)); }
  void refreshDialog(int d, int s, int flags, bool focus) override {
    note("refresh " + std::to_string(flags) + (focus ? " focus" : ""));
  }
  // Stands in for the user's answer to the cancel question: the flow requests the exit only when
  // this returns true.
  bool requestCancel(int, int) override {
    note("requestCancel");
    return acceptCancel;
  }
  void retainElement(const char* name) override { note(std::string("retain ") + name); }
  // A null text leaves no note, so a call that only flushes does not show up in the expected
  // lists.
  void addDetailText(const char* text, int flush) override {
    if (text) note(std::string("detail ") + text);
  }
  void clearDetails() override { note("clearDetails"); }
  void showDialogElements(int d, int s, bool) override { note("elements " + std::to_string(d) + "," + std::to_string(s)); }
  // Triggers of type UI find their way back to the flow through this pointer, so it has to be set
  // before such a trigger runs.
  DialogManager* getDialogManager() override { return manager; }
  bool isGraphical() override { return graphical; }
  bool acceptCancel = true;
  bool graphical = false;
  DialogManager* manager = nullptr;
  std::vector<std::string> calls;

 private:
  Installer& installer_;
};

// A condition the test switches.
class Switch : public DlgCondition {
 public:
  // Keeps a reference to the caller's bool, so a test can change the answer between two checks;
  // the bool must outlive the last check.
  explicit Switch(bool& met) : met_(met) {}
  bool check(Installer*, InstallerUI*) override {
    ++checks;
    return met_;
  }
  int checks = 0;

 private:
  bool& met_;
};

// An engine whose registration can be made to fail.
class TestInstaller : public Installer {
 public:
  // An empty ErrorCode counts as success. The failure branch lets the registration step fail
  // without touching any real registration.
  ZUtils::ErrorCode registerApplication() override {
    if (!failRegistration) return {};
    return ZUtils::ErrorCode::failure("registerApplication", 5, "Access is denied.");
  }
  bool failRegistration = false;
};

// Steps its dialogs as the console does and finishes with what the run ended with.
class Stepper : public Recorder {
 public:
  using Recorder::Recorder;
  int run() override {
    manager->startDialogs();
    // The end is tested first, so no Next is asked for once the sequence is over. A non-zero
    // return, such as the -1 of a held dialog, also stops the loop; otherwise it would spin on a
    // dialog that nobody can release.
    while (!manager->sequenceEnded() && manager->shiftDialogNext(1) == 0) {
    }
    return 0;
  }
  // Turns a failure kept from any engine step, or a failed last dialog, into the non-zero result
  // that runUI reports as an error.
  int finish() override { return manager->runFailed() ? 1 : 0; }
};

// Builds a trigger that sets T to its own old value plus the mark and a space. With T at "E0 " and
// the mark "S0", the value "[T]S0 " expands to "E0 S0 ".
TriggerDesc trace(uint32_t on, const char* mark) {
  TriggerDesc t;
  t.evaluateOn = on;
  t.type = TriggerDesc::kVarChange;
  std::strcpy(t.variable, "T");
  std::snprintf(t.value, sizeof t.value, "[T]%s ", mark);
  return t;
}

// Members are built in the order declared and destroyed in reverse: root comes first so that the
// installer lives inside it, and manager comes last because it holds pointers to the installer, ui
// and log.
class Flow : public ::testing::Test {
 protected:
  Flow() : ui(installer), manager(&installer, &ui, &log) {}
  void SetUp() override {
    win::ensureRoot();
    ASSERT_FALSE(installer.variables.init("test", &installer, nullptr));
    installer.variables.setVariable("T", "");
    // Conditions in the tests read "[SHOW] == 1", so dialogs that carry one start out hidden.
    installer.variables.setVariable("SHOW", "0");
    ui.manager = &manager;
  }
  // Appends a dialog and returns the stored element rather than the local one, which has been
  // moved from; later changes through the reference therefore reach the flow.
  InstallDialog& add(const char* name, int32_t flags = 0, const char* condition = "") {
    InstallDialog d;
    std::strcpy(d.name, name);
    d.kindFlags = flags;
    std::strcpy(d.condition, condition);
    installer.dialogs.append(std::move(d));
    return installer.dialogs[installer.dialogs.count() - 1];
  }
  // Adds a sub-dialog together with its task, so both get the same index: the fourth call gives
  // subDialogs[3] and tasks[3]. The parent's flag is set here too, as the parent was created
  // without it.
  static InstallDialog& sub(InstallDialog& parent, const char* name, const char* condition = "") {
    InstallDialog d;
    std::strcpy(d.name, name);
    std::strcpy(d.condition, condition);
    parent.kindFlags |= InstallDialog::kHasSubDialogs;
    parent.subDialogs.append(std::move(d));
    TaskDesc task;
    std::snprintf(task.name, sizeof task.name, "task-%s", name);
    std::snprintf(task.currentLabel, sizeof task.currentLabel, "doing-%s", name);
    std::snprintf(task.finishLabel, sizeof task.finishLabel, "done-%s", name);
    std::snprintf(task.unreachedLabel, sizeof task.unreachedLabel, "later-%s", name);
    parent.tasks.append(task);
    return parent.subDialogs[parent.subDialogs.count() - 1];
  }
  std::pair<int, int> at() const { return {manager.position().dialog, manager.position().sub}; }
  bool logged(const std::string& line) const { return log.count(line) > 0; }
  // Filters the recorded calls down to task changes, keeping their order, so dialog and window
  // calls do not disturb the comparison.
  std::vector<std::string> tasks() const {
    std::vector<std::string> out;
    for (const std::string& c : ui.calls)
      if (c.rfind("task ", 0) == 0) out.push_back(c);
    return out;
  }

  win::ScopedRoot root;
  TestInstaller installer;
  Recorder ui;
  RecordingConsole log;
  DialogManager manager;
};

TEST_F(Flow, HiddenDialogsArePassedBothWays) {
  add("A");
  add("H1", 0, "[SHOW] == 1");
  add("H2", 0, "[SHOW] == 1");
  add("H3", 0, "[SHOW] == 1");
  add("B");
  manager.startDialogs();
  EXPECT_EQ(at(), std::make_pair(0, -1));
  manager.shiftDialog(1);
  // Dialogs 1 to 3 are hidden while SHOW is 0, so one step leads from 0 to 4, and one step back
  // returns to 0.
  EXPECT_EQ(at(), std::make_pair(4, -1));
  manager.shiftDialog(-1);
  EXPECT_EQ(at(), std::make_pair(0, -1));
  EXPECT_EQ(manager.sequenceEnded(), 0);
  // Two steps at once count only the shown dialogs.
  installer.variables.setVariable("SHOW", "1");
  manager.shiftDialogNext(2);
  // Conditions are read at the time of the step: with SHOW now 1 nothing is skipped, and two steps
  // from 0 end on 2.
  EXPECT_EQ(at(), std::make_pair(2, -1));
}

TEST_F(Flow, BackOnTheFirstShownDialogIsIgnored) {
  add("Hidden", 0, "0");
  add("First");
  add("Second");
  manager.startDialogs();
  manager.shiftDialogNext(1);
  // One Next from the start gives 1, so startDialogs stood on dialog 0 although its condition is
  // "0". Had it passed over that dialog, the same step would have led to 2.
  EXPECT_EQ(at(), std::make_pair(1, -1));
  // Clears what the earlier steps left, so that the zero checked below speaks for Back alone.
  manager.setLastResult(0);
  manager.shiftDialogBack(1);
  EXPECT_EQ(at(), std::make_pair(1, -1));
  EXPECT_EQ(manager.sequenceEnded(), 0);
  EXPECT_EQ(manager.lastResult(), 0);
  EXPECT_TRUE(logged("WARNING: Back on the first dialog ignored. Current dialog: 1, current subdialog: -1"));
  EXPECT_FALSE(logged("ERROR: Bad dialog back shifting. Current dialog: 1, current subdialog: -1"));
}

TEST_F(Flow, NextPastTheEndFailsAndFinishEnds) {
  add("Only");
  manager.startDialogs();
  manager.shiftDialogNext(1);
  // The sequence ends here as well, but with last result 1, because the dialog left is not a
  // Finish dialog.
  EXPECT_EQ(manager.sequenceEnded(), 1);
  EXPECT_EQ(manager.lastResult(), 1);
  EXPECT_TRUE(logged("ERROR: Bad dialog next shifting. Current dialogs: (0, -1) - Next dialogs: (1, 0)"));
}

TEST_F(Flow, FinishDialogEndsTheSequenceWithoutError) {
  add("Start");
  add("Done", InstallDialog::kFinish);
  manager.startDialogs();
  manager.shiftDialogNext(1);
  // Entering the Finish dialog does not end the run; the Next that leaves it does, and the
  // position stays on 1.
  EXPECT_EQ(manager.sequenceEnded(), 0);
  manager.shiftDialogNext(1);
  EXPECT_EQ(manager.sequenceEnded(), 1);
  EXPECT_EQ(manager.lastResult(), 0);
  EXPECT_EQ(at(), std::make_pair(1, -1));
}

// The last result follows the dialog just entered; a failed engine step is kept to
// the end of the run, whatever the dialogs after it give.
TEST_F(Flow, AFailedEngineStepFailsTheRunThroughTheDialogsAfterIt) {
  struct Case {
    const char* name;
    std::vector<const char*> dialogs;  // after "Start"; "Finish" is a Finish dialog
    bool failRegistration;
    int lastResult;
    int failedStep;
    const char* runUIMessage;  // null: runUI succeeds
  };
  // In the failedEmbedded row the step leaves -1 in failedStep, while the dialogs after it bring
  // lastResult back to 0; the run still fails because runFailed looks at both. In noFinish it is
  // the other way round: no step failed, but Next past the end sets lastResult to 1.
  const Case cases[] = {
      {"allWell", {"RegisterApplication", "Finish"}, false, 0, 0, nullptr},
      {"failedEmbedded", {"EmbeddedInstall", "RegisterApplication", "Finish"}, false, 0, -1,
       "There were errors during the installation."},
      {"failedRegistration", {"RegisterApplication", "CleanupDetails", "Finish"}, true, 0, 1,
       "There were errors during the installation."},
      // Running off the end without a Finish dialog fails the last dialog only.
      {"noFinish", {"CleanupDetails"}, false, 1, 0, "There were errors during the installation."},
  };
  for (const Case& c : cases) {
    // The installer is shared by the rows, so its dialogs are rebuilt for each one. The flow and
    // its front end are new each time, because a failed step is kept for a flow's whole run and
    // would spoil the next row.
    installer.dialogs.clear();
    installer.failRegistration = c.failRegistration;
    add("Start", InstallDialog::kAutoNext);
    for (const char* name : c.dialogs)
      add(name, std::strcmp(name, "Finish") == 0 ? InstallDialog::kFinish : InstallDialog::kAutoNext);
    Stepper stepper(installer);
    frontends::DialogManager flow(&installer, &stepper, &log);
    stepper.manager = &flow;
    ZUtils::ErrorCode result;
    flow.runUI(result);
    EXPECT_EQ(flow.sequenceEnded(), 1) << c.name;
    EXPECT_EQ(flow.lastResult(), c.lastResult) << c.name;
    EXPECT_EQ(flow.failedStep(), c.failedStep) << c.name;
    if (c.runUIMessage) {
      EXPECT_EQ(result.code(), -1) << c.name;
      EXPECT_STREQ(result.message(), c.runUIMessage) << c.name;
    } else {
      EXPECT_FALSE(result) << c.name << " " << result.message();
    }
  }
}

TEST_F(Flow, AutoNextMovesOnByItselfUnlessItsAutoConditionFails) {
  add("A");
  add("Auto", InstallDialog::kAutoNext);
  add("Gate", InstallDialog::kAutoNext).autoCondition = "[SHOW] == 1";
  add("Last");
  manager.startDialogs();
  manager.shiftDialogNext(1);
  // One Next enters Auto, which moves on at once to Gate. With SHOW at 0 Gate's auto condition
  // fails, so the flow rests on 2 and needs the user's Next to go on.
  EXPECT_EQ(at(), std::make_pair(2, -1));
  installer.variables.setVariable("SHOW", "1");
  manager.shiftDialogNext(1);
  EXPECT_EQ(at(), std::make_pair(3, -1));
}

TEST_F(Flow, TriggersRunEndStartDlgEvalInOrder) {
  InstallDialog& a = add("A");
  a.triggers.append(trace(TriggerDesc::kOnStart, "S0"));
  a.triggers.append(trace(TriggerDesc::kOnEnd, "E0"));
  InstallDialog& b = add("B", InstallDialog::kBusy);
  b.triggers.append(trace(TriggerDesc::kOnDialogEvaluation, "D1"));
  b.triggers.append(trace(TriggerDesc::kOnStart, "S1"));
  b.triggers.append(trace(TriggerDesc::kOnEnd, "E1"));
  b.triggers.append(trace(TriggerDesc::kOnButton, "B1"));
  manager.startDialogs();
  // Starting the flow runs the End triggers of dialog 0 before its Start triggers, although no
  // dialog has been left yet.
  EXPECT_EQ(ui.t(), "E0 S0 ");
  manager.shiftDialogNext(1);
  EXPECT_EQ(ui.t(), "E0 S0 E0 S1 D1 ");
  // The new dialog is shown after its Start triggers and before its evaluation triggers: T already
  // holds S1 but not D1.
  EXPECT_NE(std::find(ui.calls.begin(), ui.calls.end(), "showDialog 1 T=E0 S0 E0 S1 "), ui.calls.end());
  // Dialog B carries kBusy, yet the installer state reads 0 once the dialog has been entered
  // completely.
  EXPECT_EQ(installer.getInstallerState(), 0);
  manager.performButtonAction("EvalTriggers");
  // EvalTriggers runs just the button triggers of the current dialog: B1 is added, while E1 waits
  // until B is left.
  EXPECT_EQ(ui.t(), "E0 S0 E0 S1 D1 B1 ");
}

TEST_F(Flow, TasksAreMarkedAsSubDialogsAreEnteredAndLeft) {
  InstallDialog& steps = add("Steps");
  steps.triggers.append(trace(TriggerDesc::kOnEnd, "Emain"));
  sub(steps, "one");
  sub(steps, "two");
  sub(steps, "hidden", "0");
  sub(steps, "three");
  // The enable condition is false while SHOW is 0. It affects how the task is reported, not
  // whether its sub-dialog is shown, so "three" is still entered.
  std::strcpy(steps.tasks[3].enableCondition, "[SHOW] == 1");
  manager.startDialogs();
  EXPECT_EQ(at(), std::make_pair(0, 0));
  // The End triggers of the main dialog ran when its first sub-dialog was entered.
  EXPECT_EQ(ui.t(), "Emain Emain ");
  manager.shiftDialogNext(1);
  // A non-zero last result makes the task being left count as failed: "two" is reported with state
  // 3, where "one" got state 2.
  manager.setLastResult(5);
  manager.shiftDialogNext(1);
  EXPECT_EQ(at(), std::make_pair(0, 3));
  manager.shiftDialogBack(1);
  EXPECT_EQ(at(), std::make_pair(0, 1));
  // The first row covers the start and the step to "two". The second step closes "two" and opens
  // "three", passing over "hidden" without a report. Going back resets the tasks from 3 down to 2
  // before "two" opens again: "three" is reported as 4 because its enable condition fails,
  // "hidden" as 0.
  const std::vector<std::string> expected = {
      "task task-one doing-one 1",   "task task-one done-one 2",       "task task-two doing-two 1",
      "task task-two done-two 3",    "task task-three doing-three 1", "task task-three later-three 4",
      "task task-hidden later-hidden 0", "task task-two doing-two 1",
  };
  EXPECT_EQ(tasks(), expected);
  ui.calls.clear();
  manager.updateTaskStates();
  EXPECT_EQ(tasks(), std::vector<std::string>{"task task-three later-three 4"});
  // State 4 is only what the front end is told; the state stored in the task stays 0.
  EXPECT_EQ(installer.getTask(0, 3)->state, 0);
}

TEST_F(Flow, BackIntoADialogWhoseLastSubDialogIsHiddenStaysAmongItsSubDialogs) {
  InstallDialog& first = add("First");
  sub(first, "a");
  sub(first, "b");
  sub(first, "c", "0");
  add("Next");
  manager.startDialogs();
  manager.shiftDialogNext(2);
  // From sub-dialog a, the first step goes to b and the second passes the hidden c into the next
  // dialog.
  EXPECT_EQ(at(), std::make_pair(1, -1));
  manager.shiftDialogBack(1);
  // Back lands on b, the last sub-dialog that is shown, and not on the hidden c or on the first
  // dialog's own page.
  EXPECT_EQ(at(), std::make_pair(0, 1));
}

TEST_F(Flow, AConditionObjectHoldsTheUserUntilItIsMet) {
  add("Start");
  bool met = false;
  InstallDialog& gate = add("Gate");
  auto* condition = new Switch(met);
  gate.dialogCondition = DlgConditionRef(condition);
  // Control variable numbers start at 1 and the array at 0, hence the subtraction. The flow writes
  // the outcome of the condition to the variable named here.
  std::strcpy(installer.controlVariableNames[Installer::kDlgCondition - 1], "GATE");
  add("After");
  manager.startDialogs();
  manager.shiftDialogNext(1);
  EXPECT_EQ(at(), std::make_pair(1, -1));
  // 0 means not met; a dialog without a condition object would give 2, so this also shows that the
  // object is in use.
  EXPECT_EQ(manager.evaluateDialogCondition(), 0);
  // Held: the dialog is entered again and stays.
  EXPECT_EQ(manager.shiftDialogNext(1), -1);
  EXPECT_EQ(at(), std::make_pair(1, -1));
  met = true;
  EXPECT_EQ(manager.evaluateDialogCondition(), 1);
  char value[8] = {};
  installer.variables.getVariable("GATE", value, sizeof value);
  EXPECT_STREQ(value, "1");
  EXPECT_EQ(manager.shiftDialogNext(1), 0);
  EXPECT_EQ(at(), std::make_pair(2, -1));
  // A weak condition never holds.
  gate.kindFlags |= InstallDialog::kWeakCondition;
  met = false;
  manager.shiftDialogBack(1);
  // The condition is false again, but the weak flag lets Next through with 0 instead of the -1
  // seen above.
  EXPECT_EQ(manager.shiftDialogNext(1), 0);
}

TEST_F(Flow, ButtonActions) {
  add("Page");
  manager.startDialogs();
  struct Case {
    const char* tags;
    const char* x;  // X afterwards
    std::vector<std::string> calls;
    const char* logLine;
    int exit;
  };
  // X keeps its value from row to row, as the rows share the installer. After the first row it is
  // "1", and it must still be "1" after the second: an accepted Cancel drops the actions that
  // follow it in the same button.
  const Case cases[] = {
      {"[X]'1'", "1", {}, nullptr, 0},
      {"Cancel;[X]'2'", "1", {"requestCancel"}, nullptr, 1},
      {"Iconize;ExitConfirmed", "1", {"window 3"}, nullptr, 1},
      {"URL:", "1", {}, "WARNING: Empty URL in a button", 0},
      {"run:", "1", {}, "WARNING: Empty action tag in a button!", 0},
  };
  for (const Case& c : cases) {
    // An exit request stays set in its manager, so each row needs a new one. It is never started
    // and has no current dialog, which these actions do not need.
    frontends::DialogManager fresh(&installer, &ui, &log);
    ui.calls.clear();
    fresh.performButtonAction(c.tags);
    char value[8] = {};
    installer.variables.getVariable("X", value, sizeof value);
    EXPECT_STREQ(value, c.x) << c.tags;
    EXPECT_EQ(ui.calls, c.calls) << c.tags;
    if (c.logLine) {
      EXPECT_TRUE(logged(c.logLine)) << c.tags;
    }
    EXPECT_EQ(fresh.exitRequested(), c.exit) << c.tags;
  }
  ui.acceptCancel = false;
  // The command is matched whatever its case, and a refused cancel leaves the exit unrequested.
  manager.performButtonAction("CANCEL;[X]'3'");
  EXPECT_EQ(manager.exitRequested(), 0);
}

TEST_F(Flow, WindowCommands) {
  add("Page");
  manager.startDialogs();
  ui.calls.clear();
  for (const char* command : {"Maximize", "hide", "SHOW", "iconize", "update", "max", ""})
    manager.applyWindowCommand(command);
  // Seven commands give five calls. Case does not matter, but a command must be complete: "max" is
  // not taken for Maximize, and like the empty one it only logs a warning.
  EXPECT_EQ(ui.calls, (std::vector<std::string>{"window 4", "window 2", "window 1", "window 3", "refresh 31 focus"}));
  EXPECT_TRUE(logged("WARNING: Unrecognized UI Action: max"));
  EXPECT_TRUE(logged("WARNING: Attempting UI Action with no action specified"));
  // A trigger of type UI reaches the flow through the front end.
  TriggerDesc t;
  t.evaluateOn = TriggerDesc::kOnButton;
  t.type = TriggerDesc::kUI;
  std::strcpy(t.value, "iconize");
  installer.dialogs[0].triggers.append(t);
  ui.calls.clear();
  manager.performButtonAction("EvalTriggers");
  EXPECT_EQ(ui.calls, std::vector<std::string>{"window 3"});
}

TEST_F(Flow, CancelAsksTheFrontEnd) {
  add("Page");
  manager.startDialogs();
  ui.acceptCancel = false;
  manager.cancel();
  EXPECT_EQ(manager.exitRequested(), 0);
  ui.acceptCancel = true;
  manager.cancel();
  EXPECT_EQ(manager.exitRequested(), 1);
}

TEST_F(Flow, RetainedElementsAreNamedBeforeTheDialogIsLeft) {
  add("One").retain.append(ZUtils::RefString("logo"));
  add("Two");
  manager.startDialogs();
  // Drops the calls made by startDialogs, so that the front of the list is the first thing Next
  // does.
  ui.calls.clear();
  manager.shiftDialogNext(1);
  ASSERT_FALSE(ui.calls.empty());
  EXPECT_EQ(ui.calls.front(), "retain logo");
}

// A window-like front end: the flow's workers report through posted events.
class Background : public Recorder {
 public:
  using Recorder::Recorder;
  bool initializesInBackground() override { return true; }
  void closeUI() override { note("closeUI"); }
  // Has the signature of an EventPoster and may run on a worker thread, so the list is changed
  // under the mutex before the waiting thread is woken.
  static void post(void* data, int id) {
    auto* self = static_cast<Background*>(data);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->events.push_back(id);
    self->arrived.notify_all();
  }
  // Returns the id of the n-th event since construction, counted from 1, or 0 if it has not come
  // within 20 seconds. Events are never removed, so a second wait asks for 2. The predicate also
  // covers an event that arrived before the wait began.
  int waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(20), [&] { return events.size() >= n; });
    return events.size() >= n ? events[n - 1] : 0;
  }
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<int> events;
};

TEST_F(Flow, WorkersPostTheirEventsAndTheWindowThreadTakesTheResults) {
  Background window(installer);
  frontends::DialogManager flow(&installer, &window, &log);
  window.manager = &flow;
  // Set before start, since the worker may post as soon as it runs.
  flow.setEventPoster(Background::post, &window);
  ZUtils::ErrorCode started;
  flow.start(started);
  EXPECT_FALSE(started);  // the initialisation runs on its worker
  ASSERT_EQ(window.waitFor(1), frontends::kEventInitialised);
  // An engine without a payload fails to initialise: runUI reports it and closes.
  ZUtils::ErrorCode result;
  flow.runUI(result);
  EXPECT_EQ(result.code(), -1);
  EXPECT_STREQ(result.message(), "Failed to initialize the installer");
  EXPECT_EQ(window.calls.back(), "closeUI");

  // A long step runs on "InstallOp"; the page stays until its event arrives.
  add("Start");
  add("RevertInstallation", InstallDialog::kAutoNext);
  add("After");
  window.graphical = true;
  flow.startDialogs();
  flow.shiftDialogNext(1);
  ASSERT_EQ(window.waitFor(2), frontends::kEventStepFinished);
  // The state stays 1 and the position stays put after the event has arrived, until onStepFinished
  // is called on this thread. That call resets the state to 0 and, as the dialog is kAutoNext,
  // moves on to 2.
  EXPECT_EQ(installer.getInstallerState(), 1);
  EXPECT_EQ(flow.position().dialog, 1);
  flow.onStepFinished();
  EXPECT_EQ(installer.getInstallerState(), 0);
  EXPECT_EQ(flow.position().dialog, 2);
  flow.destroyWorkers();
}

TEST(RunningApps, AListedProgramHoldsTheUserUntilItEnds) {
  win::ScopedRoot root;
  win::ensureRoot();
  Wini engine(0, 0, 0, true);
  ASSERT_FALSE(engine.variables.init("test", &engine, nullptr));
  // Both programs will be running, but the second entry's condition is "0", so idle.exe must
  // neither be listed nor hold the user.
  const char* xml = "<Dialogs><RunningApps><TestApp>busy.exe</TestApp><TestApp Condition='0'>idle.exe</TestApp>"
                    "</RunningApps></Dialogs>";
  ASSERT_FALSE(engine.description.parseText(xml, static_cast<int64_t>(std::strlen(xml)), -1, 127));
  for (const char* name : {"Start", "RunningApps", "After"}) {
    InstallDialog d;
    std::strcpy(d.name, name);
    // Ties the dialog to its element in the description, from which the list of programs is read.
    d.elementIndex = engine.description.findNextByName(name, -1);
    engine.dialogs.append(std::move(d));
  }
  Recorder ui(engine);
  RecordingConsole log;
  DialogManager flow(&engine, &ui, &log);
  ui.manager = &flow;
  win::DWORD pid = win::addRunningProgram("C:\\Tools\\busy.exe", false);
  win::addRunningProgram("C:\\Tools\\idle.exe", false);
  flow.startDialogs();
  flow.shiftDialogNext(1);
  EXPECT_EQ(flow.position().dialog, 1);
  // State 3 marks a flow held by running programs.
  EXPECT_EQ(engine.getInstallerState(), 3);
  EXPECT_EQ(flow.evaluateDialogCondition(), 0);
  auto has = [&](const std::string& call) { return std::find(ui.calls.begin(), ui.calls.end(), call) != ui.calls.end(); };
  EXPECT_TRUE(has("detail busy.exe"));
  EXPECT_FALSE(has("detail idle.exe"));
  EXPECT_TRUE(has("detail The installation can not continue, because the processes listed above are running."));
  // The log line appears once, although the condition was evaluated explicitly after the dialog
  // had been entered.
  EXPECT_EQ(log.count("Running applications found"), 1);
  // Still running: Next enters the dialog again and stays.
  EXPECT_EQ(flow.shiftDialogNext(1), -1);
  EXPECT_EQ(flow.position().dialog, 1);
  EXPECT_TRUE(win::removeRunningProgram(pid));
  ui.calls.clear();
  EXPECT_EQ(flow.evaluateDialogCondition(), 1);
  // Once busy.exe has ended, the evaluation clears the old list and adds no new text.
  EXPECT_EQ(ui.calls, (std::vector<std::string>{"clearDetails"}));
  EXPECT_EQ(flow.shiftDialogNext(1), 0);
  EXPECT_EQ(flow.position().dialog, 2);
}

}  // namespace
