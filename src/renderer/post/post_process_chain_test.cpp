/*
 * Tests the chain on a software device in two ways. Some tests compare the log of recorded passes,
 * with their inputs, targets and constants, against the expected order; the others read textures
 * back and compare pixels. Most use ChainRig, which owns a device, a chain and made-up tracer
 * outputs, and plays frames in the order the chain needs. One test instead compares drawn passes
 * bit by bit with the same kernels run on the host. The image tests share a small random scene
 * whose pixels are never black, so that a black pixel means a texture that was never drawn.
 */
#include "renderer/post/post_process_chain.h"

#include <gtest/gtest.h>

#include <directx/d3dx12.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/device.h"
#include "renderer/gpu/pipeline_helper.h"
#include "renderer/gpu/resources.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/gpu/testing/gpu_readback.h"
#include "renderer/shaders/post/post_kernels.h"
#include "renderer/shaders/post/testing/host_texture.h"

namespace zedx {
namespace {

// Turns a log entry into "pass: inputs -> targets", so that one string comparison checks the
// bindings and their order. An input left unset shows as "-".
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

int count(const PassLog& log, const std::string& pass) {
  int n = 0;
  for (const PassLogEntry& e : log.entries) n += e.pass == pass;
  return n;
}

// A chain on software device 0 with its inputs, driven in the core's order.
struct ChainRig {
  // Has to be called before the first frame. It makes one texture for each tracer output and
  // leaves the parameters at their defaults.
  void build(uint32_t w, uint32_t h) {
    width = w;
    height = h;
    // The log is attached before init, so that the textures are named as resize creates them.
    chain.log = &log;
    // Starting at 0 is enough, as resize moves the count past the slots it keeps for itself.
    int32_t slots = 0;
    chain.init(device.cmdWrapper, &helper, w, h, slots);
    // Channels, then bytes per channel: 4 and 4 make four 32-bit floats, 4 and 2 four halves, and
    // 4 and 1 an 8-bit colour.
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
    // The chain names only its own textures, and this one belongs to the rig.
    log.name(&gizmos, "gizmos");
    presentation = target(w, h);
    outputs = {normalDepth.resource.get(), velocity.resource.get(), albedo.resource.get(), rgb.resource.get(),
               additional.resource.get(), overlay.resource.get(), checkerNormalDepth.resource.get(),
               checkerVelocity.resource.get(), checkerRgb.resource.get(), noise.resource.get()};
    // The other options start at zero; a highlight burn and an exposure colour of 1 match the
    // defaults that finiteImageOptions falls back to.
    options.hilightBurn = 1.0f;
    options.cameraExposureAndColor = {1, 1, 1, 1};
  }

  // A target that can be presented starts in the common state, which is what compose assumes of
  // the surfaces it is given.
  PassTexture target(uint32_t w, uint32_t h) {
    return helper.createTexture(w, h, 4, 1, 0.0f, 2, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                D3D12_RESOURCE_STATE_COMMON, "present");
  }

  // One frame in the core's order; the first after a load only clears the histories.
  void frame(uint32_t sampleIndex, bool first = false, ID3D12Resource* second = nullptr) {
    // Afterwards the log holds this frame alone, so the counts in the tests are per frame.
    log.entries.clear();
    chain.prepareForTracing();
    chain.bindInputs(outputs);
    chain.setParameters(params);
    if (first) {
      // A clearing frame still goes through endFrame and so flips the parity: after a load at
      // parity 0, sample 1 writes slot 1.
      chain.clearHistories();
    } else {
      chain.runTemporalPasses(sampleIndex, options, table, 30.0f);
      chain.compose(flags, &gizmos, presentation.resource.get(), second);
    }
    // Taken before endFrame, which sets the count back to zero.
    descriptorsAtEnd = helper.descriptorsUsed;
    chain.endFrame();
    // The next frame reuses the same descriptors and reads the timestamps, so the GPU has to be
    // done first.
    device.cmdWrapper->waitForGpu();
  }

  // Texels in row order into a texture, or out of it, as floats; its state stays.
  void upload(PassTexture& t, const std::vector<swd::float4>& texels) {
    D3D12_RESOURCE_DESC desc = t.resource->GetDesc();
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
    UINT64 total = 0;
    // Rows in the staging buffer are padded to a multiple of 256 bytes, so they have to be
    // addressed by the footprint's pitch: 37 texels of 8 bytes fill 296 bytes of a 512-byte row.
    device.d3dDevice->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, nullptr, nullptr, &total);
    ComRef<ID3D12Resource> staging =
        createBuffer(device, total, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ,
                     CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_UPLOAD));
    uint8_t* mapped = nullptr;
    staging->Map(0, nullptr, reinterpret_cast<void**>(&mapped));
    const uint32_t size = swd::formatSize(desc.Format);
    for (uint32_t y = 0; y < desc.Height; ++y)
      for (uint32_t x = 0; x < uint32_t(desc.Width); ++x)
        swd::storeTexel(desc.Format, mapped + footprint.Offset + y * footprint.Footprint.RowPitch + x * size,
                        texels[size_t(y) * desc.Width + x]);
    staging->Unmap(0, nullptr);
    // The state is put back afterwards, so that the chain's own record of its inputs stays true.
    const D3D12_RESOURCE_STATES was = t.state;
    helper.transition(t, D3D12_RESOURCE_STATE_COPY_DEST);
    CD3DX12_TEXTURE_COPY_LOCATION to(t.resource.get(), 0), from(staging.get(), footprint);
    device.cmdWrapper->cmdList->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
    helper.transition(t, was);
    device.cmdWrapper->executeAndSignal();
    // The staging buffer goes away when this method returns, so the copy must have finished.
    device.cmdWrapper->waitForGpu();
  }
  // Gives the texels in row order, so the one at x, y is at y * width + x. It works for any state
  // the texture is in and returns it to that state.
  std::vector<swd::float4> read(PassTexture& t) {
    const D3D12_RESOURCE_STATES was = t.state;
    helper.transition(t, D3D12_RESOURCE_STATE_COPY_SOURCE);
    const std::vector<uint8_t> bytes = testing::readTextureBack(device, t.resource.get());
    helper.transition(t, was);
    device.cmdWrapper->executeAndSignal();
    device.cmdWrapper->waitForGpu();
    const DXGI_FORMAT format = t.resource->GetDesc().Format;
    const uint32_t size = swd::formatSize(format);
    // The bytes are taken as tightly packed, with no padding between rows.
    std::vector<swd::float4> out(bytes.size() / size);
    for (size_t i = 0; i < out.size(); ++i) out[i] = swd::loadTexel(format, bytes.data() + i * size);
    return out;
  }

