// The dialog flow of a run: keeps the position in the install description's
// dialogs, steps forward and back over hidden dialogs, runs each dialog's triggers
// as it is entered and left, starts the dialog's engine step (on worker threads for
// a front end that works in the background), holds the user on a dialog whose
// condition is not met, and carries out button and window actions.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/dialog_manager.h"
#include "engine/dlg_condition.h"
#include "system/zutils/console.h"
#include "system/zutils/error_code.h"
#include "system/zutils/thread_manager.h"

class Installer;
class InstallerUI;
class VariableManager;
struct InstallDialog;

namespace frontends {

class DialogManager;

// Trigger moments.
enum TriggerMoment : uint32_t {
  kTriggerStart = 1,
  kTriggerDynamic = 2,
  kTriggerEnd = 4,
  kTriggerDlgEval = 8,
  kTriggerButton = 16,
};

// Events a worker posts to the window front end.
inline constexpr int kEventInitialised = 4312;
inline constexpr int kEventStepFinished = 4316;

class FullInstallerInitializationProcedure : public ZUtils::ThreadProcedure {
 public:
  explicit FullInstallerInitializationProcedure(DialogManager* manager) : manager_(manager) {}
  void run(void* data) override;
  const char* getName() override;
  ZUtils::ErrorCode result;

 private:
  DialogManager* manager_;
};

class InstallationProcedure : public ZUtils::ThreadProcedure {
 public:
  InstallationProcedure(DialogManager* manager, int type) : manager_(manager), type_(type) {}
  void run(void* data) override;
  const char* getName() override { return "InstallOp"; }
  std::atomic<int> running{0};

 private:
  DialogManager* manager_;
  int type_;
};

class DialogManager final : public ::DialogManager {
 public:
  struct Position {
    int dialog = -1;
    int sub = -1;
  };
  using EventPoster = void (*)(void* data, int id);

  DialogManager(Installer* installer, InstallerUI* ui, PConsole* log);
  ~DialogManager() override;
  DialogManager(const DialogManager&) = delete;
  DialogManager& operator=(const DialogManager&) = delete;

  // ::DialogManager
  void applyWindowCommand(const char* command) override;
  int getCurrentDialog() const override { return position_.dialog; }
  int getCurrentSubDialog() const override { return position_.sub; }

  void start(ZUtils::ErrorCode& result);
  void initInstaller(ZUtils::ErrorCode& result);
  void runUI(ZUtils::ErrorCode& result);
  void startDialogs();
  void shiftDialog(int n);
  int shiftDialogNext(int n);
  void shiftDialogBack(int n);
  void performButtonAction(const char* tags);
  void runDialogTriggers(uint32_t mask, Position at);
  // 0 no dialog, 2 no condition object, else 1 satisfied / 0 not.
  int evaluateDialogCondition() override;
  void onStepFinished();
  void cancel() override;
  void updateTaskStates();
  int enterDialog(int target);
  int enterSubDialog(int dialog, int sub);
  void markTask(Position at, int task, int state);
  // The engine operation of a long step (types 0 to 5).
  int performStep(int type);

  // The window front end installs how workers reach it.
  void setEventPoster(EventPoster poster, void* data) {
    poster_ = poster;
    posterData_ = data;
  }
  void postEvent(int id);

  Position position() const { return position_; }
  int lastResult() const { return lastResult_.load(); }
  void setLastResult(int result) { lastResult_.store(result); }
  // The result of a dialog's engine step; a failure is kept for the whole run.
  void setStepResult(int result);
  // The first failed engine step's result (0: none failed). Entering the next dialog
  // resets the last result, not this.
  int failedStep() const { return failedStep_.load(); }
  // What the run ends with: a failed engine step, or a failed last dialog.
  bool runFailed() const override { return failedStep() != 0 || lastResult() != 0; }
  int sequenceEnded() const override { return sequenceEnded_; }
  int exitRequested() const override { return exitRequested_.load(); }
  // An accepted cancel: set before the front end wakes a waiting question, so that the
  // woken thread already sees it.
  void requestExit() { exitRequested_.store(1); }
  void destroyWorkers();
  // The second build: steps run at once on the caller's thread, the page's End triggers
  // run as the next page is entered, and "RunningApps" dialogs share one condition.
  bool secondDialect() const;

 private:
  InstallDialog* dialogAt(Position at) const;
  InstallDialog* currentDialog() const { return dialogAt(position_); }
  bool conditionHolds(const char* condition) const;
  void setConditionVariable(const char* value);
  int setDialog(Position at, InstallDialog& dialog);
  bool startStep(Position at, const char* name);
  bool stepsInBackground() const;
  int runStep(int type);
  bool performDialogStep(Position at, InstallDialog& dialog, bool& elementsShown, bool& postInstallDone);
  void failStepping(Position next);
  // Walks back over hidden dialogs; with apply false only tells whether a dialog is there.
  bool walkBack(int n, bool apply);
  void log(const char* format, ...) __attribute__((format(printf, 2, 3)));

  std::atomic<int> exitRequested_{0};
  std::atomic<int> lastResult_{0};
  std::atomic<int> failedStep_{0};
  int sequenceEnded_ = 0;
  bool advancedByStep_ = false;  // startStep moved on to the next dialog itself
  bool endTriggersDone_ = false;
  InstallerUI* ui_;
  Installer* installer_;
  PConsole* log_;
  VariableManager* variables_;
  Position position_;
  FullInstallerInitializationProcedure* initProcedure_ = nullptr;
  InstallationProcedure* stepProcedure_ = nullptr;
  ZUtils::WinThreadManager* threadManager_ = nullptr;
  // The second build's one condition of every "RunningApps" dialog.
  DlgConditionRef sharedRunningApps_;
  EventPoster poster_ = nullptr;
  void* posterData_ = nullptr;
};

}  // namespace frontends
