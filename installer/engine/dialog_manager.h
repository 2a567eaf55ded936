// What the engine asks of the front ends' dialog flow, which an InstallerUI hands
// out: the window commands of UI triggers and the dialog being shown (for the
// debug-expression trigger). The front ends' flow implements it.
#pragma once

class DialogManager {
 public:
  virtual ~DialogManager() = default;
  // "hide", "show", "iconize", "maximize" or "update", ignoring case.
  virtual void applyWindowCommand(const char* command) = 0;
  // -1 before the first dialog.
  virtual int getCurrentDialog() const = 0;
  virtual int getCurrentSubDialog() const = 0;
  // What the second build's engine answers of the flow it owns.
  virtual void cancel() {}
  virtual int exitRequested() const { return 0; }
  virtual int sequenceEnded() const { return 0; }
  virtual bool runFailed() const { return false; }
  virtual int evaluateDialogCondition() { return 0; }
};