  // The order of the members counts: the helper needs the device, and the chain keeps pointers to
  // the helper and the log, so it is declared after them and destroyed before them.
  SoftwareDevices devices;
  Device& device = devices[0];
  PipelineHelper helper{device};
  PassLog log;
  PostProcessChain chain;
  PostParameters params;
  HLSLImageOptions options{};
  ComposeFlags flags;
  ColorTableInfo table;
  PassTexture normalDepth, velocity, albedo, rgb, additional, overlay, checkerNormalDepth, checkerVelocity,
      checkerRgb, noise, gizmos, presentation;
  PostOutputSet outputs;
  uint32_t width = 0, height = 0;
  uint32_t descriptorsAtEnd = 0;
};

class PostProcessChainTest : public ::testing::Test, public ChainRig {
 protected:
  // 64 x 48 gives five bloom levels and a single motion-blur tile.
  static constexpr uint32_t kW = 64, kH = 48;

  void SetUp() override { build(kW, kH); }
};

// Odd sizes round down, as in 135 to 67 and 33 to 16. After 3 x 2 the next size would be 2 x 2,
// which ends the list.
TEST(PostProcessChainLevels, BloomLevelsOfFullHD) {
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {1920, 1080}, {960, 540}, {480, 270}, {240, 135}, {120, 67},
      {60, 33},     {30, 16},   {15, 8},    {7, 4},     {3, 2}};
  EXPECT_EQ(bloomLevels(1920, 1080), expected);
  EXPECT_EQ(motionBlurTiles(1920), 48u);
  // 39 / 40 is 0, which is raised to one tile.
  EXPECT_EQ(motionBlurTiles(39), 1u);
}

// Ten levels leave room for nine steps, so 5 iterations draw five each way and 20 draw nine.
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
  // Nine halvings of 1920, each rounded down, end at 3.
  EXPECT_EQ(chain.bloomDown[9].width, 3u);
  for (auto [iterations, draws] : {std::pair{5, 5}, std::pair{20, 9}}) {
    PostParameters p;
    p.bloomIterations = iterations;
    // Bloom alone keeps the chain active. The default blend of 1 keeps the denoisers out of the
    // way, and no inputs are bound, since only the draws are counted.
    p.denoiserAmount = 0.0f;
    chain.setParameters(p);
    log.entries.clear();
    HLSLImageOptions o{};
    chain.runTemporalPasses(3, o, {}, 30.0f);
    EXPECT_EQ(count(log, "bloomDownPass"), draws) << iterations;
    EXPECT_EQ(count(log, "bloomUpPass"), draws) << iterations;
    chain.endFrame();
    device.cmdWrapper->waitForGpu();
  }
}

// With nothing to do, the final pass is still drawn but the composition takes the raw colour, not
// its result. No denoiser, combine or TAA pass may appear in the log.
TEST_F(PostProcessChainTest, InactiveChainShowsTheRawImage) {
  // active() is true if any of these three is on, so all three have to be off.
  params.bloom = 0;
  params.motionBlur = 0;
  params.denoiserAmount = 0.0f;
  // With no blending, taaResult() is the second TAA output, the first input expected below.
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
  // One frame was played, so the parity went from 0 to 1.
  EXPECT_EQ(chain.frameParity, 1);
}

// With a blend of 0.5 the TAA pass writes output 0, while output 1 keeps its image and feeds the
// combine.
TEST_F(PostProcessChainTest, BlendingSkipsTheDenoisersAndFreezesTheOtherTAAOutput) {
  // With bloom off, the final pass has to read the TAA output directly; the default denoiser
  // amount keeps the chain active.
  params.bloom = 0;
  params.denoiserBlend = 0.5f;
  frame(7);
  const std::vector<std::string> got = lines(log);
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(count(log, "temporalPass"), 0);
  EXPECT_EQ(count(log, "spatialPass"), 0);
  // Sample 7 is past the first frame of a run, so the combine has only one target.
  EXPECT_EQ(got[0],
            "combinePass: rgbDenoiser.texColorVar[1] rgbDenoiser.velocity checkerDenoiser.texColorVar[1] "
            "checkerDenoiser.velocity albedo additional rgbDenoiser.colour texTAAOutput[1] -> texPostTemp");
  EXPECT_EQ(got[1], "taaPass: texPostTemp texVelocityTemp texTAAHistory[1] -> texTAAHistory[0] texTAAOutput[0]");
  // The first word is 0 because blending turns anti-aliasing off, even though temporalAA is 1 by
  // default. The second is the sample index.
  EXPECT_EQ(log.entries[1].constants, (std::vector<uint32_t>{0, 7}));
  // 27 characters reach through the space after the first input, so the check covers exactly that
  // input.
  EXPECT_EQ(got[2].substr(0, 27), "finalPass: texTAAOutput[0] ");
}

