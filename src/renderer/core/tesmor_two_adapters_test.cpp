#include "renderer/core/core_test_rig.h"  // first: the thread header before Direct3D

#include <gtest/gtest.h>

#include <cstring>

#include "renderer/gpu/testing/gpu_readback.h"
#include "renderer/core/copy_outputs.h"

#include <cstdlib>
#include <string>

namespace zedx {
namespace {

const int kAdapters = setenv("SWD_ADAPTERS", "2", 1);

std::vector<uint8_t> render(size_t devices, int frames, int* deviceCount) {
  testing::CoreRig rig(48, 30, devices);
  *deviceCount = rig.core->devices().count();
  rig.plainSettings();
  if (!rig.load("primitives") || !rig.frames(frames)) return {};
  return rig.beauty();
}

// The largest byte difference of rows [first, last) of two images 48 pixels wide.
int worstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int first, int last) {
  int worst = 0;
  for (size_t i = size_t(first) * 48 * 4; i < size_t(last) * 48 * 4 && i < a.size(); ++i)
    worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

class CoreTwoAdapters : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)kAdapters;
    // Two devices show one frame behind: one more frame for the same samples.
    one = render(1, 4, &oneCount);
    two = render(0, 5, &twoCount);
    ASSERT_EQ(oneCount, 1);
    ASSERT_EQ(twoCount, 2);
    ASSERT_FALSE(one.empty());
    ASSERT_EQ(one.size(), two.size());
  }
  int oneCount = 0, twoCount = 0;
  std::vector<uint8_t> one, two;
};

// The sky rows above the objects: both devices' rows reach the image unchanged.
TEST_F(CoreTwoAdapters, SkyRowsAsOnOneAdapter) { EXPECT_LE(worstDifference(one, two, 0, 12), 1); }

// The rows with objects carry as many samples on both devices as on one.
TEST_F(CoreTwoAdapters, WholeImageAsOnOneAdapter) { EXPECT_LE(worstDifference(one, two, 0, 30), 1); }

}  // namespace
}  // namespace zedx

namespace zedx {
namespace {

// Rows [first, last) of a 48-pixel-wide texture of `bytes` per texel hold something.
bool rowsWritten(const std::vector<uint8_t>& texels, size_t bytes, int first, int last) {
  for (size_t i = size_t(first) * 48 * bytes; i < size_t(last) * 48 * bytes && i < texels.size(); ++i)
    if (texels[i]) return true;
  return false;
}

TEST(CoreSharedOutputs, OneHeapOnDeviceZeroOpenedOnDeviceOneWithTenPlacedTexturesEach) {
  (void)kAdapters;
  testing::CoreRig rig(48, 30);
  ASSERT_EQ(rig.core->devices().count(), 2);
  EXPECT_TRUE(rig.core->outputsReady());
  ASSERT_NE(rig.core->sharedHeap(0), nullptr);
  ASSERT_NE(rig.core->sharedHeap(1), nullptr);
  EXPECT_NE(rig.core->sharedHeap(0), rig.core->sharedHeap(1));
  for (int k = 0; k < kOutputKinds; ++k)
    for (int d = 0; d < 2; ++d) {
      ID3D12Resource* t = rig.core->sharedOutput(d, k);
      ASSERT_NE(t, nullptr) << "device " << d << " kind " << k;
      const D3D12_RESOURCE_DESC desc = t->GetDesc();
      EXPECT_EQ(desc.Layout, D3D12_TEXTURE_LAYOUT_ROW_MAJOR);
      EXPECT_EQ(desc.Flags, D3D12_RESOURCE_FLAG_ALLOW_CROSS_ADAPTER);
      EXPECT_EQ(desc.Width, 48u);
    }
}

TEST(CoreSharedOutputs, OneAdapterHasNoSharedHeap) {
  testing::CoreRig rig(16, 8, 1);
  EXPECT_TRUE(rig.core->outputsReady());
  EXPECT_EQ(rig.core->sharedHeap(0), nullptr);
  EXPECT_EQ(rig.core->sharedOutput(0, kOutputColour), nullptr);
}

// The first multi-GPU frame makes the fences and copies nothing; each later frame's
// copy moves the fence value on by two and is over when the frame returns.
TEST(CoreCopyThread, FirstFrameOnlyMakesTheFencesAndEveryCopyEndsWithItsFrame) {
  (void)kAdapters;
  testing::CoreRig rig(48, 30);
  rig.plainSettings();
  ASSERT_TRUE(rig.load("primitives"));
  CopyOutputsThread& copy = copyOutputsThread();
  EXPECT_TRUE(copy.firstFrame);
  EXPECT_EQ(copy.copyFences.count(), 0);
  ASSERT_TRUE(rig.core->renderFrame(nullptr, nullptr));
  EXPECT_FALSE(copy.firstFrame);
  ASSERT_EQ(copy.copyFences.count(), 4);
  EXPECT_EQ(copy.copyFences[0].get(), copy.copyFences[1].get());
  EXPECT_NE(copy.copyFences[2].get(), nullptr);
  EXPECT_NE(copy.copyFences[3].get(), nullptr);
  EXPECT_EQ(copy.fenceValue, 1u);
  EXPECT_FALSE(copy.pending);
  for (int f = 1; f <= 3; ++f) {
    ASSERT_TRUE(rig.core->renderFrame(nullptr, nullptr));
    EXPECT_FALSE(copy.pending);
    EXPECT_EQ(copy.fenceValue, 1u + 2u * uint64_t(f));
    // Both direct queues signalled the fence value after the frame's trace.
    rig.core->waitForGpus();
    EXPECT_EQ(copy.copyFences[0]->GetCompletedValue(), copy.fenceValue);
    EXPECT_EQ(copy.copyFences[3]->GetCompletedValue(), copy.fenceValue);
  }
}

TEST(CoreCopyThread, ASecondCoreStartsAfresh) {
  (void)kAdapters;
  {
    testing::CoreRig rig(16, 16);
    rig.plainSettings();
    ASSERT_TRUE(rig.load("primitives"));
    ASSERT_TRUE(rig.frames(3));
  }
  CopyOutputsThread& copy = copyOutputsThread();
  EXPECT_TRUE(copy.firstFrame);
  EXPECT_EQ(copy.copyFences.count(), 0);
  EXPECT_EQ(copy.fenceValue, 1u);
  testing::CoreRig rig(16, 16);
  rig.plainSettings();
  ASSERT_TRUE(rig.load("primitives"));
  ASSERT_TRUE(rig.frames(3));
  EXPECT_EQ(copy.fenceValue, 5u);
}

// Without the post chain only beauty, overlay and noise of device 1's rows reach device
// 0 (its rows are 8 to 15 and 24 to 29 of 30, eight a cycle each); with it, all ten.
TEST(CoreCopyThread, CopyAllOnlyWithThePostChain) {
  (void)kAdapters;
  for (const bool chain : {false, true}) {
    SCOPED_TRACE(chain ? "chain on" : "chain off");
    testing::CoreRig rig(48, 30);
    rig.plainSettings();
    if (chain) {
      rig.core->readSettings()->bloom = 1;
      rig.core->applySettings();
    }
    ASSERT_TRUE(rig.load("primitives"));
    ASSERT_TRUE(rig.frames(3));
    Device& zero = *rig.core->devices()[0];
    const OutputSet& shown = rig.core->outputSet(rig.core->shownSet());
    const std::vector<uint8_t> colour = testing::readTextureBack(zero, shown[kOutputColour].get());
    const std::vector<uint8_t> albedo = testing::readTextureBack(zero, shown[kOutputAlbedo].get());
    EXPECT_TRUE(rowsWritten(colour, 8, 8, 16));
    EXPECT_TRUE(rowsWritten(colour, 8, 24, 30));
    EXPECT_TRUE(rowsWritten(albedo, 16, 0, 8));  // device 0's own
    EXPECT_EQ(rowsWritten(albedo, 16, 8, 16), chain);
    EXPECT_EQ(rowsWritten(albedo, 16, 24, 30), chain);
  }
}

}  // namespace
}  // namespace zedx

