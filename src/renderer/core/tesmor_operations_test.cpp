// The core's file loads (environment, background, colour table) and the node-link
// benchmark.
#include "renderer/core/core_test_rig.h"  // first: the thread header before Direct3D

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "renderer/gpu/testing/captured_log.h"
#include "renderer/images/image_buffer.h"
#include "renderer/images/image_formats.h"
#include "renderer/textures/texture_manager.h"

namespace zedx {
namespace {

// A grey PNG of the size, in the rig's folder.
std::string writePng(testing::CoreRig& rig, const char* name, uint32_t width, uint32_t height) {
  // Every byte is 128, alpha included. Rows are tightly packed at four bytes a pixel, so the
  // buffer size agrees with the 32 bits and 4 channels declared below. The cast makes the product
  // size_t from the first factor on.
  std::vector<uint8_t> pixels(size_t(width) * height * 4, 128);
  ZUtils::ImageInfo info;
  info.width = width;
  info.height = height;
  info.bitsPerPixel = 32;
  info.channels = 4;
  info.bytesPerPixel = 4;
  // The counter lives as long as the process, so two calls with the same name still give two
  // paths, such as "1-env.png" and "2-env.png". A test that wants the same path again must keep
  // the returned string, because the environment loader skips a path and flip it already holds.
  static int serial = 0;
  const std::string path = rig.path((std::to_string(++serial) + "-" + name).c_str());
  ZUtils::ErrorCode e = ZUtils::SavePNGFile(path.c_str(), info, pixels.data());
  EXPECT_FALSE(e.failed()) << path;
  e.reset();
  return path;
}

// Fixture with the "primitives" scene loaded and environment importance sampling switched on; each
// test then loads its own files through the core.
class CoreFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.plainSettings();
    CoreSettings* s = rig.core->readSettings();
    s->envMode = 1;
    s->envImportanceSampling = 1;
    rig.core->applySettings();
    ASSERT_TRUE(rig.load("primitives"));
    // Hooked up after the scene load, so the counter sees only passes caused later, by the test
    // body.
    rig.core->scene().onImportanceMapPass = [this](const HLSLControlData&, uint32_t, uint32_t) { ++passes; };
  }
  int mapSide() const { return rig.core->liveOptions().envImpMapResX; }
  testing::CoreRig rig{16, 8, 1};
  int passes = 0;
};

TEST_F(CoreFiles, ImportanceMapSideIsTheLargerImageSideUpTo2048) {
  const struct {
    uint32_t w, h;
    // Expected side of the square map: 512x256 takes the width, 4096x1024 is cut to 2048, and
    // 64x200 takes the height, with no rounding to a power of two.
    int side;
  } cases[] = {{512, 256, 512}, {4096, 1024, 2048}, {64, 200, 200}};
  for (const auto& c : cases) {
    const std::string path = writePng(rig, ("env" + std::to_string(c.w) + ".png").c_str(), c.w, c.h);
    rig.core->loadEnvironmentImage(path.c_str(), false);
    SCOPED_TRACE(path);
    EXPECT_EQ(rig.core->environmentStatus(), std::filesystem::path(path).filename().string());
    EXPECT_EQ(rig.core->liveOptions().envTexID, rig.core->environmentTexture().slot());
    // An unloaded environment has the id -1, so matching the slot is not enough: the id must also
    // be a real one.
    EXPECT_GE(rig.core->liveOptions().envTexID, 0);
    EXPECT_EQ(mapSide(), c.side);
    EXPECT_EQ(rig.core->liveOptions().envImpMapResY, c.side);
    EXPECT_EQ(rig.core->liveOptions().envImpMapTexID, rig.core->environmentImportanceMap().slot());
    // The heaps were made anew for the map: the shader tables point at the new one.
    Scene& scene = rig.core->scene();
    EXPECT_EQ(scene.shaderTable.devices[0].heapStart, scene.perDevice[0].heap->GetGPUDescriptorHandleForHeapStart().ptr);
  }
  EXPECT_TRUE(rig.frames(1));
}

TEST_F(CoreFiles, SamePathAndFlipLoadOnceAnotherFlipReloads) {
  const std::string path = writePng(rig, "env.png", 64, 32);
  rig.core->loadEnvironmentImage(path.c_str(), false);
  // The count after the first load is the baseline, since the test doesn't fix how many passes one
  // load takes.
  const int first = passes;
  ASSERT_GT(first, 0);
  rig.core->loadEnvironmentImage(path.c_str(), false);
  EXPECT_EQ(passes, first);
  // Only the flip differs here, so new passes show that it belongs to the loader's check for an
  // unchanged image.
  rig.core->loadEnvironmentImage(path.c_str(), true);
  EXPECT_GT(passes, first);
  EXPECT_EQ(rig.core->liveOptions().envFlipHorizontally, 1);
}

