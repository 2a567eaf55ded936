// The installer program with its window, run through winsim on this program's own
// display and driven with XTest clicks: the state it leaves equals that of a console
// run of the same payload given the same answers.
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/payload_test_support.h"
#include "frontends/wx/wx_common.h"
#include "frontends/wx/wx_gui.h"
#include "frontends/wx/xvfb_harness.h"
#include "mkpayload/payload_writer.h"
#include "win/registry.h"
#include "win/root.h"
#include "win/text.h"
#include "winsim_state.h"

// Last: its macros clash with names above.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

// Handed to posix_spawn, so that winsim runs in the same environment as this test.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The same run of installer2, whose window never scales below 1.0.
#ifdef WINDOW_RUN_SECOND_BUILD
constexpr bool kSecondBuild = true;
#else
constexpr bool kSecondBuild = false;
#endif

// winsim started in the background; its output is read when it ends.
struct Running {
  // Stays 0 when the program could not be started.
  pid_t pid = 0;
  // Read end of the pipe that carries both output streams; finish() reads it to the end and closes
  // it.
  int out = -1;
};

// Spawns winsim with its standard output and error joined in one pipe, and returns at once. The
// caller hands the result to finish(), which closes the pipe and reaps the process.
Running startWinsim(const std::vector<std::string>& args) {
  Running r;
  int fds[2];
  if (::pipe(fds) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  // The child has no use for the read end; it keeps only the write side.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> words = {WINSIM_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of words, so words must be complete before this loop and
  // stay alive until the spawn.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  if (posix_spawn(&r.pid, WINSIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) r.pid = 0;
  // The parent's write end has to be closed next: while it is open, the read in finish() would
  // never see the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  r.out = fds[0];
  return r;
}

// Waits for the end (pumping the toolkit meanwhile); the output and winsim's code.
std::pair<std::string, int> finish(Running& r, int seconds) {
  // Reads until the pipe closes or the time is up, and kills winsim in the second case. The
  // process is reaped either way, so no zombie is left behind.
  std::string output;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    pollfd p{r.out, POLLIN, 0};
    // The wait is cut to 20 ms so that the deadline below is checked even while winsim prints
    // nothing.
    if (::poll(&p, 1, 20) > 0) {
      char chunk[4096];
      ssize_t n = ::read(r.out, chunk, sizeof chunk);
      // Zero means that the last holder of the write end is gone, which is the normal way out of
      // the loop.
      if (n <= 0) break;
      output.append(chunk, size_t(n));
    }
    if (std::chrono::steady_clock::now() > end) {
      ::kill(r.pid, SIGKILL);
      break;
    }
  }
  ::close(r.out);
  int status = 0;
  ::waitpid(r.pid, &status, 0);
  // Returned when the output has no exit code line, for instance after a kill.
  int code = 99;
  // The code is taken from winsim's last such line and not from the wait status, which keeps only
  // 8 bits and would turn -1 into 255. The 11 below is the length of the searched text.
  size_t at = output.rfind("exit code: ");
  if (at != std::string::npos) code = std::atoi(output.c_str() + at + 11);
  return {output, code};
}

