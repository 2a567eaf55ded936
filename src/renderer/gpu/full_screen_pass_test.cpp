/*
 * Drives full-screen passes on a software Direct3D device and compares the targets, the descriptor
 * heap and the log with known values. The fixture supplies the device, a PipelineHelper, two
 * uploaded vertex buffers and helpers that make textures and read them back. A drawing test fills
 * its inputs, creates a pass, queues draws and calls draw, then submits the command list and waits
 * before it reads pixels. Tests that go on to another frame set descriptorsUsed by hand. The
 * shaders are plain C++ functions that mostly echo what is bound, so a wrong binding shows as a
 * wrong pixel.
 */
#include "renderer/gpu/full_screen_pass.h"

#include <gtest/gtest.h>

#include <swd/descriptor.h>
#include <swd/shader.h>
#include <swd/swd.h>

#include <directx/d3dx12.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/device.h"
#include "renderer/gpu/pipeline_helper.h"
#include "renderer/gpu/resources.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/gpu/testing/captured_log.h"
#include "renderer/gpu/testing/gpu_readback.h"

namespace zedx {
namespace {

using swd::float2;
using swd::float4;
using swd::uint2;
using swd::uint4;

// Unequal sides make a swap of rows and columns visible. A row of eight RGBA32F texels is 128
// bytes, less than the 256-byte row alignment of texture copies, so the padding is exercised too.
constexpr uint32_t kWidth = 8, kHeight = 6;

// One uint4 per column, 128 bytes in all; the array is indexed by the pixel's x, so it has to be
// as long as the target is wide.
struct ColumnConstants {
  uint4 byColumn[kWidth];
};
// The counterpart indexed by y, 96 bytes long. Its different length and contents tell it apart
// from the column buffer if the two are swapped.
struct RowConstants {
  uint4 byRow[kHeight];
};

// Position as given, the texture coordinate as the one varying.
void passVs(swd::VertexContext& c) {
  c.position = {c.inputs[0].x, c.inputs[0].y, c.inputs[0].z, 1.0f};
  c.outputs[0] = c.inputs[1];
}

// Writes back what it reads: the three textures at the pixel, the two constant buffers
// by column and row, the four root constants, the texture coordinate with the pixel
// centre, and t0 through static sampler s0 at the texture coordinate.
void echoPs(swd::PixelContext& c) {
  uint2 p{uint32_t(c.position.x), uint32_t(c.position.y)};
  // The third component is the mip level; these textures are read at level 0.
  swd::int3 at{int(p.x), int(p.y), 0};
  auto t0 = c.srv<swd::Texture2D<float4>>(0);
  c.targets[0] = t0.Load(at);
  c.targets[1] = c.srv<swd::Texture2D<float4>>(1).Load(at);
  c.targets[2] = c.srv<swd::Texture2D<float4>>(2).Load(at);
  // The arguments are register and space. A pass's constant buffers sit in space 1 and its root
  // constants at b0 of space 0, so register 0 is used twice without a clash.
  c.targets[3] = c.cbuffer<ColumnConstants>(0, 1)->byColumn[p.x];
  c.targets[4] = c.cbuffer<RowConstants>(1, 1)->byRow[p.y];
  c.targets[5] = *c.cbuffer<uint4>(0, 0);
  float4 uv = c.inputs[0];
  c.targets[6] = float4{uv.x, uv.y, c.position.x, c.position.y};
  c.targets[7] = t0.SampleLevel(c.sampler(0), float2{uv.x, uv.y}, 0);
}

// Root constants 0 to 3 and 4 to 5 into two integer targets.
void constantsPs(swd::PixelContext& c) {
  // Six constants do not fit one uint4, so they are read through a plain pointer and spread over
  // two targets.
  const uint32_t* k = reinterpret_cast<const uint32_t*>(c.cbuffer<uint32_t>(0, 0).data);
  c.targets[0] = uint4{k[0], k[1], k[2], k[3]};
  c.targets[1] = uint4{k[4], k[5], 0, 0};
}

// t0 at the pixel.
void copyPs(swd::PixelContext& c) {
  c.targets[0] = c.srv<swd::Texture2D<float4>>(0).Load({int(c.position.x), int(c.position.y), 0});
}

// The last argument agrees with the varyings used: passVs writes one and echoPs reads it, while
// the other two pixel shaders read none.
const swd::ShaderEntry kEntries[] = {
    swd::vertexEntry("passVs", passVs, 1), swd::pixelEntry("echoPs", echoPs, 1),
    swd::pixelEntry("constantsPs", constantsPs, 0), swd::pixelEntry("copyPs", copyPs, 0)};
const swd::ShaderLibrary kVs = swd::makeLibrary(kEntries, "passVs");
const swd::ShaderLibrary kEchoPs = swd::makeLibrary(kEntries, "echoPs");
const swd::ShaderLibrary kConstantsPs = swd::makeLibrary(kEntries, "constantsPs");
const swd::ShaderLibrary kCopyPs = swd::makeLibrary(kEntries, "copyPs");

// Covers the target; clockwise, so the default culling keeps it.
const std::vector<PassVertex> kFullScreen = {{-1, -1, 0, 0, 1}, {-1, 3, 0, 0, -1}, {3, -1, 0, 2, 1}};
// The left half (vertices 0 to 5) and the right half (6 to 11) as two quads.
const std::vector<PassVertex> kHalves = {{-1, 1, 0, 0, 0}, {0, 1, 0, 0, 0},  {0, -1, 0, 0, 0},
                                         {-1, 1, 0, 0, 0}, {0, -1, 0, 0, 0}, {-1, -1, 0, 0, 0},
                                         {0, 1, 0, 0, 0},  {1, 1, 0, 0, 0},  {1, -1, 0, 0, 0},
                                         {0, 1, 0, 0, 0},  {1, -1, 0, 0, 0}, {0, -1, 0, 0, 0}};

// The log sink is a plain function without a user pointer, so the count lives at namespace scope
// and SetUp resets it for each test.
std::atomic<int> barrierWarnings{0};
void countBarrierWarnings(const char* message) {
  if (std::strstr(message, "barrier")) ++barrierWarnings;
}

// Gives each test its own devices, helper and vertex buffers, and fails a test whose commands
// raised a barrier warning, even if its pixels were right.
class FullScreenPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ComRef<ID3D12Debug> debug;
    if (SUCCEEDED(D3D12GetDebugInterface(IID_PPV_ARGS(debug.put())))) debug->EnableDebugLayer();
    swdSetLogSink(&countBarrierWarnings);
    barrierWarnings = 0;
    helper.createUploadVertexBuffer(kFullScreen, fullScreen, fullScreenView);
    helper.createUploadVertexBuffer(kHalves, halves, halvesView);
  }
  void TearDown() override {
    // Submits and waits for whatever the test left recorded, so that warnings from the last list
    // are counted before the check and the buffers are idle when the members are destroyed.
    device.cmdWrapper->executeAndSignal();
    device.cmdWrapper->waitForGpu();
    EXPECT_EQ(barrierWarnings.load(), 0) << "a transition started from a state the resource was not in";
    swdSetLogSink(nullptr);
  }

