// The window during a run inside this program: cancelling and closing while the copy
// runs, the exit-confirmation page, the workers' notifications, the pacing of event
// pumping and the window states.
#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/eventfilter.h>
#include <wx/stattext.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "frontends/wx/window_rig.h"

namespace {

namespace fs = std::filesystem;
using wxfe_test::ExpectBox;

// The Welcome page carries three elements (text, list, progress bar), one field and two buttons,
// and the tests below count on these numbers. The Uninstall paths say where the log goes, and the
// FileSet puts uninstall.xml into the same folder, which the uninstallation test needs.
const char* const kDescription =
    "<RirevEzoraInstallation><ProductDesc><Fullname>Frame Demo</Fullname><MajorVersion>1</MajorVersion>"
    "<MinorVersion>0</MinorVersion></ProductDesc>"
    "<DefValues><Value Name='ROOT' DataType='value'>C:\\Program Files\\Frame Demo</Value></DefValues>"
    "<Installation><Uninstall><InstallLogFile>[ROOT]\\uninstall\\install.log</InstallLogFile>"
    "<InstallBackupFile>[ROOT]\\uninstall\\backup.bin</InstallBackupFile>"
    "<UninstallCmd>[ROOT]\\uninstall\\installer.exe</UninstallCmd>"
    "<UninstallXmlFile>[ROOT]\\uninstall\\uninstall.xml</UninstallXmlFile></Uninstall></Installation>"
    "<FileSet Name='Main'><FN Dest='[ROOT]\\uninstall' Alias='uninstall.xml'>uninstall.xml</FN>"
    "<FN Dest='[ROOT]'>readme.txt</FN></FileSet>"
    "<ExitConfirmation><Text Name='Question' x='20' y='20' w='400' h='30'>Leave the installation?</Text>"
    "<Button x='380' y='340' w='100' h='30' Action='ExitConfirmed'>Leave</Button>"
    "<Button x='480' y='340' w='100' h='30' Action='ReturnFromExit'>Stay</Button></ExitConfirmation>"
    "<Dialogs><Welcome w='600' h='400'>"
    "<Text Name='Destination' x='20' y='200' w='560' h='20'>status</Text>"
    "<List Name='Destfilelist' x='20' y='230' w='560' h='60'/>"
    "<Progress Name='Overall' x='20' y='300' w='560' h='20'/>"
    "<Field Type='Directory' Label='Install to' x='20' y='60' w='560'>ROOT</Field>"
    "<Button x='20' y='340' w='100' h='30' Action='ConfirmExit'>Quit</Button>"
    "<Button Name='Next' x='480' y='340' w='100' h='30'>Next</Button></Welcome>"
    "<CopyProgress Special='AutoNext' w='600' h='400'><Progress Name='Overall' x='20' y='100' w='560' h='20'/>"
    "<Button Name='Cancel' x='20' y='340' w='100' h='30'>Cancel</Button></CopyProgress>"
    "<RegisterApplication Special='AutoNext' w='600' h='400'/><Finish Special='Finish' w='600' h='400'>"
    "<Button Name='Next' x='480' y='340' w='100' h='30'>Finish</Button></Finish></Dialogs>"
    "<UninstallDialogs><CopyProgress Special='AutoNext' w='600' h='400'/><Finish Special='Finish' w='600' h='400'>"
    "<Button Name='Next' x='480' y='340' w='100' h='30'>Finish</Button></Finish></UninstallDialogs>"
    "</RirevEzoraInstallation>";

// Cancel and closing the window must both show this exact text while the copy runs.
const char* const kRunning = "The installation is running and can not be aborted!";

// Runs the description above in a window. The presence of readme.txt in the product's folder
// stands for the whole installation when a test asks whether files were copied or removed.
class Frame : public wxfe_test::WindowRun {
 protected:
  // The description is also packed as uninstall.xml, so the installed product carries the pages of
  // its own uninstallation.
  bool start() { return WindowRun::start(kDescription, {{"uninstall.xml", kDescription}, {"readme.txt", "read me\r\n"}}); }
  bool installed() const { return fs::exists(host("C:\\Program Files\\Frame Demo\\readme.txt")); }
  static bool visible(wxWindow* w) { return w && w->IsShown(); }
};

TEST_F(Frame, CancelAndCloseDuringTheCopyAreRefusedAndTheRunGoesOn) {
  ASSERT_TRUE(start());
  // Arming has to come before Next: the copy is then held when it reports, which keeps it running
  // for as long as the checks below need. Armed later, a copy this small could be over first.
  gui_->arm();
  press("Next");
  ASSERT_TRUE(gui_->waitUntilHeld(20000)) << "the copy reported nothing";
  EXPECT_EQ(state(), 1);
  ASSERT_NE(button("Cancel"), nullptr);
  EXPECT_TRUE(button("Cancel")->control->IsEnabled());

  // The macro answers the modal box in code and fails the test when no box comes up, so it checks
  // the refusal and keeps the run from blocking on it.
  wxTEST_DIALOG(press("Cancel"), ExpectBox(kRunning, wxID_OK));
  EXPECT_EQ(manager_->exitRequested(), 0);
  // Starts as true so that only a vetoed close, which makes Close return false, satisfies the
  // check below.
  bool closed = true;
  wxTEST_DIALOG(closed = frame()->Close(false), ExpectBox(kRunning, wxID_OK));
  EXPECT_FALSE(closed);
  // A condition that is never true makes this a plain wait. The toolkit destroys top-level windows
  // with a delay, so a wrongly accepted close would show only after some time.
  waitFor([] { return false; }, 100);
  ASSERT_NE(frame(), nullptr);
  EXPECT_TRUE(frame()->IsShown());

  // Lets the held copy go on; without it the run would never reach Finish.
  gui_->open();
  ASSERT_TRUE(waitFor([&] { return button("Finish") != nullptr; }, 20000)) << "at dialog " << dialog();
  press("Finish");
  ASSERT_TRUE(finished(10000));
  EXPECT_FALSE(manager_->runFailed());
  EXPECT_TRUE(installed());
}

// A message box with this text kept open while `whileOpen` runs, then answered OK.
class HeldBox : public wxExpectModalBase<wxMessageDialog, HeldBox> {
 public:
  HeldBox(std::string text, std::function<void()> whileOpen) : text_(std::move(text)), whileOpen_(std::move(whileOpen)) {}