// The blur writes upscale level 0, the TAA pass reads it, and only then may the bloom write to it.
// Any other order would feed one effect with the other's image.
TEST_F(PostProcessChainTest, MotionBlurWithBloomSharesUpscaleLevelZero) {
  params.motionBlur = 1;
  // Two steps are the fewest that show both sources of an upscale: the smallest downscaled image
  // first, then the upscaled one.
  params.bloomIterations = 2;
  params.denoiserBlend = 0.0f;
  // At sample 1 the combine also writes the velocity, which the tile pass reads right after.
  frame(1);
  std::vector<std::string> passes;
  // The denoisers' own draws and the copies are left out, so that the list holds only the chain's
  // passes.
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
  ASSERT_GE(passes.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(passes.begin(), passes.begin() + expected.size()), expected);
  EXPECT_EQ(passes[expected.size()].substr(0, 29), "finalPass: texBloomUpscale[0]");
  // The motion-blur constants: exposure time, frame rate, tile size.
  for (const PassLogEntry& e : log.entries)
    if (e.pass == "motionBlurPass") {
      // The log keeps constants as raw 32-bit words, so floats have to be copied back out bit by
      // bit.
      float exposure, rate;
      std::memcpy(&exposure, &e.constants[0], 4);
      std::memcpy(&rate, &e.constants[1], 4);
      EXPECT_FLOAT_EQ(exposure, 0.02f);
      EXPECT_FLOAT_EQ(rate, 30.0f);
      EXPECT_EQ(e.constants[2], 40u);
    }
}

// The frame after a load only clears: no pass may draw from the histories of the old scene.
TEST_F(PostProcessChainTest, FirstFrameAfterALoadClearsEveryHistory) {
  frame(1, true);
  // Eight textures for each of the two denoisers and the two TAA histories make 18.
  EXPECT_EQ(count(log, "clear"), 2 * 8 + 2);
  EXPECT_EQ(count(log, "finalPass"), 0);
  EXPECT_EQ(count(log, "composePass"), 0);
  // The next frame restarts accumulation: the combine writes both targets.
  auto combineTargets = [&] {
    for (const PassLogEntry& e : log.entries)
      if (e.pass == "combinePass") return e.targets;
    // If no combine was logged, the empty list fails the comparison instead of passing unnoticed.
    return std::vector<std::string>{};
  };
  frame(1);
  EXPECT_EQ(combineTargets(), (std::vector<std::string>{"texPostTemp", "texVelocityTemp"}));
  // At sample 2 the velocity must not be a target any more, or the motion kept from sample 1 would
  // be overwritten.
  frame(2);
  EXPECT_EQ(combineTargets(), (std::vector<std::string>{"texPostTemp"}));
}

// Part of the denoiser's iteration table: draws, feedback copy and the result the combine
// and the final pass read. Without a wavelet step that is the slot's colour history.
TEST_F(PostProcessChainTest, SpatialIterationTable) {
  // The draws are those of one denoiser. An odd number of them ends in texColorVar[1] and an even
  // number in texColorVar[0]: 5 gives 1 and 4 gives 0. With the filter off a single draw remains,
  // without a feedback copy; zero or negative counts draw nothing, and 100 is held to 40.
  struct Case {
    int iterations, spatial, draws, copies;
    const char* result;  // "texColorHistory" for the slot written this frame
  } cases[] = {{5, 1, 5, 1, "texColorVar[1]"},   {4, 1, 4, 1, "texColorVar[0]"},
               {5, 0, 1, 0, "texColorVar[1]"},   {0, 1, 0, 0, "texColorHistory"},
               {-7, 1, 0, 0, "texColorHistory"}, {0, 0, 0, 0, "texColorHistory"},
               {100, 1, 40, 1, "texColorVar[0]"}};
  params.bloom = 0;
  // A blend of zero makes the denoisers run.
  params.denoiserBlend = 0.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iterations);
    params.spatialIterations = c.iterations;
    params.spatialDenoising = c.spatial;
    // Read before the frame, because endFrame flips the parity and the history slot named in the
    // result is the one written during it.
    const int cur = chain.frameParity;
    frame(3);
    // Both denoisers get the same settings, so the log shows twice the number of draws.
    EXPECT_EQ(count(log, "spatialPass"), 2 * c.draws);
    int copies = 0;
    // The feedback copy is told apart from the copies in endFrame by its source.
    for (const PassLogEntry& e : log.entries)
      copies += e.pass == "copy" && e.inputs[0] == "rgbDenoiser.texColorVar[1]";
    EXPECT_EQ(copies, c.copies);
    std::string result = c.result;
    if (result == "texColorHistory") result += "[" + std::to_string(cur) + "]";
    for (const PassLogEntry& e : log.entries) {
      if (e.pass == "combinePass") {
        EXPECT_EQ(e.inputs[0], "rgbDenoiser." + result);
        EXPECT_EQ(e.inputs[2], "checkerDenoiser." + result);
      }
      if (e.pass == "finalPass") {
        // Input 5 of the final pass is the result of the first denoiser, which has to be the same
        // texture the combine read.
        EXPECT_EQ(e.inputs[5], "rgbDenoiser." + result);
      }
    }
    // The 40-draw case needs the most descriptors in a frame and shows that they still fit in the
    // heap.
    EXPECT_LE(descriptorsAtEnd, PipelineHelper::kShaderVisibleDescriptors);
  }
}

TEST_F(PostProcessChainTest, SecondTargetRules) {
  // Bloom is not needed here; the default denoiser amount keeps the chain active, so finalResult
  // is composed.
  params.bloom = 0;
  // Render size with a narrower presentation target: the second is composed first.
  presentation = target(32, 24);
  // 64 wide against a presentation target of 32, so the two change places.
  PassTexture renderSize = target(kW, kH);
  frame(3, false, renderSize.resource.get());
  std::vector<std::string> composes;
  for (const PassLogEntry& e : log.entries)
    if (e.pass == "composePass" || e.pass == "copy") composes.push_back(line(e));
  // Two compositions and the two copies that endFrame makes for the denoisers.
  ASSERT_EQ(composes.size(), 4u);
  EXPECT_EQ(composes[0], "composePass: texFinalResult overlay noiseLevel gizmos -> first target");
  EXPECT_EQ(composes[1], "composePass: first target overlay noiseLevel gizmos -> second target");
  // The log only gives slot names, so the resource itself shows that the second target was drawn
  // first.
  EXPECT_EQ(chain.composeTargets[0].resource.get(), renderSize.resource.get());
  // The presentation target's size: a copy.
  PassTexture same = target(32, 24);
  // Both are 32 x 24, narrower than the render, so the presentation target stays first and is
  // copied.
  frame(4, false, same.resource.get());
  EXPECT_EQ(count(log, "composePass"), 1);
  bool copied = false;
  for (const PassLogEntry& e : log.entries) copied |= line(e) == "copy: first target -> second target";
  EXPECT_TRUE(copied);
  // Any other size is ignored.
  PassTexture odd = target(20, 20);
  // 20 x 20 is neither the render size nor the presentation size, so the frame is composed once
  // and the second target left alone.
  frame(5, false, odd.resource.get());
  EXPECT_EQ(count(log, "composePass"), 1);
  for (const PassLogEntry& e : log.entries) EXPECT_NE(line(e), "copy: first target -> second target");
}

