// The shaders' texture fetch in a compute kernel on the software device, over the info
// table and views the texture manager writes: layouts, unloaded slots, the bottom row
// at v = 0, and bilinear filtering with wrap against a CPU reference.
// The plug-in headers come before the Direct3D ones, whose COM definitions make `interface` a macro.
#include "renderer/textures/testing/texture_testing.h"
// clang-format off
#include "renderer/shaders/texture_fetch.h"
// clang-format on

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "renderer/textures/testing/texture_files.h"

namespace zedx {
namespace {

// Both sides use this layout: run() uploads the vector byte for byte and the kernel reads it as a
// structured buffer. With pad a query takes 16 bytes. The slot is signed so that a test can ask
// for -1.
struct Query {
  int32_t slot;
  float u, v;
  float pad;
};

// t0: the queries; u0: one float4 per query; the scene's texture ranges and a linear, wrapping s0.
void fetchKernel(swd::ComputeContext& c) {
  const TextureTable textures(c);
  auto queries = c.srv<swd::StructuredBuffer<Query>>(0);
  auto out = c.uav<swd::RWStructuredBuffer<swd::float4>>(0);
  const uint32_t i = c.dispatchThreadID.x;
  // run() dispatches whole groups of 8, so some threads may have no query. With 9 queries 16
  // threads start and the last 7 must leave before they read or store past the buffers.
  if (i >= queries.count) return;
  const Query q = queries[i];
  out.store(i, textures.fetch(q.slot, c.sampler(0), {q.u, q.v}));
}

// The 8 is the group width that run() divides by when it counts groups, so the two must change
// together.
const swd::ShaderEntry kEntries[] = {swd::computeEntry("fetch", fetchKernel, 8)};
const swd::ShaderLibrary kLibrary = swd::makeLibrary(kEntries, "fetch");

class TextureFetch : public ::testing::Test {
 protected:
  // The bed stands first because members are initialised in declaration order, and the two
  // references below are taken from its manager.
  testing::TextureBed bed{1};
  TextureManager& manager = *bed.manager;
  Device& device = *manager.device(0);

  // Runs the kernel over the queries with the manager's current table and views.
  std::vector<swd::float4> run(const std::vector<Query>& queries) {
    // Loads asked for by a test must have ended before the table is built, or their slots would
    // still read as unloaded.
    manager.waitForAll(false);
    // The table: info words, queries, results, then the texture views.
    CD3DX12_DESCRIPTOR_RANGE ranges[4];
    // The last argument of each Init is the range's offset in the descriptor heap. Offsets 0, 1, 2
    // and 3 must match the order in which the views are written below.
    ranges[0].Init(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, kTexInfosRegister, 0, 0);
    ranges[1].Init(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0, 0, 1);
    ranges[2].Init(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 0, 0, 2);
    // An unbounded range has to come last in its table, since nothing can be placed after it. It
    // promises no length, so the heap still holds real views for the manager's slots only.
    ranges[3].Init(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, UINT_MAX, kTexturesRegister, 0, 3);
    CD3DX12_ROOT_PARAMETER params[1];
    params[0].InitAsDescriptorTable(4, ranges);
    CD3DX12_STATIC_SAMPLER_DESC sampler(0, D3D12_FILTER_MIN_MAG_MIP_LINEAR);  // wrap in U, V, W
    CD3DX12_ROOT_SIGNATURE_DESC desc(1, params, 1, &sampler);
    ComRef<ID3DBlob> blob, error;
    EXPECT_EQ(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1_0, blob.put(), error.put()),
              S_OK);
    ComRef<ID3D12RootSignature> signature;
    EXPECT_EQ(device.d3dDevice->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                                    IID_PPV_ARGS(signature.put())),
              S_OK);
    D3D12_COMPUTE_PIPELINE_STATE_DESC pd{};
    pd.pRootSignature = signature.get();
    pd.CS = swd::bytecode(kLibrary);
    ComRef<ID3D12PipelineState> pipeline;
    EXPECT_EQ(device.d3dDevice->CreateComputePipelineState(&pd, IID_PPV_ARGS(pipeline.put())), S_OK);