TEST_F(CoreFiles, AnUnreadableEnvironmentIsAnErrorAndAnEmptyPathUnloads) {
  const std::string path = writePng(rig, "env.png", 64, 32);
  rig.core->loadEnvironmentImage(path.c_str(), false);
  ASSERT_GE(rig.core->liveOptions().envTexID, 0);
  // The failed load follows a good one, so both ids must drop to -1 instead of keeping the earlier
  // image's.
  rig.core->loadEnvironmentImage(rig.path("missing.png").c_str(), false);
  EXPECT_EQ(rig.core->environmentStatus(), "Error loading env. image !");
  EXPECT_EQ(rig.core->liveOptions().envTexID, -1);
  EXPECT_EQ(rig.core->liveOptions().envImpMapTexID, -1);
  rig.core->loadEnvironmentImage("", false);
  EXPECT_EQ(rig.core->environmentStatus(), "");
  EXPECT_FALSE(rig.core->environmentTexture().valid());
  EXPECT_EQ(mapSide(), 0);
  // The environment mode is still 1 here, and a frame must render without an image.
  EXPECT_TRUE(rig.frames(1));
}

TEST_F(CoreFiles, BackgroundColourSpaceFollowsTheExtension) {
  // The upper-case extension is deliberate: the choice of colour space has to ignore case. The HDR
  // file gives 0 and the PNG further down gives 1.
  const std::string hdr = rig.path("sky.HDR");
  std::filesystem::copy_file(PROSKET_IMAGE_DATA_DIR "/seeds/hdr/rle.hdr", hdr);
  rig.core->loadBackgroundImage(hdr.c_str());
  EXPECT_EQ(rig.core->backgroundStatus(), "sky.HDR");
  EXPECT_EQ(rig.core->liveOptions().backgroundColorspace, 0);
  EXPECT_EQ(rig.core->liveOptions().backgroundTexID, rig.core->backgroundTexture().slot());
  const std::string png = writePng(rig, "sky.png", 8, 8);
  rig.core->loadBackgroundImage(png.c_str());
  EXPECT_EQ(rig.core->liveOptions().backgroundColorspace, 1);
  rig.core->loadBackgroundImage(rig.path("none.png").c_str());
  EXPECT_EQ(rig.core->backgroundStatus(), "Error loading background image !");
  EXPECT_EQ(rig.core->liveOptions().backgroundTexID, -1);
}

TEST_F(CoreFiles, ColourTableLoadsIntoEveryDeviceAndAFailureClearsIt) {
  rig.core->loadLUT(PROSKET_LUT_DATA_DIR "/upper_case.CUBE", 0);
  EXPECT_EQ(rig.core->lutStatus(), "upper_case.CUBE");
  EXPECT_EQ(rig.core->liveImageOptions().lutSideSize, 2);
  EXPECT_EQ(rig.core->liveImageOptions().lutIs3D, 1);
  // A 3D table of side 2 holds 2 * 2 * 2 = 8 entries.
  EXPECT_EQ(rig.core->lutEntries().count(), 8);
  EXPECT_EQ(rig.core->scene().lutEntryCount, 8u);
  ASSERT_TRUE(rig.core->scene().perDevice[0].lutData);
  // The table survives a rebinding of the scene.
  rig.core->refreshSceneBindings();
  EXPECT_TRUE(rig.core->scene().perDevice[0].lutData);
  EXPECT_EQ(rig.core->scene().lutEntryCount, 8u);
  rig.core->loadLUT(PROSKET_LUT_DATA_DIR "/huge_side.cube", 0);
  EXPECT_EQ(rig.core->lutStatus(), "Error loading LUT !");
  EXPECT_EQ(rig.core->liveImageOptions().lutSideSize, 0);
  EXPECT_FALSE(rig.core->scene().perDevice[0].lutData);
  // An empty path is no error: it also wipes the message left by the failed load.
  rig.core->loadLUT("", 0);
  EXPECT_EQ(rig.core->lutStatus(), "");
  EXPECT_TRUE(rig.frames(1));
}

TEST(NodeLinks, BothDirectionsLogged) {
  testing::CoreRig rig(16, 8, 1);
  testing::CapturedLog log;
  // The same device stands at both ends, so one node is enough and both directions are logged as
  // [0->0].
  Device& d = *rig.core->devices()[0];
  double rates[2] = {};
  ASSERT_TRUE(benchmarkNodeLinks(d, d, rates));
  EXPECT_GT(rates[0], 0);
  EXPECT_GT(rates[1], 0);
  // regex_match must cover the whole line, so extra text before or after it would fail the match.
  const std::regex line("Node link for device '.+' \\[0->0\\] [0-9.]+ GB/s; \\[0->0\\] [0-9.]+ GB/s");
  bool found = false;
  for (const std::string& l : log.lines()) found |= std::regex_match(l, line);
  EXPECT_TRUE(found);
}

TEST(NodeLinks, SingleNodeAdaptersAreNotBenchmarked) {
  // Set before the rig is built, so that the core starts up with the benchmark requested; the log
  // capture also begins first, to catch lines from startup.
  setenv("ZEDX_BENCH_NODE_LINKS", "1", 1);
  testing::CapturedLog log;
  {
    // The inner scope ends the rig before the variable is removed and the log is read, so lines
    // from its teardown are checked too.
    testing::CoreRig rig(16, 8, 1);
  }
  unsetenv("ZEDX_BENCH_NODE_LINKS");
  for (const std::string& l : log.lines()) EXPECT_EQ(l.find("Node link"), std::string::npos) << l;
}

}  // namespace
}  // namespace zedx