TEST(PostProcessChainSmall, RenderSmallerThanATileResizes) {
  SoftwareDevices devices;
  Device& device = devices[0];
  PipelineHelper helper{device};
  PostProcessChain chain;
  int32_t slots = 0;
  chain.init(device.cmdWrapper, &helper, 64, 64, slots);
  // After a resize the views may take the same slots again, since the old targets are gone.
  slots = 0;
  // Both sides are shorter than a tile of 40, and without the minimum of one the tile textures
  // would have no size.
  ASSERT_TRUE(chain.resize(30, 20, slots));
  EXPECT_EQ(chain.mbTemp[0].width, 1u);
  EXPECT_EQ(chain.mbTemp[0].height, 1u);
}

// Passes drawn full screen on the device shade what their kernels shade on the host, to
// the bit of their half targets: the wavelet step (whose run form reads the pixel and no
// texture coordinate, over rows the rasteriser cuts where the quad's triangles meet) and
// the combine pass (the pixel form of a run).
TEST(PostPassesDrawn, AreTheirKernelsOnTheHost) {
  // 150 texels of 8 bytes make rows of 1200 bytes, which is not a multiple of 256, so a mix-up of
  // padded and packed rows would show.
  constexpr uint32_t kW = 150, kH = 37;
  SoftwareDevices devices;
  Device& device = devices[0];
  PipelineHelper helper{device};
  // A fixed seed gives the same textures on each run.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  const auto read =
      D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
  // A texture on the device and its twin on the host, both filled by `texel`.
  struct Twin {
    // Both members hold the same texels, so a difference in the output can only come from the
    // shading.
    PassTexture device;
    std::unique_ptr<post::testing::HostTexture> host;
  };
  auto twin = [&](uint32_t channels, uint32_t bytes, DXGI_FORMAT format, auto texel) {
    Twin t;
    t.device =
        helper.createTexture(kW, kH, channels, bytes, 0.0f, 2, D3D12_RESOURCE_FLAG_NONE, read, "input");
    t.host = std::make_unique<post::testing::HostTexture>(kW, kH, format);
    // The texel function runs for the host only, and its bytes are then uploaded. Calling it twice
    // would draw different random numbers for the two sides.
    t.host->fill(texel);
    D3D12_RESOURCE_DESC desc = t.device.resource->GetDesc();
    UINT64 stagingBytes = 0;
    device.d3dDevice->GetCopyableFootprints(&desc, 0, 1, 0, nullptr, nullptr, nullptr, &stagingBytes);
    ComRef<ID3D12Resource> staging =
        createBuffer(device, stagingBytes, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ,
                     CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_UPLOAD));
    const LONG_PTR rowBytes = LONG_PTR(t.host->layout.rowPitch);
    D3D12_SUBRESOURCE_DATA data{t.host->bytes.data(), rowBytes, rowBytes * kH};
    device.cmdWrapper->transitionBarrier(t.device.resource.get(), read, D3D12_RESOURCE_STATE_COPY_DEST);
    // Copies row by row from the host's pitch to the padded rows of the staging buffer.
    UpdateSubresources(device.cmdWrapper->cmdList.get(), t.device.resource.get(), staging.get(), 0, 0, 1,
                       &data);
    device.cmdWrapper->transitionBarrier(t.device.resource.get(), D3D12_RESOURCE_STATE_COPY_DEST, read);
    device.cmdWrapper->executeAndSignal();
    // The staging buffer is released on return, so the upload has to be complete.
    device.cmdWrapper->waitForGpu();
    return t;
  };
  const DXGI_FORMAT kRGBA16F = DXGI_FORMAT_R16G16B16A16_FLOAT, kRGBA32F = DXGI_FORMAT_R32G32B32A32_FLOAT;
  Twin colourVar = twin(4, 2, kRGBA16F, [&](uint32_t, uint32_t) {
    return swd::float4(u(random), u(random), u(random), u(random) * 0.05f);
  });
  // The step at x > 90, the small ripple in z and the zeros in w along every 17th diagonal give
  // the wavelet step different neighbours to weigh, including pixels without a surface.
  Twin normalDepth = twin(4, 4, kRGBA32F, [&](uint32_t x, uint32_t y) {
    return swd::float4(x > 90 ? 0.2f : 0.0f, 0.0f, 1.0f + 0.01f * float(x % 7), (x + y) % 17 ? 1.0f : 0.0f);
  });
  Twin counter = twin(1, 2, DXGI_FORMAT_R16_FLOAT, [](uint32_t, uint32_t) { return swd::float4(4.0f); });
  Twin albedo =
      twin(4, 4, kRGBA32F, [&](uint32_t, uint32_t) { return swd::float4(u(random), 0.7f, 0.4f, 1); });
  // Every fifth column is non-zero, so both an empty and a filled value are shaded.
  Twin additional = twin(4, 4, kRGBA32F, [&](uint32_t x, uint32_t) {
    return x % 5 ? swd::float4(0.0f) : swd::float4(0.1f, 0.0f, 0.05f, 0);
  });
  Twin velocity = twin(2, 4, DXGI_FORMAT_R32G32_FLOAT, [&](uint32_t, uint32_t) {
    return swd::float4(u(random) * 4 - 2, u(random) * 2 - 1, 0, 0);
  });
  ComRef<ID3D12Resource> quad;
  D3D12_VERTEX_BUFFER_VIEW quadView{};
  helper.createVertexBuffer(kPostQuad, quad, quadView);
  device.cmdWrapper->transitionBarrier(quad.get(), D3D12_RESOURCE_STATE_COPY_DEST,
                                       D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
  // Draws `shaders` over `inputs` into new half targets of `channels`; their texels back.
  auto draw = [&](const post::PassShaders& shaders, std::vector<PassTexture*> inputs, const void* constants,
                  uint32_t constantCount, std::vector<uint32_t> channels) {
    // The same layout as in the chain's makePass, written out here because that method is private.
    FullScreenPassDesc desc;
    for (uint32_t c : channels)
      desc.renderTargetFormats.append(c == 4   ? kRGBA16F
                                      : c == 2 ? DXGI_FORMAT_R16G16_FLOAT
                                               : DXGI_FORMAT_R16_FLOAT);
    desc.staticSamplers.append({D3D12_FILTER_MIN_MAG_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_CLAMP});
    desc.shaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
    desc.inputTextureCount = uint32_t(inputs.size());
    desc.rootConstantCount = constantCount;
    FullScreenPass pass =
        helper.createFullScreenPass(post::kPostVertexShader, shaders.pixel, &quadView, desc);
    pass.viewport = {0, 0, float(kW), float(kH), 0, 1};
    pass.scissor = {0, 0, LONG(kW), LONG(kH)};
    for (size_t i = 0; i < inputs.size(); ++i) pass.inputTextures[uint32_t(i)] = inputs[i];
    std::vector<PassTexture> targets;
    for (uint32_t c : channels)
      targets.push_back(helper.createTexture(kW, kH, c, 2, 0.0f, 2, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                             D3D12_RESOURCE_STATE_RENDER_TARGET, "target"));
    // Each draw makes new targets and reuses view slots 0 and 1; the GPU is idle between draws.
    for (size_t i = 0; i < targets.size(); ++i) {
      helper.createRenderTargetView(targets[i], int32_t(i));
      pass.renderTargets[uint32_t(i)] = &targets[i];
    }
    std::memcpy(pass.rootConstants.items(), constants, size_t(constantCount) * 4);
    pass.draws.append(FullScreenDraw{6, 0, 0, 0, 0, {0, 0, 0}});
    pass.draw();
    device.cmdWrapper->executeAndSignal();
    device.cmdWrapper->waitForGpu();
    // The draw has finished, so its descriptors can be handed out again from the start.
    helper.descriptorsUsed = 0;
    std::vector<std::vector<uint8_t>> texels;
    for (PassTexture& t : targets) {
      device.cmdWrapper->transitionBarrier(t.resource.get(), D3D12_RESOURCE_STATE_RENDER_TARGET,
                                           D3D12_RESOURCE_STATE_COPY_SOURCE);
      texels.push_back(testing::readTextureBack(device, t.resource.get()));
    }
    return texels;
  };
  // The first `channels` halves of a host output, as the targets store them.
  auto halves = [](const swd::float4& v, uint32_t channels, uint16_t* out) {
    // The rounding to half has to be the device's own, because the comparison is exact.
    for (uint32_t c = 0; c < channels; ++c) out[c] = swd::floatToHalf(v[c]);
  };
  const post::testing::HostSampler point(D3D12_FILTER_MIN_MAG_MIP_POINT);
  const post::SpatialViews sv{colourVar.host->view(), normalDepth.host->view(), counter.host->view(),
                              albedo.host->view(),    additional.host->view(),  point.state()};
  // Two iterations, because the number of the step is one of the shader's constants and both have
  // to agree with the host.
  for (int iteration : {0, 2}) {
    const SpatialConstants k{1, iteration, 5, 0.5f, 0, 0};
    const auto drawn =
        draw(post::kSpatialShaders,
             {&colourVar.device, &normalDepth.device, &counter.device, &albedo.device, &additional.device},
             &k, 6, {4});
    // The kernel shades a whole row per call, the same run form the drawn pass uses.
    std::vector<swd::float4> row(kW);
    for (uint32_t y = 0; y < kH; ++y) {
      post::spatialRun(sv, k, 0, y, kW, row.data());
      for (uint32_t x = 0; x < kW; ++x) {
        uint16_t want[4];
        halves(row[x], 4, want);
        // Eight bytes per texel, four halves. Comparing bytes means that even the sign of a zero
        // has to agree.
        ASSERT_EQ(std::memcmp(want, &drawn[0][(size_t(y) * kW + x) * 8], 8), 0)
            << "wavelet step " << iteration << " at " << x << "," << y;
      }
    }
  }
  // An empty view stands wherever the draw below gets a null input, so both sides see the same
  // slots unset.
  const post::CombineViews cv{colourVar.host->view(),  velocity.host->view(),  {}, {}, albedo.host->view(),
                              additional.host->view(), colourVar.host->view(), {}, {}};
  // The same two words as in runCombineAndTAA: the chain is active, and the blend is zero.
  const CombineConstants k{1, 0.0f};
  const auto drawn = draw(post::kCombineShaders,
                          {&colourVar.device, &velocity.device, nullptr, nullptr, &albedo.device,
                           &additional.device, &colourVar.device, nullptr},
                          &k, 2, {4, 2});
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      swd::float4 out[2];
      post::combineKernel(cv, k, {swd::uint2(x, y), swd::float2(0.0f)}, out);
      // Four halves for the colour target, then two for the velocity target, which has 4 bytes per
      // texel.
      uint16_t want[6];
      halves(out[0], 4, want);
      halves(out[1], 2, want + 4);
      ASSERT_EQ(std::memcmp(want, &drawn[0][(size_t(y) * kW + x) * 8], 8), 0)
          << "combine at " << x << "," << y;
      ASSERT_EQ(std::memcmp(want + 4, &drawn[1][(size_t(y) * kW + x) * 4], 4), 0)
          << "combine's velocity at " << x << "," << y;
    }
}

