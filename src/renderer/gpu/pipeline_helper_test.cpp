/*
 * Runs the pipeline helper against software devices and checks what it leaves in texture records,
 * descriptor heaps and buffers. The fixture turns the device's barrier checks on and counts their
 * complaints, so a record whose state drifts from that of its resource fails the test at TearDown.
 * Helper calls only record work on the direct list, so tests that look at results submit it with
 * executeAndSignal and wait with waitForGpu first. Descriptors and root signature descriptions are
 * inspected directly in memory. Failures are provoked through a wrapper device whose calls can be
 * made to fail by name.
 */
#include "renderer/gpu/pipeline_helper.h"

#include <gtest/gtest.h>

#include <swd/descriptor.h>
#include <swd/swd.h>

#include <directx/d3dx12.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/device.h"
#include "renderer/gpu/resources.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/gpu/testing/captured_log.h"
#include "renderer/gpu/testing/faulty_device.h"
#include "renderer/gpu/testing/gpu_readback.h"

namespace zedx {
namespace {

// Kept outside the fixture because the log sink is a plain function with no argument through which
// it could reach a test object.
std::atomic<int> barrierWarnings{0};
void countBarrierWarnings(const char* message) {
  // Messages on other subjects pass uncounted, so they cannot fail a test.
  if (std::strstr(message, "barrier")) ++barrierWarnings;
}

// The device checks every barrier against the state it tracks, as the debug layer does.
void enableBarrierChecks() {
  ComRef<ID3D12Debug> debug;
  // If the debug interface cannot be had, the tests still run, with the layer left off.
  if (SUCCEEDED(D3D12GetDebugInterface(IID_PPV_ARGS(debug.put())))) debug->EnableDebugLayer();
  swdSetLogSink(&countBarrierWarnings);
  // Starts each test at zero, so that TearDown judges that test's messages alone.
  barrierWarnings = 0;
}

// SetUp and TearDown bracket each test with the barrier count. A test that gives a record a false
// state on purpose must make sure no barrier starts from it, or TearDown reports it.
class PipelineHelperTest : public ::testing::Test {
 protected:
  void SetUp() override { enableBarrierChecks(); }
  void TearDown() override {
    EXPECT_EQ(barrierWarnings.load(), 0) << "a transition started from a state the resource was not in";
    swdSetLogSink(nullptr);
  }

  // Makes an RGBA texture of 32-bit floats (4 channels, 4 bytes, kind 2) that starts as a render
  // target and has its view in the given slot. Tests that use several targets at once pass
  // different slots, since a second view in the same slot would replace the first.
  PassTexture target(uint32_t width, uint32_t height, int32_t slot) {
    PassTexture t =
        helper.createTexture(width, height, 4, 4, 0.0f, 2, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                             D3D12_RESOURCE_STATE_RENDER_TARGET, "target");
    helper.createRenderTargetView(t, slot);
    return t;
  }
  // Reads a texture of 32-bit float components as a flat list, one float for every four bytes. The
  // texture's record is left in COPY_SOURCE.
  std::vector<float> readFloats(PassTexture& texture) {
    // The read-back copies from the texture, so it has to be a copy source by then; going through
    // the helper keeps the record in step.
    helper.transition(texture, D3D12_RESOURCE_STATE_COPY_SOURCE);
    std::vector<uint8_t> bytes = testing::readTextureBack(device, texture.resource.get());
    std::vector<float> floats(bytes.size() / 4);
    std::memcpy(floats.data(), bytes.data(), bytes.size());
    return floats;
  }
  // Looks at a descriptor in place: on the software device a CPU handle is the address of a
  // swd::Descriptor. The index counts from the start of the heap, not from descriptorsUsed.
  const swd::Descriptor& heapDescriptor(uint32_t index) {
    auto base = helper.shaderVisibleHeap()->GetCPUDescriptorHandleForHeapStart().ptr;
    return *reinterpret_cast<const swd::Descriptor*>(base + size_t(index) * helper.descriptorIncrement());
  }

