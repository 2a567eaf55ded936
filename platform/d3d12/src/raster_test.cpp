// The raster pipeline: a full-screen pass sampling with every static sampler kind,
// pixel-exact against a CPU reference, and triangle and line lists into two targets.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include <swd/shader.h>

#include "test_device.h"

namespace swd::test {
namespace {

// The shaders below take positions on a 16-unit grid whatever the size of the target, because they
// divide by kTarget. A test that draws to 256 x 256 pixels through a 256-pixel viewport therefore
// has 16 pixels to one unit.
constexpr uint32_t kTex = 4, kTarget = 16;

// Full-screen triangle from the vertex index; no vertex buffer.
void fullScreenVs(VertexContext& c) {
  // Ids 0, 1 and 2 give (-1, 1), (3, 1) and (-1, -3), a clockwise triangle whose long edge passes
  // through the corner (1, -1), so the whole [-1, 1] square is inside and no inner edge crosses
  // the target.
  float x = (c.vertexID & 1) ? 3.0f : -1.0f, y = (c.vertexID & 2) ? -3.0f : 1.0f;
  c.position = {x, y, 0.5f, 1.0f};
}

// Samples t0 with the static sampler s<b0.x>; uv spans [-0.5, 1.5] over the target so
// that the address modes show.
void samplePs(PixelContext& c) {
  uint32_t which = *c.cbuffer<uint32_t>(0).data;
  // The position is a pixel centre, so column 0 gives 0.5 / 16 * 2 - 0.5 = -0.4375, and each pixel
  // steps uv by 1/8, half a texel. These numbers are exact in binary, which lets the test compare
  // with reference() without a tolerance. Change this mapping and the one in reference() together.
  float2 uv{c.position.x / float(kTarget) * 2.0f - 0.5f, c.position.y / float(kTarget) * 2.0f - 0.5f};
  c.targets[0] = c.srv<Texture2D<float4>>(0).SampleLevel(c.sampler(which), uv, 0);
}

// Vertex buffer: pixel position (x, y) and a colour.
void colourVs(VertexContext& c) {
  // Maps x from 0..16 to clip -1..1 and flips y, since pixel rows grow downwards and clip space
  // upwards: (2, 2) becomes (-0.75, 0.75). With w 1 there is no perspective divide to undo, so the
  // colour is interpolated linearly over the screen.
  c.position = {c.inputs[0].x / float(kTarget) * 2 - 1, 1 - c.inputs[0].y / float(kTarget) * 2, 0, 1};
  c.outputs[0] = c.inputs[1];
}
void colourPs(PixelContext& c) {
  c.targets[0] = c.inputs[0];
  // Twice the colour of target 0, so that mixing up the two targets shows as a wrong value.
  c.targets[1] = c.inputs[0] * 2.0f;
}

// Position (x, y, depth) in pixels from a three-channel float attribute.
void depthVs(VertexContext& c) {
  // Since w is 1, the third component goes through as the depth itself: 0.2 in the vertex is 0.2
  // in the depth buffer under a 0 to 1 viewport.
  c.position = {c.inputs[0].x / float(kTarget) * 2 - 1, 1 - c.inputs[0].y / float(kTarget) * 2, c.inputs[0].z,
                1};
  c.outputs[0] = c.inputs[1];
}

// A marker colour into target 0 and the marker's id (root constant b0) into target 1.
void idPs(PixelContext& c) {
  c.targets[0] = c.inputs[0];
  // The constant stays an integer all the way. The cast restores the sign of an id that the test
  // passed as uint32_t.
  c.targets[1] = int32_t(*c.cbuffer<uint32_t>(0).data);
}

// One shader given per pixel and as runs of a row: a colour shaded by position, some
// pixels discarded, the primitive and the interpolated inputs into target 1.
void gradientPixel(const float4& in, const float4& position, uint32_t primitive, PixelTarget* targets,
                   bool& discarded) {
  // Truncating the pixel centre gives the column and row. Pixel (0, 0) gives 0 and is discarded;
  // pixel (5, 5) gives 20 % 7 = 6 and is kept. The test checks both of these pixels by name, so
  // they depend on this formula.
  if ((uint32_t(position.x) * 3 + uint32_t(position.y)) % 7 == 0) {
    discarded = true;
    return;
  }
  // Scaling by the position takes the colour past 1 towards the right (15.5 * 0.125 = 1.9375) and
  // makes target 0 sensitive to a position that is wrong by a single pixel within a run.
  targets[0] = in * (position.x * 0.125f) + float4(position.y * 0.0625f, position.z, position.w, 0.5f);
  // Out of range and not a number too, as unorm and half targets quantise them.
  const bool nan = (uint32_t(position.x) + 2 * uint32_t(position.y)) % 5 == 0;
  // The green channel can fall below 0 (a vertex green of 0.2 gives -0.3) and the alpha is the
  // pixel's x, mostly above 1. In the unorm case both have to be clamped the same way by the two
  // write paths.
  targets[1] =
      float4(in.x, in.y - 0.5f, nan ? std::numeric_limits<float>::quiet_NaN() : float(primitive), position.x);
}
void gradientPs(PixelContext& c) {
  gradientPixel(c.inputs[0], c.position, c.primitiveID, c.targets, c.discarded);
}
// Atomic so that counts are not lost should runs be shaded on several threads. The test zeroes
// both just before a draw and reads them after the targets have been read back.
std::atomic<uint32_t> g_spanCalls{0}, g_spanPixels{0};
void gradientSpanPs(PixelSpanContext& c) {
  ++g_spanCalls;
  g_spanPixels += c.count;
  for (uint32_t i = 0; i < c.count; ++i) {
    // A run is consecutive pixels of one row, so pixel i must sit at column c.x + i with the row
    // unchanged.
    EXPECT_EQ(uint32_t(c.positions[i].x), uint32_t(c.x) + i);
    EXPECT_EQ(uint32_t(c.positions[i].y), uint32_t(c.y));
    // The inputs of the pixels lie one after another, c.varyings to a pixel, so the first input of
    // pixel i is at i * c.varyings. The primitive id is shared by the whole run, while targets and
    // discard flags are per pixel.
    gradientPixel(c.inputs[i * c.varyings], c.positions[i], c.primitiveID, c.targetsOf(i), c.discarded[i]);
  }
}

// A two-pixel line per vertex pair and instance: row from the vertex, column from the
// instance; the per-vertex and per-instance attributes out as they were fetched.
void fetchVs(VertexContext& c) {
  // Dividing the vertex id by 2 gives both ends of a pair the same row. Vertices 6 and 7 of
  // instance 3 run from x 3 to x 4 at y 3.5, so the centre of pixel (3, 3) lies on the line; the
  // test looks there for row 3, instance 3.
  const float x = float(c.instanceID) + ((c.vertexID & 1) ? 1.0f : 0.0f), y = float(c.vertexID / 2) + 0.5f;
  c.position = {x / float(kTarget) * 2 - 1, 1 - y / float(kTarget) * 2, 0, 1};
  c.outputs[0] = c.inputs[0];
  c.outputs[1] = c.inputs[1];
}
// The same, the per-instance attribute left out: its output reads 0.
void fetchFirstVs(VertexContext& c) {
  const float x = float(c.instanceID) + ((c.vertexID & 1) ? 1.0f : 0.0f), y = float(c.vertexID / 2) + 0.5f;
  c.position = {x / float(kTarget) * 2 - 1, 1 - y / float(kTarget) * 2, 0, 1};
  // Output 1 is left unwritten on purpose, although the entry is registered with two varyings and
  // fetchPs reads both. The last check of the attribute test depends on it.
  c.outputs[0] = c.inputs[0];
}
void fetchPs(PixelContext& c) {
  // Reinterprets the bits rather than converting the value, so an integer target keeps a
  // not-a-number's payload or the sign of a zero that a float comparison would miss.
  c.targets[0] = asuint(c.inputs[0]);
  c.targets[1] = asuint(c.inputs[1]);
}

// Entries are found by name, and the last number matches the varyings passed between the stages,
// so a vertex and a pixel entry used together must agree on it. The run entry carries both the
// per-pixel and the span function of the same shader.
const ShaderEntry kEntries[] = {
    pixelEntry("gradientPs", gradientPs, 1),      pixelEntry("gradientRunPs", gradientPs, gradientSpanPs, 1),
    vertexEntry("fullScreenVs", fullScreenVs, 0), pixelEntry("samplePs", samplePs, 0),
    vertexEntry("colourVs", colourVs, 1),         pixelEntry("colourPs", colourPs, 1),
    vertexEntry("depthVs", depthVs, 1),           pixelEntry("idPs", idPs, 1),
    vertexEntry("fetchVs", fetchVs, 2),           pixelEntryOfVaryings("fetchPs", fetchPs, 2),
    vertexEntry("fetchFirstVs", fetchFirstVs, 2)};
ShaderLibrary library(const char* entry) {
  return makeLibrary(kEntries, entry);
}

// The position of a case in kSamplers is also its static sampler register and the root constant
// that selects it, so one index ties together the sampler, the shader's choice and the reference.
struct SamplerCase {
  const char* name;
  D3D12_FILTER filter;
  D3D12_TEXTURE_ADDRESS_MODE mode;
};
const SamplerCase kSamplers[] = {
    {"point clamp", D3D12_FILTER_MIN_MAG_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_CLAMP},
    {"point wrap", D3D12_FILTER_MIN_MAG_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_WRAP},
    {"linear clamp", D3D12_FILTER_MIN_MAG_MIP_LINEAR, D3D12_TEXTURE_ADDRESS_MODE_CLAMP},
    {"linear wrap", D3D12_FILTER_MIN_MAG_MIP_LINEAR, D3D12_TEXTURE_ADDRESS_MODE_WRAP},
    {"max clamp", D3D12_FILTER_MAXIMUM_MIN_MAG_MIP_LINEAR, D3D12_TEXTURE_ADDRESS_MODE_CLAMP},
    {"max wrap", D3D12_FILTER_MAXIMUM_MIN_MAG_MIP_LINEAR, D3D12_TEXTURE_ADDRESS_MODE_WRAP},
};

// The first channel grows with x while the second falls, so a maximum filter has to choose per
// channel: between (2, 1) and (3, 1) the first channel takes 31 from the right texel and the
// second takes 86 from the left one.
float4 texel(int x, int y) {
  return {float(x * 10 + y), float(100 - 7 * x), float(y * y), float(x ^ y)};
}

// The reference, written from the definitions: texel space, address, filter, reduce.
float4 reference(const SamplerCase& s, uint32_t px, uint32_t py) {
  // C++ keeps the sign in a remainder, hence the second addition and modulo: for wrap, -2 % 4 is
  // -2, then 2, then 2. Clamp turns the same index into 0.
  auto fix = [&](int i) {
    return s.mode == D3D12_TEXTURE_ADDRESS_MODE_WRAP ? ((i % int(kTex)) + int(kTex)) % int(kTex)
                                                     : std::clamp(i, 0, int(kTex) - 1);
  };
  // The same mapping as in samplePs, worked out in double: pixel 0 gives u = -0.4375, which is
  // -1.75 in texels.
  double u = (px + 0.5) / kTarget * 2 - 0.5, v = (py + 0.5) / kTarget * 2 - 0.5;
  // Point filtering takes the texel that contains the coordinate. For pixel 0, floor(-1.75) is -2,
  // which wraps to texel 2 or clamps to texel 0. It has to be floor, as a plain cast would round
  // negative values towards zero.
  if (s.filter == D3D12_FILTER_MIN_MAG_MIP_POINT)
    return texel(fix(int(std::floor(u * kTex))), fix(int(std::floor(v * kTex))));
  // Texel centres lie at half-integers, so half a texel comes off before the split into index and
  // fraction. Pixel 0 gives -2.25, that is index -3 and fraction 0.75.
  double tx = u * kTex - 0.5, ty = v * kTex - 0.5;
  int x0 = int(std::floor(tx)), y0 = int(std::floor(ty));
  double fx = tx - x0, fy = ty - y0;
  double out[4] = {0, 0, 0, 0};
  bool first = true;
  for (int dy = 0; dy < 2; ++dy)
    for (int dx = 0; dx < 2; ++dx) {
      double w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
      // The address mode applies to each of the four texels separately. At pixel 11 the coordinate
      // is 3.25, so the pair is 3 and 4, and wrap blends the last texel with texel 0.
      float4 t = texel(fix(x0 + dx), fix(y0 + dy));
      for (int c = 0; c < 4; ++c) {
        // The maximum filter ignores the weights and takes the largest of the four texels per
        // channel, starting from the first one rather than from the zeros in out. The fractions
        // are 0.25 or 0.75 on each axis here, so no texel has weight zero and the question of
        // skipping such texels does not arise.
        if (s.filter == D3D12_FILTER_MAXIMUM_MIN_MAG_MIP_LINEAR)
          out[c] = first ? t[c] : std::max(out[c], double(t[c]));
        else
          out[c] += w * t[c];
      }
      first = false;
    }
  return {float(out[0]), float(out[1]), float(out[2]), float(out[3])};
}

// Uploaded byte for byte with sizeof(Vertex) as the stride, so the colour must follow directly
// after the two floats, at byte 8, as kVertexElements says.
struct Vertex {
  float x, y;
  float4 colour;
};
// Vertex: position (x, y) in pixels, then its colour.
const D3D12_INPUT_ELEMENT_DESC kVertexElements[] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
    {"COLOR", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 8, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0}};

// Each test gets a device and its descriptor heaps anew. The tests fill render-target slots 0 and
// 1 themselves through rtv(), and bindDraw relies on the slots being adjacent.
struct RasterFixture : testing::Test {
  TestDevice t;
  Ref<ID3D12DescriptorHeap> rtvHeap, srvHeap;
  UINT rtvStep = 0;