// The image tests' scene: colours at random on one surface facing a still camera, albedo
// 0.5, in both denoisers' inputs.
std::vector<swd::float4> sceneColours(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 random(seed);
  // Staying above 0.1 keeps every pixel well away from black, which the tests below take as a sign
  // of a missing image.
  std::uniform_real_distribution<float> u(0.1f, 0.9f);
  std::vector<swd::float4> colours(size_t(w) * h);
  for (swd::float4& c : colours) c = {u(random), u(random), u(random), 1};
  return colours;
}

// `instances`, when given, holds each pixel's instance (0: no surface), else all show one.
void showScene(ChainRig& r, const std::vector<swd::float4>& colours,
               const std::vector<float>* instances = nullptr) {
  // Needs a rig that has been built, and fills its inputs only: histories from earlier frames stay
  // until the next clearing frame.
  const size_t n = size_t(r.width) * r.height;
  r.upload(r.rgb, colours);
  r.upload(r.checkerRgb, colours);
  // The fourth component is the instance, here 5 for all pixels.
  std::vector<swd::float4> surfaces(n, swd::float4(0, 0, 1, 5));
  if (instances)
    for (size_t i = 0; i < n; ++i) surfaces[i].w = (*instances)[i];
  for (PassTexture* t : {&r.normalDepth, &r.checkerNormalDepth}) r.upload(*t, surfaces);
  r.upload(r.albedo, std::vector(n, swd::float4(0.5f, 0.5f, 0.5f, 1)));
  // Zero velocity, so each pixel finds its own history.
  for (PassTexture* t : {&r.velocity, &r.checkerVelocity}) r.upload(*t, std::vector(n, swd::float4(0.0f)));
}

