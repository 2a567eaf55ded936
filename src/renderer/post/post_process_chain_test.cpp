#include "renderer/post/post_process_chain.h"

#include <gtest/gtest.h>

#include <directx/d3dx12.h>

#include <cstring>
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

class PostProcessChainTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kW = 64, kH = 48;

  void SetUp() override { build(kW, kH); }

  void build(uint32_t w, uint32_t h) {
    chain.log = &log;
    int32_t slots = 0;
    chain.init(device.cmdWrapper, &helper, w, h, slots);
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
    log.name(&gizmos, "gizmos");
    presentation = target(w, h);
    outputs = {normalDepth.resource.get(), velocity.resource.get(), albedo.resource.get(), rgb.resource.get(),
               additional.resource.get(), overlay.resource.get(), checkerNormalDepth.resource.get(),
               checkerVelocity.resource.get(), checkerRgb.resource.get(), noise.resource.get()};
    options.hilightBurn = 1.0f;
    options.cameraExposureAndColor = {1, 1, 1, 1};
  }

  PassTexture target(uint32_t w, uint32_t h) {
    return helper.createTexture(w, h, 4, 1, 0.0f, 2, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                D3D12_RESOURCE_STATE_COMMON, "present");
  }

  // One frame in the core's order; the first after a load only clears the histories.
  void frame(uint32_t sampleIndex, bool first = false, ID3D12Resource* second = nullptr) {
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
    descriptorsAtEnd = helper.descriptorsUsed;
    chain.endFrame();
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

TEST(PostProcessChainLevels, BloomLevelsOfFullHD) {
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {{1920, 1080}, {960, 540}, {480, 270}, {240, 135},
                                                               {120, 67},    {60, 33},   {30, 16},   {15, 8},
                                                               {7, 4},       {3, 2}};
  EXPECT_EQ(bloomLevels(1920, 1080), expected);
  EXPECT_EQ(motionBlurTiles(1920), 48u);
  EXPECT_EQ(motionBlurTiles(39), 1u);
}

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
    log.entries.clear();
    HLSLImageOptions o{};
    chain.runTemporalPasses(3, o, {}, 30.0f);
    EXPECT_EQ(count(log, "bloomDownPass"), draws) << iterations;
    EXPECT_EQ(count(log, "bloomUpPass"), draws) << iterations;
    chain.endFrame();
    device.cmdWrapper->waitForGpu();
  }
}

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
  EXPECT_EQ(chain.frameParity, 1);
}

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
  EXPECT_EQ(log.entries[1].constants, (std::vector<uint32_t>{0, 7}));
  EXPECT_EQ(got[2].substr(0, 27), "finalPass: texTAAOutput[0] ");
}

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
  ASSERT_GE(passes.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(passes.begin(), passes.begin() + expected.size()), expected);
  EXPECT_EQ(passes[expected.size()].substr(0, 29), "finalPass: texBloomUpscale[0]");
  // The motion-blur constants: exposure time, frame rate, tile size.
  for (const PassLogEntry& e : log.entries)
    if (e.pass == "motionBlurPass") {
      float exposure, rate;
      std::memcpy(&exposure, &e.constants[0], 4);
      std::memcpy(&rate, &e.constants[1], 4);
      EXPECT_FLOAT_EQ(exposure, 0.02f);
      EXPECT_FLOAT_EQ(rate, 30.0f);
      EXPECT_EQ(e.constants[2], 40u);
    }
}

TEST_F(PostProcessChainTest, FirstFrameAfterALoadClearsEveryHistory) {
  frame(1, true);
  EXPECT_EQ(count(log, "clear"), 2 * 8 + 2);
  EXPECT_EQ(count(log, "finalPass"), 0);
  EXPECT_EQ(count(log, "composePass"), 0);
  // The next frame restarts accumulation: the combine writes both targets.
  auto combineTargets = [&] {
    for (const PassLogEntry& e : log.entries)
      if (e.pass == "combinePass") return e.targets;
    return std::vector<std::string>{};
  };
  frame(1);
  EXPECT_EQ(combineTargets(), (std::vector<std::string>{"texPostTemp", "texVelocityTemp"}));
  frame(2);
  EXPECT_EQ(combineTargets(), (std::vector<std::string>{"texPostTemp"}));
}

