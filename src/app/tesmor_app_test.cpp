/*
 * Drives TesmorApp without a real window or a running event loop: a fake window records the calls
 * it gets as text, and the tests compare that list, the app's own fields and its signals with
 * expected values. Ticks and frames are stepped by hand through onIdleTick() and renderFrame(), so
 * a test can check the state after each one. The paused-frame tests add a renderer that hands its
 * images to the fake window's mailbox. A scoped root is declared ahead of each app, so it outlives
 * the app.
 */
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include "app/tesmor_app.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <string>
#include <thread>

#include "app/app_renderer.h"
#include "app/live_link_probe.h"
#include "app/testing/fake_app_window.h"
#include "settings/app_props.h"
#include "win/root.h"

namespace {

// The pointer in `made` is filled when the factory runs, not when this function returns, so the
// caller's variable must still exist then. The factory hands over ownership of the window, and
// `made` merely observes it.
AppEnvironment fakeEnvironment(FakeAppWindow** made = nullptr) {
  AppEnvironment e;
  e.makeWindow = [made](TesmorApp&) {
    auto window = std::make_unique<FakeAppWindow>();
    if (made) *made = window.get();
    return std::unique_ptr<AppWindow>(std::move(window));
  };
  return e;
}

// An application over a fake window, its main window made and its calls so far cleared.
struct AppRig {
  AppRig() {
    app.createMainWindow();
    window->calls.clear();
  }
  // Declaration order matters: the root is built first and destroyed last, and `window` is set to
  // null before the constructor body calls createMainWindow(), which fills it through the factory.
  win::ScopedRoot root;
  FakeAppWindow* window = nullptr;
  TesmorApp app{fakeEnvironment(&window)};
};

TEST(TesmorAppHotKeys, TheMenuGetsEntries7To47AndEntry15FollowsThePreset) {
  win::ScopedRoot root;
  FakeAppWindow* window = nullptr;
  TesmorApp app(fakeEnvironment(&window));
  ASSERT_TRUE(app.createMainWindow());
  QStringList shortcuts = window->calls.filter(QStringLiteral("updateActionShortcut("));
  // Entries 7 to 47 inclusive make 47 - 7 + 1 = 41 calls, in ascending order, so entry n sits at
  // index n - 7 and entry 15 at index 8.
  ASSERT_EQ(41, shortcuts.size());
  EXPECT_EQ(QStringLiteral("updateActionShortcut(7, 0x%1)").arg(uint(Qt::Key_QuoteLeft), 0, 16), shortcuts.first());
  EXPECT_EQ(QStringLiteral("updateActionShortcut(47, 0x%1)").arg(uint(Qt::Key_PageUp), 0, 16), shortcuts.last());
  EXPECT_EQ(QStringLiteral("updateActionShortcut(15, 0x%1)").arg(uint(Qt::Key_Z), 0, 16), shortcuts[15 - 7]);

  struct Case {
    int preset;
    int32_t frameKey, fovDrag, orbit, roll;
  };
  const int32_t alt = Qt::AltModifier, ctrl = Qt::ControlModifier;
  // The rows run in order on one application, so each starts from the table the row before it
  // left. Preset 1 sets the field-of-view drag to 0, and the preset 2 row proves that Alt with the
  // right button is written back.
  const Case cases[] = {
      {0, Qt::Key_Z, alt | Qt::RightButton, alt | Qt::MiddleButton, ctrl | Qt::MiddleButton},
      {1, Qt::Key_F, 0, alt | Qt::LeftButton, ctrl | Qt::MiddleButton},
      {2, Qt::Key_Z, alt | Qt::RightButton, Qt::MiddleButton, ctrl | Qt::MiddleButton},
      // Preset 3 does not exist: the table stays as preset 2 left it.
      {3, Qt::Key_Z, alt | Qt::RightButton, Qt::MiddleButton, ctrl | Qt::MiddleButton},
  };
  for (const Case& c : cases) {
    app.appSettings->setNavigationPreset(c.preset);
    app.applyNavigationPreset();
    EXPECT_EQ(c.frameKey, app.hotKeys[15]) << c.preset;
    EXPECT_EQ(c.fovDrag, app.hotKeys[2]) << c.preset;
    EXPECT_EQ(c.orbit, app.hotKeys[4]) << c.preset;
    EXPECT_EQ(c.roll, app.hotKeys[6]) << c.preset;
    EXPECT_EQ(ctrl | alt | Qt::LeftButton, app.hotKeys[1]) << c.preset;
  }
  // The preset's slot shows the new keys in the menu and the shortcuts window.
  window->calls.clear();
  // The table still holds Z from the last rows above, so switching to preset 1 makes a visible
  // change to F. Comparing whole lists also fixes the order, tables before menu, and rules out
  // further calls.
  app.appSettings->setNavigationPreset(1);
  app.onNavigationPresetChanged(1);
  EXPECT_EQ((QStringList{QStringLiteral("refreshShortcutTables()"),
                         QStringLiteral("updateActionShortcut(15, 0x%1)").arg(uint(Qt::Key_F), 0, 16)}),
            window->calls);
  // First-person mode keeps the bindings it started with.
  app.appSettings->setNavigationPreset(0);
  // Preset 0 goes in before first-person mode is switched on. Had the later switch to preset 1 got
  // through, entry 15 would read F instead of Z.
  app.applyNavigationPreset();
  app.firstPersonMode = true;
  app.appSettings->setNavigationPreset(1);
  app.applyNavigationPreset();
  EXPECT_EQ(Qt::Key_Z, app.hotKeys[15]);
}

// A live link whose answers the test sets.
class ScriptedLiveLink : public LiveLinkProbe {
 public:
  bool tryLock() override { return lockable; }
  LiveLinkReading read() override { return reading; }
  void unlock() override {}
  bool lockable = true;
  LiveLinkReading reading;
};

TEST(TesmorAppTick, EveryLiveLinkChangeEmitsOnceWithTheStateBefore) {
  win::ScopedRoot root;
  TesmorApp app(fakeEnvironment());
  auto owned = std::make_unique<ScriptedLiveLink>();
  // Moving the unique_ptr changes the owner but not the object's address, so this reference keeps
  // steering the link once the app owns it.
  ScriptedLiveLink& link = *owned;
  app.liveLink = std::move(owned);
  QSignalSpy spy(&app, &TesmorApp::liveLinkToggled);
  struct Step {
    bool running, connected, lockable;
    uint32_t port;
    int emitted;  // -1: nothing
    int32_t state, emittedPort;
    bool wasConnected;
  };
  // State 0 means no server, 1 a server without a client, 2 a client connected. In the busy row
  // the client is already there, but the state stays 1 until the next row can take the lock. A new
  // port alone, 20701 to 20800, also counts as a change.
  const Step steps[] = {
      {false, false, true, 0, -1, 0, 0, false},     // nothing running: no change from the start
      {true, false, true, 20701, 1, 1, 20701, false},  // the server starts
      {true, false, true, 20701, -1, 1, 20701, false},  // no change, no signal
      {true, true, false, 20701, -1, 1, 20701, false},  // the link is busy: the tick leaves it
      {true, true, true, 20701, 1, 2, 20701, false},    // a client connects
      {true, false, true, 20701, 1, 1, 20701, true},    // and leaves
      {true, false, true, 20800, 1, 1, 20800, false},   // another port
      {false, false, true, 0, 1, 0, 0, false},          // the server stops
  };
  int total = 0;
  for (const Step& s : steps) {
    link.lockable = s.lockable;
    link.reading.serverRunning = s.running;
    link.reading.clientConnected = s.connected;
    link.reading.port = s.port;
    app.onIdleTick();
    if (s.emitted > 0) ++total;
    // The running total catches a missing signal as well as a doubled one. It has to be a fatal
    // check, because spy.last() below needs at least one recorded signal.
    ASSERT_EQ(total, spy.count());
    EXPECT_EQ(s.state, app.liveLinkState);
    if (s.emitted > 0) {
      const LiveLinkInfo info = spy.last().at(0).value<LiveLinkInfo>();
      EXPECT_EQ(s.state, info.state);
      EXPECT_EQ(s.emittedPort, info.port);
      EXPECT_EQ(s.wasConnected, info.wasConnected);
    }
  }
}

TEST(TesmorAppTick, ProgressShowsErrorsUntilTheNextMessageAndClampsTheBar) {
  AppRig rig;
  TesmorApp& app = rig.app;
  FakeAppWindow* window = rig.window;
  // onIdleTick() sets this flag at the end of a tick. No tick runs here, so the test sets it
  // itself.
  app.pumpingEvents = true;
  app.onCoreProgress("Loading textures", 5, 10);
  app.onCoreProgress("Error: the table", 20, 10);
  app.onCoreProgress("an error in the mesh", 3, 0);
  // The bar is full at 1000: 5 of 10 gives 500, 20 of 10 is held at 1000 instead of reaching 2000,
  // and a total of 0 gives 0.
  EXPECT_EQ((QStringList{"showStatusMessage(Loading textures, 10000)", "showProgress(500)",
                         "showStatusMessage(Error: the table, 10000)", "showProgress(1000)",
                         "showStatusMessage(an error in the mesh, 0)", "showProgress(0)"}),
            window->calls);
}

TEST(TesmorAppTick, ProgressFromAnotherThreadReachesTheWindowOnTheGuiThread) {
  AppRig rig;
  TesmorApp& app = rig.app;
  FakeAppWindow* window = rig.window;
  app.pumpingEvents = true;
  std::thread worker([&] { app.onCoreProgress("Building pipelines", 1, 4); });
  worker.join();
  // The worker has already finished, yet the window has seen nothing: the message waits in the
  // event queue until processEvents() delivers it on this thread.
  EXPECT_TRUE(window->calls.isEmpty());
  QCoreApplication::processEvents();
  EXPECT_EQ((QStringList{"showStatusMessage(Building pipelines, 10000)", "showProgress(250)"}), window->calls);
}

SystemFacts softwareDevice() {
  SystemFacts f;
  f.kernelRelease = "test";
  return f;
}

TEST(TesmorAppTick, PausedTicksCopyTheLastImageOnlyIntoTheOtherBuffer) {
  AppRig rig;
  TesmorApp& app = rig.app;
  FakeAppWindow* window = rig.window;
  app.renderer = std::make_unique<AppRenderer>(&window->mailbox, 64, 36, ZE::Table<int>(), softwareDevice());
  ASSERT_TRUE(app.renderer->errorText.empty()) << app.renderer->errorText;
  app.paused = true;
  // The copy count rises on every second tick, so after n ticks it is n / 2 rounded down: six
  // presents need three copies.
  const uint64_t expected[] = {0, 1, 1, 2, 2, 3};
  for (uint64_t copies : expected) {
    app.renderFrame();
    EXPECT_EQ(copies, app.renderer->pausedCopies());
  }
  EXPECT_EQ(0, app.renderer->lastPresentedIndex());
  app.renderer->release();
  // Every present reached the viewport's mailbox.
  EXPECT_EQ(6u, window->mailbox.handOverCount());
  FramePixels shown;
  ASSERT_TRUE(window->mailbox.takeNewest(shown));
  EXPECT_EQ(64, shown.width);
  EXPECT_EQ(36, shown.height);
}

TEST(TesmorAppTick, APausedTickWithinSixteenMillisecondsPresentsNothing) {
  AppRig rig;
  TesmorApp& app = rig.app;
  FakeAppWindow* window = rig.window;
  app.renderer = std::make_unique<AppRenderer>(&window->mailbox, 32, 18, ZE::Table<int>(), softwareDevice());
  app.paused = true;
  app.renderFrame();  // restarts the frame stopwatch
  // Less than 16 ms after the stopwatch restarted, the tick takes its early return, which must
  // still set pumpingEvents. The mailbox then holds the one hand-over made by renderFrame() above.
  app.onIdleTick();
  EXPECT_TRUE(app.pumpingEvents);
  app.renderer->release();
  EXPECT_EQ(1u, window->mailbox.handOverCount());
}

TEST(AppRendererRequirements, AFailedRequirementLeavesNoDevices) {
  SystemFacts f = softwareDevice();
  // Build 17762 is one below the minimum of 17763, so this tests the exact boundary. The
  // constructor reports the refusal through errorText, with no device created.
  f.windows = WindowsVersion{10, 0, "17762"};
  FrameMailbox mailbox;
  AppRenderer renderer(&mailbox, 32, 18, ZE::Table<int>(), f);
  EXPECT_EQ(0, renderer.deviceList().count());
  EXPECT_NE(std::string::npos, renderer.errorText.find("Minimum required Windows 10 version is build 17763"));
}

}  // namespace