    const int slots = manager.textureCount();
    // Three descriptors for the info words, queries and results, then one for each slot. The heap
    // must be shader visible to be bound on a command list.
    D3D12_DESCRIPTOR_HEAP_DESC hd{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, UINT(slots + 3),
                                  D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    ComRef<ID3D12DescriptorHeap> heap;
    EXPECT_EQ(device.d3dDevice->CreateDescriptorHeap(&hd, IID_PPV_ARGS(heap.put())), S_OK);
    const UINT increment = device.d3dDevice->GetDescriptorHandleIncrementSize(hd.Type);
    D3D12_CPU_DESCRIPTOR_HANDLE cursor = heap->GetCPUDescriptorHandleForHeapStart();
    int words = 0;
    // The texture views go in from the fourth descriptor on, while the cursor itself stays at the
    // first for the three buffer views. The handle lives until run() returns, so the info words
    // outlast the dispatch that reads them.
    GpuAllocationHandle info = manager.uploadTextureInfo(0, {cursor.ptr + 3 * increment}, increment, &words);
    EXPECT_EQ(words, slots);
    // The info words come back as one 4-byte element per slot. This view and the two buffer views
    // after it go through the same cursor in the order of the ranges: info, queries, results.
    createBufferSRV(device.d3dDevice.get(), cursor, increment, info.get(), uint32_t(words), 4, 0);

    const uint64_t queryBytes = queries.size() * sizeof(Query), outBytes = queries.size() * 16;
    ComRef<ID3D12Resource> input =
        createBuffer(device, queryBytes, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ,
                     CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_UPLOAD));
    uploadToBuffer(input.get(), queries.data(), queryBytes);
    ComRef<ID3D12Resource> output =
        createBuffer(device, outBytes, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                     D3D12_RESOURCE_STATE_UNORDERED_ACCESS, CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_DEFAULT));
    createBufferSRV(device.d3dDevice.get(), cursor, increment, input.get(), uint32_t(queries.size()),
                    sizeof(Query), 0);
    createBufferUAV(device.d3dDevice.get(), cursor, increment, output.get(), uint32_t(queries.size()), 16);
    // The CPU cannot map a default heap, which is where the kernel writes, so the results take a
    // second step through a readback buffer.
    ComRef<ID3D12Resource> readback =
        createBuffer(device, outBytes, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST,
                     CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_READBACK));
    auto& list = device.cmdWrapper->cmdList;
    ID3D12DescriptorHeap* heaps[] = {heap.get()};
    // Order matters here: the heap is bound before the table that points into it, and the root
    // signature before the table, because setting a new root signature drops the arguments bound
    // earlier.
    list->SetDescriptorHeaps(1, heaps);
    list->SetComputeRootSignature(signature.get());
    list->SetPipelineState(pipeline.get());
    list->SetComputeRootDescriptorTable(0, heap->GetGPUDescriptorHandleForHeapStart());
    // Rounds up to whole groups: 36 queries give 43 / 8 = 5 groups, or 40 threads, and 9 queries
    // give 2 groups.
    list->Dispatch(UINT((queries.size() + 7) / 8), 1, 1);
    // The barrier makes the copy wait for the kernel's writes as well as changing the state of the
    // buffer.
    device.cmdWrapper->transitionBarrier(output.get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                                         D3D12_RESOURCE_STATE_COPY_SOURCE);
    list->CopyBufferRegion(readback.get(), 0, output.get(), 0, outBytes);
    device.cmdWrapper->executeAndSignal();
    // The wait is needed twice over: the readback buffer is filled only when the GPU is done, and
    // the heap, pipeline and buffers are released when this function returns.
    device.cmdWrapper->waitForGpu();
    std::vector<swd::float4> results(queries.size());
    readFromBuffer(results.data(), readback.get(), outBytes);
    return results;
  }
};

// The tolerance is absolute. Near 15.5, the largest texel value used here, neighbouring floats lie
// about 1e-6 apart, so 1e-5 leaves room for rounding in the filter but not for a wrong weight.
void expectNear(const swd::float4& got, const float (&want)[4], const char* what) {
  EXPECT_NEAR(got.x, want[0], 1e-5f) << what;
  EXPECT_NEAR(got.y, want[1], 1e-5f) << what;
  EXPECT_NEAR(got.z, want[2], 1e-5f) << what;
  EXPECT_NEAR(got.w, want[3], 1e-5f) << what;
}

// Each of the 16 components has its own value, so a swapped row, column or channel shows up. Only
// the last one breaks the even steps, with 15.5 in place of 15.
TEST_F(TextureFetch, BilinearWithWrapMatchesTheCpuAtCentresAndMidpoints) {
  // A 2 x 2 four-float texture; the first GPU row is v's first half.
  const float texels[2][2][4] = {{{0.0f, 1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f, 7.0f}},
                                 {{8.0f, 9.0f, 10.0f, 11.0f}, {12.0f, 13.0f, 14.0f, 15.5f}}};
  TextureHandle h = manager.createFromData(2, 2, 4, false, nullptr, false);
  // A row holds 2 x 4 floats, or 32 bytes, but is uploaded with a pitch of 256 bytes, which is 64
  // floats. The rest of each row stays zero.
  std::vector<float> upload(2 * 64, 0.0f);  // rows of 256 bytes
  for (int r = 0; r < 2; ++r) std::memcpy(&upload[size_t(r) * 64], texels[r], sizeof texels[r]);
  manager.updateData(h, upload.data(), upload.size() * 4, 256);

  std::vector<Query> queries;
  // Six values each way give 36 queries: 0.25 and 0.75 are texel centres, 0.5 lies midway between
  // them, 0 and 1 blend across the wrapped edge, and 0.1 and 0.9 give uneven weights.
  for (float v : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.1f})
    for (float u : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.9f}) queries.push_back({h.slot(), u, v, 0});
  std::vector<swd::float4> got = run(queries);
  for (size_t i = 0; i < queries.size(); ++i) {
    // The reference: texel centres at (i + 0.5) / 2, neighbours wrap around.
    double fx = queries[i].u * 2.0 - 0.5, fy = queries[i].v * 2.0 - 0.5;
    // For u = 0, fx is -0.5, so x0 is -1 and ax 0.5: half of the wrapped texel 1 and half of texel
    // 0. For u = 0.9, fx is 1.3, which gives 0.7 of texel 1 and 0.3 of texel 0. Truncating instead
    // of floor would give 0 for -0.5.
    int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    double ax = fx - x0, ay = fy - y0;
    float want[4];
    for (int c = 0; c < 4; ++c) {
      // The remainder of a negative number is negative in C++, so 2 is added and the remainder
      // taken again: -1 becomes -1, then 1, then 1.
      auto t = [&](int x, int y) { return double(texels[(y % 2 + 2) % 2][(x % 2 + 2) % 2][c]); };
      want[c] = float((1 - ax) * (1 - ay) * t(x0, y0) + ax * (1 - ay) * t(x0 + 1, y0) +
                      (1 - ax) * ay * t(x0, y0 + 1) + ax * ay * t(x0 + 1, y0 + 1));
    }
    expectNear(got[i], want,
               ("u " + std::to_string(queries[i].u) + " v " + std::to_string(queries[i].v)).c_str());
  }
}