  // A render target with its view in `slot`.
  PassTexture target(uint32_t channels, uint32_t bytes, uint32_t kind, int32_t slot) {
    // Created in the render-target state, so the first draw finds it ready. Targets in use
    // together need different slots, or the later view would replace the earlier.
    PassTexture t = helper.createTexture(kWidth, kHeight, channels, bytes, 0.0f, kind,
                                         D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                         D3D12_RESOURCE_STATE_RENDER_TARGET, "target");
    helper.createRenderTargetView(t, slot);
    return t;
  }
  // An input texture holding `texels` (tightly packed rows).
  PassTexture input(uint32_t channels, uint32_t bytes, uint32_t kind, const void* texels) {
    // Starts in COPY_DEST so that the upload needs no barrier; the pass that samples it makes the
    // transition.
    PassTexture t = helper.createTexture(kWidth, kHeight, channels, bytes, 0.0f, kind,
                                         D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST, "input");
    const uint32_t rowBytes = kWidth * swd::formatSize(t.format);
    D3D12_RESOURCE_DESC desc = t.resource->GetDesc();
    UINT64 stagingBytes = 0;
    // Only the total is asked for. The staging buffer needs more than the tight texels because
    // copies align rows: a 128-byte row takes 256 bytes.
    device.d3dDevice->GetCopyableFootprints(&desc, 0, 1, 0, nullptr, nullptr, nullptr, &stagingBytes);
    ComRef<ID3D12Resource> staging =
        createBuffer(device, stagingBytes, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ,
                     CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_UPLOAD));
    D3D12_SUBRESOURCE_DATA data{texels, LONG_PTR(rowBytes), LONG_PTR(rowBytes * kHeight)};
    // UpdateSubresources answers the bytes it needed, and 0 when it could not record the copy.
    EXPECT_NE(0u, UpdateSubresources(device.cmdWrapper->cmdList.get(), t.resource.get(), staging.get(), 0, 0,
                                     1, &data));
    // The staging buffer is released on return, so the GPU must have finished the copy by then.
    device.cmdWrapper->executeAndSignal();
    device.cmdWrapper->waitForGpu();
    return t;
  }
  std::vector<uint8_t> read(PassTexture& texture) {
    // Goes through the helper so that the state kept in the PassTexture stays true; a later draw
    // can then move the texture back from COPY_SOURCE.
    helper.transition(texture, D3D12_RESOURCE_STATE_COPY_SOURCE);
    return testing::readTextureBack(device, texture.resource.get());
  }
  template <class T>
  std::vector<T> readAs(PassTexture& texture) {
    std::vector<uint8_t> bytes = read(texture);
    std::vector<T> values(bytes.size() / sizeof(T));
    // Copied and not cast, because a byte vector holds no objects of type T.
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
  }
  void coverTarget(FullScreenPass& pass) {
    pass.viewport = {0, 0, float(kWidth), float(kHeight), 0, 1};
    pass.scissor = {0, 0, LONG(kWidth), LONG(kHeight)};
  }
  const swd::Descriptor& heapDescriptor(uint32_t index) {
    // The software device keeps its descriptors as swd::Descriptor objects behind the CPU handle,
    // so a test can look at what was written in a slot.
    auto base = helper.shaderVisibleHeap()->GetCPUDescriptorHandleForHeapStart().ptr;
    return *reinterpret_cast<const swd::Descriptor*>(base + size_t(index) * helper.descriptorIncrement());
  }
  // A pass copying its texture t0 into one RGBA32F target, with one constant buffer.
  FullScreenPass copyPass() {
    FullScreenPassDesc desc;
    desc.renderTargetFormats.append(DXGI_FORMAT_R32G32B32A32_FLOAT);
    // The shader does not read this buffer; it makes the pass need two descriptors, one for the
    // texture and one for the constants.
    desc.constantBufferSizes.append(16);
    desc.inputTextureCount = 1;
    FullScreenPass pass = helper.createFullScreenPass(kVs, kCopyPs, &fullScreenView, desc);
    coverTarget(pass);
    return pass;
  }
  std::vector<float> filled(float seed) {
    std::vector<float> texels(kWidth * kHeight * 4);
    // Steps of a half are exact in a float, so a copy can be compared for equality, and different
    // seeds keep textures apart at every position.
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = seed + float(i) * 0.5f;
    return texels;
  }

  // The order of these members matters: device refers into devices and helper is built on device.
  // Destruction runs backwards, so the buffers and the helper go before the device they came from.
  SoftwareDevices devices;
  Device& device = devices[0];
  PipelineHelper helper{device};
  ComRef<ID3D12Resource> fullScreen, halves;
  D3D12_VERTEX_BUFFER_VIEW fullScreenView{}, halvesView{};
};

