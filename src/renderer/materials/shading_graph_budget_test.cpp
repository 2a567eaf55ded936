// Uploads on a device of 128 MiB (SWD_VIDEO_MEMORY_MB=128, set by the test's
// registration): a refused local-results buffer fails the upload and keeps the
// previous one and its size.
#include "renderer/materials/testing/graph_bed.h"

#include <gtest/gtest.h>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/gpu/testing/captured_log.h"

namespace {

const int kSmallBudget = setenv("SWD_VIDEO_MEMORY_MB", "128", 1);

TEST(ShadingGraphBudget, RefusedLocalResultsFailTheUploadAndKeepTheOldSize) {
  ASSERT_EQ(kSmallBudget, 0);
  zedx::SoftwareDevices devices;
  devices[0].setSafeAllocations(true);
  GraphBed bed(PROSKET_SHELLDESCS_LIB);
  ShadingGraphManager& manager = bed.manager();
  ZE::Table<zedx::Device*> one;
  one.append(&devices[0]);
  manager.setDevices(one);
  ASSERT_TRUE(manager.upload());
  ASSERT_EQ(manager.deviceBuffers(0).localResultsCount, 43008);
  ID3D12Resource* kept = manager.deviceBuffers(0).localResults.get();

  // 256 roots of four slots: 1024 slots per thread, 176 MB of local results.
  ShadingGraph* g = manager.createGraph();
  const ShadingNodeType* type = manager.findNodeType("TexFloatToColor");
  for (int i = 0; i < 256; ++i) {
    ShadingNodeInstance* n = g->createNode(type);
    n->selectOutput(nullptr, 11);
    n->linkParam("input", g->addFloatConstant(float(i)));
    n->isRoot = 1;
  }
  g->finalize("wide");
  ASSERT_EQ(g->totalSlots(), 1024);
  zedx::testing::CapturedLog log;
  EXPECT_FALSE(manager.upload());
  EXPECT_EQ(manager.deviceBuffers(0).localResultsCount, 43008);
  EXPECT_EQ(manager.deviceBuffers(0).localResultsSizePerWarp, 32);
  EXPECT_EQ(manager.deviceBuffers(0).localResults.get(), kept);
  EXPECT_GE(log.count("ERROR: Failed to allocate buffer of size"), 1);
  devices[0].cmdWrapper->executeAndSignal();
  devices[0].cmdWrapper->waitForGpu();
  manager.clear();
  manager.releaseDeviceBuffers();
}

}  // namespace