// Apart from the two-row image the files have a single pixel, so filtering cannot change the value
// and the checks see only how the stored components are spread.
TEST_F(TextureFetch, LayoutsSpreadToColourAndAlphaAndUnloadedSlotsReadZero) {
  using testing::writePng;
  // Equal colour channels and full alpha are stored as one component, so the fetch has to repeat
  // it in red, green and blue and supply an alpha of 1.
  TextureHandle grey = manager.requestFile(
      writePng("f-grey.png", 1, 1, [](unsigned, unsigned) { return 0xFF333333u; }).c_str(), nullptr);
  TextureHandle greyAlpha = manager.requestFile(
      writePng("f-ga.png", 1, 1, [](unsigned, unsigned) { return 0x66333333u; }).c_str(), nullptr);
  TextureHandle colour = manager.requestFile(
      writePng("f-rgb.png", 1, 1, [](unsigned, unsigned) { return 0xFF336699u; }).c_str(), nullptr);
  TextureHandle colourAlpha = manager.requestFile(
      writePng("f-rgba.png", 1, 1, [](unsigned, unsigned) { return 0x66336699u; }).c_str(), nullptr);
  // The file does not exist, yet the handle keeps its slot. This query reaches a slot inside the
  // table whose load failed, unlike -1 and 1000 below, which lie outside it.
  TextureHandle missing = manager.requestFile(testing::texturePath("f-missing.png").c_str(), nullptr);
  // The bottom row of a two-row image is where v = 0.25 samples.
  TextureHandle rows = manager.requestFile(
      writePng("f-rows.png", 1, 2, [](unsigned, unsigned y) { return y == 1 ? 0xFF0000FFu : 0xFFFF0000u; })
          .c_str(),
      nullptr);
  std::vector<swd::float4> got = run({{grey.slot(), 0.5f, 0.5f, 0},
                                      {greyAlpha.slot(), 0.5f, 0.5f, 0},
                                      {colour.slot(), 0.5f, 0.5f, 0},
                                      {colourAlpha.slot(), 0.5f, 0.5f, 0},
                                      {missing.slot(), 0.5f, 0.5f, 0},
                                      {-1, 0.5f, 0.5f, 0},
                                      {1000, 0.5f, 0.5f, 0},
                                      {rows.slot(), 0.5f, 0.25f, 0},
                                      {rows.slot(), 0.5f, 0.75f, 0}});
  // The expected values are the file's bytes divided by 255. In 0x336699 red is g, green is b and
  // blue is c; a is the alpha byte 0x66, which happens to equal green.
  const float g = 0x33 / 255.0f, a = 0x66 / 255.0f, b = 0x66 / 255.0f, c = 0x99 / 255.0f;
  expectNear(got[0], {g, g, g, 1}, "grey");
  expectNear(got[1], {g, g, g, a}, "grey and alpha");
  expectNear(got[2], {g, b, c, 1}, "colour");
  expectNear(got[3], {g, b, c, a}, "colour and alpha");
  expectNear(got[4], {0, 0, 0, 0}, "failed load");
  expectNear(got[5], {0, 0, 0, 0}, "no slot");
  expectNear(got[6], {0, 0, 0, 0}, "beyond the table");
  // At v = 0.25 the row position is 0.25 x 2 - 0.5 = 0, the exact centre of the first GPU row, so
  // none of the red top row is blended in.
  expectNear(got[7], {0, 0, 1, 1}, "v = 0.25: the bottom row");
  expectNear(got[8], {1, 0, 0, 1}, "v = 0.75: the top row");
}

}  // namespace
}  // namespace zedx
