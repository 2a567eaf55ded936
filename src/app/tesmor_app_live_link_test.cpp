// The live-link commands of TesmorApp against the real transport library and a client
// in a child process (testing/live_link_client.py over the transport's wire client).
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include "app/tesmor_app.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>

#include <cstdlib>
#include <memory>

#include "app/live_link_probe.h"
#include "app/testing/app_rig.h"
#include "app/testing/loopback_port.h"
#include "import/sceneimport/scene_importer.h"
#include "settings/app_props.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/scripted_prompts.h"
#include "win/root.h"
#include "zeth/dr_library.h"
#include "zeth/dr_services.h"

namespace {

// Runs the live-link start, stop and change-port handlers of a real TesmorApp against a running
// server and a child Python client. The fixture wires the app to scripted prompts, drops its
// renderer and stores a free loopback port in the settings, which the start command then uses.
// Nothing pumps events here: the tests call onIdleTick themselves, through tickUntil, until
// liveLinkState shows the expected value. In these tests 0 means stopped, 1 serving without a
// client and 2 connected. A newline on the client's input makes it leave.
class LiveLinkCommands : public ::testing::Test {
 protected:
  LiveLinkCommands() {
    // Set ahead of the library load, so the library finds it whenever it reads its environment;
    // the last argument replaces an inherited value.
    setenv("ZETH_DR_SUBNET", "127.0.0.1", 1);
    EXPECT_TRUE(ZUtils::loadDR1LibEx(FARMLINK_LIBRARY_DIR).ok());
    FakeAppWindow* window = nullptr;
    app = std::make_unique<TesmorApp>(fakeWindowEnvironment(&window, &prompts));
    app->createMainWindow();
    attachCore(*app, *window, 32, 18, &importer);
    app->liveLink = std::make_unique<CoreLiveLinkProbe>(*app->core);
    // Ticks only read the link here: no frames.
    app->renderer->release();
    app->renderer.reset();
    port = freeLoopbackPort();
    app->appSettings->setLiveLinkPort(port);
  }
  ~LiveLinkCommands() override {
    // A test that stopped at a failed ASSERT can leave the client running, so it is asked to leave
    // here; the wait is bounded to keep teardown from hanging.
    if (client.state() != QProcess::NotRunning) {
      client.write("\n");
      client.waitForFinished(5000);
    }
    app.reset();
  }
  zedx::PluginHostLink& link() { return *app->core->scene().pluginHostLink; }
  // Ticks until the link shows `state` (at most ten seconds).
  bool tickUntil(int32_t state) {
    // At least one tick runs even when the state already matches, and a timeout gives false
    // instead of failing the test itself.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
      app->onIdleTick();
      if (app->liveLinkState == state) return true;
      QThread::msleep(5);
    }
    return false;
  }
  // True only once the client has printed its "started" line. The version goes over as hexadecimal
  // text, so 255 would be passed as 0xff.
  bool startClient() {
    client.start(QStringLiteral("python3"),
                 {QStringLiteral(PROSKET_LIVE_LINK_CLIENT), QStringLiteral(PROSKET_WIRE_CLIENT), QString::number(port),
                  QStringLiteral("0x%1").arg(ZUtils::getCurrentDRZethVersion(), 0, 16)});
    return client.waitForReadyRead(10000) && client.readLine().startsWith("started");
  }

  // Members are destroyed in reverse order, so the root, the prompts and the importer outlive the
  // app that uses them.
  win::ScopedRoot root;
  ScriptedPrompts prompts;
  zedx::SceneImporter importer;
  std::unique_ptr<TesmorApp> app;
  QProcess client;
  int port = 0;
};

TEST_F(LiveLinkCommands, StartConnectLeaveStopAndAStopWhileConnectedIsIgnored) {
  // Connected before the server starts, so that the first change, to state 1, is recorded too.
  QSignalSpy toggled(app.get(), &TesmorApp::liveLinkToggled);
  app->onStartLiveLinkServer();
  ASSERT_TRUE(link().serverRunning);
  EXPECT_EQ(uint32_t(port), link().serverPort);
  ASSERT_TRUE(tickUntil(1));
  ASSERT_TRUE(startClient());
  ASSERT_TRUE(tickUntil(2));

  // With a client connected the stop is ignored: the server keeps running, and a further tick
  // still reports state 2.
  app->onStopLiveLinkServer();
  EXPECT_TRUE(link().serverRunning);
  app->onIdleTick();
  EXPECT_EQ(2, app->liveLinkState);

  client.write("\n");
  ASSERT_TRUE(client.waitForFinished(10000));
  ASSERT_TRUE(tickUntil(1));
  QElapsedTimer stop;
  stop.start();
  // serverRunning must be false as soon as the call returns, while liveLinkState follows through
  // the ticks.
  app->onStopLiveLinkServer();
  EXPECT_LT(stop.elapsed(), 2000);
  EXPECT_FALSE(link().serverRunning);
  ASSERT_TRUE(tickUntil(0));

  ASSERT_EQ(4, toggled.count());
  // The expected path is start, connect, leave, stop. Only the third signal, going from 2 to 1,
  // has wasConnected set, and the last one carries port 0 because nothing is served any more.
  const int32_t states[] = {1, 2, 1, 0};
  const bool wasConnected[] = {false, false, true, false};
  for (int i = 0; i < 4; ++i) {
    const LiveLinkInfo info = toggled.at(i).at(0).value<LiveLinkInfo>();
    EXPECT_EQ(states[i], info.state) << i;
    EXPECT_EQ(wasConnected[i], info.wasConnected) << i;
    EXPECT_EQ(states[i] ? port : 0, info.port) << i;
  }
}

TEST_F(LiveLinkCommands, ThePortDialogAsksInRangeAndCancellingKeepsThePort) {
  app->onStartLiveLinkServer();
  ASSERT_TRUE(link().serverRunning);
  // The answer is queued before the command, because the dialog is asked and answered inside the
  // call.
  prompts.answerClose();
  app->onChangeLiveLinkPort();
  ASSERT_EQ(1u, prompts.asked.size());
  const ScriptedPrompts::Prompt& asked = prompts.asked[0];
  EXPECT_EQ(QStringLiteral("integer"), asked.call);
  EXPECT_EQ(QStringLiteral("Enter Live Link Port"), asked.title);
  EXPECT_EQ(QStringLiteral("Port"), asked.text);
  EXPECT_EQ(port, asked.value);
  EXPECT_EQ(1024, asked.minimum);
  EXPECT_EQ(65535, asked.maximum);
  EXPECT_EQ(1, asked.step);
  EXPECT_EQ(port, app->appSettings->liveLinkPort());
  EXPECT_TRUE(link().serverRunning);
  EXPECT_EQ(uint32_t(port), link().serverPort);

  // Another port moves the running server there.
  const int other = freeLoopbackPort();
  prompts.answerInteger(other);
  app->onChangeLiveLinkPort();
  EXPECT_EQ(other, app->appSettings->liveLinkPort());
  // No tick or second start comes between, so the move to the new port has to happen within the
  // command.
  EXPECT_EQ(uint32_t(other), link().serverPort);
  app->onStopLiveLinkServer();
  EXPECT_FALSE(link().serverRunning);
}

}  // namespace