// Sends a different pattern through every kind of binding at once and has echoPs write each to a
// target of its own, so that one draw shows which binding went wrong.
TEST_F(FullScreenPassTest, ThreeTexturesTwoConstantBuffersAndFourRootConstantsReachTheShaders) {
  const uint32_t n = kWidth * kHeight;
  std::vector<float> floats(n * 4);
  std::vector<uint16_t> halfs(n * 4);
  std::vector<uint8_t> bytes(n * 4);
  for (uint32_t i = 0; i < n * 4; ++i) {
    // Multiples of 1.25 are exact in a float, and no two of the 192 channels are equal.
    floats[i] = float(i) * 1.25f - 17.0f;
    halfs[i] = uint16_t(0x3C00 + i * 3);  // 1.0 and up in half steps
    // Wraps at 256, but 37 is odd, so the 192 values still differ from one another.
    bytes[i] = uint8_t(i * 37 + 5);
  }
  PassTexture t0 = input(4, 4, 2, floats.data());
  PassTexture t1 = input(4, 2, 2, halfs.data());
  PassTexture t2 = input(4, 1, 0, bytes.data());
  ASSERT_EQ(t1.format, DXGI_FORMAT_R16G16B16A16_FLOAT);

  FullScreenPassDesc desc;
  // Eight is the most render targets a Direct3D 12 pipeline takes. The order has to match both the
  // shader's target numbers and the textures made below.
  const DXGI_FORMAT formats[] = {DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT,
                                 DXGI_FORMAT_R8G8B8A8_UNORM,     DXGI_FORMAT_R32G32B32A32_UINT,
                                 DXGI_FORMAT_R32G32B32A32_UINT,  DXGI_FORMAT_R32G32B32A32_UINT,
                                 DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT};
  for (DXGI_FORMAT f : formats) desc.renderTargetFormats.append(f);
  // With point filtering, a coordinate at a pixel centre picks exactly one texel, so the sampled
  // target can be compared with the source without a tolerance.
  desc.staticSamplers.append({D3D12_FILTER_MIN_MAG_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_CLAMP});
  desc.constantBufferSizes.append(sizeof(ColumnConstants));
  desc.constantBufferSizes.append(sizeof(RowConstants));
  desc.shaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
  desc.inputTextureCount = 3;
  desc.rootConstantCount = 4;
  // Drawn from a default-heap vertex buffer, which its user moves out of COPY_DEST.
  ComRef<ID3D12Resource> vertices;
  D3D12_VERTEX_BUFFER_VIEW verticesView{};
  helper.createVertexBuffer(kFullScreen, vertices, verticesView);
  device.cmdWrapper->transitionBarrier(vertices.get(), D3D12_RESOURCE_STATE_COPY_DEST,
                                       D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
  FullScreenPass pass = helper.createFullScreenPass(kVs, kEchoPs, &verticesView, desc);
  coverTarget(pass);
  ASSERT_EQ(pass.inputTextures.count(), 3);
  ASSERT_EQ(pass.renderTargets.count(), 8);
  ASSERT_EQ(pass.rootConstants.count(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pass.rootConstants[i], 0u) << "root constants start at zero";

  // The arguments are channels, bytes per channel, kind and view slot. As the format check below
  // shows, kind 2 gives floats, 1 unsigned integers and 0 normalised values.
  PassTexture targets[8] = {target(4, 4, 2, 0), target(4, 2, 2, 1), target(4, 1, 0, 2), target(4, 4, 1, 3),
                            target(4, 4, 1, 4), target(4, 4, 1, 5), target(4, 4, 2, 6), target(4, 4, 2, 7)};
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(targets[i].format, formats[i]);
    pass.renderTargets[i] = &targets[i];
  }
  pass.inputTextures[0] = &t0;
  pass.inputTextures[1] = &t1;
  pass.inputTextures[2] = &t2;
  ColumnConstants columns;
  // Several values have their high bits set, so integers that went through a float on the way
  // would lose digits and fail.
  for (uint32_t x = 0; x < kWidth; ++x) columns.byColumn[x] = {x, x * 100, 0xFFFFFFF0u - x, 0x80000000u | x};
  RowConstants rows;
  for (uint32_t y = 0; y < kHeight; ++y) rows.byRow[y] = {y + 7, y << 20, ~y, 12345u * y};
  uploadToBuffer(pass.constantBuffers[0].buffer.get(), &columns, sizeof columns);
  uploadToBuffer(pass.constantBuffers[1].buffer.get(), &rows, sizeof rows);
  // Four unrelated bit patterns, the last being that of 1.0f; they must arrive bit for bit.
  const uint32_t constants[4] = {0xDEADBEEFu, 7u, 0x80000000u, 0x3F800000u};
  std::memcpy(pass.rootConstants.items(), constants, sizeof constants);
  // Three vertices from vertex 0, first instance 0 and no flags, so the constants stored in the
  // pass stay as they are; the instance count keeps its default of 1.
  pass.draws.append({3, 0, 0, 0});

  ASSERT_TRUE(pass.draw());
  EXPECT_EQ(pass.draws.count(), 0);
  // Three texture views and two constant buffer views.
  EXPECT_EQ(helper.descriptorsUsed, 5u);
  EXPECT_EQ(t0.state, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  EXPECT_EQ(targets[5].state, D3D12_RESOURCE_STATE_RENDER_TARGET);
  device.cmdWrapper->executeAndSignal();
  device.cmdWrapper->waitForGpu();

  EXPECT_EQ(readAs<float>(targets[0]), floats);
  EXPECT_EQ(readAs<uint16_t>(targets[1]), halfs);
  EXPECT_EQ(read(targets[2]), bytes);
  std::vector<uint32_t> byColumn = readAs<uint32_t>(targets[3]), byRow = readAs<uint32_t>(targets[4]),
                        roots = readAs<uint32_t>(targets[5]);
  std::vector<float> coordinates = readAs<float>(targets[6]), sampled = readAs<float>(targets[7]);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      // Four channels per pixel: the pixel at x 3, y 2 starts at (2 * 8 + 3) * 4 = 76.
      const size_t at = (size_t(y) * kWidth + x) * 4;
      for (int c = 0; c < 4; ++c) {
        ASSERT_EQ(byColumn[at + c], columns.byColumn[x][c]) << x << "," << y;
        ASSERT_EQ(byRow[at + c], rows.byRow[y][c]) << x << "," << y;
        ASSERT_EQ(roots[at + c], constants[c]) << x << "," << y;
        ASSERT_EQ(sampled[at + c], floats[at + c]) << x << "," << y;
      }
      // The texture coordinate interpolated from the second input element.
      EXPECT_NEAR(coordinates[at], (x + 0.5f) / kWidth, 1e-5f);
      EXPECT_NEAR(coordinates[at + 1], (y + 0.5f) / kHeight, 1e-5f);
      ASSERT_EQ(coordinates[at + 2], x + 0.5f);
      ASSERT_EQ(coordinates[at + 3], y + 0.5f);
    }
}

// Draws the two halves of the target with different constants in one pass, which shows that the
// constants are sent again before each draw and not once per pass.
TEST_F(FullScreenPassTest, QueuedDrawsSetRootConstantsOneToFiveOnlyWithTheirFlag) {
  FullScreenPassDesc desc;
  desc.renderTargetFormats.append(DXGI_FORMAT_R32G32B32A32_UINT);
  desc.renderTargetFormats.append(DXGI_FORMAT_R32G32B32A32_UINT);
  desc.constantBufferSizes.append(16);
  desc.rootConstantCount = 6;
  FullScreenPass pass = helper.createFullScreenPass(kVs, kConstantsPs, &halvesView, desc);
  coverTarget(pass);
  PassTexture low = target(4, 4, 1, 10), high = target(4, 4, 1, 11);
  pass.renderTargets[0] = &low;
  pass.renderTargets[1] = &high;
  const uint32_t callers[6] = {10, 11, 12, 13, 14, 15};
  std::memcpy(pass.rootConstants.items(), callers, sizeof callers);

  FullScreenDraw left{6, 0, 0, 0, -99, {9, 9, 9}};  // no flag: its values are ignored
  // Starts at vertex 6, the right half. The flags set root constants 1 to 5, and
  // kDrawRootConstant2 makes constant 2 equal to 1.
  FullScreenDraw right{6, 6, 0, kDrawSetsRootConstants | kDrawRootConstant2, -5, {1.5f, -2.25f, 3e8f}};
  pass.draws.append(left);
  pass.draws.append(right);
  ASSERT_TRUE(pass.draw());
  EXPECT_EQ(pass.draws.count(), 0);
  auto bits = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  };
  // Constant 0 keeps the caller's 10, as a draw does not reach it; -5 appears as its two's
  // complement and the floats as their bits.
  const uint32_t rightValues[6] = {10, uint32_t(-5), 1, bits(1.5f), bits(-2.25f), bits(3e8f)};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(pass.rootConstants[i], rightValues[i]) << "the table keeps the last draw's";

  // The first target holds constants 0 to 3 and the second 4 and 5, so both are read to check all
  // six. Columns 0 to 3 belong to the left draw.
  auto check = [&](const uint32_t(&leftExpected)[6], const uint32_t(&rightExpected)[6]) {
    std::vector<uint32_t> a = readAs<uint32_t>(low), b = readAs<uint32_t>(high);
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        const uint32_t* e = x < kWidth / 2 ? leftExpected : rightExpected;
        const size_t at = (size_t(y) * kWidth + x) * 4;
        for (int c = 0; c < 4; ++c) ASSERT_EQ(a[at + c], e[c]) << x << "," << y << " constant " << c;
        ASSERT_EQ(b[at], e[4]) << x << "," << y;
        ASSERT_EQ(b[at + 1], e[5]) << x << "," << y;
      }
  };
  device.cmdWrapper->executeAndSignal();
  device.cmdWrapper->waitForGpu();
  check(callers, rightValues);

  // The flag without bit 1 gives root constant 2 the value 0.
  pass.draws.append({6, 0, 0, kDrawSetsRootConstants, 42, {0.0f, 1.0f, -1.0f}});
  // The earlier list has finished, so the descriptors at the start of the heap may be overwritten.
  helper.descriptorsUsed = 0;
  ASSERT_TRUE(pass.draw());
  device.cmdWrapper->executeAndSignal();
  device.cmdWrapper->waitForGpu();
  const uint32_t leftValues[6] = {10, 42, 0, bits(0.0f), bits(1.0f), bits(-1.0f)};
  // This draw covers the left half and nothing is cleared, so the right half must still show the
  // first frame's values.
  check(leftValues, rightValues);
}

