// The window front end: builds each page from the engine's dialog records, answers
// the dialog flow's requests to show, refresh and leave pages, shows messages as
// message boxes and carries progress, status and details from the workers to the
// window. It runs the toolkit's event loop for the whole process.
#pragma once

#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "frontends/generic_ui.h"
#include "frontends/wx/main_frame.h"
#include "system/zutils/dialect.h"

namespace frontends {
class DialogManager;
}

namespace wxfe {

class SplashScreen;

extern class WxGUI* theGui;
extern frontends::DialogManager* theDialogManager;

// The scale factors from the width of the sample sentence: fontScale from the width
// at pixel height 16, uiScale = width / 237 (once per process). The second build
// keeps fontScale at 1.0 and never scales below 1.0.
struct UiScaleMeasure {
  int pixelFontWidth;  // the sentence at pixel height 16
  int defaultFontWidth;  // the sentence in the default GUI font
};
void applyUiScale(const UiScaleMeasure& m, ZUtils::Dialect dialect = ZUtils::Dialect::kMain);

class WxGUI : public GenericUI {
 public:
  WxGUI(int uninstall, int ignoreErrors);
  ~WxGUI() override;

  int run() override;
  int finish() override { return 0; }
  int showDialog(int dialog) override;
  int showSubDialog(int dialog, int sub) override;
  void updateNavigation(int dialog, int sub) override;
  void refreshDialog(int dialog, int sub, int flags, bool restoreFocus) override;
  void refreshFields(int dialog, int sub) override;
  void updateElementVisibility() override;
  void closeUI() override;
  // A run whose engine step failed, as its Finish page is shown (with a box holding
  // the engine's error text) or as the window closes: the program then ends with -1,
  // as the console does.
  void reportFailedRun(bool showBox);
  // The program's exit code for the toolkit's own result: -1 for a failed run.
  int exitCode(int toolkitResult) const;
  void setExitConfirmationDialog(ZUtils::ErrorCode& result) override;
  void returnFromExitConfirmationDialog(ZUtils::ErrorCode& result) override;
  void showDialogElements(int dialog, int sub, bool show) override;
  int clearDialogPage(int dialog) override;
  int clearSubDialogPage(int dialog, int sub) override;
  int hideDialogElements(int dialog) override;
  int hideSubDialogElements(int dialog, int sub) override;
  void clearTaskList() override;
  void destroyDialogFields() override;
  void retainElement(const char* name) override;
  bool requestCancel(int dialog, int sub) override;
  void setButtonsEnabled(bool enabled) override;
  bool initializesInBackground() override { return true; }
  void processEvents() override;
  void setProgress(int percent) override;
  void setStatusText(const char* text) override;
  void refresh() override;
  void addDetailText(const char* text, int flush) override;
  void clearDetails() override;
  int showMessage(const char* text, int kind) override;
  int beginProgress() override { return 0; }
  int endProgress() override { return 0; }
  bool isGraphical() override { return true; }
  bool ignoresErrors() override { return false; }
  void setTaskState(const char* taskName, const char* label, int state) override;
  void setWindowState(int state) override;
  void showHelp(const char* text) override;
  const char* getName() override { return "WxGUI"; }
  void showNotice(const char* message, const char* title, int kind, int flags) override;
  void showSplashScreen(const AliasData& image, int32_t width, int32_t height) override;
  int runMain(HostFunction function, void* data, DialogManager* manager) override;

  MainFrame* createMainFrame();
  void createExitConfirmationControls(ZUtils::ErrorCode& error);
  void buildButtons(int dialog, int sub, std::vector<ButtonEntry>& table);
  void buildStaticElements(int dialog, int sub, std::vector<StaticElementEntry>& table);
  void buildFields(int dialog, int sub, std::vector<DialogField*>& table);
  void layoutFields(std::vector<DialogField*>& table);
  void bindProgressControls();
  void updateButtons();
  void refreshFieldValues(std::vector<DialogField*>& table);
  void measureUiScale();

  frontends::DialogManager* flow() const;
  MainFrame* frame() const { return frame_; }
  // The frame tells that it is gone.
  void frameDestroyed() { frame_ = nullptr, detailsText_ = nullptr, statusLabel_ = nullptr, progressBar_ = nullptr; }
  HostFunction hostFunction() const { return hostFunction_; }
  void* hostData() const { return hostData_; }
  ProgressBarInterface* progressBar() const { return progressBar_; }
  wxStaticText* statusLabel() const { return statusLabel_; }
  wxTextCtrl* detailsText() const { return detailsText_; }
  int latestProgress() const { return progressValue_.load(); }
  // The buffered details, emptied (under the details lock).
  std::string takeDetails();
  // Pumps counted for the tests of the pacing.
  int pumps() const { return pumps_; }
  bool conditionHolds(const std::string& condition);

 private:
  std::chrono::steady_clock::time_point pumpWatch_;
  bool pumping_ = false;
  bool runFailed_ = false;  // the run ended failed and said so (reportFailedRun)
  MainFrame* frame_ = nullptr;
  std::string detailsBuffer_;
  wxTextCtrl* detailsText_ = nullptr;
  wxStaticText* statusLabel_ = nullptr;
  ProgressBarInterface* progressBar_ = nullptr;
  HostFunction hostFunction_ = nullptr;
  void* hostData_ = nullptr;
  SplashScreen* splashScreen_ = nullptr;
  std::mutex detailsLock_;
  std::atomic<int> progressValue_{0};
  int pumps_ = 0;
};

GenericUI* createWxGUI(int uninstall, int ignoreErrors);

}  // namespace wxfe