// The page size of 600 by 400 and the places of the fields and buttons are repeated as numbers in
// showWindow and in the tests, so they have to change together. OPT decides whether the Extras
// files are installed, and KIND becomes part of a folder name: 0 gives kind0, 1 gives kind1. Both
// start at 0.
const char* const kDescription =
    "<RirevEzoraInstallation><ProductDesc><Fullname>Window Demo</Fullname><MajorVersion>1</MajorVersion>"
    "<MinorVersion>0</MinorVersion></ProductDesc>"
    "<UIConfiguration><DialogsStyle>Frameless</DialogsStyle></UIConfiguration>"
    "<DefValues><Value Name='ROOT' DataType='value'>C:\\Program Files\\Window Demo</Value>"
    "<Value Name='OPT' DataType='value'>0</Value><Value Name='KIND' DataType='value'>0</Value></DefValues>"
    "<Installation><Uninstall><InstallLogFile>[ROOT]\\uninstall\\install.log</InstallLogFile>"
    "<InstallBackupFile>[ROOT]\\uninstall\\backup.bin</InstallBackupFile>"
    "<UninstallCmd>[ROOT]\\uninstall\\installer.exe</UninstallCmd>"
    "<UninstallXmlFile>[ROOT]\\uninstall\\uninstall.xml</UninstallXmlFile></Uninstall></Installation>"
    "<FileSet Name='Main'><FN Dest='[ROOT]\\uninstall' Alias='uninstall.xml'>uninstall.xml</FN>"
    "<FN Dest='[ROOT]\\kind[KIND]'>readme.txt</FN></FileSet>"
    "<FileSet Name='Extras' Condition='[OPT] == 1'><FN Dest='[ROOT]\\extras'>extra.txt</FN></FileSet>"
    "<Dialogs><Welcome w='600' h='400'>"
    "<Field Type='Directory' Label='Install to' x='20' y='60' w='560'>ROOT</Field>"
    "<Field Type='CheckBox' Label='Extras' x='20' y='120' w='200'>OPT</Field>"
    "<Field Type='RadioButtons' Label='Kind' Content='Small;Large' Style='horizontal' x='20' y='170' w='560'>KIND"
    "</Field>"
    "<Button Name='Next' x='480' y='340' w='100' h='30'>Next</Button></Welcome>"
    "<CopyProgress Special='AutoNext' w='600' h='400'><Progress Name='Overall' x='20' y='100' w='560' h='20'/>"
    "</CopyProgress>"
    "<RegisterApplication Special='AutoNext' w='600' h='400'/><Finish Special='Finish' w='600' h='400'>"
    "<Button Name='Next' x='480' y='340' w='100' h='30'>Finish</Button></Finish></Dialogs>"
    "</RirevEzoraInstallation>";

// The installer's frame: a mapped top-level window of the page's size.
std::string seenWindows;
// Looks through the direct children of the root window, whose positions are therefore screen
// positions, and takes the first viewable one of exactly this size. Each call also lists the
// windows it met in seenWindows, for the message when none fits. On false, x and y are left as
// they were.
bool findFrame(Display* display, int width, int height, int& x, int& y) {
  seenWindows.clear();
  Window rootWindow = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, rootWindow, &rootWindow, &parent, &children, &count)) return false;
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(display, children[i], &a))
      seenWindows += std::to_string(a.width) + "x" + std::to_string(a.height) + "@" + std::to_string(a.x) + "," +
                     std::to_string(a.y) + (a.map_state == IsViewable ? " shown; " : "; ");
    if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable && a.width == width &&
        a.height == height) {
      x = a.x, y = a.y;
      found = true;
    }
  }
  // XQueryTree allocates the list, and the caller has to free it.
  if (children) XFree(children);
  return found;
}

// Takes screen coordinates. The clicked window belongs to another process and sends nothing back,
// so fixed pauses let the pointer's move and then the click take effect.
void click(wxUIActionSimulator& sim, int x, int y) {
  sim.MouseMove(x, y);
  wxfe_test::pumpFor(80);
  sim.MouseClick();
  wxfe_test::pumpFor(250);
}