// A flagged draw carries values for constants 1 to 5, but the table has two entries, so writing
// must stop after constant 1. The check is on the table and not on the pixels.
TEST_F(FullScreenPassTest, AFlaggedDrawKeepsWithinAShortConstantTable) {
  FullScreenPassDesc desc;
  desc.renderTargetFormats.append(DXGI_FORMAT_R32G32B32A32_UINT);
  desc.constantBufferSizes.append(16);
  desc.rootConstantCount = 2;
  FullScreenPass pass = helper.createFullScreenPass(kVs, kCopyPs, &fullScreenView, desc);
  coverTarget(pass);
  PassTexture out = target(4, 4, 1, 0);
  pass.renderTargets[0] = &out;
  pass.rootConstants[0] = 77;
  // The 5 goes to constant 1; the flag for constant 2 and the three floats find no entry and are
  // dropped.
  pass.draws.append({3, 0, 0, kDrawSetsRootConstants | kDrawRootConstant2, 5, {1, 2, 3}});
  ASSERT_TRUE(pass.draw());
  EXPECT_EQ(pass.rootConstants.count(), 2);
  EXPECT_EQ(pass.rootConstants[0], 77u);
  EXPECT_EQ(pass.rootConstants[1], 5u);
  device.cmdWrapper->executeAndSignal();
  device.cmdWrapper->waitForGpu();
}