// The final image of `frames` frames after a load (sample indices 1, 2, ...).
std::vector<swd::float4> finalImage(ChainRig& r, int frames) {
  // The clearing frame makes the image independent of what the rig showed before, so one rig can
  // serve many cases.
  r.frame(0, true);
  for (int k = 1; k <= frames; ++k) r.frame(uint32_t(k));
  // Reads the final pass's output, before the overlay and the gizmos are composed over it.
  return r.read(r.chain.finalResult);
}

bool isBlack(const swd::float4& c) {
  // Half an 8-bit step: a stored 0 counts as black in a channel, while a stored 1 does not.
  return c.x < 0.5f / 255 && c.y < 0.5f / 255 && c.z < 0.5f / 255;
}

// How many values of two images differ by more than `tolerance`.
int differences(const std::vector<swd::float4>& a, const std::vector<swd::float4>& b,
                float tolerance = 0.0f) {
  int n = 0;
  // The negated test also counts a value that is not a number, for which every comparison is
  // false. Alpha is ignored, and both images must have the same size.
  for (size_t i = 0; i < a.size(); ++i)
    for (int c = 0; c < 3; ++c) n += !(std::fabs(a[i][c] - b[i][c]) <= tolerance);
  return n;
}

// Every texel of the histories and intermediate images the chain keeps, finite.
int nonFiniteTexels(ChainRig& r) {
  // Six textures of the chain and eight of each denoiser. What is stored here can feed a later
  // frame, so one bad texel could spread and stay.
  std::vector<PassTexture*> kept = {&r.chain.taaHistory[0], &r.chain.taaHistory[1], &r.chain.taaOutput[0],
                                    &r.chain.taaOutput[1],  &r.chain.postTemp,      &r.chain.bloomUp[0]};
  for (TemporalDenoiser* d : {&r.chain.rgbDenoiser, &r.chain.checkerDenoiser})
    for (int i = 0; i < 2; ++i)
      for (PassTexture* t :
           {&d->colorHistory[i], &d->momentsHistory[i], &d->historyCounter[i], &d->colorVar[i]})
        kept.push_back(t);
  int n = 0;
  for (PassTexture* t : kept)
    for (const swd::float4& v : r.read(*t))
      for (int c = 0; c < 4; ++c) n += !std::isfinite(v[c]);
  return n;
}

