// The contract between the install engine and its front ends. InstallerUI is the
// one interface through which pages, questions, progress and notices are shown; its
// operations are in the order of the interface. The engine never owns one: it
// receives it as an argument and calls it only when it is there. Every operation has
// a harmless default here, so that an object that only records (a test) or a front
// end still being built overrides what it needs; the console and window front ends
// override every operation the dialog flow relies on.
#pragma once

#include <cstdint>

#include "engine/alias_data.h"
#include "engine/colour_value.h"
#include "engine/dlg_condition.h"
#include "system/zutils/error_code.h"

class DialogManager;

class InstallerUI {
 public:
  virtual ~InstallerUI() = default;
  // The dialog sequence: 0 = success.
  virtual int run() { return 0; }
  virtual int finish() { return 0; }
  virtual int showDialog(int dialog) { return 0; }
  // sub -1: the main dialog's own part.
  virtual int showSubDialog(int dialog, int sub) { return 0; }
  virtual void updateNavigation(int dialog, int sub) {}
  // flags: 1 element visibility, 2 fields, 4 task list, 8 button conditions.
  virtual void refreshDialog(int dialog, int sub, int flags, bool restoreFocus) {}
  virtual void refreshFields(int dialog, int sub) {}
  virtual void updateElementVisibility() {}
  virtual void closeUI() {}
  virtual void setExitConfirmationDialog(ZUtils::ErrorCode& result) { result = {}; }
  virtual void returnFromExitConfirmationDialog(ZUtils::ErrorCode& result) { result = {}; }
  virtual void showDialogElements(int dialog, int sub, bool show) {}
  virtual int clearDialogPage(int dialog) { return 0; }
  virtual int clearSubDialogPage(int dialog, int sub) { return 0; }
  virtual int hideDialogElements(int dialog) { return 0; }
  virtual int hideSubDialogElements(int dialog, int sub) { return 0; }
  virtual void clearTaskList() {}
  virtual void destroyDialogFields() {}
  virtual void retainElement(const char* name) {}
  // True when the cancel is accepted.
  virtual bool requestCancel(int dialog, int sub) { return true; }
  virtual void setButtonsEnabled(bool enabled) {}
  virtual bool initializesInBackground() { return false; }
  virtual void setDialogManager(DialogManager* manager) {}
  virtual DialogManager* getDialogManager() { return nullptr; }

  // Progress and details of the running step.
  virtual void processEvents() {}
  virtual void setProgress(int percent) {}
  virtual void setStatusText(const char* text) {}
  // Between two items and before an action reports its detail line.
  virtual void refresh() {}
  // One detail line (null allowed); the flush flag hands buffered lines over at once.
  virtual void addDetailText(const char* text, int flush) {}
  virtual void clearDetails() {}
  // kind 0 OK/Cancel, 1 information, 2 yes/no; non-zero = accepted.
  virtual int showMessage(const char* text, int kind) { return 0; }
  virtual int beginProgress() { return -1; }
  virtual int endProgress() { return -1; }

  virtual bool isGraphical() { return false; }
  virtual bool ignoresErrors() { return false; }
  // state 0 to 4.
  virtual void setTaskState(const char* taskName, const char* label, int state) {}
  // 1 show, 2 hide, 3 iconize, 4 maximize.
  virtual void setWindowState(int state) {}
  virtual void showHelp(const char* text) {}
  virtual const char* getName() { return "Unknown"; }
  virtual void setForcedResult(int result) {}
  // kind 0 information, 1 warning, 2 error; flags bit 0: no default title.
  virtual void showNotice(const char* message, const char* title, int kind, int flags) {}
  // The bytes may be freed as soon as the call returns.
  virtual void showSplashScreen(const AliasData& image, int32_t width, int32_t height) {}
};
