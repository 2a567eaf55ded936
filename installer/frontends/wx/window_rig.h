// An installation run inside a test program: the engine, the window front end and
// the dialog flow on the program's own display, the page driven through the frame's
// tables and the command events its controls send. Message boxes are answered by
// wx's testing hook; a box no test expected is failed and dismissed, never left
// waiting for a user.
#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

namespace wxfe_test {
class GTestModalHook;
}
#define wxTEST_DIALOG_HOOK_CLASS wxfe_test::GTestModalHook
#include <wx/testing.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_test_support.h"
#include "engine/payload_test_support.h"
#include "engine/variable_manager.h"
#include "frontends/dialog_manager.h"
#include "frontends/wx/dialog_fields.h"
#include "frontends/wx/main_frame.h"
#include "frontends/wx/wx_common.h"
#include "frontends/wx/wx_gui.h"
#include "frontends/wx/xvfb_harness.h"
#include "mkpayload/payload_writer.h"
#include "system/wini.h"
#include "system/zutils/dialect.h"
#include "win/path_map.h"
#include "win/registry.h"
#include "win/root.h"
#include "win/text.h"
#include "winsim_state.h"

namespace wxfe_test {

// The hook of wxTEST_DIALOG: failures go to the test, and a box that matches no
// expectation is dismissed with Cancel.
class GTestModalHook : public wxTestingModalHook {
 public:
  GTestModalHook(const char* file, int line, const char* func) : wxTestingModalHook(file, line, func) { ++active(); }
  ~GTestModalHook() override { --active(); }
  static int& active() {
    static int count = 0;
    return count;
  }

 protected:
  int Enter(wxDialog* dialog) override {
    const int answer = wxTestingModalHook::Enter(dialog);
    return answer == wxID_NONE ? wxID_CANCEL : answer;
  }
  void ReportFailure(const wxString& message) override { ADD_FAILURE() << message.utf8_string(); }
};

// A message box with this text, answered with the button.
class ExpectBox : public wxExpectModalBase<wxMessageDialog, ExpectBox> {
 public:
  ExpectBox(std::string text, int answer) : text_(std::move(text)), answer_(answer) {}

 protected:
  int OnInvoked(wxMessageDialog* box) const override {
    EXPECT_EQ(box->GetMessage().utf8_string(), text_);
    return answer_;
  }
  wxString GetDefaultDescription() const override { return "a message box \"" + wxString::FromUTF8(text_) + "\""; }

 private:
  std::string text_;
  int answer_;
};

// Boxes outside any wxTEST_DIALOG.
class StrayBoxes : public wxModalDialogHook {
 protected:
  int Enter(wxDialog* dialog) override {
    if (GTestModalHook::active()) return wxID_NONE;
    auto* box = dynamic_cast<wxMessageDialog*>(dialog);
    ADD_FAILURE() << "unexpected box: " << (box ? box->GetMessage() : dialog->GetTitle()).utf8_string();
    return wxID_CANCEL;
  }
  void Exit(wxDialog*) override {}
};

// The window front end with a gate: while armed, the first notification from a
// thread other than the test's holds that worker until it is opened.
class GatedGUI : public wxfe::WxGUI {
 public:
  GatedGUI() : WxGUI(0, 0), main_(std::this_thread::get_id()) {}
  void arm() {
    std::lock_guard<std::mutex> hold(lock_);
    armed_ = true;
  }
  bool waitUntilHeld(int milliseconds) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(milliseconds), [&] { return held_; });
  }
  void open() {
    std::lock_guard<std::mutex> hold(lock_);
    armed_ = false;
    changed_.notify_all();
  }
  void setProgress(int percent) override {
    gate();
    WxGUI::setProgress(percent);
  }
  void addDetailText(const char* text, int flush) override {
    gate();
    WxGUI::addDetailText(text, flush);
  }
  void setStatusText(const char* text) override {
    gate();
    WxGUI::setStatusText(text);
  }

 private:
  void gate() {
    if (std::this_thread::get_id() == main_) return;
    std::unique_lock<std::mutex> hold(lock_);
    if (!armed_) return;
    held_ = true;
    changed_.notify_all();
    changed_.wait(hold, [&] { return !armed_; });
  }
  std::thread::id main_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool armed_ = false, held_ = false;
};

inline void postToApp(void*, int id) {
  wxCommandEvent event(wxEVT_TEXT, id);
  wxTheApp->AddPendingEvent(event);
}

// One run: start() builds the payload and brings up the first page; the run ends
// when the frame is gone (finish) or is ended by the fixture.
class WindowRun : public ::testing::Test {
 protected:
  void SetUp() override {
    wxSetAssertHandler(nullptr);
    stray_.Register();
  }
  void TearDown() override {
    if (gui_) gui_->open();  // a failed test may have left a worker at the gate
    if (manager_) {
      if (gui_ && gui_->frame()) {
        manager_->requestExit();
        waitFor([&] { return gui_->frame() == nullptr; }, 5000);
      }
      manager_->destroyWorkers();
    }
    wxfe::theGui = nullptr;
    wxfe::theDialogManager = nullptr;
    // The second build's engine owns its flow.
    if (engine_ && manager_ && engine_->dialogStepper() == manager_.get()) {
      manager_.release();
      engine_->adoptDialogStepper(nullptr);
    }
    manager_.reset();
    gui_.reset();
    engine_.reset();
    stray_.Unregister();
  }

