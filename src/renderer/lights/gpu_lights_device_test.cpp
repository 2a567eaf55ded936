// On two software adapters (SWD_ADAPTERS=2): both devices receive the same records and
// nodes; a buffer refused on the second leaves both with no lights.
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <gtest/gtest.h>

#include <cstring>

#include "renderer/gpu/software_devices.h"
#include "renderer/gpu/testing/captured_log.h"
#include "renderer/gpu/testing/gpu_readback.h"
#include "renderer/lights/gpu_lights.h"
#include "renderer/lights/shadow_rays.h"

namespace zedx {
namespace {

// Five default lights spaced one unit apart along x, with the light tree on. The context keeps its
// null shape, sun and texture interfaces, so what a test compares depends on the light table and
// the settings alone.
class GpuLightsDeviceTest : public ::testing::Test {
 protected:
  GpuLightsDeviceTest() {
    for (int i = 0; i < 5; ++i) {
      LightEx& L = *table[table.allocate()];
      L.transform.offs = {float(i), 0, 0};
    }
    ctx.settings.lightTree = true;
  }
  // Queued copies end before the buffers they write go.
  ~GpuLightsDeviceTest() override {
    for (int d = 0; d < devices.count(); ++d) devices[d].cmdWrapper->waitForGpu();
  }
  // Refuses exactly one buffer: the one whose device and kind both match. With the initial device
  // of -1 it refuses nothing.
  struct Refuse final : GpuLights::UploadGate {
    int device = -1;
    bool tree = false;
    bool allow(int d, bool t) override { return !(d == device && t == tree); }
  };

  // Declared first so that it is destroyed last: members go in reverse order, and the buffer
  // handles in gpu must be released while their devices still exist.
  SoftwareDevices devices;
  LightTable table;
  GpuLightContext ctx;
  GpuLights gpu;
};

TEST_F(GpuLightsDeviceTest, EveryDeviceGetsTheSameBytes) {
  ASSERT_EQ(devices.count(), 2);
  ASSERT_TRUE(gpu.update(table, ctx, devices.devices(), true));
  EXPECT_EQ(gpu.uploadedLightCount, 5);
  // A binary tree over n leaves has 2n - 1 nodes, so five bounded lights give 2 x 5 - 1 = 9.
  EXPECT_EQ(gpu.uploadedNodeCount, 9);
  for (int d = 0; d < 2; ++d) {
    ID3D12Resource* lights = gpu.lightBuffer(d).get();
    ID3D12Resource* tree = gpu.treeBuffer(d).get();
    ASSERT_NE(lights, nullptr);
    ASSERT_NE(tree, nullptr);
    devices[d].cmdWrapper->waitForGpu();
    auto bytes = testing::readBufferBack(devices[d], lights, 5 * sizeof(HLSLLightData));
    ASSERT_EQ(bytes.size(), 5 * sizeof(HLSLLightData));
    EXPECT_EQ(std::memcmp(bytes.data(), gpu.records().items(), bytes.size()), 0) << d;
    auto nodes = testing::readBufferBack(devices[d], tree, 9 * sizeof(HLSLLightTreeNode));
    EXPECT_EQ(std::memcmp(nodes.data(), gpu.nodes().items(), nodes.size()), 0) << d;
  }
  // Without the tree the node buffers go.
  ctx.settings.lightTree = false;
  ASSERT_TRUE(gpu.update(table, ctx, devices.devices(), true));
  EXPECT_FALSE(gpu.treeBuffer(0));
  EXPECT_FALSE(gpu.treeBuffer(1));
  EXPECT_EQ(gpu.uploadedNodeCount, 0);
}

TEST_F(GpuLightsDeviceTest, RefusedBufferOnTheSecondDeviceLeavesBothWithoutLights) {
  for (bool tree : {false, true}) {
    GpuLights g;
    // This ungated update gives both devices real buffers. The null handles checked below
    // therefore show that a failed update drops what was there before, on device 0 as well, which
    // was refused nothing.
    ASSERT_TRUE(g.update(table, ctx, devices.devices(), true));
    Refuse refuse;
    refuse.device = 1;
    refuse.tree = tree;
    g.setUploadGate(&refuse);
    for (int i = 0; i < 2; ++i) table[table.allocate()]->transform.offs = {0, float(i + 1), 0};
    EXPECT_FALSE(g.update(table, ctx, devices.devices(), true)) << tree;
    EXPECT_TRUE(g.outOfMemory);
    EXPECT_EQ(g.uploadedLightCount, 0);
    EXPECT_EQ(g.uploadedNodeCount, 0);
    EXPECT_EQ(g.numLights, 0);
    EXPECT_EQ(g.sunLightIdx, -1);
    for (int d = 0; d < 2; ++d) {
      EXPECT_FALSE(g.lightBuffer(d)) << d;
      EXPECT_FALSE(g.treeBuffer(d)) << d;
    }
    // The failed update also takes back the record index of each light, including those that had
    // one from the first update, so no light names a record that the devices lack.
    for (int i = 0; i < table.count(); ++i) EXPECT_EQ(table[i]->gpuIndex, -1);
  }
}

TEST_F(GpuLightsDeviceTest, ShadowRayBufferSizedOncePerCount) {
  testing::CapturedLog log;
  ComRef<ID3D12Resource> buffer;
  uint32_t count = 0, perWarp = 0;
  ASSERT_TRUE(allocateShadowRayBuffer(devices[1], 1, 1, buffer, count, perWarp));
  EXPECT_EQ(count, 43008u * 16);
  EXPECT_EQ(perWarp, 512u);
  ASSERT_TRUE(buffer);
  // 43008 x 16 rays of 64 bytes are 44040192 bytes, which is exactly the 42 Mbytes of the log
  // line.
  EXPECT_EQ(buffer->GetDesc().Width, uint64_t(43008) * 16 * 64);
  EXPECT_EQ(log.count("Using 42.00 Mbytes for shadow rays buffer on device 1."), 1);
  ID3D12Resource* first = buffer.get();
  ASSERT_TRUE(allocateShadowRayBuffer(devices[1], 1, 1, buffer, count, perWarp));
  EXPECT_EQ(buffer.get(), first);
  // The shorter text also matches the first call's line, so a total of 1 means that the second
  // call logged nothing and kept the resource.
  EXPECT_EQ(log.count("shadow rays buffer"), 1);
}

}  // namespace
}  // namespace zedx