  // The order of these members matters. The helper is built from the device and is destroyed
  // before it, because its destructor hands waiting staging buffers to the device's direct
  // wrapper.
  SoftwareDevices devices;
  Device& device = devices[0];
  PipelineHelper helper{device};
};

// The first 18 rows cross 1, 2 and 4 channels with 2 and 4 bytes and kinds 0 to 2; the last four
// take the fallbacks. In {2, 1, 3}, two channels give RG, a size other than 2 gives 32 bits and
// kind 3 gives FLOAT. One byte is not special here: createTexture deals with it before it would
// ask for a component format.
TEST(ComponentFormat, ChannelsSizeAndKindPickTheFormat) {
  struct Case {
    uint32_t channels, bytes, kind;
    DXGI_FORMAT format;
  };
  const Case cases[] = {
      {1, 2, 0, DXGI_FORMAT_R16_SINT},
      {1, 2, 1, DXGI_FORMAT_R16_UINT},
      {1, 2, 2, DXGI_FORMAT_R16_FLOAT},
      {1, 4, 0, DXGI_FORMAT_R32_SINT},
      {1, 4, 1, DXGI_FORMAT_R32_UINT},
      {1, 4, 2, DXGI_FORMAT_R32_FLOAT},
      {2, 2, 0, DXGI_FORMAT_R16G16_SINT},
      {2, 2, 1, DXGI_FORMAT_R16G16_UINT},
      {2, 2, 2, DXGI_FORMAT_R16G16_FLOAT},
      {2, 4, 0, DXGI_FORMAT_R32G32_SINT},
      {2, 4, 1, DXGI_FORMAT_R32G32_UINT},
      {2, 4, 2, DXGI_FORMAT_R32G32_FLOAT},
      {4, 2, 0, DXGI_FORMAT_R16G16B16A16_SINT},
      {4, 2, 1, DXGI_FORMAT_R16G16B16A16_UINT},
      {4, 2, 2, DXGI_FORMAT_R16G16B16A16_FLOAT},
      {4, 4, 0, DXGI_FORMAT_R32G32B32A32_SINT},
      {4, 4, 1, DXGI_FORMAT_R32G32B32A32_UINT},
      {4, 4, 2, DXGI_FORMAT_R32G32B32A32_FLOAT},
      // Any other channel count is RGBA, any other size 32-bit, any other kind FLOAT.
      {3, 4, 1, DXGI_FORMAT_R32G32B32A32_UINT},
      {0, 2, 0, DXGI_FORMAT_R16G16B16A16_SINT},
      {1, 8, 9, DXGI_FORMAT_R32_FLOAT},
      {2, 1, 3, DXGI_FORMAT_R32G32_FLOAT},
  };
  // The values are streamed into the message because a bare format number would not tell which row
  // failed.
  for (const Case& c : cases)
    EXPECT_EQ(componentFormat(c.channels, c.bytes, c.kind), c.format)
        << c.channels << " channels, " << c.bytes << " bytes, kind " << c.kind;
}

TEST(Matrix3, VectorsFillGroupsAndColumnsCrossThem) {
  Matrix3 m({1, 2, 3}, {4, 5, 6}, {7, 8, 9});
  const float groups[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  EXPECT_EQ(std::memcmp(m.groups, groups, sizeof groups), 0);
  // Element 1 of each group is replaced: 2, 5 and 8 become -1, -2 and -3, while the other six
  // floats stay.
  m.setColumn(1, {-1, -2, -3});
  const float crossed[3][3] = {{1, -1, 3}, {4, -2, 6}, {7, -3, 9}};
  EXPECT_EQ(std::memcmp(m.groups, crossed, sizeof crossed), 0);
}

TEST_F(PipelineHelperTest, KeepsTheProgramFolderAsUtf16) {
  char path[512];
  // readlink adds no terminator, so the string below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  ASSERT_GT(n, 0);
  std::string exe(path, size_t(n));
  // The + 1 keeps the closing separator, which programFolder() promises to its callers.
  std::string folder = exe.substr(0, exe.find_last_of('/') + 1);
  // Widening byte by byte equals UTF-16 only for an ASCII path, so this comparison expects the
  // test program to lie under one.
  EXPECT_EQ(helper.programFolder(), std::u16string(folder.begin(), folder.end()));
  EXPECT_EQ(helper.programFolder().back(), u'/');
  EXPECT_EQ(helper.descriptorsUsed, 0u);
}

// With one byte per component the format no longer depends on the channel count or the kind. The
// second half takes the other route, through componentFormat, and checks that the record and the
// resource agree.
TEST_F(PipelineHelperTest, OneBytePerComponentIsAlwaysRgba8) {
  for (uint32_t channels : {1u, 2u, 3u, 4u}) {
    PassTexture t = helper.createTexture(5, 3, channels, 1, 0.5f, 0, D3D12_RESOURCE_FLAG_NONE,
                                         D3D12_RESOURCE_STATE_COPY_DEST, "bytes");
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(t.resource->GetDesc().Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    // The record keeps the count that was asked for, although the texture itself has four
    // channels.
    EXPECT_EQ(t.channels, channels);
  }
  // Two channels of 2 bytes with kind 1 give R16G16_UINT. Width and height differ, so swapping
  // them would show.
  PassTexture t = helper.createTexture(7, 2, 2, 2, 1.0f, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                       D3D12_RESOURCE_STATE_RENDER_TARGET, "halves");
  D3D12_RESOURCE_DESC desc = t.resource->GetDesc();
  EXPECT_EQ(desc.Dimension, D3D12_RESOURCE_DIMENSION_TEXTURE2D);
  EXPECT_EQ(desc.Width, 7u);
  EXPECT_EQ(desc.Height, 2u);
  EXPECT_EQ(desc.Format, DXGI_FORMAT_R16G16_UINT);
  EXPECT_EQ(desc.Flags, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
  EXPECT_EQ(t.state, D3D12_RESOURCE_STATE_RENDER_TARGET);
  EXPECT_EQ(t.width, 7u);
  EXPECT_EQ(t.height, 2u);
  // -1 marks a record without a render-target view; createTexture does not make one, even for a
  // texture that allows it.
  EXPECT_EQ(t.rtvSlot, -1);
}

TEST_F(PipelineHelperTest, SafeAllocationsRefuseWhatTheBudgetCannotHold) {
  device.setSafeAllocations(true);
  // This one takes 64 * 64 * 16 = 65536 bytes, which shows that the setting still lets fitting
  // textures through and makes the usage below non-zero.
  PassTexture small = helper.createTexture(64, 64, 4, 4, 0.0f, 2, D3D12_RESOURCE_FLAG_NONE,
                                           D3D12_RESOURCE_STATE_COMMON, "small");
  ASSERT_FALSE(small.empty());
  DXGI_QUERY_VIDEO_MEMORY_INFO before{};
  ASSERT_TRUE(device.queryVideoMemory(DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &before));
  ASSERT_GT(before.CurrentUsage, 0u);
  // The refusal below depends on this: with something already in use, another 2^32 bytes can
  // exceed the budget only if the budget is no larger than that.
  ASSERT_LE(before.Budget, uint64_t(1) << 32) << "run with the default video memory";
  // 2^32 bytes: the product would be 0 in 32 bits.
  PassTexture huge = helper.createTexture(16384, 16384, 4, 4, 0.0f, 2, D3D12_RESOURCE_FLAG_NONE,
                                          D3D12_RESOURCE_STATE_COMMON, "huge");
  EXPECT_TRUE(huge.empty());
  EXPECT_EQ(huge.rtvSlot, -1);
  DXGI_QUERY_VIDEO_MEMORY_INFO after{};
  ASSERT_TRUE(device.queryVideoMemory(DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &after));
  // The refusal must leave no memory taken; an allocation that was made and kept would show as
  // higher usage.
  EXPECT_EQ(after.CurrentUsage, before.CurrentUsage);
}

// Each device call is made to fail in turn, then healed so that the next step starts from a
// working device. The record is made by hand here, because the fixture's devices offer no way to
// inject failures.
TEST(PipelineHelperFailures, DeviceFailuresThrowTheirCode) {
  ComRef<ID3D12Device5> real;
  ASSERT_EQ(S_OK, D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(real.put())));
  auto faulty = ComRef<testing::FaultyDevice>::adopt(new testing::FaultyDevice(real.get()));
  Device* record = createDeviceRecord(faulty.get(), 0, 0, nullptr);
  faulty->fail("CreateDescriptorHeap", E_OUTOFMEMORY, 1);  // the render-target heap is made, the other fails
  // Caught by hand rather than with EXPECT_THROW because the code carried by the exception is
  // checked too.
  try {
    PipelineHelper helper(*record);
    ADD_FAILURE() << "no exception";
  } catch (const HrException& e) {
    EXPECT_EQ(e.code(), E_OUTOFMEMORY);
  }
  faulty->heal("CreateDescriptorHeap");
  {
    // The inner scope ends the helper's life before the record is deleted; the helper holds a
    // reference to it and uses its wrapper while being destroyed.
    PipelineHelper helper(*record);
    faulty->fail("CreateCommittedResource", E_INVALIDARG);
    EXPECT_THROW(
        helper.createTexture(4, 4, 4, 4, 0, 2, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON, "t"),
        HrException);
    std::vector<PassVertex> vertices(3);
    ComRef<ID3D12Resource> buffer;
    D3D12_VERTEX_BUFFER_VIEW view{};
    EXPECT_THROW(helper.createVertexBuffer(vertices, buffer, view), HrException);
    EXPECT_THROW(helper.createUploadVertexBuffer(vertices, buffer, view), HrException);
    // Both creations threw, so the caller's reference must still be empty rather than hold a
    // half-made buffer.
    EXPECT_FALSE(buffer);
    faulty->heal("CreateCommittedResource");

    // Without the version query the description is serialised as version 1.0.
    faulty->fail("CheckFeatureSupport", E_INVALIDARG);
    FullScreenPassDesc desc;
    desc.inputTextureCount = 2;
    desc.rootConstantCount = 3;
    EXPECT_TRUE(helper.createRootSignature(desc, D3D12_SHADER_VISIBILITY_PIXEL));
    faulty->heal("CheckFeatureSupport");
    // Serialising succeeds this time and the device refuses the result, so the second of the two
    // steps is the one that throws.
    faulty->fail("CreateRootSignature", E_OUTOFMEMORY);
    EXPECT_THROW(helper.createRootSignature(desc, D3D12_SHADER_VISIBILITY_ALL), HrException);
  }
  delete record;
}

// Checks the description before it is serialised, while its fields can still be read one by one,
// and then lets the device build a signature from the same input.
TEST_F(PipelineHelperTest, RootSignatureHasTheTablesConstantsAndSamplersOfTheDescription) {
  FullScreenPassDesc desc;
  desc.inputTextureCount = 3;
  desc.constantBufferSizes.append(16);
  desc.constantBufferSizes.append(64);
  desc.rootConstantCount = 4;
  desc.staticSamplers.append({D3D12_FILTER_MIN_MAG_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_CLAMP});
  desc.staticSamplers.append({D3D12_FILTER_MIN_MAG_MIP_LINEAR, D3D12_TEXTURE_ADDRESS_MODE_WRAP});
  // The description points into the ranges, parameters and samplers stored beside it, so this
  // object must outlive each use of the pointers read below.
  PassRootSignatureDesc d;
  describePassRootSignature(desc, D3D12_SHADER_VISIBILITY_PIXEL, d);
  const D3D12_ROOT_SIGNATURE_DESC1& r = d.desc.Desc_1_1;
  EXPECT_EQ(d.desc.Version, D3D_ROOT_SIGNATURE_VERSION_1_1);
  EXPECT_EQ(r.Flags, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);
  ASSERT_EQ(r.NumParameters, 2u);
  const D3D12_ROOT_PARAMETER1& table = r.pParameters[0];
  EXPECT_EQ(table.ParameterType, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE);
  EXPECT_EQ(table.ShaderVisibility, D3D12_SHADER_VISIBILITY_PIXEL);
  ASSERT_EQ(table.DescriptorTable.NumDescriptorRanges, 2u);
  const D3D12_DESCRIPTOR_RANGE1& srv = table.DescriptorTable.pDescriptorRanges[0];
  EXPECT_EQ(srv.RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_SRV);
  EXPECT_EQ(srv.NumDescriptors, 3u);
  EXPECT_EQ(srv.BaseShaderRegister, 0u);
  EXPECT_EQ(srv.RegisterSpace, 0u);
  // Appended ranges are laid out one after another, so the order of the ranges fixes the order in
  // which descriptors must be written to the heap.
  EXPECT_EQ(srv.OffsetInDescriptorsFromTableStart, D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND);
  EXPECT_EQ(srv.Flags, D3D12_DESCRIPTOR_RANGE_FLAG_NONE);
  const D3D12_DESCRIPTOR_RANGE1& cbv = table.DescriptorTable.pDescriptorRanges[1];
  EXPECT_EQ(cbv.RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_CBV);
  EXPECT_EQ(cbv.NumDescriptors, 2u);
  EXPECT_EQ(cbv.BaseShaderRegister, 0u);
  // Constant buffers sit in space 1 because the root constants below already take register 0 of
  // space 0.
  EXPECT_EQ(cbv.RegisterSpace, 1u);
  const D3D12_ROOT_PARAMETER1& constants = r.pParameters[1];
  EXPECT_EQ(constants.ParameterType, D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS);
  EXPECT_EQ(constants.Constants.Num32BitValues, 4u);
  EXPECT_EQ(constants.Constants.ShaderRegister, 0u);
  EXPECT_EQ(constants.Constants.RegisterSpace, 0u);
  EXPECT_EQ(constants.ShaderVisibility, D3D12_SHADER_VISIBILITY_PIXEL);
  ASSERT_EQ(r.NumStaticSamplers, 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    const D3D12_STATIC_SAMPLER_DESC& s = r.pStaticSamplers[i];
    // A sampler's register is its position in the table, so reordering the description's samplers
    // changes what a shader reads.
    EXPECT_EQ(s.ShaderRegister, i);
    EXPECT_EQ(s.RegisterSpace, 0u);
    EXPECT_EQ(s.Filter, desc.staticSamplers[int(i)].filter);
    EXPECT_EQ(s.AddressU, desc.staticSamplers[int(i)].addressMode);
    EXPECT_EQ(s.AddressV, desc.staticSamplers[int(i)].addressMode);
    EXPECT_EQ(s.AddressW, desc.staticSamplers[int(i)].addressMode);
    EXPECT_EQ(s.ShaderVisibility, D3D12_SHADER_VISIBILITY_PIXEL);
    EXPECT_EQ(s.ComparisonFunc, D3D12_COMPARISON_FUNC_NEVER);
    EXPECT_EQ(s.BorderColor, D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK);
    // FLT_MAX leaves the mip level without an upper limit.
    EXPECT_EQ(s.MaxLOD, FLT_MAX);
    EXPECT_EQ(s.MinLOD, 0.0f);
    EXPECT_EQ(s.MaxAnisotropy, 0u);
  }
  EXPECT_TRUE(helper.createRootSignature(desc, D3D12_SHADER_VISIBILITY_PIXEL));

  // Constant buffers alone: one range; no root constants: one parameter.
  FullScreenPassDesc cbOnly;
  // With no textures there must be no empty SRV range in front, so the constant buffers move up to
  // range 0.
  cbOnly.constantBufferSizes.append(4);
  PassRootSignatureDesc c;
  describePassRootSignature(cbOnly, D3D12_SHADER_VISIBILITY_ALL, c);
  ASSERT_EQ(c.desc.Desc_1_1.NumParameters, 1u);
  ASSERT_EQ(c.desc.Desc_1_1.pParameters[0].DescriptorTable.NumDescriptorRanges, 1u);
  EXPECT_EQ(c.desc.Desc_1_1.pParameters[0].DescriptorTable.pDescriptorRanges[0].RangeType,
            D3D12_DESCRIPTOR_RANGE_TYPE_CBV);
}

TEST_F(PipelineHelperTest, ASerialisationErrorIsLoggedAndThrown) {
  testing::CapturedLog log;
  FullScreenPassDesc desc;
  desc.inputTextureCount = 1;
  // The constants take one word each and the descriptor table one more, 101 in all.
  desc.rootConstantCount = 100;  // past the 64 words of a root signature
  EXPECT_THROW(helper.createRootSignature(desc, D3D12_SHADER_VISIBILITY_ALL), HrException);
  // The serialiser's own wording has to reach the log, since the exception carries only a code.
  EXPECT_EQ(log.count("DWORDs; the limit is 64"), 1);
}

TEST_F(PipelineHelperTest, TransitionsFollowTheRecordedStates) {
  PassTexture a = target(4, 4, 0), b = target(4, 4, 1);
  ZE::Table<PassTexture*> both;
  both.append(&a);
  // The empty slot in the middle checks that transitionAll steps over null entries and still
  // reaches b.
  both.append(nullptr);
  both.append(&b);
  helper.transitionAll(both, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  EXPECT_EQ(a.state, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  EXPECT_EQ(b.state, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  // Moves a on alone, so the two textures end in different states and each record has to be
  // followed separately.
  helper.transition(a, D3D12_RESOURCE_STATE_RENDER_TARGET);
  // The barriers are only recorded up to here; the count means something once the list has run.
  device.cmdWrapper->executeAndSignal();
  device.cmdWrapper->waitForGpu();
  EXPECT_EQ(barrierWarnings.load(), 0);

  // The records now claim states the resources are not in; a barrier recorded for
  // either would start from the wrong state and be noticed.
  a.state = D3D12_RESOURCE_STATE_COPY_DEST;
  // Both records now say COPY_DEST while a is really a render target and b a shader resource.
  b.state = D3D12_RESOURCE_STATE_COPY_DEST;
  helper.transitionAll(both, D3D12_RESOURCE_STATE_COPY_DEST);
  helper.transition(a, D3D12_RESOURCE_STATE_COPY_DEST);
  device.cmdWrapper->executeAndSignal();
  device.cmdWrapper->waitForGpu();
  EXPECT_EQ(barrierWarnings.load(), 0) << "a texture already in the state got a barrier";
  // Puts the true states back, so the records match their resources again.
  a.state = D3D12_RESOURCE_STATE_RENDER_TARGET;
  b.state = D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
}

// Follows one texture through clear, copy and read-back, and checks that each helper call moves
// the states it needs by itself.
TEST_F(PipelineHelperTest, ClearThenCopyGivesTheColourWhole) {
  PassTexture source = target(6, 5, 3);
  PassTexture destination = helper.createTexture(6, 5, 4, 4, 0.0f, 2, D3D12_RESOURCE_FLAG_NONE,
                                                 D3D12_RESOURCE_STATE_COMMON, "copy");
  // Takes the source out of RENDER_TARGET first, so the clear has to bring it back on its own.
  helper.transition(source, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  // Two values lie outside 0 to 1, so clamping would show. All four are exact in a 32-bit float,
  // which allows the plain equality below.
  const float colour[4] = {0.25f, -3.0f, 1e6f, 0.125f};
  helper.clearRenderTarget(source, colour);
  EXPECT_EQ(source.state, D3D12_RESOURCE_STATE_RENDER_TARGET);
  helper.copyTexture(source, destination);
  EXPECT_EQ(source.state, D3D12_RESOURCE_STATE_COPY_SOURCE);
  EXPECT_EQ(destination.state, D3D12_RESOURCE_STATE_COPY_DEST);
  std::vector<float> texels = readFloats(destination);
  // 6 * 5 texels of 4 floats make 120, so the padding that copies add to each row must already be
  // gone.
  ASSERT_EQ(texels.size(), 6u * 5u * 4u);
  for (size_t i = 0; i < texels.size(); ++i) ASSERT_EQ(texels[i], colour[i % 4]) << "texel " << i / 4;
}

TEST_F(PipelineHelperTest, RenderTargetSlotsOutsideTheHeapAreRefused) {
  testing::CapturedLog log;
  // Slot 99 is the last of the 100 views, so it has to be accepted; 100 and -2 fall just outside
  // either end of the valid range.
  PassTexture t = target(2, 2, 99);
  EXPECT_EQ(t.rtvSlot, 99);
  helper.createRenderTargetView(t, 100);
  helper.createRenderTargetView(t, -2);
  // A refused call must leave the earlier slot in place, as the view in it is still good.
  EXPECT_EQ(t.rtvSlot, 99);
  EXPECT_EQ(log.count("is outside the 100 views"), 2);

  // A target without a view is not bound, so no stray handle reaches the list.
  PassTexture noView = helper.createTexture(2, 2, 4, 4, 0.0f, 2, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                            D3D12_RESOURCE_STATE_RENDER_TARGET, "no view");
  ZE::Table<PassTexture*> targets;
  targets.append(&t);
  targets.append(&noView);
  // One bound target has a view and the other has none; only the second is reported.
  helper.setRenderTargets(targets);
  EXPECT_EQ(log.count("has no render-target view"), 1);
  const float colour[4] = {1, 1, 1, 1};
  // Clearing also needs a view handle, so without one the call logs and records nothing.
  helper.clearRenderTarget(noView, colour);
  EXPECT_EQ(log.count("without a render-target view cannot be cleared"), 1);
}

TEST_F(PipelineHelperTest, ConstantBufferViewsAreRoundedAndAdvanceTheCounter) {
  ZE::Table<PassConstantBuffer> buffers;
  // Sizes below, on and above the 256-byte step: 1 becomes 256, 256 stays and 300 becomes 512.
  for (uint32_t size : {1u, 256u, 300u}) {
    PassConstantBuffer cb;
    // Each buffer is 512 bytes long, so even the view rounded up from 300 stays inside it.
    cb.buffer = createBuffer(device, 512, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ,
                             CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_UPLOAD));
    cb.size = size;
    buffers.append(cb);
  }
  // A start other than 0 shows that the views follow what the frame has already handed out: they
  // land at 7, 8 and 9 and the counter ends at 10.
  helper.descriptorsUsed = 7;
  helper.createConstantBufferViews(buffers);
  EXPECT_EQ(helper.descriptorsUsed, 10u);
  const uint64_t sizes[] = {256, 256, 512};
  for (int i = 0; i < 3; ++i) {
    const swd::Descriptor& d = heapDescriptor(uint32_t(7 + i));
    EXPECT_EQ(d.kind, swd::DescriptorKind::Cbv);
    // For a constant buffer view the software descriptor's count holds the size in bytes.
    EXPECT_EQ(d.count, sizes[i]);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d.data), buffers[i].buffer->GetGPUVirtualAddress());
  }

  // A table that does not fit writes nothing and leaves the counter.
  testing::CapturedLog log;
  // 510 + 3 is 513, one more than the heap's 512. Two of the views would fit, but the table is
  // refused as a whole, so entry 510 stays untouched.
  helper.descriptorsUsed = 510;
  helper.createConstantBufferViews(buffers);
  EXPECT_EQ(helper.descriptorsUsed, 510u);
  EXPECT_EQ(heapDescriptor(510).kind, swd::DescriptorKind::None);
  EXPECT_EQ(log.count("are in use this frame"), 1);
  PassTexture t = target(2, 2, 0);
  helper.descriptorsUsed = 500;
  // 500 + 12 is 512, the first index past the end. No list was submitted since the last refusal,
  // so this is still the same frame and adds no log line.
  helper.createTextureSRV(t, 12);
  EXPECT_EQ(log.count("are in use this frame"), 1) << "logged once per frame";
  // 500 + 11 is 511, the last descriptor of the heap, and must still be written.
  helper.createTextureSRV(t, 11);
  EXPECT_EQ(heapDescriptor(511).kind, swd::DescriptorKind::Srv);
  EXPECT_EQ(heapDescriptor(511).format, DXGI_FORMAT_R32G32B32A32_FLOAT);
  EXPECT_EQ(heapDescriptor(511).mipCount, 1u);
}

TEST_F(PipelineHelperTest, UploadVertexBufferHoldsTheVertices) {
  // One large triangle that covers the whole clip square. Its three vertices of 20 bytes give the
  // 60 bytes checked below.
  const std::vector<PassVertex> vertices = {{-1, -1, 0, 0, 1}, {-1, 3, 0, 0, -1}, {3, -1, 0.5f, 2, 1}};
  ComRef<ID3D12Resource> buffer;
  D3D12_VERTEX_BUFFER_VIEW view{};
  helper.createUploadVertexBuffer(vertices, buffer, view);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(view.BufferLocation, buffer->GetGPUVirtualAddress());
  EXPECT_EQ(view.SizeInBytes, 60u);
  EXPECT_EQ(view.StrideInBytes, 20u);
  std::vector<PassVertex> read(3);
  // The buffer lies in an upload heap, which the CPU can map, so nothing has to be submitted
  // before reading it.
  readFromBuffer(read.data(), buffer.get(), 60);
  EXPECT_EQ(std::memcmp(read.data(), vertices.data(), 60), 0);
}

// Each staging buffer outlives the copy that reads it, however many buffers are made
// before the list is submitted.
TEST_F(PipelineHelperTest, StagingBuffersLiveUntilTheirCopiesHaveRun) {
  // The seed goes into the values, so a mix-up between the two buffers would not go unnoticed.
  auto verticesOf = [](float seed) {
    std::vector<PassVertex> v(64);
    for (size_t i = 0; i < v.size(); ++i)
      v[i] = {seed + float(i), -float(i), seed, 0.5f * float(i), seed * 2};
    return v;
  };
  const std::vector<PassVertex> first = verticesOf(1), second = verticesOf(1000);
  ComRef<ID3D12Resource> a, b;
  D3D12_VERTEX_BUFFER_VIEW viewA{}, viewB{};
  helper.createVertexBuffer(first, a, viewA);
  helper.createVertexBuffer(second, b, viewB);
  // Nothing has been submitted yet, so making the second buffer must not have released the first
  // one's staging buffer.
  EXPECT_EQ(helper.pendingStagingBuffers(), 2);
  EXPECT_EQ(viewA.SizeInBytes, 64u * 20u);
  EXPECT_EQ(viewA.StrideInBytes, 20u);
  EXPECT_EQ(viewA.BufferLocation, a->GetGPUVirtualAddress());
  // Memory freed too early would be handed out again and overwritten here.
  std::vector<ComRef<ID3D12Resource>> churn;
  // Same size and heap type as the staging buffers (64 * 20 = 1280 bytes), so that freed staging
  // memory would be a likely match for these requests.
  std::vector<uint8_t> garbage(64 * 20, 0xEE);
  for (int i = 0; i < 16; ++i) {
    churn.push_back(createBuffer(device, garbage.size(), D3D12_RESOURCE_FLAG_NONE,
                                 D3D12_RESOURCE_STATE_GENERIC_READ,
                                 CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_UPLOAD)));
    uploadToBuffer(churn.back().get(), garbage.data(), garbage.size());
  }
  device.cmdWrapper->executeAndSignal();
  device.cmdWrapper->waitForGpu();
  for (auto [buffer, expected] : {std::pair{a.get(), &first}, std::pair{b.get(), &second}}) {
    // createVertexBuffer leaves its buffers in COPY_DEST, and the read-back needs a copy source.
    device.cmdWrapper->transitionBarrier(buffer, D3D12_RESOURCE_STATE_COPY_DEST,
                                         D3D12_RESOURCE_STATE_COPY_SOURCE);
    std::vector<uint8_t> bytes = testing::readBufferBack(device, buffer, 64 * 20);
    ASSERT_EQ(bytes.size(), 64u * 20u);
    EXPECT_EQ(std::memcmp(bytes.data(), expected->data(), bytes.size()), 0);
  }
  // Once their copies have run, the next creation lets them go.
  ComRef<ID3D12Resource> c;
  D3D12_VERTEX_BUFFER_VIEW viewC{};
  helper.createVertexBuffer(first, c, viewC);
  // The one left belongs to c, whose copy is recorded but not yet submitted; those of a and b were
  // released during the call.
  EXPECT_EQ(helper.pendingStagingBuffers(), 1);
  // Lets c's copy run while c and its staging buffer are still alive.
  device.cmdWrapper->executeAndSignal();
  device.cmdWrapper->waitForGpu();
}

}  // namespace
}  // namespace zedx