  void SetUp() override {
    // Two slots, as no test draws to more than two targets; rtv() does not check its index against
    // this.
    D3D12_DESCRIPTOR_HEAP_DESC rd{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 2, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
    ASSERT_EQ(S_OK, t.device->CreateDescriptorHeap(&rd, IID_PPV_ARGS(rtvHeap.put())));
    // Shader visible, because the sampling test binds it as a descriptor table through its GPU
    // handle.
    D3D12_DESCRIPTOR_HEAP_DESC sd{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 1,
                                  D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    ASSERT_EQ(S_OK, t.device->CreateDescriptorHeap(&sd, IID_PPV_ARGS(srvHeap.put())));
    rtvStep = t.device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
  }
  // A vertex-buffer view holds only a GPU address, which keeps nothing alive. Holding the buffer
  // here lets the view outlast the helper that made it, up to the draw that reads it. There is
  // room for one buffer, and each test here fills it at most once.
  Ref<ID3D12Resource> vertexMemory;
  // The vertices in an upload buffer the fixture keeps, as one vertex-buffer view.
  template <size_t N>
  D3D12_VERTEX_BUFFER_VIEW vertexBuffer(const Vertex (&vertices)[N]) {
    vertexMemory.p = t.buffer(sizeof vertices, D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ);
    // The buffer is left mapped after the copy, which D3D12 allows for upload heaps.
    void* p = nullptr;
    EXPECT_EQ(S_OK, vertexMemory->Map(0, nullptr, &p));
    std::memcpy(p, vertices, sizeof vertices);
    return {vertexMemory->GetGPUVirtualAddress(), sizeof vertices, sizeof(Vertex)};
  }
  D3D12_CPU_DESCRIPTOR_HANDLE rtv(int i) {
    return CD3DX12_CPU_DESCRIPTOR_HANDLE(rtvHeap->GetCPUDescriptorHandleForHeapStart(), i, rtvStep);
  }
  // What a draw over the whole of the first `targets` render targets binds.
  void bindDraw(ID3D12RootSignature* sig, ID3D12PipelineState* pso, const D3D12_VERTEX_BUFFER_VIEW& view,
                UINT targets, D3D_PRIMITIVE_TOPOLOGY topology) {
    t.list->SetGraphicsRootSignature(sig);
    t.list->SetPipelineState(pso);
    t.viewport(kTarget, kTarget);
    t.list->IASetVertexBuffers(0, 1, &view);
    t.list->IASetPrimitiveTopology(topology);
    D3D12_CPU_DESCRIPTOR_HANDLE rt = rtv(0);
    // TRUE says that rt is the first of a contiguous range of descriptors, so the second target is
    // found in the heap slot after rtv(0).
    t.list->OMSetRenderTargets(targets, &rt, TRUE, nullptr);
  }
  // The caller receives the reference from the create call and stores it in a Ref. The description
  // only points at the shader bytecode and the input elements, so the caller's arguments have to
  // live until the create call returns, which temporaries in the call expression do.
  ID3D12PipelineState* pipeline(ID3D12RootSignature* sig, const ShaderLibrary& vs, const ShaderLibrary& ps,
                                uint32_t targets, D3D12_PRIMITIVE_TOPOLOGY_TYPE type,
                                const D3D12_INPUT_ELEMENT_DESC* elements, uint32_t elementCount,
                                bool additive, DXGI_FORMAT format = DXGI_FORMAT_R32G32B32A32_FLOAT) {
    D3D12_GRAPHICS_PIPELINE_STATE_DESC pd = drawPipelineDesc(sig, bytecode(vs), bytecode(ps), additive);
    // Culling is off so that the winding of a test's triangles does not decide whether they are
    // drawn. The culling test builds its own description for that reason.
    pd.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
    pd.InputLayout = {elements, elementCount};
    pd.PrimitiveTopologyType = type;
    pd.NumRenderTargets = targets;
    for (uint32_t i = 0; i < targets; ++i) pd.RTVFormats[i] = format;
    ID3D12PipelineState* p = nullptr;
    // EXPECT rather than ASSERT, since the fatal form returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(S_OK, t.device->CreateGraphicsPipelineState(&pd, IID_PPV_ARGS(&p)));
    return p;
  }
};

TEST_F(RasterFixture, FullScreenPassSamplesWithEveryStaticSampler) {
  Ref<ID3D12Resource> tex, upload, target;
  tex.p = t.texture(DXGI_FORMAT_R32G32B32A32_FLOAT, kTex, kTex);
  std::vector<float4> texels;
  // Row by row with x fastest, to match the row pitch of 4 * 16 = 64 bytes given below.
  for (uint32_t y = 0; y < kTex; ++y)
    for (uint32_t x = 0; x < kTex; ++x) texels.push_back(texel(int(x), int(y)));
  D3D12_SUBRESOURCE_DATA data{texels.data(), kTex * 16, kTex * kTex * 16};
  // The size comes from the copy layout and not from the 256 bytes of texels, because D3D12 aligns
  // the rows of a buffer-to-texture copy to 256 bytes.
  upload.p = t.buffer(GetRequiredIntermediateSize(tex, 0, 1), D3D12_HEAP_TYPE_UPLOAD,
                      D3D12_RESOURCE_STATE_GENERIC_READ);
  UpdateSubresources(t.list, tex, upload, 0, 0, 1, &data);
  t.device->CreateShaderResourceView(tex, nullptr, srvHeap->GetCPUDescriptorHandleForHeapStart());
  target.p =
      t.texture(DXGI_FORMAT_R32G32B32A32_FLOAT, kTarget, kTarget, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
  t.device->CreateRenderTargetView(target, nullptr, rtv(0));

  std::vector<D3D12_STATIC_SAMPLER_DESC> samplers;
  // Register s<i> gets case i with the same mode on all three axes, so the root constant set
  // before each draw can be the case's index.
  for (uint32_t i = 0; i < std::size(kSamplers); ++i)
    samplers.push_back(CD3DX12_STATIC_SAMPLER_DESC(i, kSamplers[i].filter, kSamplers[i].mode,
                                                   kSamplers[i].mode, kSamplers[i].mode));
  CD3DX12_DESCRIPTOR_RANGE range(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0);
  CD3DX12_ROOT_PARAMETER params[2];
  // Parameter 0 is the constant at b0 and parameter 1 the table with t0. The two root calls in the
  // loop address them by these positions.
  params[0].InitAsConstants(1, 0, 0, D3D12_SHADER_VISIBILITY_PIXEL);
  params[1].InitAsDescriptorTable(1, &range, D3D12_SHADER_VISIBILITY_PIXEL);
  CD3DX12_ROOT_SIGNATURE_DESC rs(2, params, UINT(samplers.size()), samplers.data());
  Ref<ID3D12RootSignature> sig;
  sig.p = t.rootSignature(rs);
  Ref<ID3D12PipelineState> pso;
  pso.p = pipeline(sig, library("fullScreenVs"), library("samplePs"), 1,
                   D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE, nullptr, 0, false);

  // All state is bound again for each sampler, so nothing depends on what the command list keeps
  // across readTexture. No clear is needed, since each pass overwrites the whole target.
  for (uint32_t s = 0; s < std::size(kSamplers); ++s) {
    SCOPED_TRACE(kSamplers[s].name);
    t.list->SetGraphicsRootSignature(sig);
    t.list->SetPipelineState(pso);
    t.list->SetGraphicsRoot32BitConstant(0, s, 0);
    t.list->SetGraphicsRootDescriptorTable(1, srvHeap->GetGPUDescriptorHandleForHeapStart());
    t.list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    t.viewport(kTarget, kTarget);
    D3D12_CPU_DESCRIPTOR_HANDLE rt = rtv(0);
    t.list->OMSetRenderTargets(1, &rt, FALSE, nullptr);
    t.list->DrawInstanced(3, 1, 0, 0);
    std::vector<uint8_t> got = t.readTexture(target);
    // Rows come back tightly packed, without the copy padding, so a pixel is found at y * kTarget
    // + x.
    auto* px = reinterpret_cast<const float4*>(got.data());
    for (uint32_t y = 0; y < kTarget; ++y)
      for (uint32_t x = 0; x < kTarget; ++x) {
        float4 expected = reference(kSamplers[s], x, y);
        ASSERT_TRUE(sameVector(expected, px[y * kTarget + x]))
            << "pixel " << x << "," << y << " got " << px[y * kTarget + x].x << " expected " << expected.x;
      }
  }
}

TEST_F(RasterFixture, TriangleAndLineListsIntoTwoTargets) {
  Ref<ID3D12Resource> targets[2];
  for (int i = 0; i < 2; ++i) {
    targets[i].p = t.texture(DXGI_FORMAT_R32G32B32A32_FLOAT, kTarget, kTarget, 1,
                             D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
    t.device->CreateRenderTargetView(targets[i], nullptr, rtv(i));
  }
  // A quarter added to a cleared target gives 0.25 where one triangle covers a pixel, 0.5 where
  // both do and 0 in a gap, so either fault along the shared diagonal shows.
  const float4 q{0.25f, 0, 0, 0}, red{1, 0, 0, 1}, green{0, 1, 0, 1};
  // A rectangle on pixel edges from (2, 2) to (10, 6) as two triangles sharing a diagonal,
  // then a horizontal line on row 12 and a vertical one on column 13.
  const Vertex vertices[] = {{2, 2, q},         {10, 2, q},       {2, 6, q},       {10, 2, q},
                             {10, 6, q},        {2, 6, q},        {0, 12.5f, red}, {16, 12.5f, red},
                             {13.5f, 0, green}, {13.5f, 8, green}};
  D3D12_VERTEX_BUFFER_VIEW view = vertexBuffer(vertices);
  const D3D12_INPUT_ELEMENT_DESC* elements = kVertexElements;
  CD3DX12_ROOT_SIGNATURE_DESC rs(0, nullptr, 0, nullptr,
                                 D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);
  Ref<ID3D12RootSignature> sig;
  sig.p = t.rootSignature(rs);
  Ref<ID3D12PipelineState> tris, lines;
  // Additive blending into target 0 shows any pixel that both triangles cover.
  tris.p = pipeline(sig, library("colourVs"), library("colourPs"), 2, D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE,
                    elements, 2, true);
  // No blending for the lines, so they replace what is there; the expected image takes their
  // colour as it is.
  lines.p = pipeline(sig, library("colourVs"), library("colourPs"), 2, D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE,
                     elements, 2, false);

  const float clear[4] = {0, 0, 0, 0};
  t.list->ClearRenderTargetView(rtv(0), clear, 0, nullptr);
  t.list->ClearRenderTargetView(rtv(1), clear, 0, nullptr);
  bindDraw(sig, tris, view, 2, D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  t.list->DrawInstanced(6, 1, 0, 0);
  // Only the pipeline and topology change; the vertex buffer, viewport and targets set by bindDraw
  // carry over. The two have to change together, as the topology must belong to the type the
  // pipeline was created for.
  t.list->SetPipelineState(lines);
  t.list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_LINELIST);
  t.list->DrawInstanced(4, 1, 6, 0);

  std::vector<uint8_t> a = t.readTexture(targets[0]), b = t.readTexture(targets[1]);
  auto* pa = reinterpret_cast<const float4*>(a.data());
  auto* pb = reinterpret_cast<const float4*>(b.data());
  for (uint32_t y = 0; y < kTarget; ++y)
    for (uint32_t x = 0; x < kTarget; ++x) {
      float4 expected{0, 0, 0, 0};
      if (x >= 2 && x < 10 && y >= 2 && y < 6) expected = q;
      if (y == 12) expected = red;
      // The line from y 0 to y 8 passes the centres 0.5 to 7.5, so row 7 is the last one lit and
      // the end itself lights nothing more.
      if (x == 13 && y < 8) expected = green;
      ASSERT_TRUE(sameVector(expected, pa[y * kTarget + x])) << "target 0 pixel " << x << "," << y;
      ASSERT_TRUE(sameVector(expected * 2.0f, pb[y * kTarget + x])) << "target 1 pixel " << x << "," << y;
    }
}

// A shader with a run form is called once per run of a row and primitive, and draws what
// its per-pixel form draws to the bit: partly covered rows, shared edges, discards,
// blending, two targets, in the float and unorm formats runs write directly.
TEST_F(RasterFixture, RunsOfARowShadeAsSinglePixelsDo) {
  const float4 a{0.3f, 0.7f, 0.1f, 1}, b{0.9f, 0.2f, 0.6f, 0.5f}, c{0.1f, 0.4f, 0.8f, 0.25f};
  const Vertex vertices[] = {{0.3f, 0.2f, a}, {15.7f, 3.1f, b}, {4.2f, 15.9f, c},
                             {16, 16, c},     {2.5f, 9.5f, a},  {15.1f, 0.5f, b}};
  D3D12_VERTEX_BUFFER_VIEW view = vertexBuffer(vertices);
  CD3DX12_ROOT_SIGNATURE_DESC rs(0, nullptr, 0, nullptr,
                                 D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);
  Ref<ID3D12RootSignature> sig;
  sig.p = t.rootSignature(rs);
  // Indexed by form, then by target. Both forms have to be drawn before the comparison, so the
  // images outlive the targets they were read from.
  std::vector<uint8_t> images[2][2];
  for (DXGI_FORMAT format :
       {DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16_FLOAT,
        DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R8G8B8A8_UNORM})
    for (bool additive : {true, false}) {
      SCOPED_TRACE(testing::Message() << "format " << int(format) << (additive ? " blended" : " plain"));
      for (int form = 0; form < 2; ++form) {
        Ref<ID3D12Resource> targets[2];
        for (int i = 0; i < 2; ++i) {
          targets[i].p = t.texture(format, kTarget, kTarget, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
          t.device->CreateRenderTargetView(targets[i], nullptr, rtv(i));
        }
        Ref<ID3D12PipelineState> pso;
        pso.p = pipeline(sig, library("colourVs"), library(form ? "gradientRunPs" : "gradientPs"), 2,
                         D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE, kVertexElements, 2, additive, format);
        // Not black, so that blending has something to add to and a discarded pixel, which keeps
        // this colour, can be told from a cleared or zeroed one.
        const float clear[4] = {0.5f, 0.25f, 0, 1};
        t.list->ClearRenderTargetView(rtv(0), clear, 0, nullptr);
        t.list->ClearRenderTargetView(rtv(1), clear, 0, nullptr);
        bindDraw(sig, pso, view, 2, D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        g_spanCalls = g_spanPixels = 0;
        t.list->DrawInstanced(6, 1, 0, 0);
        for (int i = 0; i < 2; ++i) images[form][i] = t.readTexture(targets[i]);
        if (form) {
          EXPECT_GT(g_spanCalls.load(), 0u);
          // More pixels than calls means that at least one run was longer than a pixel. Without
          // this check a rasteriser that passed runs of length one would go through unnoticed.
          EXPECT_GT(g_spanPixels.load(), g_spanCalls.load());  // runs, not single pixels
        } else {
          // The plain entry has no span function, so a count here would mean that the wrong shader
          // ran or that the counters were not reset.
          EXPECT_EQ(g_spanCalls.load(), 0u);
        }
      }
      for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(images[0][i].size(), images[1][i].size());
        // Comparing bytes and not floats matters here: the shader writes not-a-numbers, which are
        // unequal to themselves as floats, and their stored bits have to match as well.
        EXPECT_EQ(images[0][i], images[1][i]) << "target " << i;
      }
      // The cast below reads four 32-bit floats to a pixel, which holds for this format alone.
      if (format != DXGI_FORMAT_R32G32B32A32_FLOAT) continue;
      // The draw left something to compare: the discards (and the blending) show.
      auto* px = reinterpret_cast<const float4*>(images[1][1].data());
      EXPECT_TRUE(sameVector(px[0], float4(0.5f, 0.25f, 0, 1)));  // (0, 0) is discarded
      // Pixel (5, 5) is kept by the discard pattern and its alpha is written from x = 5.5, so it
      // cannot equal the clear colour if the draw reached it.
      EXPECT_FALSE(sameVector(px[5 * kTarget + 5], float4(0.5f, 0.25f, 0, 1)));
    }
}

TEST_F(RasterFixture, IntegerOutputsReachAnIdTargetBitForBit) {
  Ref<ID3D12Resource> colour, ids;
  colour.p =
      t.texture(DXGI_FORMAT_R8G8B8A8_UNORM, kTarget, kTarget, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
  ids.p = t.texture(DXGI_FORMAT_R32_SINT, kTarget, kTarget, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
  t.device->CreateRenderTargetView(colour, nullptr, rtv(0));
  t.device->CreateRenderTargetView(ids, nullptr, rtv(1));
  const float4 white{1, 1, 1, 1};
  // Two horizontal lines through the centres of rows 3 and 9, spanning the full width, so each id
  // should fill just one row.
  const Vertex vertices[] = {{0, 3.5f, white}, {16, 3.5f, white}, {0, 9.5f, white}, {16, 9.5f, white}};
  D3D12_VERTEX_BUFFER_VIEW view = vertexBuffer(vertices);
  const D3D12_INPUT_ELEMENT_DESC* elements = kVertexElements;
  CD3DX12_ROOT_PARAMETER param;
  param.InitAsConstants(1, 0);
  Ref<ID3D12RootSignature> sig;
  sig.p = t.rootSignature(CD3DX12_ROOT_SIGNATURE_DESC(
      1, &param, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT));
  Ref<ID3D12PipelineState> pso;
  pso.p = pipeline(sig, library("colourVs"), library("idPs"), 2, D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE, elements,
                   2, false);
  // The id target is cleared to -1, which neither marker uses, so pixels that no line touched stay
  // recognisable. The clear call takes floats even for an integer format.
  const float none[4] = {-1, -1, -1, -1}, black[4] = {0, 0, 0, 0};
  t.list->ClearRenderTargetView(rtv(0), black, 0, nullptr);
  t.list->ClearRenderTargetView(rtv(1), none, 0, nullptr);
  bindDraw(sig, pso, view, 2, D3D_PRIMITIVE_TOPOLOGY_LINELIST);
  // Ids past 2^24, where a float on the way would round, and a negative one.
  const int32_t marker[2] = {16777217, -123456789};
  for (int i = 0; i < 2; ++i) {
    // Set after bindDraw has bound the root signature, and before the draw that uses it, so each
    // line carries its own id.
    t.list->SetGraphicsRoot32BitConstant(0, uint32_t(marker[i]), 0);
    t.list->DrawInstanced(2, 1, 2 * i, 0);
  }
  std::vector<uint8_t> bytes = t.readTexture(ids);
  auto* id = reinterpret_cast<const int32_t*>(bytes.data());
  for (uint32_t y = 0; y < kTarget; ++y)
    for (uint32_t x = 0; x < kTarget; ++x)
      ASSERT_EQ(y == 3 ? marker[0] : y == 9 ? marker[1] : -1, id[y * kTarget + x]) << x << "," << y;
  // Byte (3 * 16 + 5) * 4 = 212 is the first channel of pixel (5, 3), on the first line. It shows
  // that the colour target received its own output next to the integer one.
  EXPECT_EQ(0xFFu, t.readTexture(colour)[(3 * kTarget + 5) * 4]);
}

// Draws with only root constants between them are shaded together; a viewport set
// between draws keeps them apart. Both must leave the same ids, the last draw winning
// at every pixel, over a target of many tiles.
TEST_F(RasterFixture, DrawsShadedTogetherKeepTheirOrderAtEveryPixel) {
  constexpr uint32_t kSide = 256, kLines = 300;
  static Vertex vertices[2 * kLines];
  // A fixed seed and a plain linear congruential step give the same lines in each run, so a
  // failure can be reproduced.
  uint32_t state = 12345u;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    // Dropping the low 8 bits leaves 24, which a float holds exactly, so the quotient is in [0, 1)
    // and the coordinate in [0, 16) units, across the whole 256-pixel target.
    return float(state >> 8) / 16777216.0f * float(kTarget);
  };
  for (Vertex& v : vertices) v = {next(), next(), {1, 1, 1, 1}};
  D3D12_VERTEX_BUFFER_VIEW view = vertexBuffer(vertices);
  CD3DX12_ROOT_PARAMETER param;
  param.InitAsConstants(1, 0);
  Ref<ID3D12RootSignature> sig;
  sig.p = t.rootSignature(CD3DX12_ROOT_SIGNATURE_DESC(
      1, &param, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT));
  Ref<ID3D12PipelineState> pso;
  pso.p = pipeline(sig, library("colourVs"), library("idPs"), 2, D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE,
                   kVertexElements, 2, false);
  // Draws the same 300 lines into fresh targets and returns the ids. The flag only decides whether
  // the viewport is set again before each draw, so the correct image is the same either way.
  auto render = [&](bool apart) {
    Ref<ID3D12Resource> colour, ids;
    colour.p =
        t.texture(DXGI_FORMAT_R8G8B8A8_UNORM, kSide, kSide, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
    ids.p = t.texture(DXGI_FORMAT_R32_SINT, kSide, kSide, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
    t.device->CreateRenderTargetView(colour, nullptr, rtv(0));
    t.device->CreateRenderTargetView(ids, nullptr, rtv(1));
    const float none[4] = {-1, -1, -1, -1}, black[4] = {0, 0, 0, 0};
    t.list->ClearRenderTargetView(rtv(0), black, 0, nullptr);
    t.list->ClearRenderTargetView(rtv(1), none, 0, nullptr);
    t.list->SetGraphicsRootSignature(sig);
    t.list->SetPipelineState(pso);
    // The targets are 256 pixels wide, while colourVs maps 16 units to the full clip range; this
    // viewport does the stretching.
    const D3D12_VIEWPORT vp{0, 0, float(kSide), float(kSide), 0, 1};
    const D3D12_RECT sc{0, 0, LONG(kSide), LONG(kSide)};
    t.list->RSSetScissorRects(1, &sc);
    t.list->IASetVertexBuffers(0, 1, &view);
    t.list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_LINELIST);
    D3D12_CPU_DESCRIPTOR_HANDLE rt = rtv(0);
    t.list->OMSetRenderTargets(2, &rt, TRUE, nullptr);
    for (uint32_t i = 0; i < kLines; ++i) {
      // The first draw needs a viewport in both modes. The later ones set an identical value,
      // which changes the command stream but not the picture.
      if (apart || i == 0) t.list->RSSetViewports(1, &vp);
      // The id is the draw's number, so where lines cross the larger id must remain, and any
      // reordering between draws changes the target.
      t.list->SetGraphicsRoot32BitConstant(0, i, 0);
      t.list->DrawInstanced(2, 1, 2 * i, 0);
    }
    return t.readTexture(ids);
  };
  const std::vector<uint8_t> together = render(false), apart = render(true);
  ASSERT_EQ(together.size(), apart.size());
  auto* id = reinterpret_cast<const int32_t*>(together.data());
  // Collects the distinct ids left in the target, with -1 among them if any pixel is uncovered.
  // Without enough lines in view, two equal images would prove little.
  std::set<int32_t> seen(id, id + kSide * kSide);
  EXPECT_GT(seen.size(), kLines / 2);  // most lines still show somewhere
  EXPECT_TRUE(std::memcmp(together.data(), apart.data(), together.size()) == 0);
}

// Every line lights the pixels of its major axis whose centres lie in [start, end), at
// the minor coordinate's floor there, with its varyings at the pixel centre; the last line
// wins. Lines of every slope and direction, partly or wholly off the target and over many
// tiles, as one draw and as one draw each, against the rule computed here (ends on
// sixteenths of a pixel; lines passing exactly through a pixel corner are left out).
TEST_F(RasterFixture, LinesLightOnePixelPerStepOfTheirMajorAxis) {
  constexpr uint32_t kSide = 256;
  // 0.0625 units to a pixel: an end at pixel 200 is stored as 12.5 and the 256-pixel viewport
  // takes it back to 200. Sixteenths of a pixel become 1/256 units, still exact in a float.
  constexpr double kUnit = 16.0 / kSide;  // colourVs's units per target pixel
  struct End {
    double x, y;
  };
  // Hand-picked cases: horizontal, vertical and running backwards, an exact diagonal, lines
  // crossing the borders, a line shorter than a pixel that still passes a centre, and one of zero
  // length that must light nothing.
  std::vector<std::pair<End, End>> lines = {
      {{10, 20.5}, {200, 20.5}},       {{30.5, 250}, {30.5, 3}}, {{0, 0}, {256, 256}},
      {{250, 10}, {5, 200}},           {{-30, 100}, {300, 140}}, {{100, -40}, {140, 300}},
      {{60.25, 60.25}, {60.75, 60.5}}, {{80, 80}, {80, 80}}};
  uint32_t state = 777u;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return double(int(state >> 20) - 640) / 16.0 + 128.0;  // sixteenths over [-40, 296)
  };
  for (int i = 0; i < 200; ++i) {
    const End a{next(), next()}, b{next(), next()};
    lines.push_back({a, b});
  }
  // The rule, with a tie (a minor coordinate on a pixel edge) reported.
  struct Lit {
    int x, y;
    double t;
  };
  // Returns the pixels that a line should light, in target pixels and before clipping. For (60.25,
  // 60.25) to (60.75, 60.5), x is the major axis, the only centre passed is 60.5, t is 0.5 and y
  // there is 60.375, so the result is the single pixel (60, 60).
  auto walk = [](const End& a, const End& b, bool& tie) {
    std::vector<Lit> out;
    const double dx = b.x - a.x, dy = b.y - a.y;
    // With equal extents x counts as the major axis, so an exact 45-degree line steps by columns.
    const bool xMajor = std::fabs(dx) >= std::fabs(dy);
    const double from = xMajor ? a.x : a.y, to = xMajor ? b.x : b.y;
    const double lo = std::min(from, to), hi = std::max(from, to);
    // A line without length lights nothing; leaving here also keeps the division by to - from
    // below from being one by zero.
    if (hi - lo <= 0) return out;
    // A centre i + 0.5 is in [lo, hi) when i runs from ceil(lo - 0.5) up to but not including
    // ceil(hi - 0.5). From 3 to 250 this gives 3 to 249. The interval goes by the lower and the
    // higher coordinate, so a line and its reverse light the same pixels.
    for (int i = int(std::ceil(lo - 0.5)); i < int(std::ceil(hi - 0.5)); ++i) {
      // Measured from the start in the line's own direction and not from lo, so that t still runs
      // from 0 at a to 1 at b when the line goes backwards.
      const double t = (i + 0.5 - from) / (to - from);
      const double minor = xMajor ? a.y + t * dy : a.x + t * dx;
      // On a pixel edge a tiny rounding difference decides which neighbour floor picks, so neither
      // answer could be called wrong. The caller leaves such a line out of the draw as well as out
      // of the expected image.
      if (std::fabs(minor - std::round(minor)) < 1e-6) tie = true;
      const int m = int(std::floor(minor));
      out.push_back({xMajor ? i : m, xMajor ? m : i, t});
    }
    return out;
  };
  std::vector<Vertex> vertices;
  // Zero stands for unlit and equals the clear colour, which is why the line numbers start at 1.
  std::vector<float4> expected(kSide * kSide, float4(0.0f));
  for (const auto& [a, b] : lines) {
    bool tie = false;
    const std::vector<Lit> lit = walk(a, b, tie);
    if (tie) continue;
    // Numbers only the lines that are kept, since it counts the vertices pushed so far: the first
    // kept line is 1, the next 2.
    const float index = float(vertices.size() / 2 + 1);
    for (const Lit& p : lit)
      if (p.x >= 0 && p.x < int(kSide) && p.y >= 0 && p.y < int(kSide))
        expected[size_t(p.y) * kSide + size_t(p.x)] = {index, float(p.t), 0, 1};
    // Both ends have the same index, so the first channel stays constant along the line and names
    // the line that lit the pixel.
    vertices.push_back({float(a.x * kUnit), float(a.y * kUnit), {index, 0, 0, 1}});
    vertices.push_back({float(b.x * kUnit), float(b.y * kUnit), {index, 1, 0, 1}});
  }
  // More than 150 lines must survive the tie filter, or the comparison would cover too little.
  ASSERT_GT(vertices.size(), 300u);
  vertexMemory.p =
      t.buffer(vertices.size() * sizeof(Vertex), D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ);
  void* mapped = nullptr;
  ASSERT_EQ(S_OK, vertexMemory->Map(0, nullptr, &mapped));
  std::memcpy(mapped, vertices.data(), vertices.size() * sizeof(Vertex));
  const D3D12_VERTEX_BUFFER_VIEW view{vertexMemory->GetGPUVirtualAddress(),
                                      UINT(vertices.size() * sizeof(Vertex)), sizeof(Vertex)};
  Ref<ID3D12RootSignature> sig;
  sig.p = t.rootSignature(CD3DX12_ROOT_SIGNATURE_DESC(
      0, nullptr, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT));
  Ref<ID3D12PipelineState> pso;
  pso.p = pipeline(sig, library("colourVs"), library("colourPs"), 1, D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE,
                   kVertexElements, 2, false);
  for (bool apart : {false, true}) {
    SCOPED_TRACE(apart ? "one draw each" : "one draw");
    Ref<ID3D12Resource> target;
    target.p =
        t.texture(DXGI_FORMAT_R32G32B32A32_FLOAT, kSide, kSide, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
    t.device->CreateRenderTargetView(target, nullptr, rtv(0));
    const float black[4] = {0, 0, 0, 0};
    t.list->ClearRenderTargetView(rtv(0), black, 0, nullptr);
    t.list->SetGraphicsRootSignature(sig);
    t.list->SetPipelineState(pso);
    t.viewport(kSide, kSide);
    t.list->IASetVertexBuffers(0, 1, &view);
    t.list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_LINELIST);
    D3D12_CPU_DESCRIPTOR_HANDLE rt = rtv(0);
    t.list->OMSetRenderTargets(1, &rt, TRUE, nullptr);
    // Each pair of vertices becomes its own draw through the start vertex, in the same order as in
    // the single draw, so the one expected image serves both passes.
    if (apart)
      for (UINT i = 0; i < UINT(vertices.size()); i += 2) t.list->DrawInstanced(2, 1, i, 0);
    else
      t.list->DrawInstanced(UINT(vertices.size()), 1, 0, 0);
    const std::vector<uint8_t> got = t.readTexture(target);
    auto* px = reinterpret_cast<const float4*>(got.data());
    for (uint32_t y = 0; y < kSide; ++y)
      for (uint32_t x = 0; x < kSide; ++x) {
        const float4& e = expected[y * kSide + x];
        const float4& g = px[y * kSide + x];
        // The line number has to match exactly, whereas the position along the line may differ a
        // little because the reference works in double.
        ASSERT_EQ(g.x, e.x) << "line at pixel " << x << "," << y;
        ASSERT_NEAR(g.y, e.y, 1e-4) << "varying at pixel " << x << "," << y;
      }
  }
}

// Clears an image, a raw buffer and a depth texture through rectangles. None is cleared as a whole
// first, so the checks also require that new resources read as zero outside the rectangles.
TEST_F(RasterFixture, ClearsKeepToTheirRectangles) {
  Ref<ID3D12Resource> image, depth, words;
  image.p = t.texture(DXGI_FORMAT_R32_UINT, kTarget, kTarget, 1, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  depth.p = t.texture(DXGI_FORMAT_D32_FLOAT, kTarget, kTarget, 1, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL);
  words.p = t.buffer(64 * 4, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                     D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  Ref<ID3D12DescriptorHeap> uavs, dsvs;
  D3D12_DESCRIPTOR_HEAP_DESC ud{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 2, D3D12_DESCRIPTOR_HEAP_FLAG_NONE,
                                0};
  D3D12_DESCRIPTOR_HEAP_DESC dd{D3D12_DESCRIPTOR_HEAP_TYPE_DSV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  ASSERT_EQ(S_OK, t.device->CreateDescriptorHeap(&ud, IID_PPV_ARGS(uavs.put())));
  ASSERT_EQ(S_OK, t.device->CreateDescriptorHeap(&dd, IID_PPV_ARGS(dsvs.put())));
  CD3DX12_CPU_DESCRIPTOR_HANDLE imageView(uavs->GetCPUDescriptorHandleForHeapStart(), 0, kDescriptorSize),
      wordView(uavs->GetCPUDescriptorHandleForHeapStart(), 1, kDescriptorSize);
  t.device->CreateUnorderedAccessView(image, nullptr, nullptr, imageView);
  D3D12_UNORDERED_ACCESS_VIEW_DESC raw{};
  // A raw view counts in 32-bit words, so 64 elements cover all 256 bytes, and a clear rectangle's
  // left and right are word indices.
  raw.Format = DXGI_FORMAT_R32_TYPELESS;
  raw.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
  raw.Buffer.NumElements = 64;
  raw.Buffer.Flags = D3D12_BUFFER_UAV_FLAG_RAW;
  t.device->CreateUnorderedAccessView(words, nullptr, &raw, wordView);
  t.device->CreateDepthStencilView(depth, nullptr, dsvs->GetCPUDescriptorHandleForHeapStart());

  const UINT seven[4] = {7, 7, 7, 7}, nine[4] = {9, 9, 9, 9};
  // The right and bottom edges are exclusive: the first box is three pixels in row 3, columns 2 to
  // 4. The second reaches 40 and has to be cut to columns 10 to 15 and rows 12 to 15.
  const D3D12_RECT boxes[2] = {{2, 3, 5, 4}, {10, 12, 40, 40}};  // the second runs past the edge
  const D3D12_RECT range = {60, 0, 70, 1};                       // elements 60 to 63 of the buffer
  t.list->ClearUnorderedAccessViewUint({}, imageView, image, seven, 2, boxes);
  t.list->ClearUnorderedAccessViewUint({}, wordView, words, nine, 1, &range);
  // Only the first box is passed, so the area of the second must still hold depth 0.
  t.list->ClearDepthStencilView(dsvs->GetCPUDescriptorHandleForHeapStart(), D3D12_CLEAR_FLAG_DEPTH, 0.5f, 0,
                                1, &boxes[0]);
  std::vector<uint8_t> a = t.readTexture(image), d = t.readTexture(depth), w = t.readBuffer(words, 256);
  // The coordinates are cast to LONG so that the comparison with the signed rectangle edges is a
  // signed one.
  auto inside = [&](uint32_t x, uint32_t y, const D3D12_RECT& r) {
    return LONG(x) >= r.left && LONG(x) < r.right && LONG(y) >= r.top && LONG(y) < r.bottom;
  };
  for (uint32_t y = 0; y < kTarget; ++y)
    for (uint32_t x = 0; x < kTarget; ++x) {
      uint32_t v;
      float z;
      std::memcpy(&v, &a[(y * kTarget + x) * 4], 4);
      std::memcpy(&z, &d[(y * kTarget + x) * 4], 4);
      ASSERT_EQ(inside(x, y, boxes[0]) || inside(x, y, boxes[1]) ? 7u : 0u, v) << x << "," << y;
      ASSERT_EQ(inside(x, y, boxes[0]) ? 0.5f : 0.0f, z) << x << "," << y;
    }
  for (uint32_t i = 0; i < 64; ++i) {
    uint32_t v;
    std::memcpy(&v, &w[i * 4], 4);
    ASSERT_EQ(i >= 60 ? 9u : 0u, v) << i;
  }
}

// Render-target clears of every texel size, over a target of odd width and two slices: with
// no rectangle, with rectangles one texel wide, past the edges and empty; each texel
// inside is the format's texel of the colour and the rest stays zero.
TEST_F(RasterFixture, ClearsFillEveryTexelSizeWithinTheirRectangles) {
  constexpr uint32_t kW = 37, kH = 9, kSlices = 2;
  const DXGI_FORMAT formats[] = {DXGI_FORMAT_R8_UNORM,        DXGI_FORMAT_R16_FLOAT,
                                 DXGI_FORMAT_R8G8B8A8_UNORM,  DXGI_FORMAT_R32G32_FLOAT,
                                 DXGI_FORMAT_R32G32B32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT};
  // In turn: the whole view, one column, two boxes to be cut to [0, 3) x [0, 2) and [30, 37) x [4,
  // 9), then a box with left equal to right that must clear nothing beside a single row of 34
  // texels.
  const std::vector<std::vector<D3D12_RECT>> cases = {
      {}, {{5, 2, 6, 8}}, {{-3, -1, 3, 2}, {30, 4, 50, 20}}, {{10, 3, 10, 7}, {2, 5, 36, 6}}};
  // The -1.5 lies outside the unorm range, so those formats have to clamp it while the float
  // formats keep it.
  const float colour[4] = {0.25f, -1.5f, 0.75f, 1.0f};
  for (DXGI_FORMAT format : formats)
    for (const std::vector<D3D12_RECT>& rects : cases) {
      SCOPED_TRACE(testing::Message() << "format " << int(format) << ", " << rects.size() << " rectangles");
      Ref<ID3D12Resource> target;
      target.p = t.texture(format, kW, kH, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET, kSlices);
      D3D12_RENDER_TARGET_VIEW_DESC view{};
      view.Format = format;
      // An array view spanning both slices, so that a single clear call has to reach each of them.
      view.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DARRAY;
      view.Texture2DArray.ArraySize = kSlices;
      t.device->CreateRenderTargetView(target, &view, rtv(0));
      t.list->ClearRenderTargetView(rtv(0), colour, UINT(rects.size()),
                                    rects.empty() ? nullptr : rects.data());
      uint8_t texel[16] = {};
      storeTexel(format, texel, {colour[0], colour[1], colour[2], colour[3]});
      // Bytes per texel, used both to find a texel in the read-back and to compare only the bytes
      // that the format uses.
      const uint32_t bpp = format == DXGI_FORMAT_R8_UNORM          ? 1
                           : format == DXGI_FORMAT_R16_FLOAT       ? 2
                           : format == DXGI_FORMAT_R8G8B8A8_UNORM  ? 4
                           : format == DXGI_FORMAT_R32G32_FLOAT    ? 8
                           : format == DXGI_FORMAT_R32G32B32_FLOAT ? 12
                                                                   : 16;
      const uint8_t zero[16] = {};
      for (uint32_t slice = 0; slice < kSlices; ++slice) {
        const std::vector<uint8_t> got = t.readTexture(target, slice);
        ASSERT_EQ(size_t(kW) * kH * bpp, got.size());
        for (uint32_t y = 0; y < kH; ++y)
          for (uint32_t x = 0; x < kW; ++x) {
            // An empty list means the whole view is cleared, so each texel starts as inside.
            // Otherwise a texel is inside if any rectangle holds it, and the empty rectangle holds
            // none.
            bool inside = rects.empty();
            for (const D3D12_RECT& r : rects)
              inside |= LONG(x) >= r.left && LONG(x) < r.right && LONG(y) >= r.top && LONG(y) < r.bottom;
            ASSERT_EQ(0, std::memcmp(&got[(size_t(y) * kW + x) * bpp], inside ? texel : zero, bpp))
                << "slice " << slice << ", texel " << x << "," << y;
          }
      }
    }
}

TEST_F(RasterFixture, BackFacesAreCulledAndScissorsClip) {
  Ref<ID3D12Resource> target;
  target.p =
      t.texture(DXGI_FORMAT_R8G8B8A8_UNORM, kTarget, kTarget, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
  t.device->CreateRenderTargetView(target, nullptr, rtv(0));
  const float4 white{1, 1, 1, 1};
  // Clockwise on screen (front), then the same triangle counter-clockwise (back).
  const Vertex vertices[] = {{0, 0, white},   {16, 0, white}, {0, 16, white},
                             {16, 16, white}, {16, 0, white}, {0, 16, white}};
  D3D12_VERTEX_BUFFER_VIEW view = vertexBuffer(vertices);
  const D3D12_INPUT_ELEMENT_DESC* elements = kVertexElements;
  CD3DX12_ROOT_SIGNATURE_DESC rs(0, nullptr);
  Ref<ID3D12RootSignature> sig;
  sig.p = t.rootSignature(rs);
  // Filled in by hand instead of through pipeline(), which switches culling off.
  D3D12_GRAPHICS_PIPELINE_STATE_DESC pd{};
  // Kept in locals until the pipeline has been created, because the bytecode members of the
  // description are a pointer and a length and own nothing.
  ShaderLibrary vs = library("colourVs"), ps = library("colourPs");
  pd.pRootSignature = sig;
  pd.VS = bytecode(vs);
  pd.PS = bytecode(ps);
  pd.BlendState = CD3DX12_BLEND_DESC(D3D12_DEFAULT);
  pd.RasterizerState = CD3DX12_RASTERIZER_DESC(D3D12_DEFAULT);  // culls back faces
  pd.InputLayout = {elements, 2};
  pd.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  pd.NumRenderTargets = 1;
  pd.RTVFormats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
  Ref<ID3D12PipelineState> pso;
  ASSERT_EQ(S_OK, t.device->CreateGraphicsPipelineState(&pd, IID_PPV_ARGS(pso.put())));
  t.list->SetGraphicsRootSignature(sig);
  t.list->SetPipelineState(pso);
  D3D12_VIEWPORT vp{0, 0, float(kTarget), float(kTarget), 0, 1};
  D3D12_RECT sc{0, 0, 8, 16};  // the left half only
  t.list->RSSetViewports(1, &vp);
  t.list->RSSetScissorRects(1, &sc);
  t.list->IASetVertexBuffers(0, 1, &view);
  t.list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  D3D12_CPU_DESCRIPTOR_HANDLE rt = rtv(0);
  t.list->OMSetRenderTargets(1, &rt, FALSE, nullptr);
  t.list->DrawInstanced(6, 1, 0, 0);
  std::vector<uint8_t> got = t.readTexture(target);
  for (uint32_t y = 0; y < kTarget; ++y)
    for (uint32_t x = 0; x < kTarget; ++x) {
      // Upper-left half, scissored to the left; centres on the diagonal lie on a
      // bottom-right edge and stay out.
      bool lit = x < 8 && x + y < 15;
      ASSERT_EQ(lit ? 0xFFFFFFFFu : 0u, reinterpret_cast<const uint32_t*>(got.data())[y * kTarget + x])
          << x << "," << y;
    }
}

// The far quad is drawn last, so in the overlap, [6, 10) on both axes, only the depth test can
// keep the near quad's colour. The depth buffer is checked too, which shows that a rejected pixel
// writes no depth.
TEST_F(RasterFixture, IndexedQuadsKeepTheNearerThroughTheDepthTest) {
  // Three floats of position put the colour at byte 12, which the second element of the input
  // layout has to match.
  struct V {
    float x, y, z;
    float4 colour;
  };
  const float4 red{1, 0, 0, 1}, blue{0, 0, 1, 1};
  // The near quad (z 0.2) covers [2, 10) x [2, 10); the far one (z 0.6) [6, 14) x [6, 14)
  // and is drawn after it.
  const V vertices[] = {{2, 2, 0.2f, red},  {10, 2, 0.2f, red},  {10, 10, 0.2f, red},  {2, 10, 0.2f, red},
                        {6, 6, 0.6f, blue}, {14, 6, 0.6f, blue}, {14, 14, 0.6f, blue}, {6, 14, 0.6f, blue}};
  // Both quads use the same six indices; the second draw adds a base vertex of 4, so 0, 1, 2
  // become 4, 5, 6.
  const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
  Ref<ID3D12Resource> vb, ib, target, depth;
  vb.p = t.buffer(sizeof vertices, D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ);
  ib.p = t.buffer(sizeof indices, D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ);
  void* p;
  ASSERT_EQ(S_OK, vb->Map(0, nullptr, &p));
  std::memcpy(p, vertices, sizeof vertices);
  ASSERT_EQ(S_OK, ib->Map(0, nullptr, &p));
  std::memcpy(p, indices, sizeof indices);
  target.p =
      t.texture(DXGI_FORMAT_R32G32B32A32_FLOAT, kTarget, kTarget, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
  depth.p = t.texture(DXGI_FORMAT_D32_FLOAT, kTarget, kTarget, 1, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL);
  t.device->CreateRenderTargetView(target, nullptr, rtv(0));
  D3D12_DESCRIPTOR_HEAP_DESC dd{D3D12_DESCRIPTOR_HEAP_TYPE_DSV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  Ref<ID3D12DescriptorHeap> dsvHeap;
  ASSERT_EQ(S_OK, t.device->CreateDescriptorHeap(&dd, IID_PPV_ARGS(dsvHeap.put())));
  D3D12_CPU_DESCRIPTOR_HANDLE dsv = dsvHeap->GetCPUDescriptorHandleForHeapStart();
  t.device->CreateDepthStencilView(depth, nullptr, dsv);

  const D3D12_INPUT_ELEMENT_DESC elements[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 12, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0}};
  CD3DX12_ROOT_SIGNATURE_DESC rs(0, nullptr);
  Ref<ID3D12RootSignature> sig;
  sig.p = t.rootSignature(rs);
  ShaderLibrary vs = library("depthVs"), ps = library("colourPs");
  D3D12_GRAPHICS_PIPELINE_STATE_DESC pd{};
  pd.pRootSignature = sig;
  pd.VS = bytecode(vs);
  pd.PS = bytecode(ps);
  pd.BlendState = CD3DX12_BLEND_DESC(D3D12_DEFAULT);
  pd.RasterizerState = CD3DX12_RASTERIZER_DESC(D3D12_DEFAULT);
  pd.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
  pd.DepthStencilState = CD3DX12_DEPTH_STENCIL_DESC(D3D12_DEFAULT);  // LESS, writes depth
  pd.InputLayout = {elements, 2};
  pd.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  pd.NumRenderTargets = 1;
  pd.RTVFormats[0] = DXGI_FORMAT_R32G32B32A32_FLOAT;
  pd.DSVFormat = DXGI_FORMAT_D32_FLOAT;
  Ref<ID3D12PipelineState> pso;
  ASSERT_EQ(S_OK, t.device->CreateGraphicsPipelineState(&pd, IID_PPV_ARGS(pso.put())));

  const float clear[4] = {0, 0, 0, 0};
  t.list->ClearRenderTargetView(rtv(0), clear, 0, nullptr);
  // Cleared to the farthest depth, as the test passes only smaller values; 0.2 and 0.6 both pass
  // against 1.
  t.list->ClearDepthStencilView(dsv, D3D12_CLEAR_FLAG_DEPTH, 1.0f, 0, 0, nullptr);
  t.list->SetGraphicsRootSignature(sig);
  t.list->SetPipelineState(pso);
  t.viewport(kTarget, kTarget);
  D3D12_VERTEX_BUFFER_VIEW vbv{vb->GetGPUVirtualAddress(), sizeof vertices, sizeof(V)};
  D3D12_INDEX_BUFFER_VIEW ibv{ib->GetGPUVirtualAddress(), sizeof indices, DXGI_FORMAT_R16_UINT};
  t.list->IASetVertexBuffers(0, 1, &vbv);
  t.list->IASetIndexBuffer(&ibv);
  t.list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  D3D12_CPU_DESCRIPTOR_HANDLE rt = rtv(0);
  t.list->OMSetRenderTargets(1, &rt, FALSE, &dsv);
  t.list->DrawIndexedInstanced(6, 1, 0, 0, 0);  // near quad
  t.list->DrawIndexedInstanced(6, 1, 0, 4, 0);  // far quad, through the base vertex
  std::vector<uint8_t> got = t.readTexture(target);
  std::vector<uint8_t> z = t.readTexture(depth);
  auto* px = reinterpret_cast<const float4*>(got.data());
  auto* zs = reinterpret_cast<const float*>(z.data());
  for (uint32_t y = 0; y < kTarget; ++y)
    for (uint32_t x = 0; x < kTarget; ++x) {
      bool nearQuad = x >= 2 && x < 10 && y >= 2 && y < 10, farQuad = x >= 6 && x < 14 && y >= 6 && y < 14;
      float4 expected = nearQuad ? red : farQuad ? blue : float4(0.0f);
      ASSERT_TRUE(sameVector(expected, px[y * kTarget + x])) << x << "," << y;
      // Exact equality holds up because all four corners of a quad share one depth, so
      // interpolation has nothing to change.
      ASSERT_EQ(nearQuad ? 0.2f : farQuad ? 0.6f : 1.0f, zs[y * kTarget + x]) << x << "," << y;
    }
}

// Coverage is the edge test with the top-left rule at every pixel: triangles of both
// windings on an eighth-pixel grid (edges through pixel centres, shared edges, slivers,
// vertices outside the target), counted by additive blending against the test itself.
TEST_F(RasterFixture, CoverageIsTheEdgeTestAtEveryPixel) {
  constexpr int kTriangles = 48;
  const float4 one{1, 0, 0, 0};
  Vertex vertices[kTriangles * 3];
  uint32_t seed = 12345;
  // Picks a multiple of 1/8 between lo and hi, both included: from -3 to 19 there are 176 steps
  // and so 177 values. On this grid the edge products below are exact in float, and a result of 0
  // really means that the centre is on the edge.
  auto grid = [&](float lo, float hi) {
    seed = seed * 1664525u + 1013904223u;
    const int steps = int((hi - lo) * 8);
    return lo + float((seed >> 8) % uint32_t(steps + 1)) / 8.0f;
  };
  for (int i = 0; i < kTriangles; ++i)
    for (int k = 0; k < 3; ++k) vertices[i * 3 + k] = {grid(-3, 19), grid(-3, 19), one};
  // A quad split on its diagonal through pixel centres, and a sliver along a row.
  const Vertex fixed[] = {{1.5f, 1.5f, one},  {12.5f, 1.5f, one},  {1.5f, 12.5f, one},
                          {12.5f, 1.5f, one}, {12.5f, 12.5f, one}, {1.5f, 12.5f, one},
                          {0, 7.5f, one},     {16, 7.5f, one},     {0, 7.625f, one}};
  for (int i = 0; i < 9; ++i) vertices[i] = fixed[i];
  D3D12_VERTEX_BUFFER_VIEW view = vertexBuffer(vertices);
  CD3DX12_ROOT_SIGNATURE_DESC rs(0, nullptr, 0, nullptr,
                                 D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);
  Ref<ID3D12RootSignature> sig;
  sig.p = t.rootSignature(rs);
  Ref<ID3D12Resource> target;
  target.p =
      t.texture(DXGI_FORMAT_R32G32B32A32_FLOAT, kTarget, kTarget, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
  t.device->CreateRenderTargetView(target, nullptr, rtv(0));
  Ref<ID3D12PipelineState> pso;
  // Blending adds 1 to the red channel for each triangle, so a pixel ends up holding the number of
  // triangles that cover it.
  pso.p = pipeline(sig, library("colourVs"), library("colourPs"), 1, D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE,
                   kVertexElements, 2, true);
  const float clear[4] = {0, 0, 0, 0};
  t.list->ClearRenderTargetView(rtv(0), clear, 0, nullptr);
  bindDraw(sig, pso, view, 1, D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  t.list->DrawInstanced(kTriangles * 3, 1, 0, 0);
  const std::vector<uint8_t> image = t.readTexture(target);
  auto* px = reinterpret_cast<const float4*>(image.data());

  // Twice the signed area of u, v and the point. With y growing downwards it is positive on the
  // inner side of a clockwise triangle's edge.
  auto edge = [](const Vertex& u, const Vertex& v, float x, float y) {
    return (v.x - u.x) * (y - u.y) - (v.y - u.y) * (x - u.x);
  };
  // Valid only for clockwise order: a top edge is horizontal and runs to the right, and a left
  // edge runs upwards, where y decreases.
  auto topLeft = [](const Vertex& u, const Vertex& v) {
    const float dy = v.y - u.y, dx = v.x - u.x;
    return (dy == 0 && dx > 0) || dy < 0;
  };
  int covered = 0;
  for (uint32_t y = 0; y < kTarget; ++y)
    for (uint32_t x = 0; x < kTarget; ++x) {
      float count = 0;
      const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
      for (int i = 0; i < kTriangles; ++i) {
        Vertex a = vertices[i * 3], b = vertices[i * 3 + 1], c = vertices[i * 3 + 2];
        const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        // A triangle whose corners lie on one line has no inside and must add nothing.
        if (area == 0) continue;
        // Swapping two corners turns a counter-clockwise triangle into a clockwise one, so the
        // same signs and the same top-left test serve both windings. The pipeline draws both
        // because culling is off.
        if (area < 0) std::swap(b, c);
        const float e[3] = {edge(b, c, cx, cy), edge(c, a, cx, cy), edge(a, b, cx, cy)};
        const bool tl[3] = {topLeft(b, c), topLeft(c, a), topLeft(a, b)};
        bool inside = true;
        // A centre strictly outside any edge is rejected, and one exactly on an edge counts only
        // if that edge is a top or left one. That way two triangles sharing an edge do not both
        // claim the pixel.
        for (int k = 0; k < 3; ++k) inside = inside && !(e[k] < 0 || (e[k] == 0 && !tl[k]));
        count += inside ? 1.0f : 0.0f;
      }
      covered += count > 0;
      ASSERT_EQ(count, px[y * kTarget + x].x) << "pixel " << x << "," << y;
      // The quad from 1.5 to 12.5 owns the centres on its top and left edges but not those on the
      // right and bottom, hence pixels 1 to 11. A count below 1 there would be a gap along the
      // diagonal.
      if (x >= 1 && x < 12 && y >= 1 && y < 12) {
        ASSERT_GE(px[y * kTarget + x].x, 1.0f);  // the quad
      }
    }
  // Ensures that more than 128 of the 256 pixels are covered, so the comparison was not mostly
  // zero against zero.
  EXPECT_GT(covered, int(kTarget * kTarget / 2));
}

// A vertex shader sees each attribute as loadTexel (or, for integer formats,
// loadTexelUint) reads its bytes: 32-bit channels bit for bit (not-a-numbers with their
// payloads, signed zeros, denormals), the channels a format lacks 0 and w 1; per-instance
// attributes stepped every second instance, and 0, 0, 0, 1 read past the buffer's end.
// An output it does not write is 0, whatever the draws before left.
TEST_F(RasterFixture, VertexAttributesReadAsTheirFormatsSay) {
  const DXGI_FORMAT formats[] = {
      DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32B32_FLOAT,   DXGI_FORMAT_R32G32_FLOAT,
      DXGI_FORMAT_R32_FLOAT,          DXGI_FORMAT_R32G32B32A32_UINT, DXGI_FORMAT_R32G32B32_UINT,
      DXGI_FORMAT_R32G32_SINT,        DXGI_FORMAT_R32_UINT,          DXGI_FORMAT_R16G16B16A16_FLOAT,
      DXGI_FORMAT_R16G16_UNORM,       DXGI_FORMAT_R8G8B8A8_UNORM,    DXGI_FORMAT_R8G8B8A8_SINT,
      DXGI_FORMAT_B8G8R8A8_UNORM,     DXGI_FORMAT_R10G10B10A2_UNORM};
  // With a step rate of 2, instances 0 and 1 read element 0, 2 and 3 read element 1, and instance
  // 4 asks for element 2, which the two-element buffer does not have.
  constexpr uint32_t kRows = 6, kInstances = 5, kInstanceData = 2;
  const uint32_t special[] = {0x7FA00001u, 0xFFC00000u, 0x80000000u, 0x00000001u, 0x7F800000u, 0x3F800000u};
  uint32_t state = 5u;
  std::vector<uint32_t> words;  // 16 bytes a vertex, then 16 bytes an instance's attribute
  for (uint32_t i = 0; i < 4 * (2 * kRows + kInstanceData); ++i) {
    state = state * 1664525u + 1013904223u;
    // Every fifth word takes the next special pattern. Since an attribute has four words, the
    // patterns shift from channel to channel instead of staying in one.
    words.push_back(i % 5 == 0 ? special[(i / 5) % 6] : state);
  }
  // Both vertices of a row alike, so that the line's varyings are the attribute itself.
  for (uint32_t r = 0; r < kRows; ++r)
    for (uint32_t k = 0; k < 4; ++k) words[(2 * r + 1) * 4 + k] = words[2 * r * 4 + k];
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words.data());
  const uint8_t* instanceBytes = bytes + 2 * kRows * 16;
  Ref<ID3D12Resource> memory;
  memory.p = t.buffer(words.size() * 4, D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ);
  void* mapped = nullptr;
  ASSERT_EQ(S_OK, memory->Map(0, nullptr, &mapped));
  std::memcpy(mapped, bytes, words.size() * 4);
  // Both views share one buffer: 192 bytes of vertices, then 32 bytes of instance data. The second
  // view's size is what makes element 2 out of range.
  const D3D12_VERTEX_BUFFER_VIEW views[2] = {
      {memory->GetGPUVirtualAddress(), 2 * kRows * 16, 16},
      {memory->GetGPUVirtualAddress() + 2 * kRows * 16, kInstanceData * 16, 16}};

  Ref<ID3D12RootSignature> sig;
  sig.p = t.rootSignature(CD3DX12_ROOT_SIGNATURE_DESC(
      0, nullptr, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT));
  // The expected bits of an attribute. Integer formats take the integer reading and the rest the
  // float reading, taken as bits so that not-a-numbers and signed zeros compare exactly.
  auto fetched = [](DXGI_FORMAT format, const uint8_t* p) {
    const uint4 asInteger = loadTexelUint(format, p);
    const uint4 asFloat = asuint(loadTexel(format, p));
    switch (format) {
      case DXGI_FORMAT_R32G32B32A32_UINT:
      case DXGI_FORMAT_R32G32B32_UINT:
      case DXGI_FORMAT_R32G32_SINT:
      case DXGI_FORMAT_R32_UINT:
      case DXGI_FORMAT_R8G8B8A8_SINT:
        return asInteger;
      default:
        return asFloat;
    }
  };
  // The rows' lines drawn instanced with both attributes in `format` through the vertex
  // program `vs` into two fresh targets (cleared first when `marked`), read back.
  auto drawFetched = [&](DXGI_FORMAT format, const char* vs, bool marked) {
    // Each attribute comes from its own slot, and every format tested fits in the 16-byte stride.
    // The final 2 advances the second attribute once in two instances.
    const D3D12_INPUT_ELEMENT_DESC elements[] = {
        {"TEXCOORD", 0, format, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 1, format, 1, 0, D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA, 2}};
    Ref<ID3D12PipelineState> pso;
    pso.p = pipeline(sig, library(vs), library("fetchPs"), 2, D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE, elements, 2,
                     false, DXGI_FORMAT_R32G32B32A32_UINT);
    Ref<ID3D12Resource> targets[2];
    for (int i = 0; i < 2; ++i) {
      targets[i].p = t.texture(DXGI_FORMAT_R32G32B32A32_UINT, kTarget, kTarget, 1,
                               D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
      t.device->CreateRenderTargetView(targets[i], nullptr, rtv(i));
      // The mark tells an output that was written as 0 from a pixel that the draw did not reach,
      // which would still read 7.
      const float mark[4] = {7, 7, 7, 7};
      if (marked) t.list->ClearRenderTargetView(rtv(i), mark, 0, nullptr);
    }
    bindDraw(sig, pso, views[0], 2, D3D_PRIMITIVE_TOPOLOGY_LINELIST);
    // bindDraw binds slot 0 only, so both slots are bound again here before the draw.
    t.list->IASetVertexBuffers(0, 2, views);
    t.list->DrawInstanced(2 * kRows, kInstances, 0, 0);
    return std::pair{t.readTexture(targets[0]), t.readTexture(targets[1])};
  };
  for (DXGI_FORMAT format : formats) {
    SCOPED_TRACE(::testing::Message() << "format " << int(format));
    const auto [perVertex, perInstance] = drawFetched(format, "fetchVs", false);
    for (uint32_t row = 0; row < kRows; ++row)
      for (uint32_t column = 0; column < kInstances; ++column) {
        // fetchVs puts instance `column` of vertex pair `row` at that column and row, with 16
        // bytes to a pixel.
        const size_t at = (size_t(row) * kTarget + column) * 16;
        uint4 haveVertex, haveInstance;
        std::memcpy(&haveVertex, &perVertex[at], 16);
        std::memcpy(&haveInstance, &perInstance[at], 16);
        EXPECT_TRUE(sameVector(fetched(format, bytes + 2 * row * 16), haveVertex)) << row << "," << column;
        // For column 4 the element index is 2, past the data, so the expected w is the bit pattern
        // of 1.0f. The same value is expected for the integer formats.
        const uint4 wantInstance = column / 2 < kInstanceData
                                       ? fetched(format, instanceBytes + column / 2 * 16)
                                       : uint4{0, 0, 0, 0x3F800000u};
        EXPECT_TRUE(sameVector(wantInstance, haveInstance)) << row << "," << column;
      }
  }
  // Comes after the loop, whose draws wrote both outputs, so a value left over from them would
  // show up in the output that fetchFirstVs does not write.
  const auto [perVertex, unwritten] = drawFetched(DXGI_FORMAT_R32G32B32A32_UINT, "fetchFirstVs", true);
  for (uint32_t row = 0; row < kRows; ++row)
    for (uint32_t column = 0; column < kInstances; ++column) {
      const size_t at = (size_t(row) * kTarget + column) * 16;
      uint4 drawn, zero;
      std::memcpy(&drawn, &perVertex[at], 16);
      std::memcpy(&zero, &unwritten[at], 16);
      EXPECT_TRUE(sameVector(fetched(DXGI_FORMAT_R32G32B32A32_UINT, bytes + 2 * row * 16), drawn));
      EXPECT_TRUE(sameVector(uint4{0, 0, 0, 0}, zero)) << row << "," << column;
    }
}

}  // namespace
}  // namespace swd::test