class WindowRun : public ::testing::Test {
 protected:
  std::string host(const win::ScopedRoot& root, const std::string& windowsPath) const {
    // Drops the drive, colon and backslash, so the path must be absolute: C:\demo.bin becomes
    // drive_c/demo.bin under the root.
    std::string rest = windowsPath.substr(3);
    for (char& c : rest)
      if (c == '\\') c = '/';
    return root.path() + "/drive_" + char(std::tolower(windowsPath[0])) + "/" + rest;
  }
  // Gives a root the Uninstall registry key, the installer program and the payload. Both runs of a
  // test start from this same state, without which comparing their results would mean nothing.
  void prepare(const win::ScopedRoot& root) {
    ASSERT_TRUE(winsim::initRoot(root.path()));
    std::u16string key = win::utf8ToUtf16("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
    win::HKEY k = nullptr;
    ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr,
                                   &k, nullptr),
              0);
    win::RegCloseKey(k);
    std::ifstream in(INSTALLER_PROGRAM, std::ios::binary);
    std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An ofstream creates no folders, so Setup has to exist before the program is written into it.
    fs::create_directories(fs::path(host(root, "C:\\Setup\\installer.exe")).parent_path());
    std::ofstream(host(root, "C:\\Setup\\installer.exe"), std::ios::binary) << program;
    mkpayload::PayloadContents contents;
    contents.description.push_back(payload_test::bytes("install.xml", kDescription));
    // The description serves a second time as the file that the Main set installs as
    // uninstall.xml.
    contents.archive.push_back(payload_test::bytes("uninstall.xml", kDescription, "uninstall.xml"));
    contents.archive.push_back(payload_test::bytes("readme.txt", "read me\r\n"));
    contents.archive.push_back(payload_test::bytes("extra.txt", "extra\r\n"));
    mkpayload::Layout layout;
    std::string error;
    ASSERT_TRUE(mkpayload::writePayload(contents, host(root, "C:\\demo.bin"), layout, error)) << error;
  }

  // Starts the window run and finds its frame; the frame's place and the scale.
  struct Shown {
    Running run;
    int x = 0, y = 0;
    double scale = 1.0;
    bool found = false;
  };
  // On failure found stays false, and the caller has to check it before clicking. If no window
  // turned up, the run has already been killed and reaped here.
  Shown showWindow(const win::ScopedRoot& root) {
    Shown w;
    // The window measures its scale in the same fonts on the same display.
    wxfe::WxGUI measuring(0, 0);
    measuring.measureUiScale();
    // The second build does not go below 1.0: a measured 0.9 would give a frame 540 wide in the
    // main build and 600 in this one.
    w.scale = kSecondBuild ? std::max(1.0, wxfe::uiScale) : wxfe::uiScale;
    w.run = startWinsim({"run", root.path(), "C:\\Setup\\installer.exe", "-bin=C:\\demo.bin"});
    Display* display = XOpenDisplay(wxfe_test::displayName().c_str());
    if (!display) return w;
    // Up to 300 tries with 50 ms between them, so at least 15 seconds for the frame to appear.
    for (int i = 0; i < 300 && !w.found; ++i) {
      // The size is cut to whole pixels and must match exactly; at a scale of 1.25 the search is
      // for 750 by 500.
      w.found = findFrame(display, int(600 * w.scale), int(400 * w.scale), w.x, w.y);
      if (!w.found) wxfe_test::pumpFor(50);
    }
    XCloseDisplay(display);
    if (!w.found) {
      // With this variable set, the run is left alive for another 40 seconds before it is killed,
      // so that its display can be looked at.
      if (std::getenv("WINDOW_RUN_HOLD")) std::this_thread::sleep_for(std::chrono::seconds(40));
      ::kill(w.run.pid, SIGKILL);
      // Collects what the killed run had printed, for the message below.
      auto [output, code] = finish(w.run, 5);
      ADD_FAILURE() << "no window of " << int(600 * w.scale) << "x" << int(400 * w.scale) << " appeared: " << seenWindows
                    << "\n" << output;
    }
    // A mapped frame may not have its controls ready yet, so the page gets another half second
    // before the first click.
    wxfe_test::pumpFor(500);
    return w;
  }
};