// Two passes recorded in one list share the heap. Since the GPU reads the descriptors when the
// list runs, the second pass must not write over the first one's.
TEST_F(FullScreenPassTest, PassesOfAFrameTakeConsecutiveHeapRegions) {
  std::vector<float> a0 = filled(1), a1 = filled(100), b0 = filled(-50);
  PassTexture texA0 = input(4, 4, 2, a0.data()), texA1 = input(4, 4, 2, a1.data()),
              texB0 = input(4, 4, 2, b0.data());
  FullScreenPassDesc twoTextures;
  twoTextures.renderTargetFormats.append(DXGI_FORMAT_R32G32B32A32_FLOAT);
  twoTextures.constantBufferSizes.append(16);
  twoTextures.inputTextureCount = 2;
  FullScreenPass first = helper.createFullScreenPass(kVs, kCopyPs, &fullScreenView, twoTextures);
  coverTarget(first);
  FullScreenPass second = copyPass();
  PassTexture outA = target(4, 4, 2, 0), outB = target(4, 4, 2, 1);
  first.inputTextures[0] = &texA0;
  first.inputTextures[1] = &texA1;
  first.renderTargets[0] = &outA;
  second.inputTextures[0] = &texB0;
  second.renderTargets[0] = &outB;
  first.draws.append({3, 0, 0, 0});
  second.draws.append({3, 0, 0, 0});

  ASSERT_TRUE(first.draw());
  // Two textures and one constant buffer fill slots 0 to 2, so the second pass starts at slot 3.
  EXPECT_EQ(helper.descriptorsUsed, 3u);
  ASSERT_TRUE(second.draw());
  EXPECT_EQ(helper.descriptorsUsed, 5u);
  // Texture views name their resource; constant-buffer views hold the buffer's address.
  auto viewed = [&](uint32_t index) {
    const swd::Descriptor& d = heapDescriptor(index);
    return d.kind == swd::DescriptorKind::Cbv ? static_cast<const void*>(d.data) : d.resource;
  };
  auto address = [](const PassConstantBuffer& cb) {
    // A constant buffer view holds a GPU address; it is turned into a pointer here so that both
    // kinds of view compare as one type.
    return reinterpret_cast<const void*>(uintptr_t(cb.buffer->GetGPUVirtualAddress()));
  };
  const struct {
    uint32_t index;
    swd::DescriptorKind kind;
    const void* viewed;
  } expected[] = {{0, swd::DescriptorKind::Srv, texA0.resource.get()},
                  {1, swd::DescriptorKind::Srv, texA1.resource.get()},
                  {2, swd::DescriptorKind::Cbv, address(first.constantBuffers[0])},
                  {3, swd::DescriptorKind::Srv, texB0.resource.get()},
                  {4, swd::DescriptorKind::Cbv, address(second.constantBuffers[0])}};
  // Checked before the list is submitted: by then both tables must stand side by side, textures
  // ahead of constant buffers in each.
  for (const auto& e : expected) {
    EXPECT_EQ(heapDescriptor(e.index).kind, e.kind) << "descriptor " << e.index;
    EXPECT_EQ(viewed(e.index), e.viewed) << "descriptor " << e.index;
  }
  device.cmdWrapper->executeAndSignal();
  device.cmdWrapper->waitForGpu();
  // The shader reads t0 alone, so the second texture is covered by the descriptor check above and
  // not by these pixels.
  EXPECT_EQ(readAs<float>(outA), a0);
  EXPECT_EQ(readAs<float>(outB), b0) << "the second pass reads its own table";

  // The next frame starts at the heap's beginning again.
  helper.descriptorsUsed = 0;
  // Swapping the input makes a stale descriptor visible: slot 0 last held texA0, and the pass must
  // now show texA1.
  second.inputTextures[0] = &texA1;
  second.draws.append({3, 0, 0, 0});
  ASSERT_TRUE(second.draw());
  EXPECT_EQ(helper.descriptorsUsed, 2u);
  EXPECT_EQ(viewed(0), texA1.resource.get());
  device.cmdWrapper->executeAndSignal();
  device.cmdWrapper->waitForGpu();
  EXPECT_EQ(readAs<float>(outB), a1);
}