namespace zedx {
namespace {

TEST_F(GpuLightsDeviceTest, RefreshRewritesOneRecordOnEveryDevice) {
  ASSERT_TRUE(gpu.update(table, ctx, devices.devices(), true));
  LightEx& L = *table[2];
  // Taken before the refresh, because the record is rewritten in place and must get its leaf index
  // back: the tree is not rebuilt and its nodes still refer to that leaf.
  const int32_t leaf = gpu.records()[L.gpuIndex].lightTreeNodeIdx;
  L.entry.light.intensity = 7;
  ASSERT_TRUE(gpu.refreshLight(L, ctx, devices.devices()));
  EXPECT_EQ(L.gpuIndex, 2);
  EXPECT_FLOAT_EQ(gpu.records()[2].color.x, 7);
  EXPECT_EQ(gpu.records()[2].lightTreeNodeIdx, leaf);
  for (int d = 0; d < 2; ++d) {
    devices[d].cmdWrapper->waitForGpu();
    auto bytes = testing::readBufferBack(devices[d], gpu.lightBuffer(d).get(), 5 * sizeof(HLSLLightData));
    HLSLLightData r;
    std::memcpy(&r, bytes.data() + 2 * sizeof(HLSLLightData), sizeof(r));
    EXPECT_FLOAT_EQ(r.color.y, 7) << d;
  }
  // Allocated after the update, so it has no record to rewrite and the refresh answers false.
  LightEx& none = *table[table.allocate()];
  EXPECT_FALSE(gpu.refreshLight(none, ctx, devices.devices()));
}

}  // namespace
}  // namespace zedx
