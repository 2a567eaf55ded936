// The window front end of each build, run inside this program on its own display:
// the interface scale, progress that reaches the window without the event loop, the
// keys of a page without access keys and the radio options' tool tips. Each case
// runs once per dialect.
#include <gtest/gtest.h>
#include <wx/accel.h>
#include <wx/timer.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "frontends/wx/custom_controls.h"
#include "frontends/wx/window_rig.h"
#include "system/zutils/dialect.h"

namespace {

using ZUtils::Dialect;

const char* nameOf(Dialect d) { return d == Dialect::kMain ? "main" : "second"; }

TEST(UiScale, FromTheWidthOfTheSampleSentence) {
  const double savedUi = wxfe::uiScale, savedFont = wxfe::fontScale;
  struct Row {
    int width;
    double uiScale[2];  // main, second
  } rows[] = {
      {200, {200 * 0.004219409282700422, 1.0}},  // narrow: below 1.0 only in the main build
      {237, {1.0, 1.0}},
      {474, {2.0, 2.0}},
  };
  for (const Row& row : rows) {
    for (int i = 0; i < 2; ++i) {
      const Dialect d = i == 0 ? Dialect::kMain : Dialect::kSecond;
      SCOPED_TRACE(std::to_string(row.width) + " " + nameOf(d));
      wxfe::fontScale = 1.0;
      wxfe::applyUiScale({145, row.width}, d);
      EXPECT_NEAR(wxfe::uiScale, row.uiScale[i], 1e-9);
      // The second build has no font factor.
      EXPECT_NEAR(wxfe::fontScale, i == 0 ? 2.0 * row.uiScale[0] : 1.0, 1e-9);
    }
  }
  wxfe::uiScale = savedUi;
  wxfe::fontScale = savedFont;
}

const char* const kDescription =
    "<RirevEzoraInstallation><ProductDesc><Fullname>Dialect Demo</Fullname><MajorVersion>1</MajorVersion>"
    "<MinorVersion>0</MinorVersion></ProductDesc><ColourTheme/>"
    "<DefValues><Value Name='ROOT' DataType='value'>C:\\Program Files\\Dialect Demo</Value>"
    "<Value Name='KIND' DataType='value'>0</Value></DefValues>"
    "<Installation><Uninstall><InstallLogFile>[ROOT]\\uninstall\\install.log</InstallLogFile>"
    "<UninstallCmd>[ROOT]\\uninstall\\installer.exe</UninstallCmd></Uninstall></Installation>"
    "<FileSet Name='Main'><FN Dest='[ROOT]'>readme.txt</FN></FileSet>"
    "<Dialogs><Welcome w='600' h='400'>"
    "<Text Name='Destination' x='20' y='200' w='560' h='20'>status</Text>"
    "<List Name='Destfilelist' x='20' y='230' w='560' h='60'/>"
    "<Progress Name='Overall' x='20' y='300' w='560' h='20'/>"
    "<Field Type='RadioButtons' Label='Kind' Content='Small;Large' Description='tip small;tip large'"
    " x='20' y='60' w='560'>KIND</Field>"
    "<Button Name='Next' x='480' y='340' w='100' h='30'>Next</Button></Welcome>"
    "<Finish Special='Finish' w='600' h='400'><Button Name='Next' x='480' y='340' w='100' h='30'>Finish</Button>"
    "</Finish></Dialogs></RirevEzoraInstallation>";

class Window : public wxfe_test::WindowRun, public ::testing::WithParamInterface<Dialect> {
 protected:
  bool start() {
    dialect_ = GetParam();
    return WindowRun::start(kDescription, {{"readme.txt", "read me\r\n"}});
  }
  bool second() const { return GetParam() == Dialect::kSecond; }
};

// The second build sets the controls at once; the main build leaves it to the event loop.
TEST_P(Window, ProgressStatusAndDetailsReachTheWindow) {
  ASSERT_TRUE(start());
  ASSERT_NE(gui_->progressBar(), nullptr);
  ASSERT_NE(gui_->statusLabel(), nullptr);
  ASSERT_NE(gui_->detailsText(), nullptr);
  gui_->setProgress(42);
  gui_->setStatusText("Copying");
  gui_->addDetailText("one", 0);
  EXPECT_EQ(gui_->detailsText()->GetValue(), "");  // not flushed yet, in either build
  gui_->addDetailText("two", 1);
  EXPECT_EQ(gui_->progressBar()->GetValue() == 42, second());
  EXPECT_EQ(gui_->statusLabel()->GetLabel() == "Copying", second());
  EXPECT_EQ(gui_->detailsText()->GetValue() == "one\ntwo\n", second());
  // Both builds show it all once the window has had its events.
  EXPECT_TRUE(waitFor([&] { return gui_->progressBar()->GetValue() == 42; }, 2000));
  EXPECT_TRUE(waitFor([&] { return gui_->statusLabel()->GetLabel() == "Copying"; }, 2000));
  EXPECT_TRUE(waitFor([&] { return gui_->detailsText()->GetValue() == "one\ntwo\n"; }, 2000));
}

TEST_P(Window, EnterAndAltOnAPageWithoutAccessKeys) {
  ASSERT_TRUE(start());
  const wxAcceleratorTable* table = frame()->GetAcceleratorTable();
  ASSERT_NE(table, nullptr);
  wxKeyEvent enter(wxEVT_KEY_DOWN);
  enter.m_keyCode = WXK_RETURN;
  EXPECT_EQ(table->GetCommand(enter), int(wxfe::kEnterId));
  wxKeyEvent alt(wxEVT_KEY_DOWN);
  alt.m_keyCode = WXK_ALT;
  alt.SetAltDown(true);
  EXPECT_EQ(table->GetCommand(alt), second() ? int(wxfe::kAltId) : -1);
}

TEST_P(Window, ARadioOptionsToolTipIsOnItsButtonOnly) {
  ASSERT_TRUE(start());
  int options = 0;
  for (wxWindow* child : frame()->panel()->GetChildren()) {
    auto* option = dynamic_cast<wxfe::wxCustomRadioButton*>(child);
    if (!option) continue;
    const std::string tip = options == 0 ? "tip small" : "tip large";
    ++options;
    EXPECT_EQ(option->GetToolTipText().utf8_string(), tip);
    ASSERT_NE(option->labelControl(), nullptr);
    EXPECT_EQ(option->labelControl()->GetToolTipText().utf8_string(), second() ? "" : tip);
    // The text sits beside the button on the page, and goes with it.
    EXPECT_EQ(option->labelControl()->GetParent(), option->GetParent());
    EXPECT_GT(option->labelControl()->GetPosition().x, option->GetPosition().x);
    EXPECT_EQ(option->labelControl()->IsShown(), option->IsShown());
  }
  EXPECT_EQ(options, 2);
}

// Welcome, then automatic pages (the copy waits for a program) and Finish.
const char* const kAutomaticDescription =
    "<RirevEzoraInstallation><ProductDesc><Fullname>Steps Demo</Fullname><MajorVersion>1</MajorVersion>"
    "<MinorVersion>0</MinorVersion></ProductDesc>"
    "<DefValues><Value Name='ROOT' DataType='value'>C:\\Program Files\\Steps Demo</Value></DefValues>"
    "<Installation><Uninstall><InstallLogFile>[ROOT]\\uninstall\\install.log</InstallLogFile>"
    "<UninstallCmd>[ROOT]\\uninstall\\installer.exe</UninstallCmd></Uninstall></Installation>"
    "<FileSet Name='Main'><FN Dest='[ROOT]'>readme.txt</FN></FileSet>"
    "<AdditionalInstall><RunProgram Wait='1'>C:\\setup\\slow.exe</RunProgram></AdditionalInstall>"
    "<Dialogs><Welcome w='600' h='400'><Button Name='Next' x='480' y='340' w='100' h='30'>Next</Button></Welcome>"
    "<CopyProgress Special='AutoNext' w='600' h='400'><Progress Name='Overall' x='20' y='100' w='560' h='20'/>"
    "</CopyProgress><RegisterApplication Special='AutoNext' w='600' h='400'/>"
    "<Finish Special='Finish' w='600' h='400'><Button Name='Next' x='480' y='340' w='100' h='30'>Finish</Button>"
    "</Finish></Dialogs></RirevEzoraInstallation>";

// The second build runs its steps on the window's thread.
class SecondBuildSteps : public wxfe_test::WindowRun {
 protected:
  bool start() {
    dialect_ = Dialect::kSecond;
    if (!winsim::initRoot(root_.path())) return false;
    const std::string program = host("C:\\setup\\slow.exe");
    std::filesystem::create_directories(std::filesystem::path(program).parent_path());
    std::ofstream(program) << "#!/bin/sh\nsleep 1\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return WindowRun::start(kAutomaticDescription, {{"readme.txt", "read me\r\n"}});
  }
  int entries(const std::string& page) const {
    int n = 0;
    for (const std::string& line : log_.lines) n += line.find("Setting dialog \"" + page + "\"") != std::string::npos;
    return n;
  }
};

TEST_F(SecondBuildSteps, AutomaticPagesRunOnceAndFinishStaysShown) {
  ASSERT_TRUE(start());
  // A timer's ticks are handled while the program is waited for, with the copy
  // page's bar moving.
  bool inSteps = false;
  int handledInSteps = 0, barAtHandling = -1;
  wxTimer look;
  look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (!inSteps) return;
    ++handledInSteps;
    if (gui_->progressBar()) barAtHandling = std::max(barAtHandling, gui_->progressBar()->GetValue());
  });
  look.Start(50);
  const int pumpsBefore = gui_->pumps();
  inSteps = true;
  press("Next");
  inSteps = false;
  look.Stop();
  EXPECT_GE(handledInSteps, 5);
  EXPECT_GT(barAtHandling, 0);
  EXPECT_GE(gui_->pumps() - pumpsBefore, 5);  // about every 100 ms of the 1 s wait

  ASSERT_TRUE(waitFor([&] { return button("Finish") != nullptr; }, 20000)) << "at dialog " << dialog();
  waitFor([] { return false; }, 200);
  ASSERT_NE(frame(), nullptr) << "the window closed at Finish";
  EXPECT_TRUE(frame()->IsShown());
  for (const char* page : {"Welcome", "CopyProgress", "RegisterApplication", "Finish"})
    EXPECT_EQ(entries(page), 1) << page;
  press("Finish");
  ASSERT_TRUE(finished(10000));
  EXPECT_FALSE(manager_->runFailed());
}

INSTANTIATE_TEST_SUITE_P(Dialects, Window, ::testing::Values(Dialect::kMain, Dialect::kSecond),
                         [](const ::testing::TestParamInfo<Dialect>& info) { return std::string(nameOf(info.param)); });

}  // namespace