  static std::string host(const std::string& windowsPath) { return win::mapPath(windowsPath).host; }

  // The payload of the description with its files (alias -> content), installed
  // from C:\demo.bin; true when the first page is up.
  bool start(const std::string& description, const std::vector<std::pair<std::string, std::string>>& files) {
    if (!winsim::initRoot(root_.path())) return false;
    std::u16string key = win::utf8ToUtf16("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
    win::HKEY k = nullptr;
    if (win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &k,
                             nullptr) != 0)
      return false;
    win::RegCloseKey(k);
    mkpayload::PayloadContents contents;
    contents.description.push_back(payload_test::bytes("install.xml", description));
    for (const auto& [alias, content] : files) contents.archive.push_back(payload_test::bytes(alias, content, alias));
    mkpayload::Layout layout;
    std::string error;
    if (!mkpayload::writePayload(contents, host("C:\\demo.bin"), layout, error)) {
      ADD_FAILURE() << error;
      return false;
    }
    return launch("C:\\demo.bin", 0);
  }

  // The uninstallation from the action log at the path, once the installation run has
  // ended; true when its first page is up.
  bool startUninstall(const char* logPath) {
    wxfe::theGui = nullptr;
    wxfe::theDialogManager = nullptr;
    manager_.reset();
    gui_.reset();
    engine_.reset();
    return launch(logPath, Installer::kUninstallMode);
  }

  // The engine on the payload (or action log), the window and the flow.
  bool launch(const char* path, uint8_t flags) {
    engine_ = std::make_unique<Wini>(0, 1, 0, true);
    gui_ = std::make_unique<GatedGUI>();
    manager_ = std::make_unique<frontends::DialogManager>(engine_.get(), gui_.get(), &log_);
    engine_->setDialect(dialect_);
    engine_->setLogger(&log_, 0);
    if (engine_->getVariableManager()->init("test", engine_.get(), &log_)) return false;
    ZUtils::ErrorCode e;
    engine_->init(e, path, 0, flags);
    if (e) {
      ADD_FAILURE() << e.message();
      return false;
    }
    gui_->setInstaller(engine_.get());
    engine_->setGuiInstall(1);
    if (ZUtils::isSecondDialect(dialect_))
      engine_->adoptDialogStepper(manager_.get());
    else
      gui_->setDialogManager(manager_.get());
    wxfe::theGui = gui_.get();
    wxfe::theDialogManager = manager_.get();
    manager_->setEventPoster(postToApp, nullptr);
    manager_->start(e);
    if (e) {
      ADD_FAILURE() << e.message();
      return false;
    }
    return waitFor([&] { return frame() && frame()->IsShown() && !frame()->mainButtons.empty(); }, 20000);
  }

  wxfe::MainFrame* frame() const { return gui_ ? gui_->frame() : nullptr; }
  int dialog() const { return manager_->position().dialog; }
  int state() const { return engine_->getInstallerState(); }

  // Pumps the toolkit until the condition holds; false when the time ran out.
  static bool waitFor(const std::function<bool()>& condition, int milliseconds) {
    auto call = [](void* data) { return (*static_cast<const std::function<bool()>*>(data))(); };
    return pumpUntil(call, const_cast<std::function<bool()>*>(&condition), milliseconds);
  }

  wxfe::ButtonEntry* button(const std::string& label) {
    if (!frame()) return nullptr;
    for (auto* table : {&frame()->mainButtons, &frame()->subButtons})
      for (wxfe::ButtonEntry& b : *table)
        if (b.label == label) return &b;
    return nullptr;
  }
  // What a click on the button sends.
  void press(const std::string& label) {
    wxfe::ButtonEntry* b = button(label);
    ASSERT_NE(b, nullptr) << label;
    ASSERT_NE(b->control, nullptr) << label;
    wxCommandEvent click(wxEVT_BUTTON, b->id);
    click.SetEventObject(b->control);
    b->control->GetEventHandler()->ProcessEvent(click);
  }

  std::string variable(const char* name) const {
    char value[1560] = {};
    engine_->getVariableManager()->getVariable(name, value, sizeof value);
    return value;
  }
  void setVariable(const char* name, const char* value) { engine_->getVariableManager()->setVariable(name, value); }

  // The run ends by itself: the frame is gone and the workers are done.
  bool finished(int milliseconds) {
    if (!waitFor([&] { return frame() == nullptr; }, milliseconds)) return false;
    manager_->destroyWorkers();
    return true;
  }

  // Which build the run is; set before start().
  ZUtils::Dialect dialect_ = ZUtils::Dialect::kMain;
  win::ScopedRoot root_;
  engine_test::RecordingConsole log_;
  std::unique_ptr<Wini> engine_;
  std::unique_ptr<GatedGUI> gui_;
  std::unique_ptr<frontends::DialogManager> manager_;
  StrayBoxes stray_;
};

}  // namespace wxfe_test