// Part of the denoiser's iteration table: draws, feedback copy and the result read.
TEST_F(PostProcessChainTest, SpatialIterationTable) {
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
    EXPECT_EQ(count(log, "spatialPass"), 2 * c.draws);
    int copies = 0;
    for (const PassLogEntry& e : log.entries)
      copies += e.pass == "copy" && e.inputs[0] == "rgbDenoiser.texColorVar[1]";
    EXPECT_EQ(copies, c.copies);
    EXPECT_EQ(chain.rgbDenoiser.resultIndex(), c.result);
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
  EXPECT_EQ(composes[1], "composePass: first target overlay noiseLevel gizmos -> second target");
  EXPECT_EQ(chain.composeTargets[0].resource.get(), renderSize.resource.get());
  // The presentation target's size: a copy.
  PassTexture same = target(32, 24);
  frame(4, false, same.resource.get());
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

TEST(PostProcessChainSmall, RenderSmallerThanATileResizes) {
  SoftwareDevices devices;
  Device& device = devices[0];
  PipelineHelper helper{device};
  PostProcessChain chain;
  int32_t slots = 0;
  chain.init(device.cmdWrapper, &helper, 64, 64, slots);
  slots = 0;
  ASSERT_TRUE(chain.resize(30, 20, slots));
  EXPECT_EQ(chain.mbTemp[0].width, 1u);
  EXPECT_EQ(chain.mbTemp[0].height, 1u);
}

// Passes drawn full screen on the device shade what their kernels shade on the host, to
// the bit of their half targets: the wavelet step (whose run form reads the pixel and no
// texture coordinate, over rows the rasteriser cuts where the quad's triangles meet) and
// the combine pass (the pixel form of a run).
TEST(PostPassesDrawn, AreTheirKernelsOnTheHost) {
  constexpr uint32_t kW = 150, kH = 37;
  SoftwareDevices devices;
  Device& device = devices[0];
  PipelineHelper helper{device};
  std::mt19937 random(7);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  const auto read =
      D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
  // A texture on the device and its twin on the host, both filled by `texel`.
  struct Twin {
    PassTexture device;
    std::unique_ptr<post::testing::HostTexture> host;
  };
  auto twin = [&](uint32_t channels, uint32_t bytes, DXGI_FORMAT format, auto texel) {
    Twin t;
    t.device =
        helper.createTexture(kW, kH, channels, bytes, 0.0f, 2, D3D12_RESOURCE_FLAG_NONE, read, "input");
    t.host = std::make_unique<post::testing::HostTexture>(kW, kH, format);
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
    UpdateSubresources(device.cmdWrapper->cmdList.get(), t.device.resource.get(), staging.get(), 0, 0, 1,
                       &data);
    device.cmdWrapper->transitionBarrier(t.device.resource.get(), D3D12_RESOURCE_STATE_COPY_DEST, read);
    device.cmdWrapper->executeAndSignal();
    device.cmdWrapper->waitForGpu();
    return t;
  };
  const DXGI_FORMAT kRGBA16F = DXGI_FORMAT_R16G16B16A16_FLOAT, kRGBA32F = DXGI_FORMAT_R32G32B32A32_FLOAT;
  Twin colourVar = twin(4, 2, kRGBA16F, [&](uint32_t, uint32_t) {
    return swd::float4(u(random), u(random), u(random), u(random) * 0.05f);
  });
  Twin normalDepth = twin(4, 4, kRGBA32F, [&](uint32_t x, uint32_t y) {
    return swd::float4(x > 90 ? 0.2f : 0.0f, 0.0f, 1.0f + 0.01f * float(x % 7), (x + y) % 17 ? 1.0f : 0.0f);
  });
  Twin counter = twin(1, 2, DXGI_FORMAT_R16_FLOAT, [](uint32_t, uint32_t) { return swd::float4(4.0f); });
  Twin albedo =
      twin(4, 4, kRGBA32F, [&](uint32_t, uint32_t) { return swd::float4(u(random), 0.7f, 0.4f, 1); });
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
    for (size_t i = 0; i < targets.size(); ++i) {
      helper.createRenderTargetView(targets[i], int32_t(i));
      pass.renderTargets[uint32_t(i)] = &targets[i];
    }
    std::memcpy(pass.rootConstants.items(), constants, size_t(constantCount) * 4);
    pass.draws.append(FullScreenDraw{6, 0, 0, 0, 0, {0, 0, 0}});
    pass.draw();
    device.cmdWrapper->executeAndSignal();
    device.cmdWrapper->waitForGpu();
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
    for (uint32_t c = 0; c < channels; ++c) out[c] = swd::floatToHalf(v[c]);
  };
  const post::testing::HostSampler point(D3D12_FILTER_MIN_MAG_MIP_POINT);
  const post::SpatialViews sv{colourVar.host->view(), normalDepth.host->view(), counter.host->view(),
                              albedo.host->view(),    additional.host->view(),  point.state()};
  for (int iteration : {0, 2}) {
    const SpatialConstants k{1, iteration, 5, 0.5f, 0, 0};
    const auto drawn =
        draw(post::kSpatialShaders,
             {&colourVar.device, &normalDepth.device, &counter.device, &albedo.device, &additional.device},
             &k, 6, {4});
    std::vector<swd::float4> row(kW);
    for (uint32_t y = 0; y < kH; ++y) {
      post::spatialRun(sv, k, 0, y, kW, row.data());
      for (uint32_t x = 0; x < kW; ++x) {
        uint16_t want[4];
        halves(row[x], 4, want);
        ASSERT_EQ(std::memcmp(want, &drawn[0][(size_t(y) * kW + x) * 8], 8), 0)
            << "wavelet step " << iteration << " at " << x << "," << y;
      }
    }
  }
  const post::CombineViews cv{colourVar.host->view(),  velocity.host->view(),  {}, {}, albedo.host->view(),
                              additional.host->view(), colourVar.host->view(), {}, {}};
  const CombineConstants k{1, 0.0f};
  const auto drawn = draw(post::kCombineShaders,
                          {&colourVar.device, &velocity.device, nullptr, nullptr, &albedo.device,
                           &additional.device, &colourVar.device, nullptr},
                          &k, 2, {4, 2});
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      swd::float4 out[2];
      post::combineKernel(cv, k, {swd::uint2(x, y), swd::float2(0.0f)}, out);
      uint16_t want[6];
      halves(out[0], 4, want);
      halves(out[1], 2, want + 4);
      ASSERT_EQ(std::memcmp(want, &drawn[0][(size_t(y) * kW + x) * 8], 8), 0)
          << "combine at " << x << "," << y;
      ASSERT_EQ(std::memcmp(want + 4, &drawn[1][(size_t(y) * kW + x) * 4], 4), 0)
          << "combine's velocity at " << x << "," << y;
    }
}

}  // namespace
}  // namespace zedx
