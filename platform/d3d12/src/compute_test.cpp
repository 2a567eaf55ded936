// Compute kernels in C++ reach their resources by register and space through the root
// signature: root constants, a descriptor table with a UAV buffer and a UAV texture.
#include <gtest/gtest.h>

#include <swd/shader.h>

#include "test_device.h"

namespace swd::test {
namespace {

// Runs small C++ kernels through the whole compute path and checks what they wrote. Each kernel is
// registered in one entry table, wrapped in a library and made into a pipeline, while the fixture
// supplies a root signature and descriptor heap that fit all of them. The dispatching tests fill
// descriptor slots, record state and a Dispatch, run the list and compare the memory read back
// with values computed on the CPU. The last test checks that pipeline creation refuses unusable
// shader code.
struct Params {
  uint32_t width;
  uint32_t scale;
};

// u0: RWStructuredBuffer<uint> (space 1), u1: RWTexture2D<float4> (space 1), b0: Params.
void fill(ComputeContext& c) {
  auto params = c.cbuffer<Params>(0);
  auto out = c.uav<RWStructuredBuffer<uint32_t>>(0, 1);
  auto image = c.uav<RWTexture2D<float4>>(1, 1);
  uint2 id{c.dispatchThreadID.x, c.dispatchThreadID.y};
  // Groups are 4 wide, so a width of 10 is covered by 12 threads per row. Without this return,
  // thread (10, 0) would write index 10, which belongs to (0, 1).
  if (id.x >= params->width) return;
  uint32_t index = id.y * params->width + id.x;
  // Mixes in the index within the group so that a wrong one shows: thread (5, 2) at width 10 and
  // scale 3 writes 25 * 3 + 9 = 84.
  out.store(index, index * params->scale + c.groupIndex);
  image[id] = float4(float(id.x) / 8.0f, float(id.y) / 8.0f, float(c.groupID.x), 1.0f);
}

// A group reduction in phases: each thread writes its slot, then one sums the group.
void groupSum(ComputeGroupContext& c) {
  // One slot per thread; the size must match the 64 given to computeGroupEntry.
  uint32_t shared[64];
  auto in = c.srv<StructuredBuffer<uint32_t>>(0);
  auto out = c.uav<RWStructuredBuffer<uint32_t>>(0, 1);
  // The whole group passes through this phase before the sum below reads the slots. dt.x is the
  // thread's index in the dispatch, i its index in the group.
  c.forEachThread([&](uint3 dt, uint3, uint32_t i) { shared[i] = in[dt.x]; });
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 64; ++i) sum += shared[i];
  out.store(c.groupID.x, sum);
}

// t0 as a typed view: R16G16B16A16_FLOAT elements read as float4, doubled into u0.
void doubleTyped(ComputeContext& c) {
  auto in = c.srv<Buffer<float4>>(0);
  auto out = c.uav<RWBuffer<float4>>(0, 1);
  // The threads with ids past the end of the views rely on the views' bounds: their writes must
  // have no effect.
  out[c.dispatchThreadID.x] = in[c.dispatchThreadID.x] * 2.0f;
}

// The numbers are the threads per group, which the Dispatch sizes in the tests are worked out
// from: 4 by 4, 64 and 8.
const ShaderEntry kEntries[] = {computeEntry("fill", fill, 4, 4), computeGroupEntry("groupSum", groupSum, 64),
                                computeEntry("doubleTyped", doubleTyped, 8)};
// The libraries share the entry table and differ only in the name of the entry they select.
const ShaderLibrary kFill = makeLibrary(kEntries, "fill");
const ShaderLibrary kGroupSum = makeLibrary(kEntries, "groupSum");
const ShaderLibrary kDoubleTyped = makeLibrary(kEntries, "doubleTyped");

struct ComputeFixture : testing::Test {
  TestDevice t;
  Ref<ID3D12RootSignature> sig;
  Ref<ID3D12DescriptorHeap> heap;
  UINT increment = 0;

