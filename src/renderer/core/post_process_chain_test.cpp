/*
 * Runs the post-processing chain on software devices and checks which passes it records, not the
 * pixels they make. Each test sets parameters, records one or more frames and compares the chain's
 * pass log, turned into text lines, with the expected passes, inputs and targets. The log is
 * emptied for each frame, while the chain's histories and its frame parity carry over from one
 * frame to the next within a test. The fixture holds a small set of input textures for most tests;
 * those about other sizes build their own chain.
 */
#include "renderer/core/post_process_chain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "renderer/core/command_wrapper.h"
#include "renderer/core/device.h"
#include "renderer/core/pipeline_helper.h"
#include "renderer/core/software_devices.h"

namespace zedx {
namespace {

// Gives "pass: in1 in2 -> out1 out2", with a space before each name. The expected strings in the
// tests have to follow this spacing exactly, because they are compared whole or by a prefix of
// fixed length.
std::string line(const PassLogEntry& e) {
  std::string s = e.pass + ":";
  for (const std::string& i : e.inputs) s += " " + i;
  s += " ->";
  for (const std::string& t : e.targets) s += " " + t;
  return s;
}

std::vector<std::string> lines(const PassLog& log) {
  std::vector<std::string> out;
  for (const PassLogEntry& e : log.entries) out.push_back(line(e));
  return out;
}

// Matches the whole pass name, so counting "copy" or "clear" doesn't pick up passes whose names
// merely contain the word.
int count(const PassLog& log, const std::string& pass) {
  int n = 0;
  for (const PassLogEntry& e : log.entries) n += e.pass == pass;
  return n;
}

// The members are declared in order of dependence: the helper needs the device, which needs the
// devices. They are destroyed in reverse, so the textures and the chain go before the devices that
// made them.
class PostProcessChainTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kW = 64, kH = 48;

  void SetUp() override { build(kW, kH); }

  void build(uint32_t w, uint32_t h) {
    chain.log = &log;
    int32_t slots = 0;
    chain.init(device.cmdWrapper, &helper, w, h, slots);
    // The first two arguments are the channel count and the bytes per channel, so (4, 2) is a
    // four-channel texture of 16 bits each.
    auto uav = [&](uint32_t channels, uint32_t bytes, const char* name) {
      return helper.createTexture(w, h, channels, bytes, 0.0f, 2, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                  D3D12_RESOURCE_STATE_UNORDERED_ACCESS, name);
    };
    normalDepth = uav(4, 4, "nd");
    velocity = uav(2, 4, "vel");
    albedo = uav(4, 4, "albedo");
    rgb = uav(4, 2, "rgb");
    additional = uav(4, 4, "additional");
    overlay = uav(4, 1, "overlay");
    checkerNormalDepth = uav(4, 4, "cnd");
    checkerVelocity = uav(2, 4, "cvel");
    checkerRgb = uav(4, 2, "crgb");
    noise = uav(1, 4, "noise");
    gizmos = helper.createTexture(w, h, 4, 1, 0.0f, 2, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                  D3D12_RESOURCE_STATE_RENDER_TARGET, "gizmos");
    // The log is given the address of this member. compose() later receives the same address, and
    // the expected lines print it as "gizmos".
    log.name(&gizmos, "gizmos");
    presentation = target(w, h);
    // Filled by position, and every entry is the same kind of pointer, so two swapped entries
    // would still compile and show up only as wrong names in the log.
    outputs = {normalDepth.resource.get(), velocity.resource.get(), albedo.resource.get(), rgb.resource.get(),
               additional.resource.get(), overlay.resource.get(), checkerNormalDepth.resource.get(),
               checkerVelocity.resource.get(), checkerRgb.resource.get(), noise.resource.get()};
    options.hilightBurn = 1.0f;
    options.cameraExposureAndColor = {1, 1, 1, 1};
  }

  // Made in the COMMON state, which in Direct3D 12 has the same value as PRESENT, so the texture
  // starts out as a swap-chain buffer would.
  PassTexture target(uint32_t w, uint32_t h) {
    return helper.createTexture(w, h, 4, 1, 0.0f, 2, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                D3D12_RESOURCE_STATE_COMMON, "present");
  }

  // One frame in the core's order; the first after a load only clears the histories.
  void frame(uint32_t sampleIndex, bool first = false, ID3D12Resource* second = nullptr) {
    // Emptied first, so that a test's counts and indices refer to the latest frame alone.
    log.entries.clear();
    chain.prepareForTracing();
    chain.bindInputs(outputs);
    chain.setParameters(params);
    if (first) {
      chain.clearHistories();
    } else {
      chain.runTemporalPasses(sampleIndex, options, {}, 30.0f);
      chain.compose(flags, &gizmos, presentation.resource.get(), second);
    }
    // Read before endFrame, so the value is the count as it stood once all passes of the frame
    // were recorded.
    descriptorsAtEnd = helper.descriptorsUsed;
    chain.endFrame();
    // With no GPU work left over, a test may replace or release textures between frames.
    device.cmdWrapper->waitForGpu();
  }

