/*
 * Drives an install or uninstall run through its sequence of dialogs and sub-dialogs, doing the
 * work tied to a dialog's name as the page is entered. start() prepares the engine, inline or on a
 * worker thread, and runUI() then runs the front end and turns its outcome into an error code.
 * Moves go through shiftDialog() to enterDialog() and enterSubDialog(), which update position_,
 * run triggers and call setDialog(). The count setDialog() returns tells the forward loop whether
 * to go one page further. position_, lastResult_, endTriggersDone_ and sequenceEnded_ carry the
 * state between these calls.
 */
#include "frontends/dialog_manager.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/dialog_records.h"
#include "engine/dlg_condition.h"
#include "engine/installer.h"
#include "engine/installer_error.h"
#include "engine/installer_ui.h"
#include "frontends/engine_steps.h"
#include "system/zutils/ref_string.h"
#include "system/zutils/text_utils.h"

namespace frontends {

namespace {

// Ties a dialog name to the step code that runStep() switches on.
struct LongStep {
  const char* name;
  int type;
};
// The codes must stay in line with the cases in runStep(), which returns 0, a success, for a code
// it has no case for.
constexpr LongStep kLongSteps[] = {
    {"Uninstall", 0},          {"CopyProgress", 1},         {"RevertInstallation", 2},
    {"RevertUninstallation", 3}, {"InstallationCleanup", 4}, {"EmbeddedInstall", 5},
};

// The match is exact and case-sensitive. -1 means the name is no long step, and startStep() then
// leaves the dialog to performDialogStep().
int longStepType(const char* name) {
  for (const LongStep& s : kLongSteps)
    if (std::strcmp(s.name, name) == 0) return s.type;
  return -1;
}

// A null dialog counts as having no flags, so the result of dialogAt() can be passed in unchecked.
bool hasFlag(const InstallDialog* d, int32_t flag) { return d && (d->kindFlags & flag) != 0; }

// Compares just the length of the prefix, so "run:setup" matches "Run:" and whatever follows is
// ignored.
bool startsWithNoCase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

const char* FullInstallerInitializationProcedure::getName() {
  return manager_ && manager_->secondDialect() ? "FullInstallerInitializationProcedure" : "initInstaller";
}

bool DialogManager::secondDialect() const { return installer_ && installer_->secondDialect(); }

// The outcome is written to this object's result before the event is posted, so whoever reacts to
// the event can call runUI() and have it find the error there.
void FullInstallerInitializationProcedure::run(void*) {
  manager_->initInstaller(result);
  manager_->postEvent(kEventInitialised);
}

// Worker-thread side of startStep(). The result is stored before the event goes out, so the
// handler finds lastResult_ already set.
void InstallationProcedure::run(void*) {
  running.store(1);
  manager_->setStepResult(manager_->performStep(type_));
  manager_->postEvent(kEventStepFinished);
  running.store(0);
}

// Without an installer variables_ stays null, and conditionHolds() then treats every condition as
// met.
DialogManager::DialogManager(Installer* installer, InstallerUI* ui, PConsole* log)
    : ui_(ui), installer_(installer), log_(log), variables_(installer ? installer->getVariableManager() : nullptr) {}

DialogManager::~DialogManager() { destroyWorkers(); }

// The thread manager goes first because its threads were started on the two procedures deleted
// after it. The pointers are reset, so a second call does nothing.
void DialogManager::destroyWorkers() {
  if (threadManager_) ZUtils::deleteThreadManager(threadManager_);
  threadManager_ = nullptr;
  delete initProcedure_;
  initProcedure_ = nullptr;
  delete stepProcedure_;
  stepProcedure_ = nullptr;
}

// Text that does not fit the 2048-byte buffer is cut off. With no log console the call does
// nothing.
void DialogManager::log(const char* format, ...) {
  if (!log_) return;
  char line[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // The finished line is passed as an argument, not as the format, so a percent sign in a path or
  // message is not interpreted a second time.
  log_->printf("%s", line);
}

// lastResult_ follows the latest step while failedStep_ keeps the first failure, since the
// exchange succeeds only while it is still 0. Starting from 0, results 0, -1, 3 leave lastResult_
// at 3 and failedStep_ at -1.
void DialogManager::setStepResult(int result) {
  lastResult_.store(result);
  int none = 0;
  if (result != 0) failedStep_.compare_exchange_strong(none, result);
}

void DialogManager::postEvent(int id) {
  if (poster_) poster_(posterData_, id);
}

// A sub index of -1 names the main dialog itself. Null comes back for a negative dialog index,
// which callers rely on when they walk off the front.
InstallDialog* DialogManager::dialogAt(Position at) const {
  if (!installer_ || at.dialog < 0) return nullptr;
  return installer_->getDialog(at.dialog, at.sub);
}

// An empty condition holds, and so does any condition when there is no variable store. Otherwise
// only a positive evaluation counts, so a negative return hides a dialog just as 0 does.
bool DialogManager::conditionHolds(const char* condition) const {
  if (!condition || !*condition || !variables_) return true;
  return variables_->evaluateCondition(condition) > 0;
}

// Publishes the state of the current dialog's condition under a variable name supplied by the
// installer: "1" for met, "0" for unmet or not yet checked, "2" while the running applications are
// being read. Nothing is set if that name is missing or empty.
void DialogManager::setConditionVariable(const char* value) {
  if (!installer_ || !variables_) return;
  const char* name = installer_->getControlVariableName(Installer::kDlgCondition);
  if (name && *name) variables_->setVariable(name, value);
}

// On the background path this returns with an empty result before initialization has finished. A
// failure there is kept in initProcedure_->result and surfaces when runUI() is called. Uninstall
// mode takes the inline path whatever the front end prefers.
void DialogManager::start(ZUtils::ErrorCode& result) {
  result = {};
  if (!installer_ || !ui_) {
    result = ZUtils::ErrorCode::failure("DialogManager::start", -1, "No installer or user interface");
    return;
  }
  if (ui_->initializesInBackground() && !installer_->isUninstallMode()) {
    // An earlier thread manager is removed before the procedure its thread was started on, the
    // same order as in destroyWorkers().
    if (threadManager_) ZUtils::deleteThreadManager(threadManager_);
    threadManager_ = ZUtils::createThreadManager();
    delete initProcedure_;
    initProcedure_ = new FullInstallerInitializationProcedure(this);
    threadManager_->startThread(initProcedure_, nullptr);
    return;
  }
  initInstaller(result);
  if (!result) runUI(result);
}

// Decompression and embedded installations are set up before initialize(), and only for an
// install. The first failure ends the sequence, so initialize() does not run on a half-prepared
// engine.
void DialogManager::initInstaller(ZUtils::ErrorCode& result) {
  result = {};
  if (!installer_->isUninstallMode()) {
    EngineSteps::initDecompression(*installer_, result);
    if (result) return;
    EngineSteps::initEmbeddedInstallations(*installer_, result);
    if (result) return;
  }
  if (int code = installer_->initialize(ui_))
    result = ZUtils::ErrorCode::failure("DialogManager::initInstaller", code,
                                        "Exctacting information for installation failed.");
}

void DialogManager::runUI(ZUtils::ErrorCode& result) {
  result = {};
  // Set only after a background initialization; on the inline path start() has already returned on
  // failure and never gets here.
  if (initProcedure_ && initProcedure_->result) {
    log("Failed to initialize the installer: %s", ZUtils::ErrorCode::getText(initProcedure_->result).text());
    ui_->closeUI();
    result = ZUtils::ErrorCode::wrapped(initProcedure_->result, "DialogManager::runUI", -1,
                                        "Failed to initialize the installer");
    return;
  }
  const bool second = secondDialect();
  const bool uninstalling = installer_->isUninstallMode();
  if (second)
    log(uninstalling ? "Running uninstallation UI." : "Running installer UI");
  else
    log("Starting installation UI");
  int r = ui_->run();
  // A front end that finishes the run itself tells here whether it failed.
  const int failed = ui_->finish();
  // The second dialect reports a failed run() and a failed finish() as one and the same error,
  // while the other branches give each its own message. Only the run() code is logged.
  if (second && (r != 0 || failed != 0)) {
    if (r != 0) log("ERROR: There were errors during the installation UI startup %d", r);
    result = uninstalling ? ZUtils::ErrorCode::failure("uninstallationMain", -1, "Uninstallation UI run failed.")
                          : ZUtils::ErrorCode::failure("fullInstallerInitialization", -1, "Installation UI run failed.");
  } else if (r != 0) {
    log("ERROR: There were errors during the installation UI startup %d", r);
    result = ZUtils::ErrorCode::failure("DialogManager::runUI", -1, "installation UI startup failed");
  } else if (failed != 0) {
    result = ZUtils::ErrorCode::failure("DialogManager::runUI", -1,
                                        installer_->isUninstallMode() ? "There were errors during the uninstall."
                                                                      : "There were errors during the installation.");
  }
}

// The main dialog is entered before its sub-dialog 0, because entering a main dialog resets the
// sub index to -1.
void DialogManager::startDialogs() {
  position_ = {0, -1};
  enterDialog(0);
  if (hasFlag(dialogAt({0, -1}), InstallDialog::kHasSubDialogs)) enterSubDialog(0, 0);
}

// The sign gives the direction: -2 becomes shiftDialogBack(2), and 0 does nothing.
void DialogManager::shiftDialog(int n) {
  if (n > 0)
    shiftDialogNext(n);
  else if (n < 0)
    shiftDialogBack(-n);
}

void DialogManager::runDialogTriggers(uint32_t mask, Position at) {
  InstallDialog* d = dialogAt(at);
  if (d && installer_) installer_->runTrigger(mask, d->triggers, ui_);
}

// Leaves the current page and enters a main dialog. Returns -1 with nothing changed if the target
// does not exist, otherwise the number of extra moves from setDialog(). The retain names are
// handed to the UI before the old elements are hidden.
int DialogManager::enterDialog(int target) {
  InstallDialog* next = installer_ ? installer_->getDialog(target, -1) : nullptr;
  if (!next) return -1;
  if (InstallDialog* current = currentDialog())
    for (const ZUtils::RefString& name : current->retain) ui_->retainElement(name.text());
  ui_->hideDialogElements(position_.dialog);
  ui_->clearTaskList();
  ui_->destroyDialogFields();
  // End triggers need the old position_, so they run before it is overwritten. They are skipped
  // when shiftDialogNext() has already run them for this page, and the flag is then cleared for
  // the page being entered.
  if (!endTriggersDone_) runDialogTriggers(kTriggerEnd, position_);
  endTriggersDone_ = false;
  position_ = {target, -1};
  runDialogTriggers(kTriggerStart, position_);
  ui_->clearDialogPage(target);
  ui_->showDialog(target);
  return setDialog(position_, *next);
}

// Works like enterDialog() one level down, but hides only the sub-dialog's elements and leaves the
// task list and the main page in place. A negative or unknown sub index returns -1 with nothing
// changed.
int DialogManager::enterSubDialog(int dialog, int sub) {
  InstallDialog* next = installer_ && sub >= 0 ? installer_->getDialog(dialog, sub) : nullptr;
  if (!next) return -1;
  if (InstallDialog* current = currentDialog())
    for (const ZUtils::RefString& name : current->retain) ui_->retainElement(name.text());
  ui_->hideSubDialogElements(position_.dialog, position_.sub);
  if (!endTriggersDone_) runDialogTriggers(kTriggerEnd, position_);
  endTriggersDone_ = false;
  position_ = {dialog, sub};
  runDialogTriggers(kTriggerStart, position_);
  // The task with the same index as the sub-dialog becomes the current one, state 1. markTask()
  // later moves it to 2, or to 3 after an error.
  if (TaskDesc* task = installer_->getTask(dialog, sub)) {
    task->state = 1;
    char label[511];
    ZUtils::RefString::copyBounded(label, task->currentLabel, sizeof label);
    ui_->setTaskState(task->name, label, 1);
  }
  ui_->clearSubDialogPage(dialog, sub);
  ui_->showSubDialog(dialog, sub);
  return setDialog(position_, *next);
}

// Shows the page and performs its work. Returns 1 if the caller should move on one more page and 0
// if the user should stay. A long step goes through startStep(); other names go through
// performDialogStep().
int DialogManager::setDialog(Position at, InstallDialog& dialog) {
  log("Setting dialog \"%s\" (%d, %d)", dialog.name, at.dialog, at.sub);
  setConditionVariable("0");
  bool shown = false;
  const bool busy = hasFlag(&dialog, InstallDialog::kBusy);
  if (busy) {
    installer_->setInstallerState(5);
    ui_->updateNavigation(at.dialog, at.sub);
    ui_->showDialogElements(at.dialog, at.sub, true);
    runDialogTriggers(kTriggerDlgEval, at);
    shown = true;
  }
  bool postInstallDone = false;
  // Cleared first, because a value left from an earlier page would make this one look as if it had
  // already moved on.
  advancedByStep_ = false;
  const bool started = startStep(at, dialog.name);
  // A step run here that moved on by itself (a graphical front end that steps on its
  // own thread): the caller's loop must not move on from this dialog a second time.
  if (started && advancedByStep_) {
    advancedByStep_ = false;
    return 0;
  }
  if (!started) {
    performDialogStep(at, dialog, shown, postInstallDone);
    if (!shown) ui_->showDialogElements(at.dialog, at.sub, true);
    // State 5 is lifted only if the step left it alone. A step that found its condition unmet has
    // set state 3, and that must survive to hold the user on the page.
    if (busy && installer_->getInstallerState() == 5) {
      installer_->setInstallerState(0);
      ui_->updateNavigation(at.dialog, at.sub);
    }
  }
  // A step still running on the worker thread must not be walked past, so the page stays and
  // onStepFinished() does the advance. Without kAutoNext only a successful PostInstall moves on by
  // itself.
  if ((stepsInBackground() && started) || !hasFlag(&dialog, InstallDialog::kAutoNext))
    return postInstallDone ? 1 : 0;
  if (!dialog.autoCondition.empty()) return conditionHolds(dialog.autoCondition.text()) ? 1 : 0;
  return 1;
}

// The second dialect runs its steps inline even when the front end initializes in the background.
bool DialogManager::stepsInBackground() const { return ui_->initializesInBackground() && !secondDialect(); }

// Returns false, with nothing touched, for a name outside kLongSteps. True means the step has
// either finished inline or been launched on a thread, so the caller cannot assume its result is
// ready.
bool DialogManager::startStep(Position at, const char* name) {
  int type = longStepType(name);
  if (type < 0) return false;
  ui_->showDialogElements(at.dialog, at.sub, true);
  installer_->setInstallerState(1);
  ui_->updateNavigation(at.dialog, at.sub);
  if (!stepsInBackground()) {
    setStepResult(performStep(type));
    installer_->setInstallerState(0);
    ui_->updateNavigation(-1, -1);
    // A graphical front end advances right here. For others setDialog() returns its count and the
    // caller's loop makes the move.
    if (hasFlag(currentDialog(), InstallDialog::kAutoNext) && ui_->isGraphical()) {
      shiftDialogNext(1);
      // Must come after the shift: the shift enters further pages through setDialog(), which
      // clears this flag.
      advancedByStep_ = true;
    }
    return true;
  }
  // start() creates a manager only on the background initialization path, so one may have to be
  // made here.
  if (!threadManager_) threadManager_ = ZUtils::createThreadManager();
  delete stepProcedure_;
  stepProcedure_ = new InstallationProcedure(this, type);
  threadManager_->startThread(stepProcedure_, nullptr);
  return true;
}

// The -1 given for an engine error reaches setStepResult() like any other failure code. Only
// GenericError is caught; other exception types pass through.
int DialogManager::performStep(int type) {
  // An engine error thrown out of a step fails the step, not the run.
  try {
    return runStep(type);
  } catch (const GenericError& e) {
    log("ERROR: %s", e.getMessage());
    return -1;
  }
}

int DialogManager::runStep(int type) {
  Installer& engine = *installer_;
  switch (type) {
    case 0:
      return EngineSteps::runUninstall(engine, ui_);
    case 1:
      return EngineSteps::copyProgress(engine, ui_);
    case 2:
      return EngineSteps::revertInstallation(engine, ui_);
    case 3:
      return EngineSteps::revertUninstallation(engine, ui_);
    case 4:
      return EngineSteps::runCleanupLog(engine, ui_);
    case 5: {
      engine.normalizeDirectoryFields();
      // The alias is read from the current dialog, so this step relies on position_ having been
      // set before setDialog() started it.
      InstallDialog* d = currentDialog();
      if (!d || d->installerAlias.empty()) {
        if (log_) log_->alert("A \"EmbeddedInstall\" dialog without specified \"InstallerAlias\" attribute");
        return -1;
      }
      ZUtils::ErrorCode e;
      EngineSteps::installEmbedded(engine, e, d->installerAlias.text(), ui_);
      if (e) {
        log("ERROR: %s", ZUtils::ErrorCode::getText(e).text());
        return e.code();
      }
      return 0;
    }
    default:
      return 0;
  }
}

// Handles the short steps, chosen by dialog name. shown is set when the page has already been
// displayed, so that setDialog() does not show it again. Returns false for an unknown name, but
// still stores 0 in lastResult_, so entering an ordinary page clears the last result while
// failedStep_ keeps an earlier failure.
bool DialogManager::performDialogStep(Position at, InstallDialog& dialog, bool& shown, bool& postInstallDone) {
  const char* name = dialog.name;
  int result = 0;
  bool known = true;
  bool engineFailed = false;
  // The second build leaves the last result alone for a step that did nothing wrong.
  bool keepResult = false;
  const bool uninstalling = installer_->isUninstallMode();
  const bool second = secondDialect();
  if (std::strcmp(name, "RegisterApplication") == 0) {
    if (uninstalling) {
      log("WARNING: Tried to register application during uninstallation");
      result = 1;
    } else if (ZUtils::ErrorCode e = installer_->registerApplication()) {
      const char* text = e.message();
      log("ERROR: RegisterApplication failed: %s", text && *text ? ZUtils::ErrorCode::getText(e).text() : "<Unknown>");
      result = 1;
      engineFailed = true;
    } else {
      keepResult = second;
    }
  } else if (std::strcmp(name, "UnregisterApplication") == 0) {
    // Outside an uninstall there is nothing to unregister, and the second dialect then leaves the
    // previous result standing instead of writing 0.
    keepResult = second && !uninstalling;
    if (uninstalling) {
      char full[1024];
      if (installer_->getFullname(full, sizeof full) != 0)
        result = 1;
      else
        result = installer_->unregisterApplication(full) ? 0 : 1;
    }
  } else if (std::strcmp(name, "CleanupDetails") == 0) {
    EngineSteps::showCleanupDetails(*installer_, ui_);
  } else if (std::strcmp(name, "PreUninstall") == 0) {
    if (!shown) ui_->showDialogElements(at.dialog, at.sub, true);
    shown = true;
    result = EngineSteps::prepareUninstallFromLog(*installer_, ui_);
  } else if (std::strcmp(name, "PostInstall") == 0) {
    result = EngineSteps::runPostInstall(*installer_, ui_);
    // Lets setDialog() return 1 even for a dialog without kAutoNext.
    postInstallDone = result == 0;
  } else if (std::strcmp(name, "RunningApps") == 0 && second) {
    // One condition for every such dialog, emptied and read again on each entry.
    if (!sharedRunningApps_) sharedRunningApps_ = DlgConditionRef(new RunningAppsCondition());
    auto* condition = static_cast<RunningAppsCondition*>(sharedRunningApps_.get());
    condition->entries.clear();
    EngineSteps::readRunningAppsCondition(*installer_, *condition, dialog, ui_);
    bool satisfied = condition->check(installer_, ui_);
    if (!satisfied && !installer_->guiInstall)
      condition->report(ui_, "The installation can not continue, because the processes listed above are running.");
    if (!satisfied) {
      log("Running applications found");
      ui_->showDialogElements(at.dialog, at.sub, true);
      shown = true;
      installer_->setInstallerState(3);
      ui_->updateNavigation(at.dialog, at.sub);
    }
    // These dialogs all point at the same object, so its entries are those of the RunningApps
    // dialog entered last.
    dialog.dialogCondition = sharedRunningApps_;
  } else if (std::strcmp(name, "RunningApps") == 0) {
    // "2" and state 5 mark the time spent reading the application list. The variable goes back to
    // "0" before the check, and state 5 gives way to 0 or 3 according to its outcome.
    setConditionVariable("2");
    installer_->setInstallerState(5);
    ui_->updateNavigation(at.dialog, at.sub);
    auto* condition = new RunningAppsCondition();
    DlgConditionRef holder(condition);
    EngineSteps::readRunningAppsCondition(*installer_, *condition, dialog, ui_);
    setConditionVariable("0");
    bool satisfied = condition->check(installer_, ui_);
    if (!satisfied && !ui_->isGraphical())
      condition->report(ui_, "The installation can not continue, because the processes listed above are running.");
    if (satisfied) {
      installer_->setInstallerState(0);
    } else {
      log("Running applications found");
      ui_->showDialogElements(at.dialog, at.sub, true);
      shown = true;
      installer_->setInstallerState(3);
      ui_->updateNavigation(at.dialog, at.sub);
    }
    dialog.dialogCondition = holder;
  } else if (std::strcmp(name, "ExternalUninstall") == 0) {
    // The second dialect builds a new condition on each entry; otherwise the one made on the first
    // entry is kept and only checked again.
    if (!dialog.dialogCondition || second) {
      auto* condition = new ExternalInstallationCondition();
      dialog.dialogCondition = DlgConditionRef(condition);
      EngineSteps::readExternalLegacyApplication(*installer_, *condition, dialog, ui_);
    }
    if (!dialog.dialogCondition.get()->check(installer_, ui_) && !shown) {
      ui_->showDialogElements(at.dialog, at.sub, true);
      shown = true;
      installer_->setInstallerState(3);
      ui_->updateNavigation(at.dialog, at.sub);
    }
  } else if (std::strcmp(name, "Finish") == 0 || std::strcmp(name, "BadFinish") == 0) {
    // The page goes up before the error summary, so the summary does not appear over the previous
    // page.
    if (!shown) ui_->showDialogElements(at.dialog, at.sub, true);
    shown = true;
    PathList* errors = installer_->getErrorList();
    if (errors && errors->count() > 0) {
      char title[512];
      std::snprintf(title, sizeof title, "%s errors summary:", uninstalling ? "Uninstallation" : "Installation");
      errors->show(ui_, title);
    }
  } else {
    known = false;
  }
  // Only a failed registration is recorded in failedStep_ from here. Other short steps change just
  // lastResult_, where the next step may overwrite it.
  if (engineFailed)
    setStepResult(result);
  else if (!keepResult)
    lastResult_.store(result);
  return known;
}

// Returns 1 for met, 0 for unmet or no current dialog, and 2 when the dialog has no condition. In
// the 2 case the condition variable is left as it was.
int DialogManager::evaluateDialogCondition() {
  InstallDialog* d = currentDialog();
  if (!d) return 0;
  if (!d->dialogCondition) return 2;
  // The local reference keeps the condition alive through check() even if the dialog is given
  // another one meanwhile.
  DlgConditionRef held = d->dialogCondition;
  bool satisfied = held.get()->check(installer_, ui_);
  setConditionVariable(satisfied ? "1" : "0");
  return satisfied ? 1 : 0;
}

// Does for a step run on the worker thread what the end of the inline path in startStep() does:
// releases the installer state, refreshes navigation and advances a graphical kAutoNext page.
void DialogManager::onStepFinished() {
  installer_->setInstallerState(0);
  ui_->updateNavigation(-1, -1);
  if (hasFlag(currentDialog(), InstallDialog::kAutoNext) && ui_->isGraphical()) shiftDialogNext(1);
}

// The UI may turn the request down; the exit flag is set only when it agrees.
void DialogManager::cancel() {
  if (ui_ && ui_->requestCancel(position_.dialog, position_.sub)) exitRequested_.store(1);
}

// Sets the state of one task in the dialog's list and shows the matching label. State 1 is
// current, 2 finished, 3 finished with an error, 0 not reached, and 4 disabled by its enable
// condition. Only at.dialog is used; index picks the task.
void DialogManager::markTask(Position at, int index, int state) {
  if (!installer_ || !installer_->getDialog(at.dialog, -1)) return;
  TaskDesc* task = installer_->getTask(at.dialog, index);
  if (!task) return;
  int shownState = state;
  // State 4 is shown but not stored, so updateTaskStates() can bring back the real state once the
  // condition holds again.
  if (state != 4) task->state = state;
  if (state == 0 && task->enableCondition[0] && !conditionHolds(task->enableCondition)) shownState = 4;
  const char* label = shownState == 1                     ? task->currentLabel
                      : (shownState == 2 || shownState == 3) ? task->finishLabel
                                                             : task->unreachedLabel;
  if (!*label) label = task->currentLabel;
  char bounded[512];
  ZUtils::RefString::copyBounded(bounded, label, sizeof bounded);
  ui_->setTaskState(task->name, bounded, shownState);
}

// Refreshes only the tasks still ahead, and of these only ones with an enable condition. At
// sub-dialog 2 of 5 it looks at 3 and 4; on a main dialog, sub -1, it starts at 0.
void DialogManager::updateTaskStates() {
  if (!installer_) return;
  int count = installer_->getTaskCount(position_.dialog);
  for (int i = position_.sub < 0 ? 0 : position_.sub + 1; i < count; ++i) {
    TaskDesc* task = installer_->getTask(position_.dialog, i);
    if (!task || !task->enableCondition[0]) continue;
    markTask(position_, i, conditionHolds(task->enableCondition) ? task->state : 4);
  }
}

void DialogManager::failStepping(Position next) {
  log("ERROR: Bad dialog next shifting. Current dialogs: (%d, %d) - Next dialogs: (%d, %d)", position_.dialog,
      position_.sub, next.dialog, next.sub);
  lastResult_.store(1);
  sequenceEnded_ = 1;
}

// Moves forward n shown pages. n works as a budget: a page entered costs one, and a page that
// wants to be passed adds one back. With n at 1, an auto-next page makes it 2 and then 1, so the
// loop enters another page; if that returns 0, n reaches 0 and the walk stops. Returns -1 only
// when the starting page's condition still holds the user.
int DialogManager::shiftDialogNext(int n) {
  // The finish flag may sit on the main dialog or on the current sub-dialog. Moving on from such a
  // page ends the sequence instead of looking for a next one.
  auto finishHere = [&] {
    InstallDialog* main = dialogAt({position_.dialog, -1});
    InstallDialog* sub = position_.sub >= 0 && hasFlag(main, InstallDialog::kHasSubDialogs) ? currentDialog() : nullptr;
    return hasFlag(main, InstallDialog::kFinish) || hasFlag(sub, InstallDialog::kFinish);
  };
  if (finishHere()) {
    sequenceEnded_ = 1;
    return 0;
  }
  // A dialog whose condition is not met holds the user: its step is run again.
  auto holds = [&](InstallDialog* d) {
    return d && d->dialogCondition && !hasFlag(d, InstallDialog::kWeakCondition) &&
           !DlgConditionRef(d->dialogCondition).get()->check(installer_, ui_);
  };
  // Entering the dialog again may give it a new condition object, so the dialog is fetched and
  // checked afresh before the user is held.
  if (InstallDialog* main = dialogAt({position_.dialog, -1}); holds(main)) {
    enterDialog(position_.dialog);
    if (holds(dialogAt({position_.dialog, -1}))) return -1;
  }
  if (position_.sub >= 0) {
    if (InstallDialog* sub = currentDialog(); holds(sub)) {
      enterSubDialog(position_.dialog, position_.sub);
      if (holds(currentDialog())) return -1;
    }
  }
  // Copied only now, because re-entering the main dialog above sets position_.sub to -1. The walk
  // then begins again at sub-dialog 0.
  Position p = position_;
  while (n >= 1 && !sequenceEnded_) {
    InstallDialog* pd = dialogAt({p.dialog, -1});
    const bool subs = hasFlag(pd, InstallDialog::kHasSubDialogs);
    const int subCount = pd ? installer_->getSubDialogCount(p.dialog) : 0;
    // Also reached by running past the last dialog: a missing next dialog is skipped like a hidden
    // one, and the following round finds no dialog at p. A sequence without a finish flag
    // therefore ends here as an error.
    if (!pd || (subs && p.sub >= subCount)) {
      failStepping(p);
      return 0;
    }
    if (finishHere()) {
      sequenceEnded_ = 1;
      return 0;
    }
    // The second build runs them as the next page is entered, after it was chosen.
    if (!endTriggersDone_ && !secondDialect()) {
      runDialogTriggers(kTriggerEnd, position_);
      endTriggersDone_ = true;
    }
    // With three sub-dialogs, sub 1 leads to sub 2, and sub 2 leads to the next main dialog.
    if (subs && p.sub < subCount - 1) {
      ++p.sub;
      InstallDialog* next = dialogAt(p);
      // A hidden page is skipped without lowering n, so it does not use up a step.
      if (!next || !conditionHolds(next->condition)) continue;
      // Must precede the entry, which can overwrite lastResult_ with the new page's own result.
      markTask(position_, position_.sub, lastResult_.load() != 0 ? 3 : 2);
      n += enterSubDialog(p.dialog, p.sub);
    } else {
      ++p.dialog;
      p.sub = 0;
      InstallDialog* next = dialogAt({p.dialog, -1});
      if (!next || !conditionHolds(next->condition)) continue;
      n += enterDialog(p.dialog);
      if (hasFlag(next, InstallDialog::kHasSubDialogs)) n += enterSubDialog(p.dialog, 0);
    }
    InstallDialog* main = dialogAt({p.dialog, -1});
    if (main && main->dialogCondition) {
      // An unmet condition stops the walk on this page and drops whatever is left of n. A met one
      // adds a move that cancels the decrement below, so the page is passed.
      if (!DlgConditionRef(main->dialogCondition).get()->check(installer_, ui_)) return 0;
      ++n;
    }
    if (hasFlag(main, InstallDialog::kHasSubDialogs)) {
      InstallDialog* sub = dialogAt(p);
      if (sub && sub->dialogCondition) {
        if (!DlgConditionRef(sub->dialogCondition).get()->check(installer_, ui_)) return 0;
        ++n;
      }
    }
    --n;
  }
  return 0;
}

// Looks for the n-th shown page before the current one. With apply false it changes nothing and
// only tells whether that page exists; false means the front was reached first. Pages in between
// are counted but not entered: from sub 2 with both earlier ones shown, n = 2 passes sub 1 and
// enters sub 0.
bool DialogManager::walkBack(int n, bool apply) {
  Position p = position_;
  while (p.dialog >= 0) {
    InstallDialog* pd = dialogAt({p.dialog, -1});
    const bool subs = hasFlag(pd, InstallDialog::kHasSubDialogs);
    if (!pd || (subs && p.sub < 0)) {
      if (apply) {
        log("ERROR: Bad dialog back shifting. Current dialog: %d, current subdialog: %d", position_.dialog,
            position_.sub);
        lastResult_.store(1);
        sequenceEnded_ = 1;
      }
      return true;  // a failure, not the front: it is reported, not ignored
    }
    if (subs && p.sub > 0) {
      // Tasks that are walked back over return to the not-reached state.
      if (apply) markTask(p, p.sub, 0);
      --p.sub;
      InstallDialog* sub = dialogAt(p);
      if (sub && conditionHolds(sub->condition)) {
        if (n == 1) {
          if (apply) enterSubDialog(p.dialog, p.sub);
          return true;
        }
        --n;
      }
    } else {
      --p.dialog;
      if (p.dialog < 0) break;
      // Going back into a dialog starts at its last sub-dialog, not its first.
      p.sub = installer_->getSubDialogCount(p.dialog) - 1;
      InstallDialog* d = dialogAt({p.dialog, -1});
      const bool dSubs = hasFlag(d, InstallDialog::kHasSubDialogs);
      // With the sub index at 0, the next round goes straight to the dialog before the hidden one.
      if (!d || !conditionHolds(d->condition)) {
        // A hidden dialog is passed whole, its sub-dialogs with it.
        p.sub = 0;
        continue;
      }
      // If the last sub-dialog is hidden, n is kept and the next round goes on to the sub-dialogs
      // before it.
      InstallDialog* last = dSubs ? dialogAt(p) : nullptr;
      if (!dSubs || (last && conditionHolds(last->condition))) {
        if (n == 1) {
          if (apply) {
            enterDialog(p.dialog);
            if (dSubs) enterSubDialog(p.dialog, p.sub);
          }
          return true;
        }
        --n;
      }
    }
    if (n < 1) return true;
  }
  return false;
}

void DialogManager::shiftDialogBack(int n) {
  if (n <= 0) return;
  // Back on the first shown dialog has nowhere to go: the run stays where it is.
  if (!walkBack(n, false)) {
    log("WARNING: Back on the first dialog ignored. Current dialog: %d, current subdialog: %d", position_.dialog,
        position_.sub);
    return;
  }
  walkBack(n, true);
}

// Carries out a button's semicolon-separated tags from left to right, ignoring case in the tag
// names. "Run:setup;Iconize" runs the action first and then changes the window. Failures are
// logged and the remaining tags still run.
void DialogManager::performButtonAction(const char* tags) {
  ZE::Table<ZUtils::RefString> items(16);
  ZUtils::splitString(tags, ';', items, 0);
  for (const ZUtils::RefString& item : items) {
    const char* tag = item.text();
    if (strcasecmp(tag, "Cancel") == 0) {
      // Cancel ends the list whether or not the request is granted, so tags after it are not run.
      if (ui_->requestCancel(position_.dialog, position_.sub)) exitRequested_.store(1);
      return;
    }
    if (strcasecmp(tag, "Help") == 0) {
      installer_->openHelpURL();
    } else if (startsWithNoCase(tag, "Run:")) {
      // Skips the four characters of the prefix, leaving "setup" from "Run:setup". The URL branch
      // does the same.
      const char* action = tag + 4;
      if (!*action) {
        log("WARNING: Empty action tag in a button!");
      } else if (int r = installer_->runFiles(ui_, action)) {
        log("ERROR: Failed performing RunFiles(..) for %s (error: %d)", action, r);
      }
    } else if (startsWithNoCase(tag, "URL:")) {
      const char* url = tag + 4;
      if (!*url) {
        log("WARNING: Empty URL in a button");
      } else if (ZUtils::ErrorCode e = installer_->runProgram(url, nullptr, 1, nullptr, ui_, 0, nullptr, nullptr)) {
        const char* text = e.message();
        log("ERROR: Failed opening URL: %s (error: %s)", url, text && *text ? text : "<unknown>");
      }
    } else if (strcasecmp(tag, "EvalTriggers") == 0) {
      runDialogTriggers(kTriggerButton, position_);
    } else if (strcasecmp(tag, "Iconize") == 0) {
      ui_->setWindowState(3);
    } else if (strcasecmp(tag, "ConfirmExit") == 0) {
      ZUtils::ErrorCode e;
      ui_->setExitConfirmationDialog(e);
      if (e) log("ERROR: Failed opening exit confirmation dialog: %s", *e.message() ? e.message() : "<unknown>");
    } else if (strcasecmp(tag, "ReturnFromExit") == 0) {
      ZUtils::ErrorCode e;
      ui_->returnFromExitConfirmationDialog(e);
      if (e) log("ERROR: Failed to return from exit confirmation dialog: %s", *e.message() ? e.message() : "<unknown>");
    } else if (strcasecmp(tag, "ExitConfirmed") == 0) {
      exitRequested_.store(1);
    } else if (variables_) {
      // Any other tag is taken as variable assignment text, so a misspelled action name ends up
      // here without a warning from this method.
      variables_->assignFromText(tag);
    }
  }
}

// Maps a command word, in any letter case, to a window state: 1 show, 2 hide, 3 iconize, 4
// maximize. "update" refreshes the current page instead, and an empty or unknown command only logs
// a warning.
void DialogManager::applyWindowCommand(const char* command) {
  if (!command || !*command) {
    log("WARNING: Attempting UI Action with no action specified");
    return;
  }
  if (strcasecmp(command, "hide") == 0)
    ui_->setWindowState(2);
  else if (strcasecmp(command, "show") == 0)
    ui_->setWindowState(1);
  else if (strcasecmp(command, "iconize") == 0)
    ui_->setWindowState(3);
  else if (strcasecmp(command, "maximize") == 0)
    ui_->setWindowState(4);
  else if (strcasecmp(command, "update") == 0)
    ui_->refreshDialog(position_.dialog, position_.sub, 31, true);
  else
    log("WARNING: Unrecognized UI Action: %s", command);
}

}  // namespace frontends
