// shutdownNet ends every reader, at this end and at the far end of each
// connection, also while messages are in flight; a second call does nothing and
// a new InitNM starts over. Built for ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "testing/recording_callback.h"
#include "testing/test_timing.h"
#include "transport/ze_net_man.h"

using namespace farmlink;

namespace {

// Counts the disconnects it is told of. The shutdown belongs in this destructor: once the base
// destructor runs, the override and the counter no longer exist for a reader to use.
struct ClosingManager : ZENetMan {
  // Its readers call the override below until they end.
  ~ClosingManager() override { shutdownNet(); }
  int onDisconnect(uint64_t) override {
    disconnects.fetch_add(1);
    return 0;
  }
  std::atomic<int> disconnects{0};
};

// Tries up to 2000 times, 5 ms apart, so a condition gets at least ten seconds. The last call
// decides, which still counts a change during the final sleep.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return condition();
}

// The callbacks are declared before the managers, so they are destroyed after them and outlive the
// readers that report to them.
struct Ends : ::testing::Test {
  RecordingCallback serverCallback, clientCallback;
  ClosingManager server, client;
  uint64_t toServer = 0;

  void SetUp() override {
    for (ZENetMan* m : {static_cast<ZENetMan*>(&server), static_cast<ZENetMan*>(&client)})
      m->settings().timing = testTiming();
    ASSERT_EQ(server.InitNM(&serverCallback, 2000, 0, 0, 0), 0);
    ASSERT_EQ(client.InitNM(&clientCallback, 2000, 0, 0, 0), 0);
    int error = 0;
    // Port 0 lets the system pick a free port, and listenerPort reads the chosen one back.
    uint32_t port = server.listenerPort(server.listenOn(0, kStreamSocket, &error));
    ASSERT_NE(port, 0u);
    toServer = client.connectHost(Ipv4Address::loopback(), port, false, &error);
    ASSERT_NE(toServer, 0u);
    // connectHost returns once the client's end is registered. The server registers its own end on
    // its accept thread, perhaps later.
    ASSERT_TRUE(eventually([&] { return server.connectionCount() == 1; }));
  }
};

TEST_F(Ends, ShutdownEndsTheReadersAtBothEnds) {
  EXPECT_EQ(server.shutdownNet(), 0);
  EXPECT_EQ(server.connectionCount(), 0u);
  EXPECT_EQ(server.listenerCount(), 0u);
  EXPECT_FALSE(server.initialised());
  EXPECT_TRUE(eventually([&] { return client.connectionCount() == 0; }));
  // No wait is needed here: a reader reports its disconnect before it leaves the table, and the
  // table was already found empty.
  EXPECT_EQ(server.disconnects.load(), 1);
  EXPECT_TRUE(eventually([&] { return client.disconnects.load() == 1; }));
  EXPECT_EQ(server.shutdownNet(), 0);
  EXPECT_EQ(client.shutdownNet(), 0);
}

TEST_F(Ends, ShutdownWhileMessagesAreInFlight) {
  std::atomic<bool> sending{true};
  std::vector<std::thread> senders;
  for (int t = 0; t < 2; ++t) {
    senders.emplace_back([&, t] {
      // One sender uses messages of 20000 bytes, the other of 40000, so both are likely to be
      // inside a frame when the shutdown comes.
      std::vector<uint8_t> data(size_t(20000 * (t + 1)), uint8_t(t));
      while (sending.load() &&
             client.sendSessionData(toServer, 1, 2, 3, 4, 5, data.data(), data.size()) == 0) {
      }
    });
  }
  // More than 20 messages must have arrived first, so that the shutdown meets running traffic and
  // not an idle connection.
  ASSERT_TRUE(serverCallback.waitUntil([](const RecordingCallback& c) { return c.messages_.size() > 20; }));
  EXPECT_EQ(server.shutdownNet(), 0);
  EXPECT_TRUE(eventually([&] { return client.connectionCount() == 0; }));
  sending.store(false);
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(client.shutdownNet(), 0);
}

TEST_F(Ends, InitAfterShutdownStartsOver) {
  ASSERT_EQ(server.shutdownNet(), 0);
  ASSERT_EQ(server.InitNM(&serverCallback, 2000, 0, 0, 0), 0);
  int error = 0;
  // The new listener gets a port of its own, so the client has to dial the number read back here.
  uint32_t port = server.listenerPort(server.listenOn(0, kStreamSocket, &error));
  ASSERT_NE(port, 0u);
  EXPECT_NE(client.connectHost(Ipv4Address::loopback(), port, false, &error), 0u);
  EXPECT_TRUE(eventually([&] { return server.connectionCount() == 1; }));
}

TEST(ShuttingDown, StopsADatagramListener) {
  RecordingCallback callback;
  ZENetMan manager;
  manager.settings().timing = testTiming();
  ASSERT_EQ(manager.InitNM(&callback, 2000, 0, 0, 0), 0);
  int error = 0;
  ASSERT_NE(manager.listenOn(0, kDatagramSocket, &error), 0u);
  EXPECT_EQ(manager.listenerCount(), 1u);
  EXPECT_EQ(manager.shutdownNet(), 0);
  EXPECT_EQ(manager.listenerCount(), 0u);
}

}  // namespace