// One tracer sample of each kind, far apart, in both denoisers' colour: a firefly at and
// past the luminance whose square the moments' half texels cannot hold, and samples that
// are not finite. The image stays whole (no black pixel), changes only near them, keeps
// nothing that is not finite; so too when they are gone and 30 clean frames follow.
TEST(PostChainImage, BrightAndNonFiniteSamplesChangeOnlyTheirNeighbourhood) {
  constexpr uint32_t kW = 96, kH = 64;
  // Half the side of an object: each covers 19 x 19 pixels around its sample.
  constexpr int kObject = 9;
  // 255 squared is 65025, below the largest half of 65504; 256 squared is 65536, above it.
  const float specials[] = {255.0f, 256.0f, 1e4f, NAN, INFINITY, -INFINITY};
  // Centres on a grid of 32 pixels, from 16, 16 to 80, 48. Objects reach 9 pixels out, which
  // leaves 13 empty pixels between neighbours.
  auto at = [](int i) { return std::pair<int, int>(16 + 32 * (i % 3), 16 + 32 * (i / 3)); };
  // Alone, the denoisers change only the sample's object; the glow of two bloom steps
  // reaches a few pixels past it.
  struct Config {
    // near is the largest distance from a sample at which a pixel may change: 9 alone, 14 with the
    // glow.
    const char* name;
    int bloom, motionBlur, taa, near;
  } configs[] = {{"denoisers alone", 0, 0, 0, kObject}, {"everything on", 1, 1, 1, kObject + 5}};
  for (const Config& c : configs) {
    SCOPED_TRACE(c.name);
    // Both rigs play the same frames and differ only in the six samples, so any difference comes
    // from those.
    ChainRig clean, hot;
    const std::vector<swd::float4> colours = sceneColours(kW, kH, 2);
    std::vector<swd::float4> withSpecials = colours;
    for (int i = 0; i < 6; ++i) {
      const auto [x, y] = at(i);
      withSpecials[size_t(y) * kW + x] = {specials[i], specials[i], specials[i], 1};
    }
    // Each sample on an object of its own, with nothing between them: the denoisers spread
    // a firefly over the surface it lies on, not beyond.
    std::vector<float> instances(size_t(kW) * kH, 0.0f);
    // Distance is the larger of the two axes, which makes the objects square. They are numbered
    // from 1 because 0 means no surface.
    for (int y = 0; y < int(kH); ++y)
      for (int x = 0; x < int(kW); ++x)
        for (int k = 0; k < 6; ++k)
          if (std::max(std::abs(x - at(k).first), std::abs(y - at(k).second)) <= kObject)
            instances[size_t(y) * kW + x] = float(k + 1);
    for (ChainRig* r : {&clean, &hot}) {
      r->build(kW, kH);
      r->params.bloom = c.bloom;
      r->params.bloomIterations = 2;  // a glow that stays near its source
      r->params.motionBlur = c.motionBlur;
      r->params.temporalAA = c.taa;
      // Zero makes the denoisers run; with the default of 1 the test would not reach them.
      r->params.denoiserBlend = 0.0f;
      showScene(*r, r == &hot ? withSpecials : colours, &instances);
    }
    // Compares the two images as they stand, so it can be called after any number of frames.
    auto check = [&](const char* when) {
      SCOPED_TRACE(when);
      const std::vector<swd::float4> a = clean.read(clean.chain.finalResult),
                                     b = hot.read(hot.chain.finalResult);
      int black = 0, far = 0, farthest = 0;
      for (int y = 0; y < int(kH); ++y)
        for (int x = 0; x < int(kW); ++x) {
          const size_t i = size_t(y) * kW + x;
          // Counted on the image with the samples: a value that is not finite often ends as black
          // in an 8-bit target.
          black += isBlack(b[i]);
          if (differences({a[i]}, {b[i]}, 2.0f / 255) == 0) continue;
          // Starts larger than any distance in the image, so that the first sample always replaces
          // it.
          int distance = 1 << 20;
          for (int k = 0; k < 6; ++k)
            distance = std::min(distance, std::max(std::abs(x - at(k).first), std::abs(y - at(k).second)));
          farthest = std::max(farthest, distance);
          far += distance > c.near;
        }
      EXPECT_EQ(black, 0);
      EXPECT_EQ(far, 0) << "changed up to " << farthest << " pixels away";
      EXPECT_EQ(nonFiniteTexels(hot), 0);
    };
    // Both rigs are cleared together, which keeps their parity and sample numbers in step.
    clean.frame(0, true);
    hot.frame(0, true);
    for (uint32_t k = 1; k <= 4; ++k) clean.frame(k), hot.frame(k);
    check("with the samples");
    // Only the inputs change. The histories still hold what the samples left, and have to recover
    // without a clear.
    showScene(hot, colours, &instances);
    // Samples 5 to 34 are 30 frames, carried on from the run above.
    for (uint32_t k = 5; k <= 34; ++k) clean.frame(k), hot.frame(k);
    check("30 frames after");
  }
}

// Bloom that draws nothing (no iterations, or a render of one level) and a denoiser with
// no wavelet step show the image they would show without them, not a texture never drawn.
TEST(PostChainImage, BloomOrWaveletWithNothingDrawnShowTheImage) {
  // set makes the case under test and reference the settings whose image it has to match.
  struct Case {
    const char* name;
    uint32_t w, h;
    std::function<void(PostParameters&)> set, reference;
  };
  // Changes bloom alone, so the reference keeps the denoisers and everything else.
  auto bloomOff = [](PostParameters& p) { p.bloom = 0; };
  auto spatialOff = [](PostParameters& p) { p.spatialDenoising = 0; };
  // 4 x 4 and 5 x 5 both halve to 2 x 2 at once, so they have one level and bloom has no step to
  // draw.
  const Case cases[] = {
      {"bloom iterations 0", 37, 29, [](PostParameters& p) { p.bloomIterations = 0; }, bloomOff},
      {"bloom iterations -3", 37, 29, [](PostParameters& p) { p.bloomIterations = -3; }, bloomOff},
      {"bloom at 4 x 4", 4, 4, [](PostParameters&) {}, bloomOff},
      {"bloom at 5 x 5", 5, 5, [](PostParameters&) {}, bloomOff},
      {"bloom iterations 0 with motion blur", 45, 41,
       [](PostParameters& p) { p.bloomIterations = 0, p.motionBlur = 1; },
       [](PostParameters& p) { p.bloom = 0, p.motionBlur = 1; }},
      // The temporal result: one wavelet draw with the filter off passes it on.
      {"spatial iterations 0", 37, 29, [](PostParameters& p) { p.spatialIterations = 0; }, spatialOff},
      {"spatial iterations -7", 37, 29, [](PostParameters& p) { p.spatialIterations = -7; }, spatialOff},
  };
  // One chain per size: each image starts from cleared histories.
  std::map<std::pair<uint32_t, uint32_t>, std::unique_ptr<ChainRig>> rigs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A size seen for the first time gets an empty entry here, which is filled below and reused by
    // later cases.
    std::unique_ptr<ChainRig>& r = rigs[{c.w, c.h}];
    if (!r) {
      r = std::make_unique<ChainRig>();
      r->build(c.w, c.h);
      showScene(*r, sceneColours(c.w, c.h, 9));
    }
    std::vector<swd::float4> images[2];
    for (int i = 0; i < 2; ++i) {
      // Both sets of changes start from the defaults, so nothing carries over between images.
      r->params = PostParameters{};
      r->params.denoiserBlend = 0.0f;
      (i ? c.reference : c.set)(r->params);
      // Each image takes three frames with the clear, an odd number, so the second one goes
      // through the opposite history slots and still has to match.
      images[i] = finalImage(*r, 2);
    }
    int black = 0;
    for (const swd::float4& v : images[0]) black += isBlack(v);
    // Checked apart from the comparison, because two images that are both black would be equal.
    EXPECT_EQ(black, 0);
    // No tolerance: a pass that draws nothing may not change a single value.
    EXPECT_EQ(differences(images[0], images[1]), 0);
  }
}

