// The listeners on the default ports (run one at a time: the ports are fixed).
#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/recording_callback.h"
#include "testing/test_timing.h"
#include "transport/ze_net_man.h"

using namespace farmlink;

namespace {

struct DefaultPorts : ::testing::Test {
  RecordingCallback callback;
  ZENetMan manager;
  void SetUp() override {
    manager.settings().timing = testTiming();
    ASSERT_EQ(manager.InitNM(&callback, 2000, 0, 0, 0), 0);
  }
  // The environment belongs to the whole process, so a setting left behind would reach later
  // tests.
  void TearDown() override { unsetenv("ZETH_DR_CONTROLPORT"); }
};

TEST_F(DefaultPorts, ControlPortIs20204UnlessTheEnvironmentNamesOne) {
  struct Case {
    const char* setting;
    uint32_t port;
  };
  // Text that is not a number and 70000, which is above the highest port 65535, both fall back to
  // 20204.
  for (Case c :
       {Case{nullptr, 20204}, Case{"20300", 20300}, Case{"not a port", 20204}, Case{"70000", 20204}}) {
    if (c.setting)
      setenv("ZETH_DR_CONTROLPORT", c.setting, 1);
    else
      unsetenv("ZETH_DR_CONTROLPORT");
    int error = -1;
    uint64_t key = manager.AcceptHosts(0, false, &error);
    ASSERT_NE(key, 0u) << (c.setting ? c.setting : "unset") << " error " << error;
    EXPECT_EQ(manager.listenerPort(key), c.port);
    manager.disconnect(key);
    // The next case may need the same port, so this waits until the listener is gone, for at most
    // 200 times 5 ms, about one second.
    for (int i = 0; i < 200 && manager.listenerCount() > 0; ++i) usleep(5000);
  }
}

TEST_F(DefaultPorts, BroadcastListenerUsesPort20203) {
  // Starting from -1 makes the 0 checked below proof that AcceptHosts wrote the value.
  int error = -1;
  EXPECT_EQ(manager.AcceptHosts(0, true, &error), kBroadcastKey);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(manager.listenerPort(kBroadcastKey), 20203u);
}

}  // namespace