  SoftwareDevices devices;
  Device& device = devices[0];
  PipelineHelper helper{device};
  PassLog log;
  PostProcessChain chain;
  PostParameters params;
  HLSLImageOptions options{};
  ComposeFlags flags;
  PassTexture normalDepth, velocity, albedo, rgb, additional, overlay, checkerNormalDepth, checkerVelocity, checkerRgb,
      noise, gizmos, presentation;
  PostOutputSet outputs;
  uint32_t descriptorsAtEnd = 0;
};

// Each level halves both sides and rounds down, for example 135 to 67 to 33. The list ends at 3x2;
// another halving would give 1x1.
TEST(PostProcessChainLevels, BloomLevelsOfFullHD) {
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {{1920, 1080}, {960, 540}, {480, 270}, {240, 135},
                                                               {120, 67},    {60, 33},   {30, 16},   {15, 8},
                                                               {7, 4},       {3, 2}};
  EXPECT_EQ(bloomLevels(1920, 1080), expected);
  // With tiles of 40 pixels, 1920 / 40 is 48. A width of 39 is less than one tile and still has to
  // give one.
  EXPECT_EQ(motionBlurTiles(1920), 48u);
  EXPECT_EQ(motionBlurTiles(39), 1u);
}

// Ten levels allow at most nine draws each way, since the first downward draw already writes level
// 1. That is why bloomDown[0] stays empty, 5 iterations give 5 draws and 20 give 9.
TEST(PostProcessChainFullHD, BloomDrawsAreLimitedByTheLevels) {
  SoftwareDevices devices;
  Device& device = devices[0];
  PipelineHelper helper{device};
  PassLog log;
  PostProcessChain chain;
  chain.log = &log;
  int32_t slots = 0;
  chain.init(device.cmdWrapper, &helper, 1920, 1080, slots);
  ASSERT_EQ(chain.bloomUp.size(), 10u);
  EXPECT_TRUE(chain.bloomDown[0].empty());
  EXPECT_EQ(chain.bloomDown[9].width, 3u);
  for (auto [iterations, draws] : {std::pair{5, 5}, std::pair{20, 9}}) {
    PostParameters p;
    p.bloomIterations = iterations;
    p.denoiserAmount = 0.0f;
    chain.setParameters(p);
    // The same chain serves both rounds, so without this the second would also count the draws of
    // the first.
    log.entries.clear();
    HLSLImageOptions o{};
    chain.runTemporalPasses(3, o, {}, 30.0f);
    EXPECT_EQ(count(log, "bloomDownPass"), draws) << iterations;
    EXPECT_EQ(count(log, "bloomUpPass"), draws) << iterations;
    chain.endFrame();
    device.cmdWrapper->waitForGpu();
  }
}

// With everything off there is no combine, TAA or bloom pass, and composePass reads
// rgbDenoiser.colour directly instead of texFinalResult. finalPass is still recorded. The single
// dash before its arrow is an entry of the input list, not part of the separator.
TEST_F(PostProcessChainTest, InactiveChainShowsTheRawImage) {
  params.bloom = 0;
  params.motionBlur = 0;
  params.denoiserAmount = 0.0f;
  params.denoiserBlend = 0.0f;
  frame(5);
  const std::vector<std::string> expected = {
      "finalPass: texTAAOutput[1] rgbDenoiser.colour albedo rgbDenoiser.texColorHistory[0] "
      "rgbDenoiser.texHistoryCounter[0] rgbDenoiser.texColorVar[1] rgbDenoiser.normalDepth rgbDenoiser.velocity "
      "additional checkerDenoiser.colour checkerDenoiser.texColorHistory[0] checkerDenoiser.texHistoryCounter[0] "
      "checkerDenoiser.texColorVar[1] checkerDenoiser.normalDepth checkerDenoiser.velocity noiseLevel - -> "
      "texFinalResult",
      "composePass: rgbDenoiser.colour overlay noiseLevel gizmos -> first target",
      "copy: rgbDenoiser.normalDepth -> rgbDenoiser.texNormDepthIdPrev",
      "copy: checkerDenoiser.normalDepth -> checkerDenoiser.texNormDepthIdPrev"};
  EXPECT_EQ(lines(log), expected);
  // One completed frame moves the parity to 1.
  EXPECT_EQ(chain.frameParity, 1);
}

// A blend of 0.5 makes TAA write output 0 while the combine reads output 1. With a blend of 0, as
// in the motion-blur test below, the two swap roles. The output that is only read keeps its image
// and can be blended against.
TEST_F(PostProcessChainTest, BlendingSkipsTheDenoisersAndFreezesTheOtherTAAOutput) {
  params.bloom = 0;
  params.denoiserBlend = 0.5f;
  frame(7);
  const std::vector<std::string> got = lines(log);
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(count(log, "temporalPass"), 0);
  EXPECT_EQ(count(log, "spatialPass"), 0);
  EXPECT_EQ(got[0],
            "combinePass: rgbDenoiser.texColorVar[1] rgbDenoiser.velocity checkerDenoiser.texColorVar[1] "
            "checkerDenoiser.velocity albedo additional rgbDenoiser.colour texTAAOutput[1] -> texPostTemp");
  EXPECT_EQ(got[1], "taaPass: texPostTemp texVelocityTemp texTAAHistory[1] -> texTAAHistory[0] texTAAOutput[0]");
  // The second constant is the sample index given to frame(), here 7.
  EXPECT_EQ(log.entries[1].constants, (std::vector<uint32_t>{0, 7}));
  // The 27 characters reach just past the first input, so the test fixes which TAA output is read
  // and leaves the rest of the line open.
  EXPECT_EQ(got[2].substr(0, 27), "finalPass: texTAAOutput[0] ");
}

// Motion blur borrows texBloomUpscale[0] as its target. This works only because TAA reads it
// before the last bloomUpPass overwrites it, so the order of these passes matters. Two bloom
// iterations go down through levels 1 and 2, then up through 1 to 0.
TEST_F(PostProcessChainTest, MotionBlurWithBloomSharesUpscaleLevelZero) {
  params.motionBlur = 1;
  params.bloomIterations = 2;
  params.denoiserBlend = 0.0f;
  frame(1);
  std::vector<std::string> passes;
  for (const PassLogEntry& e : log.entries)
    if (e.pass != "temporalPass" && e.pass != "spatialPass" && e.pass != "copy") passes.push_back(line(e));
  const std::vector<std::string> expected = {
      "combinePass: rgbDenoiser.texColorVar[1] rgbDenoiser.velocity checkerDenoiser.texColorVar[1] "
      "checkerDenoiser.velocity albedo additional rgbDenoiser.colour texTAAOutput[0] -> texPostTemp texVelocityTemp",
      "tileMaxPass: texVelocityTemp -> texMBTemp[0]",
      "neighbourMaxPass: texMBTemp[0] -> texMBTemp[1]",
      "motionBlurPass: texVelocityTemp texMBTemp[1] texPostTemp rgbDenoiser.normalDepth -> texBloomUpscale[0]",
      "taaPass: texBloomUpscale[0] texVelocityTemp texTAAHistory[1] -> texTAAHistory[0] texTAAOutput[1]",
      "bloomDownPass: texTAAOutput[1] -> texBloomDownscale[1]",
      "bloomDownPass: texBloomDownscale[1] -> texBloomDownscale[2]",
      "bloomUpPass: texBloomDownscale[1] texBloomDownscale[2] -> texBloomUpscale[1]",
      "bloomUpPass: texTAAOutput[1] texBloomUpscale[1] -> texBloomUpscale[0]",
  };
  // Must stop the test here: the range below would run past the end of a shorter list.
  ASSERT_GE(passes.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(passes.begin(), passes.begin() + expected.size()), expected);
  EXPECT_EQ(passes[expected.size()].substr(0, 29), "finalPass: texBloomUpscale[0]");
  // The motion-blur constants: exposure time, frame rate, tile size.
  for (const PassLogEntry& e : log.entries)
    if (e.pass == "motionBlurPass") {
      // Constants are logged as 32-bit words, so the floats are recovered by copying their bits.
      // 30.0f is stored as 0x41F00000, and converting that integer to float would give about 1.1
      // billion.
      float exposure, rate;
      std::memcpy(&exposure, &e.constants[0], 4);
      std::memcpy(&rate, &e.constants[1], 4);
      EXPECT_FLOAT_EQ(exposure, 0.02f);
      // This is the 30.0f that frame() passes to runTemporalPasses.
      EXPECT_FLOAT_EQ(rate, 30.0f);
      EXPECT_EQ(e.constants[2], 40u);
    }
}

TEST_F(PostProcessChainTest, FirstFrameAfterALoadClearsEveryHistory) {
  frame(1, true);
  // 18 clears: eight for each of the two denoisers and two more.
  EXPECT_EQ(count(log, "clear"), 2 * 8 + 2);
  EXPECT_EQ(count(log, "finalPass"), 0);
  EXPECT_EQ(count(log, "composePass"), 0);
  // The next frame restarts accumulation: the combine writes both targets.
  auto combineTargets = [&] {
    for (const PassLogEntry& e : log.entries)
      if (e.pass == "combinePass") return e.targets;
    // Without a combine pass the list is empty and the comparison fails normally. The type is
    // spelled out because both returns must deduce the same one.
    return std::vector<std::string>{};
  };
  frame(1);
  EXPECT_EQ(combineTargets(), (std::vector<std::string>{"texPostTemp", "texVelocityTemp"}));
  // Index 2 continues the accumulation, so texVelocityTemp is no longer among the targets.
  frame(2);
  EXPECT_EQ(combineTargets(), (std::vector<std::string>{"texPostTemp"}));
}

// Part of the denoiser's iteration table: draws, feedback copy and the result read.
TEST_F(PostProcessChainTest, SpatialIterationTable) {
  // The result index fits two buffers written in turn, starting with 1: five draws write 1, 0, 1,
  // 0, 1 and leave the result in 1, four leave it in 0. With spatial denoising off there is one
  // draw and no feedback copy. Zero iterations draw and copy nothing, and 100 are cut to 40.
  struct Case {
    int iterations, spatial, draws, copies, result;
  } cases[] = {{5, 1, 5, 1, 1}, {4, 1, 4, 1, 0}, {5, 0, 1, 0, 1}, {0, 1, 0, 0, 0}, {100, 1, 40, 1, 0}};
  params.bloom = 0;
  params.denoiserBlend = 0.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iterations);
    params.spatialIterations = c.iterations;
    params.spatialDenoising = c.spatial;
    frame(3);
    // Twice the table's number, because the rgb and checker denoisers each run the same draws.
    EXPECT_EQ(count(log, "spatialPass"), 2 * c.draws);
    int copies = 0;
    // The check of the first input leaves out the normal-depth copies, which are logged as "copy"
    // too.
    for (const PassLogEntry& e : log.entries)
      copies += e.pass == "copy" && e.inputs[0] == "rgbDenoiser.texColorVar[1]";
    EXPECT_EQ(copies, c.copies);
    EXPECT_EQ(chain.rgbDenoiser.resultIndex(), c.result);
    // The tightest row is the last, whose 40 iterations make 80 spatial draws in one frame.
    EXPECT_LE(descriptorsAtEnd, PipelineHelper::kShaderVisibleDescriptors);
  }
}