// The console run takes OPT and KIND from an answers file, the window run from clicks on the check
// box and the second radio button. Both then have to leave the same state.
TEST_F(WindowRun, ClickedAnswersInstallAsTheConsoleWithTheSameAnswers) {
  win::ScopedRoot windowRoot, consoleRoot;
  const char* answers =
      "<DefValues><Value Name='OPT' DataType='value'>1</Value><Value Name='KIND' DataType='value'>1</Value>"
      "</DefValues>";
  prepare(consoleRoot);
  std::ofstream(host(consoleRoot, "C:\\answers.xml")) << answers;
  Running console = startWinsim({"run", consoleRoot.path(), "C:\\Setup\\installer.exe", "-bin=C:\\demo.bin",
                                 "-configFile=C:\\answers.xml"});
  auto [consoleOutput, consoleCode] = finish(console, 120);
  ASSERT_EQ(consoleCode, 0) << consoleOutput;

  prepare(windowRoot);
  std::ofstream(host(windowRoot, "C:\\answers.xml")) << answers;  // present in both, used by the console
  Shown shown = showWindow(windowRoot);
  ASSERT_TRUE(shown.found);
  Running& window = shown.run;
  const double s = shown.scale;
  const int fx = shown.x, fy = shown.y;
  wxUIActionSimulator sim;
  const int sp = int(8 * s);
  // The check box, then the second radio option (horizontal: a step of a third of two thirds).
  click(sim, fx + int(20 * s) + 8, fy + int(120 * s) + 8);
  // At scale 1, w is 600 - 16 - 20 = 564, x0 is 20 + 188 + 8 = 216 and step is 376 / 2 = 188. The
  // click thus lands 216 + 188 + 8 = 412 to the right of the frame's edge and 170 + 8 + 8 = 186
  // below its top.
  const int w = int(600 * s) - int(16 * s) - int(20 * s);
  const int x0 = int(20 * s) + w / 3 + sp, step = ((2 * w) / 3) / 2;
  click(sim, fx + x0 + step + 8, fy + int(170 * s) + sp + 8);
  // The middle of the button: 530 and 355 at scale 1. Finish has its button in the same place, so
  // the point is used for both pages.
  const int nextX = fx + int(480 * s) + int(100 * s) / 2, nextY = fy + int(340 * s) + int(30 * s) / 2;
  click(sim, nextX, nextY);
  // The copy runs on its worker; the Finish page's button ends the run.
  for (int i = 0; i < 40 && !fs::exists(host(windowRoot, "C:\\Program Files\\Window Demo\\uninstall\\uninstall.xml"));
       ++i)
    wxfe_test::pumpFor(100);
  // The file shows only that the copy got as far as uninstall.xml; the rest of the run and the
  // change to the Finish page need this extra time.
  wxfe_test::pumpFor(1500);
  click(sim, nextX, nextY);
  auto [output, code] = finish(window, 60);
  EXPECT_EQ(code, 0) << output;
  // With the default answers there would be no extras folder and kind0 in place of kind1, so these
  // two checks show that both clicks reached their controls.
  EXPECT_TRUE(fs::exists(host(windowRoot, "C:\\Program Files\\Window Demo\\extras\\extra.txt"))) << output;
  EXPECT_TRUE(fs::exists(host(windowRoot, "C:\\Program Files\\Window Demo\\kind1\\readme.txt"))) << output;
  // Covers what the two checks above do not name. The answers file lies in both roots so that it
  // makes no difference here.
  EXPECT_EQ(winsim::stateDump(windowRoot.path()), winsim::stateDump(consoleRoot.path()));
}

// A file where the product's folder goes: the console run and the window run both
// end with -1, the window after its Finish page.
TEST_F(WindowRun, AFailedInstallationEndsWithMinusOneAsTheConsoleDoes) {
  win::ScopedRoot windowRoot, consoleRoot;
  for (const win::ScopedRoot* root : {&consoleRoot, &windowRoot}) {
    prepare(*root);
    fs::create_directories(host(*root, "C:\\Program Files\\Window Demo"));
    // KIND keeps its default of 0 in this test, so kind0 is the folder that readme.txt needs, and
    // a file of that name prevents it from being created.
    std::ofstream(host(*root, "C:\\Program Files\\Window Demo\\kind0")) << "blocker";
  }
  Running console = startWinsim({"run", consoleRoot.path(), "C:\\Setup\\installer.exe", "-bin=C:\\demo.bin", "-auto"});
  auto [consoleOutput, consoleCode] = finish(console, 120);
  EXPECT_EQ(consoleCode, -1) << consoleOutput;
  // The two builds report the failure in different words.
  const char* failed = kSecondBuild ? "Installation UI run failed." : "There were errors during the installation.";
  EXPECT_NE(consoleOutput.find(failed), std::string::npos) << consoleOutput;

  Shown shown = showWindow(windowRoot);
  ASSERT_TRUE(shown.found);
  wxUIActionSimulator sim;
  const double s = shown.scale;
  const int nextX = shown.x + int(480 * s) + int(100 * s) / 2, nextY = shown.y + int(340 * s) + int(30 * s) / 2;
  // The fields are left alone, so the window run uses the same defaults as the console run.
  click(sim, nextX, nextY);
  // No installed file can mark the end of a failed copy, so this is a fixed wait for the Finish
  // page.
  wxfe_test::pumpFor(3000);
  click(sim, nextX, nextY);  // Finish, beside the error box
  auto [output, code] = finish(shown.run, 60);
  EXPECT_EQ(code, -1) << output;
}

}  // namespace
