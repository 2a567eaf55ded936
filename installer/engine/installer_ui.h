// What the engine asks of a front end's user-interface object. The engine never owns
// one: it receives it as an argument and calls it only when it is there. Every
// operation has a harmless default so that a front end overrides what it shows.
#pragma once

class DialogManager;

class InstallerUI {
 public:
  virtual ~InstallerUI() = default;
  virtual const char* getName() { return "Unknown"; }
  virtual int isGraphical() { return 0; }
  virtual bool ignoresErrors() { return false; }
  virtual void processEvents() {}
  virtual void setProgress(int percent) {}
  virtual void setStatusText(const char* text) {}
  // Between two items and before an action reports its detail line.
  virtual void refresh() {}
  // One detail line (null allowed); the flush flag hands buffered lines over at once.
  virtual void addDetailText(const char* text, int flush) {}
  virtual void beginProgress() {}
  virtual void endProgress() {}
  virtual void showNotice(const char* message, const char* title, int kind, int flags) {}
  virtual void setForcedResult(int result) {}
  virtual DialogManager* getDialogManager() { return nullptr; }
};