TEST_F(PostProcessChainTest, SecondTargetRules) {
  params.bloom = 0;
  // Render size with a narrower presentation target: the second is composed first.
  presentation = target(32, 24);
  PassTexture renderSize = target(kW, kH);
  frame(3, false, renderSize.resource.get());
  std::vector<std::string> composes;
  for (const PassLogEntry& e : log.entries)
    if (e.pass == "composePass" || e.pass == "copy") composes.push_back(line(e));
  ASSERT_EQ(composes.size(), 4u);
  EXPECT_EQ(composes[0], "composePass: texFinalResult overlay noiseLevel gizmos -> first target");
  // The log numbers targets in the order they are drawn. The render-size texture, passed as the
  // second argument, is therefore "first target" here, and the presentation target is composed
  // from it.
  EXPECT_EQ(composes[1], "composePass: first target overlay noiseLevel gizmos -> second target");
  EXPECT_EQ(chain.composeTargets[0].resource.get(), renderSize.resource.get());
  // The presentation target's size: a copy.
  PassTexture same = target(32, 24);
  frame(4, false, same.resource.get());
  // A copy can't scale, so it will do only when both targets have the same size, here 32x24.
  EXPECT_EQ(count(log, "composePass"), 1);
  bool copied = false;
  for (const PassLogEntry& e : log.entries) copied |= line(e) == "copy: first target -> second target";
  EXPECT_TRUE(copied);
  // Any other size is ignored.
  PassTexture odd = target(20, 20);
  frame(5, false, odd.resource.get());
  EXPECT_EQ(count(log, "composePass"), 1);
  for (const PassLogEntry& e : log.entries) EXPECT_NE(line(e), "copy: first target -> second target");
}

// 30 and 20 are both below the tile size of 40, so a plain division would give 0x0, a size
// Direct3D can't create. Each side has to stay at 1 or more.
TEST(PostProcessChainSmall, RenderSmallerThanATileResizes) {
  SoftwareDevices devices;
  Device& device = devices[0];
  PipelineHelper helper{device};
  PostProcessChain chain;
  int32_t slots = 0;
  chain.init(device.cmdWrapper, &helper, 64, 64, slots);
  // Puts the counter back so that the resize starts from the same slot as init did.
  slots = 0;
  ASSERT_TRUE(chain.resize(30, 20, slots));
  EXPECT_EQ(chain.mbTemp[0].width, 1u);
  EXPECT_EQ(chain.mbTemp[0].height, 1u);
}

}  // namespace
}  // namespace zedx