 protected:
  // The toolkit calls this instead of showing the box, and the value returned becomes the result
  // of ShowModal. The code that opened the box is therefore still waiting on the stack while
  // whileOpen_ runs.
  int OnInvoked(wxMessageDialog* box) const override {
    EXPECT_EQ(box->GetMessage().utf8_string(), text_);
    whileOpen_();
    return wxID_OK;
  }
  // Names the expected box in the failure message when it never appears.
  wxString GetDefaultDescription() const override { return "a box held open \"" + wxString::FromUTF8(text_) + "\""; }

 private:
  std::string text_;
  std::function<void()> whileOpen_;
};

TEST_F(Frame, ABoxAnsweredAfterThePageMovedOnLeavesNoStaleFocus) {
  ASSERT_TRUE(start());
  gui_->arm();
  press("Next");
  ASSERT_TRUE(gui_->waitUntilHeld(20000)) << "the copy reported nothing";
  ASSERT_NE(button("Cancel"), nullptr);
  // Cancel's box stays open while the copy ends and the run reaches Finish: the page
  // with the Cancel button is gone when the box is answered.
  wxTEST_DIALOG(press("Cancel"), HeldBox(kRunning, [&] {
                  // The copy is released only inside the box, so the pages change while the
                  // handler of Cancel has not yet returned.
                  gui_->open();
                  EXPECT_TRUE(waitFor([&] { return button("Finish") != nullptr; }, 20000)) << "at " << dialog();
                }));
  ASSERT_NE(button("Finish"), nullptr);
  // The focus is a control of the page shown, or none.
  wxWindow* focus = frame()->focusWindow;
  // The remembered window is only compared, never followed, because a stale pointer could refer to
  // a destroyed control. Null is accepted, as the new page need not have taken the focus.
  bool current = focus == nullptr;
  for (wxfe::ButtonEntry& b : frame()->mainButtons) current = current || b.control == focus;
  EXPECT_TRUE(current);
  // Restoring the focus now makes the frame use what it remembered, after the page that held
  // Cancel has gone.
  frame()->restoreFocus(true);
  press("Finish");
  ASSERT_TRUE(finished(10000));
  EXPECT_FALSE(manager_->runFailed());
  EXPECT_TRUE(installed());
}

// The text of a shown box titled so, beside the frame; empty when there is none.
std::string boxText(const char* title) {
  // The toolkit's own list of top-level windows is searched because these boxes are not modal: no
  // hook catches them, and the test goes on while they are open.
  for (wxWindow* top : wxTopLevelWindows) {
    auto* box = dynamic_cast<wxDialog*>(top);
    if (!box || !box->IsShown() || box->GetTitle() != title) continue;
    // The message is the first static text among the box's direct children; a box without one
    // gives the same empty answer as no box.
    for (wxWindow* child : box->GetChildren())
      if (auto* text = dynamic_cast<wxStaticText*>(child)) return text->GetLabel().utf8_string();
  }
  return {};
}

TEST_F(Frame, AFailedInstallationSaysSoAtFinishAndEndsFailed) {
  // A file where the product's folder goes: the copy fails.
  fs::path blocker = host("C:\\Program Files\\Frame Demo");
  ASSERT_TRUE(start());
  fs::create_directories(blocker.parent_path());
  // A plain file now holds the name the product's folder needs, so the folder can not be created
  // and readme.txt has nowhere to go.
  std::ofstream(blocker) << "blocker";
  press("Next");
  ASSERT_TRUE(waitFor([&] { return button("Finish") != nullptr; }, 20000)) << "at dialog " << dialog();
  EXPECT_TRUE(manager_->runFailed());
  // The box may come up a little after the Finish button exists, so it is waited for before its
  // text is compared.
  EXPECT_TRUE(waitFor([] { return !boxText("Installation").empty(); }, 2000));
  EXPECT_EQ(boxText("Installation"), "There were errors during the installation.");
  // A run that failed turns the toolkit's 0 into -1, here already before the window has closed.
  EXPECT_EQ(gui_->exitCode(0), -1);
  // The box stands beside Finish, which still ends the run.
  press("Finish");
  ASSERT_TRUE(finished(10000));
  EXPECT_EQ(gui_->exitCode(0), -1);
  EXPECT_EQ(gui_->exitCode(3), 3);  // the toolkit's own failure stays
}

// A complete installation comes first, since the uninstallation works from the log it leaves
// behind. The second run then meets a file that the log can not know of.
TEST_F(Frame, AFailedUninstallationSaysSoAtFinishAndEndsFailed) {
  ASSERT_TRUE(start());
  press("Next");
  ASSERT_TRUE(waitFor([&] { return button("Finish") != nullptr; }, 20000)) << "at dialog " << dialog();
  press("Finish");
  ASSERT_TRUE(finished(10000));
  ASSERT_TRUE(installed());
  // Files the product made while it ran: its folder can not go.
  const fs::path runtime = host("C:\\Program Files\\Frame Demo\\logs\\deep\\run1.log");
  fs::create_directories(runtime.parent_path());
  std::ofstream(runtime) << "running";

  // This is the path that InstallLogFile gives in the description once [ROOT] is filled in.
  ASSERT_TRUE(startUninstall("C:\\Program Files\\Frame Demo\\uninstall\\install.log"));
  ASSERT_TRUE(waitFor([&] { return button("Finish") != nullptr; }, 20000)) << "at dialog " << dialog();
  EXPECT_TRUE(manager_->runFailed());
  EXPECT_TRUE(waitFor([] { return !boxText("Uninstallation").empty(); }, 2000));
  EXPECT_EQ(boxText("Uninstallation"), "There were errors during the uninstall.");
  press("Finish");
  ASSERT_TRUE(finished(10000));
  EXPECT_EQ(gui_->exitCode(0), -1);
  // The failure is about what was left over, not a refusal to start: the installed readme.txt is
  // gone, while the product's own log file is kept.
  EXPECT_FALSE(installed());
  EXPECT_TRUE(fs::exists(runtime));
}

TEST_F(Frame, ASuccessfulRunShowsNoBoxAndEndsWithZero) {
  ASSERT_TRUE(start());
  press("Next");
  ASSERT_TRUE(waitFor([&] { return button("Finish") != nullptr; }, 20000)) << "at dialog " << dialog();
  // The absence of a box proves something only after it has had time to appear.
  waitFor([] { return false; }, 100);
  EXPECT_EQ(boxText("Installation"), "");
  press("Finish");
  ASSERT_TRUE(finished(10000));
  EXPECT_EQ(gui_->exitCode(0), 0);
  EXPECT_TRUE(installed());
}

// Checks that going to the exit page and back hides and shows the same windows instead of building
// them again, so typed values and focus targets can survive the detour.
TEST_F(Frame, ExitConfirmationComesAndGoes) {
  ASSERT_TRUE(start());
  ASSERT_EQ(frame()->mainFields.size(), 1u);
  wxfe::DialogField* field = frame()->mainFields[0];
  wxfe::ButtonEntry* next = button("Next");
  // The window is remembered rather than its entry, because the frame's button list is exchanged
  // while the exit page is up; the window itself stays alive, hidden.
  wxWindow* nextControl = next->control;

  // Closing the window outside the copy asks, and No keeps it.
  bool closed = true;
  // Before the copy has started a close is a question, not a refusal. Answering No must veto it
  // just as the refusal does.
  wxTEST_DIALOG(closed = frame()->Close(false),
                ExpectBox("This will cancel the installation of\nFrame Demo\nAre you sure?", wxID_NO));
  EXPECT_FALSE(closed);
  ASSERT_NE(frame(), nullptr);

  press("Quit");
  ASSERT_NE(button("Leave"), nullptr);
  ASSERT_NE(button("Stay"), nullptr);
  // Lookups by name see only the page on show, so Next is not found although its window still
  // exists.
  EXPECT_EQ(button("Next"), nullptr);
  EXPECT_TRUE(visible(button("Leave")->control));
  EXPECT_FALSE(visible(nextControl));
  EXPECT_FALSE(field->shown());
  // Only the Question text counts here; buttons are kept in a list of their own.
  ASSERT_EQ(frame()->mainElements.size(), 1u);
  EXPECT_TRUE(visible(frame()->mainElements[0].window));
  wxWindow* question = frame()->mainElements[0].window;
  wxWindow* leave = button("Leave")->control;

  press("Stay");
  ASSERT_NE(button("Next"), nullptr);
  // The same pointer as before shows that the Welcome page was brought back, not rebuilt.
  EXPECT_EQ(button("Next")->control, nextControl);
  EXPECT_TRUE(visible(nextControl));
  EXPECT_EQ(button("Leave"), nullptr);
  EXPECT_FALSE(visible(leave));
  EXPECT_FALSE(visible(question));
  ASSERT_EQ(frame()->mainFields.size(), 1u);
  EXPECT_TRUE(frame()->mainFields[0]->shown());
  // Destination, Destfilelist and Overall are listed again.
  EXPECT_EQ(frame()->mainElements.size(), 3u);

  // The second time it ends the run, with nothing installed.
  press("Quit");
  ASSERT_NE(button("Leave"), nullptr);
  // The exit page is kept as well: its second showing uses the button made for the first.
  EXPECT_EQ(button("Leave")->control, leave);
  press("Leave");
  ASSERT_TRUE(finished(5000));
  // Set only by a confirmed exit; the refused Cancel in the first test leaves it at 0.
  EXPECT_EQ(manager_->exitRequested(), 1);
  EXPECT_FALSE(installed());
}

// Counts the notifications the frame handles, by identifier.
class Notifications : public wxEventFilter {
 public:
  // The filter is global to the program and sees each event before its handlers do. It has to be
  // removed on destruction, or the toolkit would go on calling a dead object.
  Notifications() { wxEvtHandler::AddFilter(this); }
  ~Notifications() override { wxEvtHandler::RemoveFilter(this); }
  // Notifications travel as text events with reserved ids. They are counted when handled, not when
  // posted, so a test must let events run before it reads the counters. Event_Skip passes the
  // event on, leaving the frame's own work undisturbed.
  int FilterEvent(wxEvent& event) override {
    if (event.GetEventType() == wxEVT_TEXT) {
      if (event.GetId() == wxfe::kProgressValueId) ++progress;
      if (event.GetId() == wxfe::kDetailsFlushId) ++flushes;
    }
    return Event_Skip;
  }
  std::atomic<int> progress{0}, flushes{0};
};

TEST_F(Frame, WorkerNotificationsFollowTheirRules) {
  ASSERT_TRUE(start());
  ASSERT_NE(gui_->progressBar(), nullptr);
  ASSERT_NE(gui_->detailsText(), nullptr);
  ASSERT_NE(gui_->statusLabel(), nullptr);
  // Handles what building the page left in the queue, so that it is not counted below.
  waitFor([] { return false; }, 50);
  Notifications seen;
  // The calls come from another thread, as they do from the engine's workers, and must reach the
  // controls through posted events. Joining at once means that the posting is over before the
  // waiting begins.
  std::thread([&] {
    for (int value : {0, 0, 30, 30, 55, 0}) gui_->setProgress(value);
    // With 0 as the second argument the text is only buffered: no flush is posted and the control
    // stays empty.
    gui_->addDetailText("one", 0);
    gui_->addDetailText("two", 0);
    gui_->setStatusText("Copying");
  }).join();
  waitFor([&] { return seen.progress >= 5; }, 2000);
  // Five notifications have arrived; this extra time would let an unwanted sixth one show up.
  waitFor([] { return false; }, 50);
  EXPECT_EQ(seen.progress, 5);  // the second 30 is dropped, every 0 posted
  EXPECT_EQ(gui_->progressBar()->GetValue(), 0);
  EXPECT_EQ(seen.flushes, 0);
  EXPECT_EQ(gui_->detailsText()->GetValue(), "");
  EXPECT_EQ(gui_->statusLabel()->GetLabel(), "Copying");

  std::thread([&] {
    gui_->setProgress(70);
    // The 1 asks for a flush, which delivers the two earlier lines together with this one in a
    // single notification.
    gui_->addDetailText("three", 1);
  }).join();
  EXPECT_TRUE(waitFor([&] { return gui_->detailsText()->GetValue() == "one\ntwo\nthree\n"; }, 2000))
      << gui_->detailsText()->GetValue();
  EXPECT_EQ(seen.flushes, 1);
  EXPECT_EQ(gui_->progressBar()->GetValue(), 70);
  // A flush with nothing buffered posts nothing.
  std::thread([&] { gui_->addDetailText(nullptr, 1); }).join();
  waitFor([] { return false; }, 50);
  EXPECT_EQ(seen.flushes, 1);
}

TEST_F(Frame, PumpingWaitsSixtyFiveMillisecondsAndNeverNests) {
  ASSERT_TRUE(start());
  using std::chrono::milliseconds;
  // 80 ms is past the 65 ms limit, so a call made after this pause is not held back by the time
  // since the last pumping.
  auto pause = [] { std::this_thread::sleep_for(milliseconds(80)); };
  pause();
  const int first = gui_->pumps();
  const auto began = std::chrono::steady_clock::now();
  gui_->processEvents();
  EXPECT_EQ(gui_->pumps(), first + 1);
  gui_->processEvents();
  // Within 65 ms of the last (unless the first pumping itself took that long).
  if (std::chrono::steady_clock::now() - began < milliseconds(60)) {
    EXPECT_EQ(gui_->pumps(), first + 1);
  }
  const int second = gui_->pumps();
  pause();
  gui_->processEvents();
  EXPECT_EQ(gui_->pumps(), second + 1);

  // A handler run by the pumping pumps again: the inner call does nothing.
  int inner = -1;
  const int kNested = 9001;
  // The handler pauses before it pumps, so the time limit can not be what stops the inner call;
  // only the guard against nesting is left to do so.
  frame()->Bind(wxEVT_MENU, [&](wxCommandEvent&) {
    pause();
    const int before = gui_->pumps();
    gui_->processEvents();
    inner = gui_->pumps() - before;
  }, kNested);
  wxCommandEvent nested(wxEVT_MENU, kNested);
  // Queued rather than processed, so that it is the next pumping that runs the handler.
  frame()->GetEventHandler()->AddPendingEvent(nested);
  pause();
  gui_->processEvents();
  // The initial -1 would remain if the handler had never run, so 0 proves both that it ran and
  // that its call pumped nothing.
  EXPECT_EQ(inner, 0);
  // One pumping after the earlier pause and one for the outer call here; the nested call adds
  // none.
  EXPECT_EQ(gui_->pumps(), second + 2);

  // Nothing while the engine installs.
  engine_->setInstallerState(1);
  // The pause rules out the time limit again, leaving the installer state as the only reason to do
  // nothing.
  pause();
  gui_->processEvents();
  EXPECT_EQ(gui_->pumps(), second + 2);
  // Put back so that the rest of the run, including its end, can pump events again.
  engine_->setInstallerState(0);
}

TEST_F(Frame, WindowStatesShowHideAndMaximise) {
  ASSERT_TRUE(start());
  // As the checks show, 2 hides the window, 4 maximises it and 1 shows it.
  gui_->setWindowState(2);
  EXPECT_FALSE(frame()->IsShown());
  // Without a window manager only a hidden window takes the maximised state at once.
  gui_->setWindowState(4);
  EXPECT_TRUE(waitFor([&] { return frame()->IsMaximized(); }, 1000));
  gui_->setWindowState(1);
  EXPECT_TRUE(frame()->IsShown());
}

}  // namespace