  void SetUp() override {
    CD3DX12_DESCRIPTOR_RANGE ranges[2];
    // Two UAVs from register 0 in space 1, then one SRV at register 0 in space 0. The ranges
    // follow each other in the table, so u0, u1 and t0 are heap slots 0, 1 and 2.
    ranges[0].Init(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 2, 0, 1);
    ranges[1].Init(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0, 0);
    CD3DX12_ROOT_PARAMETER params[2];
    // Two 32-bit values at b0, exactly the size of Params.
    params[0].InitAsConstants(2, 0);
    params[1].InitAsDescriptorTable(2, ranges);
    CD3DX12_ROOT_SIGNATURE_DESC desc(2, params);
    sig.p = t.rootSignature(desc);
    D3D12_DESCRIPTOR_HEAP_DESC hd{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 8,
                                  D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    ASSERT_EQ(S_OK, t.device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(heap.put())));
    increment = t.device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  }
  // The CPU handle of heap slot i, for creating views; slot 0 is also where the tests start their
  // table.
  D3D12_CPU_DESCRIPTOR_HANDLE cpu(int i) {
    return CD3DX12_CPU_DESCRIPTOR_HANDLE(heap->GetCPUDescriptorHandleForHeapStart(), i, increment);
  }
  ID3D12PipelineState* pipeline(const ShaderLibrary& lib) { return t.computePipeline(sig, bytecode(lib)); }
};

TEST_F(ComputeFixture, KernelWritesABufferAndATextureThroughATable) {
  constexpr uint32_t W = 10, H = 8;  // not a multiple of the group width
  Ref<ID3D12Resource> buffer, image;
  buffer.p = t.buffer(W * H * 4, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                      D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  image.p = t.texture(DXGI_FORMAT_R32G32B32A32_FLOAT, W, H, 1, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  D3D12_UNORDERED_ACCESS_VIEW_DESC ud{};
  ud.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
  ud.Buffer.NumElements = W * H;
  ud.Buffer.StructureByteStride = 4;
  t.device->CreateUnorderedAccessView(buffer, nullptr, &ud, cpu(0));
  // Without a description the view takes its format and dimension from the texture. Slot 1 is u1.
  t.device->CreateUnorderedAccessView(image, nullptr, nullptr, cpu(1));

  Ref<ID3D12PipelineState> pso;
  pso.p = pipeline(kFill);
  ID3D12DescriptorHeap* heaps[] = {heap.get()};
  t.list->SetDescriptorHeaps(1, heaps);
  t.list->SetComputeRootSignature(sig);
  t.list->SetPipelineState(pso);
  Params params{W, 3};
  // The count is in 32-bit values: width and scale.
  t.list->SetComputeRoot32BitConstants(0, 2, &params, 0);
  t.list->SetComputeRootDescriptorTable(1, heap->GetGPUDescriptorHandleForHeapStart());
  // Rounds the width up to whole groups: (10 + 3) / 4 = 3 groups across and 8 / 4 = 2 down.
  t.list->Dispatch((W + 3) / 4, H / 4, 1);
  t.run();

  std::vector<uint8_t> bytes = t.readBuffer(buffer, W * H * 4);
  auto* values = reinterpret_cast<const uint32_t*>(bytes.data());
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      // Rebuilds the kernel's groupIndex from the position: row within the group times 4, plus
      // column.
      uint32_t groupIndex = (y % 4) * 4 + x % 4;
      ASSERT_EQ((y * W + x) * 3 + groupIndex, values[y * W + x]) << x << "," << y;
    }
  std::vector<uint8_t> texels = t.readTexture(image);
  auto* f = reinterpret_cast<const float4*>(texels.data());
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      // The integer division gives the group's column: x = 9 lies in group 2.
      float4 expected{float(x) / 8.0f, float(y) / 8.0f, float(x / 4), 1.0f};
      ASSERT_TRUE(sameVector(expected, f[y * W + x])) << x << "," << y;
    }
}

TEST_F(ComputeFixture, GroupKernelsSeeTheirWholeGroup) {
  // 50 full groups of 64 threads, one input element for each thread.
  constexpr uint32_t N = 64 * 50;
  Ref<ID3D12Resource> input, upload, sums;
  input.p = t.buffer(N * 4, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COPY_DEST);
  upload.p = t.buffer(N * 4, D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ);
  sums.p = t.buffer(50 * 4, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                    D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  uint32_t* p;
  ASSERT_EQ(S_OK, upload->Map(0, nullptr, reinterpret_cast<void**>(&p)));
  for (uint32_t i = 0; i < N; ++i) p[i] = i;
  // Only recorded here; the copy runs in t.run(), ahead of the Dispatch that reads its result.
  t.list->CopyResource(input, upload);
  D3D12_SHADER_RESOURCE_VIEW_DESC sd{};
  sd.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
  sd.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  sd.Buffer.NumElements = N;
  sd.Buffer.StructureByteStride = 4;
  D3D12_UNORDERED_ACCESS_VIEW_DESC ud{};
  ud.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
  ud.Buffer.NumElements = 50;
  ud.Buffer.StructureByteStride = 4;
  t.device->CreateUnorderedAccessView(sums, nullptr, &ud, cpu(0));
  // The table's UAV range has two slots but this kernel uses only u0, so a null view fills the
  // second.
  t.device->CreateUnorderedAccessView(nullptr, nullptr, nullptr, cpu(1));
  t.device->CreateShaderResourceView(input, &sd, cpu(2));
  Ref<ID3D12PipelineState> pso;
  pso.p = pipeline(kGroupSum);
  t.list->SetComputeRootSignature(sig);
  t.list->SetPipelineState(pso);
  t.list->SetComputeRootDescriptorTable(1, heap->GetGPUDescriptorHandleForHeapStart());
  t.list->Dispatch(50, 1, 1);
  t.run();
  std::vector<uint8_t> bytes = t.readBuffer(sums, 200);
  auto* s = reinterpret_cast<const uint32_t*>(bytes.data());
  // Group g sums 64g to 64g + 63, which is 64 * 64g plus 0 + 1 + ... + 63 = 63 * 32 = 2016; group
  // 1 gives 6112.
  for (uint32_t g = 0; g < 50; ++g) ASSERT_EQ(64 * 64 * g + 63 * 32, s[g]) << g;
}

TEST_F(ComputeFixture, TypedBuffersConvertThroughTheirFormat) {
  constexpr uint32_t N = 12;  // the last group runs past the views and must not write
  Ref<ID3D12Resource> input, upload, output;
  input.p = t.buffer(N * 8, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COPY_DEST);
  upload.p = t.buffer(N * 8, D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ);
  // Room for 16 elements although the view covers 12, so that a write past the view would show up
  // in the buffer.
  output.p = t.buffer(16 * 8, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                      D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  uint16_t* p;
  ASSERT_EQ(S_OK, upload->Map(0, nullptr, reinterpret_cast<void**>(&p)));
  // The halves double to whole numbers: component i comes out as i, and values up to 47 are exact
  // in half precision.
  for (uint32_t i = 0; i < N * 4; ++i) p[i] = floatToHalf(float(i) * 0.5f);
  t.list->CopyResource(input, upload);
  D3D12_SHADER_RESOURCE_VIEW_DESC sd{};
  sd.Format = DXGI_FORMAT_R16G16B16A16_FLOAT;
  sd.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
  sd.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  sd.Buffer.NumElements = N;
  D3D12_UNORDERED_ACCESS_VIEW_DESC ud{};
  ud.Format = DXGI_FORMAT_R16G16B16A16_FLOAT;
  ud.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
  ud.Buffer.NumElements = N;
  t.device->CreateUnorderedAccessView(output, nullptr, &ud, cpu(0));
  t.device->CreateUnorderedAccessView(nullptr, nullptr, nullptr, cpu(1));
  t.device->CreateShaderResourceView(input, &sd, cpu(2));
  Ref<ID3D12PipelineState> pso;
  pso.p = pipeline(kDoubleTyped);
  t.list->SetComputeRootSignature(sig);
  t.list->SetPipelineState(pso);
  t.list->SetComputeRootDescriptorTable(1, heap->GetGPUDescriptorHandleForHeapStart());
  // Two groups of 8 make 16 threads, four more than the views have elements.
  t.list->Dispatch(2, 1, 1);
  t.run();
  std::vector<uint8_t> bytes = t.readBuffer(output, 16 * 8);
  auto* h = reinterpret_cast<const uint16_t*>(bytes.data());
  // Components 0 to 47 hold their own index; the 16 after them lie beyond the view and must still
  // be zero, as in a fresh buffer.
  for (uint32_t i = 0; i < 16 * 4; ++i) ASSERT_EQ(i < N * 4 ? float(i) : 0.0f, halfToFloat(h[i])) << i;
}

TEST_F(ComputeFixture, PipelinesRefuseWhatIsNotAComputeEntry) {
  D3D12_COMPUTE_PIPELINE_STATE_DESC pd{};
  // A valid signature leaves the shader code as the only ground for refusal.
  pd.pRootSignature = sig;
  uint32_t notALibrary[16] = {0x43425844};
  pd.CS = {notALibrary, sizeof notALibrary};
  ID3D12PipelineState* p = nullptr;
  EXPECT_EQ(E_INVALIDARG, t.device->CreateComputePipelineState(&pd, IID_PPV_ARGS(&p)));
  // Naming an entry the table lacks still yields a library; the error is expected only when the
  // pipeline is created.
  ShaderLibrary missing = makeLibrary(kEntries, "nope");
  pd.CS = bytecode(missing);
  EXPECT_EQ(E_INVALIDARG, t.device->CreateComputePipelineState(&pd, IID_PPV_ARGS(&p)));
  // Neither failed call may leave an object behind.
  EXPECT_EQ(nullptr, p);
}

}  // namespace
}  // namespace swd::test