// Covers both sides of the heap's limit of 512 descriptors: a pass that would go past it leaves
// the target and the counter alone, and one that ends exactly on it is drawn.
TEST_F(FullScreenPassTest, APassThatWouldOverrunTheHeapIsNotDrawnAndLoggedOncePerFrame) {
  testing::CapturedLog log;
  std::vector<float> texels = filled(3);
  PassTexture source = input(4, 4, 2, texels.data());
  FullScreenPass pass = copyPass();
  PassTexture out = target(4, 4, 2, 0);
  const float cleared[4] = {-1, -2, -3, -4};
  // Recorded ahead of the refused draws, so any pixel that differs from this colour later came
  // from a draw that should not have happened.
  helper.clearRenderTarget(out, cleared);
  pass.inputTextures[0] = &source;
  pass.renderTargets[0] = &out;

  // Two descriptors fit in the last two slots; at 511 they do not.
  helper.descriptorsUsed = 511;
  pass.draws.append({3, 0, 0, 0});
  EXPECT_FALSE(pass.draw());
  EXPECT_EQ(pass.draws.count(), 0) << "the frame's draws are dropped";
  EXPECT_EQ(helper.descriptorsUsed, 511u);
  pass.draws.append({3, 0, 0, 0});
  EXPECT_FALSE(pass.draw());
  // Two refusals in the frame, but a single line in the log.
  EXPECT_EQ(log.count("A full-screen pass needs 2 descriptors but 511 of the 512"), 1);
  device.cmdWrapper->executeAndSignal();
  device.cmdWrapper->waitForGpu();
  std::vector<float> kept = readAs<float>(out);
  for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i], cleared[i % 4]) << "the pass drew";

  // Next frame: the same overrun is reported again; a pass that fits draws.
  helper.descriptorsUsed = 511;
  pass.draws.append({3, 0, 0, 0});
  EXPECT_FALSE(pass.draw());
  EXPECT_EQ(log.count("needs 2 descriptors"), 2);
  // 510 and 2 make exactly 512, which still fits.
  helper.descriptorsUsed = 510;
  pass.draws.append({3, 0, 0, 0});
  EXPECT_TRUE(pass.draw());
  EXPECT_EQ(helper.descriptorsUsed, 512u);
  device.cmdWrapper->executeAndSignal();
  device.cmdWrapper->waitForGpu();
  // The triangle covers the target, so nothing of the clear colour may be left.
  EXPECT_EQ(readAs<float>(out), texels);
}

