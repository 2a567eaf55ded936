// The live-link server's port on a stand-in distributed-rendering library beside the
// test executable.
#include "renderer/core/core_test_rig.h"  // first: the thread header before Direct3D

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "foundation/paths.h"
#include "zeth/dr_library.h"

namespace zedx {
namespace {

// The fake library's record of calls since the last look.
std::string takeCalls() {
  char folder[260] = {};
  if (!ZUtils::getExecutableDir(folder, sizeof folder)) return "no folder";
  // RTLD_NOLOAD gives a handle only when the library is already in the process, so looking at the
  // record does not load it. Until then the result is an empty string, the same as for no calls.
  void* handle = ::dlopen((std::string(folder) + ZUtils::kDR1LibraryName).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return "";
  auto take = reinterpret_cast<void (*)(char*, size_t)>(::dlsym(handle, "fakeFarmlinkTakeCalls"));
  char text[512] = {};
  if (take) take(text, sizeof text);
  ::dlclose(handle);
  return text;
}

class LiveLinkServer : public ::testing::Test {
 protected:
  // Taking the record also empties it, so calls left over from an earlier test do not show up in
  // this test's expected strings.
  void SetUp() override { takeCalls(); }
  void TearDown() override {
    // The server is stopped through the library and not through the core, so that the next test
    // starts with none running.
    ZUtils::ErrorCode e = ZUtils::doneServer();
    e.reset();
  }
  PluginHostLink& link() { return *rig.core->scene().pluginHostLink; }
  testing::CoreRig rig{16, 8, 1};
};

TEST_F(LiveLinkServer, StartsOnThePortAndTheSamePortIsANoOp) {
  ASSERT_NE(rig.core->scene().pluginHostLink, nullptr);
  rig.core->setLiveLinkPort(20207);
  EXPECT_TRUE(link().serverRunning);
  EXPECT_EQ(link().serverPort, 20207u);
  EXPECT_EQ(takeCalls(), "init 20207;");
  rig.core->setLiveLinkPort(20207);
  // The check above already drained the first init, so an empty record here proves that the second
  // call neither stopped nor started anything.
  EXPECT_EQ(takeCalls(), "");
  EXPECT_TRUE(link().serverRunning);
}

TEST_F(LiveLinkServer, AnotherPortRestartsTheServer) {
  rig.core->setLiveLinkPort(20207);
  rig.core->setLiveLinkPort(20300);
  EXPECT_EQ(takeCalls(), "init 20207;done;init 20300;");
  EXPECT_TRUE(link().serverRunning);
  EXPECT_EQ(link().serverPort, 20300u);
}

TEST_F(LiveLinkServer, AFailedRestartLeavesTheServerStopped) {
  rig.core->setLiveLinkPort(20207);
  rig.core->setLiveLinkPort(9);
  // The old server is stopped before the new port is tried, so a refused port leaves none running
  // and the stored port drops to 0.
  EXPECT_EQ(takeCalls(), "init 20207;done;init 9 refused;");
  EXPECT_FALSE(link().serverRunning);
  EXPECT_EQ(link().serverPort, 0u);
  // Not stuck: the next port starts it again.
  rig.core->setLiveLinkPort(20207);
  EXPECT_TRUE(link().serverRunning);
}

class ConnectedImporter : public testing::BuiltinImporter {
 public:
  bool clientConnected(ZUtils::ZethDistributedRenderer*) override { return connected; }
  bool connected = false;
};

TEST(LiveLinkServerConnected, AConnectedClientKeepsTheServerAsItIs) {
  takeCalls();
  // Declared before the core, which is given its address, so that it is destroyed after the core.
  ConnectedImporter importer;
  auto held = testing::machineDevices();
  ZE::Table<ID3D12Device5*> list;
  list.append(held[0].get());
  {
    TesmorCore core(16, 8, list, nullptr, &importer);
    core.setLiveLinkPort(20207);
    importer.connected = true;
    core.setLiveLinkPort(20300);
    EXPECT_EQ(core.scene().pluginHostLink->serverPort, 20207u);
    EXPECT_EQ(takeCalls(), "init 20207;");
    core.shutdown();
  }
  ZUtils::ErrorCode e = ZUtils::doneServer();
  e.reset();
}

}  // namespace
}  // namespace zedx
