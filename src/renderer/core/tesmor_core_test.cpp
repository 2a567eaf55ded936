/*
 * Checks the denoiser blend schedule and the per-sample random offset as plain functions, then
 * drives a whole core through rendered frames. The frame tests share a fixture that builds a 64 x
 * 36 rig and loads the primitives scene, so each begins with a rig of its own. Tests that change
 * settings edit the record from readSettings, call applySettings and render at least one frame
 * before they look at the result, which is the sample index, the live options or the read-back
 * image.
 */
#include "renderer/core/core_test_rig.h"  // first: the thread header before Direct3D

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/resources.h"
#include "renderer/gpu/testing/reference_image.h"
#include "renderer/images/image_formats.h"

namespace zedx {
namespace {

using testing::CoreRig;

// The expected values follow (1 - amount) * (frames - 40) / 60 with the fraction held between 0
// and 1: amount 0.25 at 85 frames gives 0.75 * 45 / 60 = 0.5625. An amount a hair from 0 or 1
// counts as that end and skips the ramp, which is why 0.0000005 at 70 frames expects 1 and not
// about 0.5.
TEST(DenoiserBlend, ScheduleOverAccumulatedFrames) {
  struct Case {
    float amount;
    int32_t frames;
    float blend;
  } cases[] = {
      {0.0f, 0, 1.0f},        {0.0000005f, 70, 1.0f}, {1.0f, 500, 0.0f},   {0.9999995f, 10, 0.0f},
      {0.5f, 0, 0.0f},        {0.5f, 39, 0.0f},       {0.5f, 40, 0.0f},    {0.5f, 70, 0.25f},
      {0.5f, 99, 0.5f * 59 / 60}, {0.5f, 100, 0.5f},  {0.5f, 10000, 0.5f}, {0.25f, 85, 0.75f * 45 / 60},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(denoiserBlend(c.amount, c.frames), c.blend, 1e-6f) << c.amount << " at " << c.frames;
}

// The offset worked out step by step from the 48-bit generator, apart from the code's; the
// high word of a double is read as a signed 32-bit integer.
float offsetByHand(int64_t n) {
  // Wrapping products, as the generator's 64-bit arithmetic has them.
  const uint64_t m = 25214903917;
  // For n = 0 this is 11, which shifted by 16 gives 0; the sine and its high word are then 0 too,
  // and x1 becomes 11 * 25214903917 + 11 = 277363943098.
  const int64_t x0 = int64_t(uint64_t(n) * m + 11);
  double s = std::sin(double(x0 >> 16));
  uint64_t bits;
  std::memcpy(&bits, &s, 8);
  // The high word may be negative, so the sum is masked to 48 bits before it is multiplied again.
  const int64_t x1 = int64_t(uint64_t((int64_t(int32_t(bits >> 32)) + x0) & 0xFFFFFFFFFFFF) * m + 11);
  s = std::sin(double(x1 >> 16));
  std::memcpy(&bits, &s, 8);
  // Bits 18 to 47 of the sum are kept, 30 in all, and scaled by 2^-30, which puts the double in
  // [0, 1).
  return float(double(((int64_t(int32_t(bits >> 32)) + x1) >> 18) & 0x3FFFFFFF) * std::ldexp(1.0, -30));
}

TEST(RandomSampleOffset, MatchesTheGeneratorWorkedByHand) {
  for (int64_t n : {0, 1, 2, 3, 17, 1000, 65535, 1 << 20}) {
    const float offset = randomSampleOffset(n);
    // Compared exactly: both sides take the same integer steps, and a tolerance would hide a wrong
    // low bit.
    EXPECT_EQ(offset, offsetByHand(n)) << n;
    EXPECT_GE(offset, 0.0f);
    EXPECT_LT(offset, 1.0f);
  }
  EXPECT_NE(randomSampleOffset(1), randomSampleOffset(2));
}

class CoreFrames : public ::testing::Test {
 protected:
  CoreFrames() : rig(64, 36) {}
  void SetUp() override {
    rig.plainSettings();
    // A failed load is fatal here, so gtest skips the test's body.
    ASSERT_TRUE(rig.load("primitives"));
  }
  CoreRig rig;
};

TEST_F(CoreFrames, AccumulationRestartsOnCameraAndOptionChangesOnly) {
  ASSERT_TRUE(rig.frames(3));
  EXPECT_EQ(rig.core->sampleIndex(), 3u);
  ASSERT_TRUE(rig.frames(1));
  EXPECT_EQ(rig.core->sampleIndex(), 4u) << "nothing changed: the frame adds to the sum";

  rig.core->readSettings()->totalBounces = 3;
  rig.core->applySettings();
  ASSERT_TRUE(rig.frames(1));
  // The frame that restarts is itself the first sample, so the index reads 1 and not 0.
  EXPECT_EQ(rig.core->sampleIndex(), 1u) << "an options change restarts";
  ASSERT_TRUE(rig.frames(2));
  EXPECT_EQ(rig.core->sampleIndex(), 3u);

  CoreSettings* s = rig.core->readSettings();
  s->camera.fov += 10.0f;
  s->camera.changed = 1;
  rig.core->applySettings();
  ASSERT_TRUE(rig.frames(1));
  EXPECT_EQ(rig.core->sampleIndex(), 1u) << "a camera change restarts";
}

TEST_F(CoreFrames, LiveTotalBouncesClampedTo15) {
  rig.core->readSettings()->totalBounces = 40;
  rig.core->applySettings();
  ASSERT_TRUE(rig.frames(1));
  EXPECT_EQ(rig.core->liveOptions().numTotalBounces, 15);
}

TEST_F(CoreFrames, RedSkySavesRed) {
  CoreSettings* s = rig.core->readSettings();
  s->envMode = 0;
  s->envColor[0] = 1;
  s->envColor[1] = 0;
  s->envColor[2] = 0;
  s->envIntensity = 1;
  s->backgroundMode = 0;
  rig.core->applySettings();
  ASSERT_TRUE(rig.frames(4));
  // The sky corner: the read-back is blue first.
  const std::vector<uint8_t> bytes = rig.beauty();
  ASSERT_FALSE(bytes.empty());
  EXPECT_GT(bytes[2], 100) << "red";
  EXPECT_LT(bytes[0], 10) << "blue";
  EXPECT_LT(bytes[1], 10) << "green";

  const std::string png = rig.path("red.png");
  ASSERT_TRUE(rig.core->saveImage(png.c_str()));
  testing::PixelSink sink;
  ZUtils::ImageInfo info{};
  ASSERT_FALSE(ZUtils::LoadPNGFile(png.c_str(), &sink, &info).failed());
  ASSERT_EQ(sink.width, 64u);
  ASSERT_EQ(sink.height, 36u);
  EXPECT_EQ(sink.bgra[2], bytes[2]) << "the file's red is the read-back's red";
  EXPECT_LT(sink.bgra[0], 10) << "blue stays dark";
}

TEST_F(CoreFrames, PickFindsTheCubeAndMissesTheSky) {
  ASSERT_TRUE(rig.frames(1));
  float position[3], direction[3], depth = -1;
  bool miss = false;
  EXPECT_EQ(rig.core->pickAtPixel(0, 0, position, direction, &depth, &miss), -1);
  EXPECT_TRUE(miss);
  // The cube's pixel of the 160 x 90 pick test, scaled to this view.
  const int32_t node = rig.core->pickAtPixel(36 * 64 / 160, 49 * 36 / 90, position, direction, &depth, &miss);
  // The integer divisions above give pixel (14, 19), from 2304 / 160 and 1764 / 90 rounded down.
  EXPECT_FALSE(miss);
  ASSERT_GE(node, 0);
  EXPECT_GT(depth, 0.0f);
  EXPECT_NEAR(std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]),
              1.0f, 1e-3f);
}

// Copies the 20 counter bytes of device 0 in (when `in` is set) or out.
void counterBytes(TesmorCore& core, uint32_t* words, bool in) {
  Device& device = *core.devices()[0];
  ID3D12Resource* counters = core.scene().perDevice[0].counters.get();
  // Direct3D 12 fixes the state of these heaps: upload buffers stay in GENERIC_READ and readback
  // buffers in COPY_DEST. Type and state are therefore chosen together, and only the counter
  // buffer gets barriers.
  const D3D12_HEAP_TYPE type = in ? D3D12_HEAP_TYPE_UPLOAD : D3D12_HEAP_TYPE_READBACK;
  ComRef<ID3D12Resource> staging =
      createBuffer(device, 20, D3D12_RESOURCE_FLAG_NONE,
                   in ? D3D12_RESOURCE_STATE_GENERIC_READ : D3D12_RESOURCE_STATE_COPY_DEST,
                   {type, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask, device.nodeMask});
  // A failure leaves only this helper, not the test; the caller's check that back[0] is 7 then
  // stops it.
  ASSERT_TRUE(staging);
  if (in) uploadToBuffer(staging.get(), words, 20);
  CommandWrapper& commands = *device.cmdWrapper;
  const D3D12_RESOURCE_STATES copy = in ? D3D12_RESOURCE_STATE_COPY_DEST : D3D12_RESOURCE_STATE_COPY_SOURCE;
  commands.transitionBarrier(counters, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, copy);
  if (in)
    commands.cmdList->CopyBufferRegion(counters, 0, staging.get(), 0, 20);
  else
    commands.cmdList->CopyBufferRegion(staging.get(), 0, counters, 0, 20);
  // Back to the state the first barrier names as the old one, so the next call can start from it.
  commands.transitionBarrier(counters, copy, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  commands.executeAndSignal();
  // The staging buffer is read below and released on return, so the copy must have finished.
  commands.waitForGpu();
  if (!in) readFromBuffer(words, staging.get(), 20);
}

// Kernel 4 runs before every trace; kernel 0, without a shader, keeps its size. The trace
// adds its rays into word 2 after the clear.
TEST_F(CoreFrames, FrameCountersClearedBeforeEveryTrace) {
  ASSERT_TRUE(rig.frames(1));
  TesmorCore& core = *rig.core;
  const ComputePipeline* p = core.computePipeline(0, 0);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p[4].state);
  EXPECT_EQ(p[4].groupsX, 1u);
  EXPECT_EQ(p[4].groupsY, 1u);
  EXPECT_FALSE(p[0].state);
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(p[i].state) << i;
  EXPECT_EQ(p[0].groupsX, 512u);
  // 2304 pixels in groups of 16, rounded up: 144.
  EXPECT_EQ(p[1].groupsX, (64u * 36 + 15) / 16);
  EXPECT_EQ(p[3].groupsX, 8u);
  // Tiles of 8 x 8 pixels, rounded up: 64 / 8 is 8 and 36 / 8 is 4.5, hence 5.
  EXPECT_EQ(p[3].groupsY, 5u);

  // Non-zero in every word, so a word the clear leaves out shows after the next frame.
  uint32_t words[5] = {7, 1, 2, 3, 0xFFFFFFFF};
  counterBytes(core, words, true);
  uint32_t back[5] = {};
  counterBytes(core, back, false);
  ASSERT_EQ(back[0], 7u) << "the counters were written";
  ASSERT_TRUE(rig.frames(1));
  counterBytes(core, back, false);
  for (int i : {0, 1, 3, 4}) EXPECT_EQ(back[i], 0u) << i;
  // The bounds are one ray per pixel, 2304, and sixteen per pixel, 36864.
  EXPECT_GE(back[2], 64u * 36) << "one frame's rays, from zero";
  EXPECT_LE(back[2], 64u * 36 * 16);
}

}  // namespace
}  // namespace zedx