// The buffer is as wide as the rounded size, while the size field keeps what the caller asked for;
// the two must not be mixed up.
TEST_F(FullScreenPassTest, ConstantBuffersAreRoundedUpAndKeepTheirSizes) {
  ZE::Table<uint32_t> sizes;
  for (uint32_t s : {1u, 256u, 300u}) sizes.append(s);
  // Uses the constructor directly, which makes the buffers but no pipeline; that is enough here,
  // as nothing is drawn.
  FullScreenPass pass(&helper, &fullScreenView, 0, 0, sizes, 1, D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  ASSERT_EQ(pass.constantBuffers.count(), 3);
  const uint64_t widths[] = {256, 256, 512};
  for (int i = 0; i < 3; ++i) {
    D3D12_RESOURCE_DESC d = pass.constantBuffers[i].buffer->GetDesc();
    EXPECT_EQ(d.Width, widths[i]);
    EXPECT_EQ(pass.constantBuffers[i].size, sizes[i]);
    D3D12_HEAP_PROPERTIES heap{};
    D3D12_HEAP_FLAGS flags{};
    ASSERT_EQ(S_OK, pass.constantBuffers[i].buffer->GetHeapProperties(&heap, &flags));
    EXPECT_EQ(heap.Type, D3D12_HEAP_TYPE_UPLOAD);
  }
  helper.createConstantBufferViews(pass.constantBuffers);
  // The views span the rounded widths 256, 256 and 512, not the sizes 1, 256 and 300.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(heapDescriptor(i).count, widths[i]);
}

// Covers copy construction and copy assignment, then releases the source to show that the copy
// holds references of its own.
TEST_F(FullScreenPassTest, ACopySharesEverythingButTheQueuedDraws) {
  FullScreenPass pass = copyPass();
  PassTexture out = target(4, 4, 2, 0);
  pass.renderTargets[0] = &out;
  pass.draws.append({3, 0, 0, 0});
  pass.draws.append({3, 0, 0, 0});
  FullScreenPass copy(pass);
  EXPECT_EQ(copy.draws.count(), 0);
  // Copying leaves the source's queue as it was.
  EXPECT_EQ(pass.draws.count(), 2);
  EXPECT_EQ(copy.pipelineState.get(), pass.pipelineState.get());
  EXPECT_EQ(copy.rootSignature.get(), pass.rootSignature.get());
  EXPECT_EQ(copy.constantBuffers[0].buffer.get(), pass.constantBuffers[0].buffer.get());
  EXPECT_EQ(copy.renderTargets[0], &out);
  EXPECT_EQ(copy.vertexBufferView, &fullScreenView);
  EXPECT_EQ(copy.viewport.Width, float(kWidth));
  FullScreenPass assigned;
  // Gives the target of the assignment a queued draw, since an empty table would pass the check
  // even if assignment forgot to empty it.
  assigned.draws.append({1, 0, 0, 0});
  assigned = pass;
  EXPECT_EQ(assigned.draws.count(), 0);
  // Releasing the original leaves the copy whole.
  pass.release();
  EXPECT_FALSE(pass.pipelineState);
  EXPECT_EQ(pass.constantBuffers.count(), 0);
  // The released pass dropped its reference, so the buffer now lives through the copy's.
  ASSERT_TRUE(copy.constantBuffers[0].buffer);
  EXPECT_EQ(copy.constantBuffers[0].buffer->GetDesc().Width, 256u);
}

// Pipeline failures come out as HrException with the device's code, unlike the calls that report
// and carry on.
TEST_F(FullScreenPassTest, AFailedPipelineThrowsItsCode) {
  FullScreenPassDesc desc;
  desc.renderTargetFormats.append(DXGI_FORMAT_R32G32B32A32_FLOAT);
  desc.constantBufferSizes.append(64);
  desc.inputTextureCount = 1;
  try {
    helper.createFullScreenPass(kCopyPs, kCopyPs, &fullScreenView, desc);  // not a vertex entry
    ADD_FAILURE() << "no exception";
  } catch (const HrException& e) {
    EXPECT_EQ(e.code(), E_INVALIDARG);
  }
  // Nine more make ten formats, above the limit of eight; the vertex shader is valid this time, so
  // the format count is what fails.
  for (int i = 0; i < 9; ++i) desc.renderTargetFormats.append(DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_THROW(helper.createFullScreenPass(kVs, kCopyPs, &fullScreenView, desc), HrException)
      << "more render targets than a pipeline takes";
}

}  // namespace
}  // namespace zedx