namespace zedx {
namespace {

void writeCounters(Device& device, ID3D12Resource* counters, const uint32_t (&words)[5]) {
  ComRef<ID3D12Resource> staging =
      createBuffer(device, 20, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ,
                   {D3D12_HEAP_TYPE_UPLOAD, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN,
                    device.nodeMask, device.nodeMask});
  ASSERT_TRUE(staging);
  uploadToBuffer(staging.get(), words, 20);
  device.cmdWrapper->cmdList->CopyBufferRegion(counters, 0, staging.get(), 0, 20);
  device.cmdWrapper->executeAndSignal();
  device.cmdWrapper->waitForGpu();
}

// The per-frame kernels run for every device, each on its own device's list.
TEST(CoreFrameCompute, CountersClearedOnEveryDevice) {
  (void)kAdapters;
  testing::CoreRig rig(32, 16);
  rig.plainSettings();
  ASSERT_TRUE(rig.load("primitives"));
  ASSERT_TRUE(rig.frames(2));
  TesmorCore& core = *rig.core;
  ASSERT_EQ(core.devices().count(), 2);
  for (int d = 0; d < 2; ++d) {
    const ComputePipeline* p = core.computePipeline(d, 0);
    ASSERT_TRUE(p && p[4].state) << d;
    ID3D12Resource* counters = core.scene().perDevice[d].counters.get();
    ASSERT_TRUE(counters);
    writeCounters(*core.devices()[d], counters, {7, 1, 2, 3, 0xFFFFFFFF});
    EXPECT_EQ(testing::readBufferBack(*core.devices()[d], counters, 20)[0], 7u) << d;
  }
  ASSERT_TRUE(rig.frames(1));
  for (int d = 0; d < 2; ++d) {
    const std::vector<uint8_t> back = testing::readBufferBack(*core.devices()[d], core.scene().perDevice[d].counters.get(), 20);
    ASSERT_EQ(back.size(), 20u);
    uint32_t w[5];
    std::memcpy(w, back.data(), 20);
    // Word 2 is the device's rays of this frame, counted from zero.
    for (int i : {0, 1, 3, 4}) EXPECT_EQ(w[i], 0u) << "device " << d << " word " << i;
    EXPECT_GT(w[2], 0u) << "device " << d;
    EXPECT_LE(w[2], 32u * 16 * 16) << "device " << d;
  }
}

// The load balancer hears each device's trace time every frame.
TEST(CoreLoadBalancer, FedWithEveryDevicesTraceTime) {
  (void)kAdapters;
  testing::CoreRig rig(32, 16);
  rig.plainSettings();
  ASSERT_TRUE(rig.load("primitives"));
  ASSERT_TRUE(rig.frames(4));
  EXPECT_GT(rig.core->deviceTime(0), 0u);
  EXPECT_GT(rig.core->deviceTime(1), 0u);
  EXPECT_GE(rig.core->loadBalancer().recordedFrames(), 3);
}

}  // namespace
}  // namespace zedx
