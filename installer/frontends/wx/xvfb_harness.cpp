/*
 * Gives a GUI test program its own X server and a started toolkit, and lets its cases drive events
 * by hand. A global test environment spawns Xvfb, reads the display number from a pipe and sets
 * DISPLAY before it starts the toolkit, which connects through that variable. The cases then call
 * pumpUntil or pumpFor to get events handled. Teardown runs in reverse order: toolkit first,
 * server last.
 */
#include "frontends/wx/xvfb_harness.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "frontends/wx/main_frame.h"

extern char** environ;

namespace wxfe_test {

namespace {

std::string display;

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                          "-noreset", nullptr};
    int spawned = posix_spawnp(&server_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ASSERT_EQ(spawned, 0) << "Xvfb could not be started";
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // Reads byte by byte up to the newline, so "42\n" becomes display ":42". The parent's write
    // end is closed by now, so a server that exits early ends the loop through end of file;
    // otherwise the wait for each byte is at most ten seconds.
    while (::poll(&p, 1, 10000) > 0) {
      char c;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb reported no display";
    display = ":" + number;
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GTK_A11Y", "none", 1);
    static int argc = 1;
    static char name[] = "wx_test";
    static char* args[] = {name, nullptr};
    // The product's application object: it takes the flow's notifications.
    wxApp::SetInstance(wxfe::createInstallerApp());
    ASSERT_TRUE(wxEntryStart(argc, args)) << "the toolkit did not start on " << display;
    wxTheApp->CallOnInit();
  }
  void TearDown() override {
    if (wxTheApp) {
      wxTheApp->OnExit();
      wxEntryCleanup();
    }
    // Stays 0 when nothing was spawned; kill with pid 0 would signal the test program's own
    // process group.
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      int status = 0;
      ::waitpid(server_, &status, 0);
    }
  }

 private:
  pid_t server_ = 0;
};

const auto* const environment [[maybe_unused]] = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

}  // namespace

const std::string& displayName() { return display; }

bool pumpUntil(bool (*condition)(void*), void* data, int milliseconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (condition && condition(data)) return true;
    // At the deadline a null condition counts as success, which is what pumpFor relies on. The
    // condition is tested before the clock, so it gets one try even with 0 milliseconds.
    if (std::chrono::steady_clock::now() >= end) return condition == nullptr;
    wxTheApp->ProcessPendingEvents();
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (loop) {
      while (loop->Pending()) loop->Dispatch();
      loop->ProcessIdle();
    } else {
      wxYield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void pumpFor(int milliseconds) { pumpUntil(nullptr, nullptr, milliseconds); }

}  // namespace wxfe_test