// A float of the parameters or of the image options that is not a finite number (a
// document or the live link may carry one) gives the image of its default. The scene
// blooms and moves, the denoisers run and a colour table is applied, so that each counts.
TEST(PostChainImage, NonFiniteParametersShowTheDefaultsImage) {
  constexpr uint32_t kW = 32, kH = 24;
  ChainRig r;
  r.build(kW, kH);
  std::vector<swd::float4> colours = sceneColours(kW, kH, 4);
  // Every seventh pixel is brighter than the threshold, so that bloom has something to spread.
  for (size_t i = 0; i < colours.size(); i += 7) colours[i] = {4, 3, 2, 1};
  showScene(r, colours);
  // Moves the image by more than a pixel across, so that the motion blur's settings show in the
  // result.
  r.upload(r.velocity, std::vector(size_t(kW) * kH, swd::float4(1.5f, -0.5f, 0, 0)));
  // A 2 x 2 x 2 table that swaps red and blue.
  const swd::float3 entries[8] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1},
                                  {1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}};
  // An upload buffer can be filled from the CPU and read by the shader directly, and must outlive
  // all the frames below.
  ComRef<ID3D12Resource> lut =
      createBuffer(r.device, sizeof entries, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ,
                   CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_UPLOAD));
  uploadToBuffer(lut.get(), entries, sizeof entries);
  // Eight entries, two along each of the three axes.
  r.table = {lut.get(), 8, 0};
  // The defaults, but for the denoisers running, motion blur and the table.
  auto reset = [&] {
    r.params = PostParameters{};
    r.params.denoiserBlend = 0.0f;
    r.params.motionBlur = 1;
    // Differs from the default of 1.0 on purpose: a threshold that is not a number has to give
    // 1.0, not the scene's 0.5.
    r.params.bloomThreshold = 0.5f;
    r.options = HLSLImageOptions{};
    r.options.hilightBurn = 1.0f;
    r.options.cameraExposureAndColor = {1, 1, 1, 1};
    r.options.applyLUT = 1;
    r.options.lutAmount = 1.0f;
    r.options.lutIs3D = 1;
    r.options.lutSideSize = 2;
    // Only the first three components count. The scale below is 1, unlike its fallback of 0, so
    // that case needs a reference image of its own.
    r.options.lutDomainMin = {0, 0, 0, 1};
    r.options.lutCubeSideInv = {1, 1, 1, 1};
  };
  // Resets before applying the change, so that no case sees the one before it.
  auto image = [&](const std::function<void()>& set) {
    reset();
    set();
    return finalImage(r, 2);
  };
  const std::vector<swd::float4> defaults = image([] {});
  // The fallback repeats the value that finiteParameters or finiteImageOptions uses, so a new
  // default has to be entered here as well.
  struct Case {
    const char* name;
    float* field;
    float fallback;
  };
  // The cases point into the rig's records. reset assigns to those records in place, so the
  // pointers stay valid.
  PostParameters& p = r.params;
  HLSLImageOptions& o = r.options;
  const Case cases[] = {
      {"bloom intensity", &p.bloomIntensity, 0.5f},
      {"bloom threshold", &p.bloomThreshold, 1.0f},
      {"spatial strength", &p.spatialStrength, 0.5f},
      {"motion-blur time", &p.moblurExposureTime, 0.02f},
      {"denoiser amount", &p.denoiserAmount, 1.0f},
      {"denoiser blend", &p.denoiserBlend, 1.0f},
      {"exposure", &o.exposure, 0.0f},
      {"highlight burn", &o.hilightBurn, 1.0f},
      {"exposure red", &o.cameraExposureAndColor.x, 1.0f},
      {"exposure green", &o.cameraExposureAndColor.y, 1.0f},
      {"exposure blue", &o.cameraExposureAndColor.z, 1.0f},
      {"table amount", &o.lutAmount, 1.0f},
      {"table minimum red", &o.lutDomainMin.x, 0.0f},
      {"table minimum green", &o.lutDomainMin.y, 0.0f},
      {"table minimum blue", &o.lutDomainMin.z, 0.0f},
      {"table scale red", &o.lutCubeSideInv.x, 0.0f},
      {"table scale green", &o.lutCubeSideInv.y, 0.0f},
      {"table scale blue", &o.lutCubeSideInv.z, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // Tells whether the scene already has the field at its default. The exposure colours do, so
    // their expected image is the common one; the bloom threshold does not, so one more image is
    // made.
    const bool atDefault = *c.field == c.fallback;
    const std::vector<swd::float4> bad = image([&] { *c.field = NAN; });
    // The scene's image, or that of the field at its default where the scene's differs.
    const std::vector<swd::float4> expected = atDefault ? defaults : image([&] { *c.field = c.fallback; });
    int black = 0;
    for (const swd::float4& v : bad) black += isBlack(v);
    // Without this, a reference image that had itself gone black would let the case pass.
    EXPECT_EQ(black, 0);
    EXPECT_EQ(differences(bad, expected), 0);
  }
  // Infinities as well, where a finite default would be taken for them.
  for (float* field : {&p.bloomIntensity, &p.denoiserBlend, &o.exposure, &o.hilightBurn})
    for (float infinite : {INFINITY, -INFINITY}) {
      // Zero for the exposure, 0.5 for the bloom intensity and 1 for the blend and the highlight
      // burn.
      const float fallback = field == &o.exposure ? 0.0f : field == &p.bloomIntensity ? 0.5f : 1.0f;
      // The two images may be made in either order; each starts with its own reset and clear, so
      // the order makes no difference.
      EXPECT_EQ(differences(image([&] { *field = infinite; }), image([&] { *field = fallback; })), 0)
          << infinite;
    }
}

}  // namespace
}  // namespace zedx
