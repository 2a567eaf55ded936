// Many lines in one draw: an instanced draw of a wire shape, its lines tested against the
// tiles in groups and, with a shader of its varyings alone, shaded once per line (and,
// into plain targets, walked last to first so each pixel is written once), lights the
// same pixels with the same values as the shape drawn one instance per draw and shaded
// pixel by pixel, plain and blended, with some instances discarding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <swd/shader.h>

#include "test_device.h"

namespace swd::test {
namespace {

constexpr uint32_t kSide = 256;

// Slot 0: the shape's vertices in pixels; slot 1: the instance's offset and id.
void shapeVs(VertexContext& c) {
  const float x = c.inputs[0].x + c.inputs[1].x, y = c.inputs[0].y + c.inputs[1].y;
  c.position = {x / float(kSide) * 2 - 1, 1 - y / float(kSide) * 2, 0, 1};
  c.outputs[0] = {float(c.inputBits(2).x), 0.5f, 0.25f, 1.0f};
}
// Every fifth instance discards: what lies under it shows through.
void shapePs(PixelContext& c) {
  if (uint32_t(c.inputs[0].x) % 5 == 0)
    c.discarded = true;
  else
    c.targets[0] = c.inputs[0];
}

const ShaderEntry kEntries[] = {vertexEntry("shapeVs", shapeVs, 1), pixelEntry("shapePs", shapePs, 1),
                                pixelEntryOfVaryings("shapeOfVaryingsPs", shapePs, 1)};

const D3D12_INPUT_ELEMENT_DESC kElements[] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 1, 0, D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA, 1},
    {"TEXCOORD", 1, DXGI_FORMAT_R32_UINT, 1, 8, D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA, 1}};

struct Instance {
  float x, y;
  uint32_t id;
};

TEST(RasterLines, AnInstancedShapeLightsWhatItsInstancesDrawnOneByOneLight) {
  TestDevice t;
  // Ends on sixteenths of a pixel, over and beyond the target.
  uint32_t state = 2024u;
  auto next = [&](float range) {
    state = state * 1664525u + 1013904223u;
    return float(int(state >> 16) % int(range * 32) - int(range * 16)) / 16.0f;
  };
  constexpr uint32_t kLines = 12, kInstances = 120;  // 1440 lines: grouped
  std::vector<float> shape;
  for (uint32_t i = 0; i < 2 * kLines; ++i) shape.push_back(next(40)), shape.push_back(next(40));
  std::vector<Instance> instances;
  for (uint32_t i = 0; i < kInstances; ++i)
    instances.push_back({next(150) + 128, next(150) + 128, 1000 + i});
  auto upload = [&](Ref<ID3D12Resource>& r, const void* data, size_t size) {
    r.p = t.buffer(size, D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ);
    void* p = nullptr;
    EXPECT_EQ(S_OK, r->Map(0, nullptr, &p));
    std::memcpy(p, data, size);
  };
  Ref<ID3D12Resource> shapeMemory, instanceMemory;
  upload(shapeMemory, shape.data(), shape.size() * sizeof(float));
  upload(instanceMemory, instances.data(), instances.size() * sizeof(Instance));
  const D3D12_VERTEX_BUFFER_VIEW views[2] = {
      {shapeMemory->GetGPUVirtualAddress(), UINT(shape.size() * sizeof(float)), 8},
      {instanceMemory->GetGPUVirtualAddress(), UINT(instances.size() * sizeof(Instance)), sizeof(Instance)}};

  Ref<ID3D12RootSignature> sig;
  sig.p = t.rootSignature(
      CD3DX12_ROOT_SIGNATURE_DESC(0, nullptr, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT));
  auto pipeline = [&](Ref<ID3D12PipelineState>& pso, const char* ps, bool additive) {
    const ShaderLibrary vs = makeLibrary(kEntries, "shapeVs"), pl = makeLibrary(kEntries, ps);
    D3D12_GRAPHICS_PIPELINE_STATE_DESC pd = drawPipelineDesc(sig, bytecode(vs), bytecode(pl), additive);
    pd.InputLayout = {kElements, 3};
    pd.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE;
    pd.NumRenderTargets = 1;
    pd.RTVFormats[0] = DXGI_FORMAT_R32G32B32A32_FLOAT;
    ASSERT_EQ(S_OK, t.device->CreateGraphicsPipelineState(&pd, IID_PPV_ARGS(pso.put())));
  };
  Ref<ID3D12DescriptorHeap> rtvHeap;
  D3D12_DESCRIPTOR_HEAP_DESC rd{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  ASSERT_EQ(S_OK, t.device->CreateDescriptorHeap(&rd, IID_PPV_ARGS(rtvHeap.put())));
  const D3D12_CPU_DESCRIPTOR_HANDLE rtv = rtvHeap->GetCPUDescriptorHandleForHeapStart();

  // One instance per draw, shaded pixel by pixel; or every instance in one draw.
  auto render = [&](const char* ps, bool additive, bool oneDraw) {
    Ref<ID3D12PipelineState> pso;
    pipeline(pso, ps, additive);
    Ref<ID3D12Resource> target;
    target.p = t.texture(DXGI_FORMAT_R32G32B32A32_FLOAT, kSide, kSide, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
    t.device->CreateRenderTargetView(target, nullptr, rtv);
    const float clear[4] = {0, 0, 0, 0};
    t.list->ClearRenderTargetView(rtv, clear, 0, nullptr);
    t.list->SetGraphicsRootSignature(sig);
    t.list->SetPipelineState(pso);
    t.viewport(kSide, kSide);
    t.list->IASetVertexBuffers(0, 2, views);
    t.list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_LINELIST);
    t.list->OMSetRenderTargets(1, &rtv, TRUE, nullptr);
    if (oneDraw)
      t.list->DrawInstanced(2 * kLines, kInstances, 0, 0);
    else
      for (uint32_t i = 0; i < kInstances; ++i) t.list->DrawInstanced(2 * kLines, 1, 0, i);
    return t.readTexture(target);
  };
  for (bool additive : {false, true}) {
    SCOPED_TRACE(additive ? "blended" : "plain");
    const std::vector<uint8_t> reference = render("shapePs", additive, false);
    const auto* want = reinterpret_cast<const float*>(reference.data());
    size_t lit = 0, overlapped = 0;
    for (size_t i = 0; i < size_t(kSide) * kSide; ++i) {
      lit += want[4 * i + 1] != 0;
      overlapped += want[4 * i + 1] > 0.75f;  // 0.5 a line
    }
    ASSERT_GT(lit, 10000u) << "most lines are drawn";
    if (additive) {
      EXPECT_GT(overlapped, 100u) << "lines cross";
    }
    for (const char* ps : {"shapePs", "shapeOfVaryingsPs"}) {
      SCOPED_TRACE(ps);
      const std::vector<uint8_t> got = render(ps, additive, true);
      const auto* have = reinterpret_cast<const float*>(got.data());
      for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x) {
          const size_t at = 4 * (size_t(y) * kSide + x);
          ASSERT_EQ(have[at], want[at]) << "pixel " << x << "," << y;
          ASSERT_EQ(have[at + 1], want[at + 1]) << "pixel " << x << "," << y;
          ASSERT_EQ(have[at + 3], want[at + 3]) << "pixel " << x << "," << y;
        }
    }
  }
}

// Lines given in clip space, each end with its own colour and the line's number in w.
void clipVs(VertexContext& c) {
  c.position = c.inputs[0];
  c.outputs[0] = c.inputs[1];
}
// The colour, and in z the primitive's id: equal to the line's number in a line list.
void clipPs(PixelContext& c) {
  c.targets[0] = float4{c.inputs[0].x, c.inputs[0].y, float(c.primitiveID), c.inputs[0].w};
}

const ShaderEntry kClipEntries[] = {vertexEntry("clipVs", clipVs, 1), pixelEntry("clipPs", clipPs, 1),
                                    pixelEntryOfVaryings("clipOfVaryingsPs", clipPs, 1)};

const D3D12_INPUT_ELEMENT_DESC kClipElements[] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
    {"COLOR", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 16, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0}};

struct ClipVertex {
  float4 position, colour;
};

constexpr uint32_t kClipSide = 256;

// Draws the lines of `vertices` (pairs of ends) into a float target of kClipSide square,
// as one line list or one two-vertex strip a draw, and reads the target back.
std::vector<uint8_t> renderClipLines(TestDevice& t, const std::vector<ClipVertex>& vertices, const char* ps,
                                     bool additive, bool depth, bool asList) {
  constexpr uint32_t kSize = kClipSide;
  const uint32_t lines = uint32_t(vertices.size() / 2);
  Ref<ID3D12Resource> memory;
  memory.p = t.buffer(vertices.size() * sizeof(ClipVertex), D3D12_HEAP_TYPE_UPLOAD,
                      D3D12_RESOURCE_STATE_GENERIC_READ);
  void* mapped = nullptr;
  EXPECT_EQ(S_OK, memory->Map(0, nullptr, &mapped));
  std::memcpy(mapped, vertices.data(), vertices.size() * sizeof(ClipVertex));
  const D3D12_VERTEX_BUFFER_VIEW view{memory->GetGPUVirtualAddress(),
                                      UINT(vertices.size() * sizeof(ClipVertex)), sizeof(ClipVertex)};

  Ref<ID3D12RootSignature> sig;
  sig.p = t.rootSignature(CD3DX12_ROOT_SIGNATURE_DESC(
      0, nullptr, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT));
  Ref<ID3D12DescriptorHeap> rtvHeap, dsvHeap;
  D3D12_DESCRIPTOR_HEAP_DESC rd{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  EXPECT_EQ(S_OK, t.device->CreateDescriptorHeap(&rd, IID_PPV_ARGS(rtvHeap.put())));
  D3D12_DESCRIPTOR_HEAP_DESC dd{D3D12_DESCRIPTOR_HEAP_TYPE_DSV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  EXPECT_EQ(S_OK, t.device->CreateDescriptorHeap(&dd, IID_PPV_ARGS(dsvHeap.put())));
  const D3D12_CPU_DESCRIPTOR_HANDLE rtv = rtvHeap->GetCPUDescriptorHandleForHeapStart();
  const D3D12_CPU_DESCRIPTOR_HANDLE dsv = dsvHeap->GetCPUDescriptorHandleForHeapStart();

  const ShaderLibrary vs = makeLibrary(kClipEntries, "clipVs"), pl = makeLibrary(kClipEntries, ps);
  D3D12_GRAPHICS_PIPELINE_STATE_DESC pd = drawPipelineDesc(sig, bytecode(vs), bytecode(pl), additive);
  pd.InputLayout = {kClipElements, 2};
  pd.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE;
  pd.NumRenderTargets = 1;
  pd.RTVFormats[0] = DXGI_FORMAT_R32G32B32A32_FLOAT;
  if (depth) {
    pd.DepthStencilState = CD3DX12_DEPTH_STENCIL_DESC(D3D12_DEFAULT);  // LESS, writes depth
    pd.DSVFormat = DXGI_FORMAT_D32_FLOAT;
  }
  Ref<ID3D12PipelineState> pso;
  EXPECT_EQ(S_OK, t.device->CreateGraphicsPipelineState(&pd, IID_PPV_ARGS(pso.put())));
  Ref<ID3D12Resource> target, depthTarget;
  target.p =
      t.texture(DXGI_FORMAT_R32G32B32A32_FLOAT, kSize, kSize, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
  t.device->CreateRenderTargetView(target, nullptr, rtv);
  const float clear[4] = {0, 0, 0, 0};
  t.list->ClearRenderTargetView(rtv, clear, 0, nullptr);
  if (depth) {
    depthTarget.p =
        t.texture(DXGI_FORMAT_D32_FLOAT, kSize, kSize, 1, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL);
    t.device->CreateDepthStencilView(depthTarget, nullptr, dsv);
    t.list->ClearDepthStencilView(dsv, D3D12_CLEAR_FLAG_DEPTH, 1.0f, 0, 0, nullptr);
  }
  t.list->SetGraphicsRootSignature(sig);
  t.list->SetPipelineState(pso);
  t.viewport(kSize, kSize);
  t.list->IASetVertexBuffers(0, 1, &view);
  t.list->OMSetRenderTargets(1, &rtv, TRUE, depth ? &dsv : nullptr);
  if (asList) {
    t.list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_LINELIST);
    t.list->DrawInstanced(2 * lines, 1, 0, 0);
  } else {
    t.list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_LINESTRIP);
    for (uint32_t k = 0; k < lines; ++k) t.list->DrawInstanced(2, 1, 2 * k, 0);
  }
  return t.readTexture(target);
}

// A line list of many lines, assembled in parallel and sorted into its tiles, lights what
// the same lines light drawn one by one as two-vertex strips (assembled in order, every
// line tested against every tile): lines on tile edges and corners, ends beyond the
// target, behind the eye, before the near or beyond the far plane (clipped, or dropped so
// that later lines move up), ends that are not finite, flat and varying colours; with a
// shader of its varyings alone or not, plain or blended, with depth tested or not. In the
// list each line's pixels carry its own primitive id.
TEST(RasterLines, ALineListLightsWhatItsLinesDrawnOneByOneLight) {
  TestDevice t;
  constexpr uint32_t kSize = kClipSide;
  uint32_t state = 77u;
  auto next = [&](int range) {
    state = state * 1664525u + 1013904223u;
    return int(state >> 12) % range;
  };
  // Screen pixels to clip space at w (the viewport is the target).
  auto at = [&](float x, float y, float z, float w) {
    return float4{(x / float(kSize) * 2 - 1) * w, (1 - y / float(kSize) * 2) * w, z * w, w};
  };
  std::vector<ClipVertex> vertices;
  auto line = [&](const float4& a, const float4& b, bool flat) {
    const float k = float(vertices.size() / 2);
    const float4 ca{0.25f + float(next(8)) / 16, 0.5f, 0, k};
    const float4 cb = flat ? ca : float4{float(next(8)) / 8, float(next(16)) / 4, 0, k};
    vertices.push_back({a, ca});
    vertices.push_back({b, cb});
  };
  const float edges[] = {0, 1, 63, 63.5f, 64, 64.5f, 65, 127.75f, 128, 191, 192, 255, 256, -3, 300};
  for (float e : edges) {
    line(at(-8, e, 0.5f, 1), at(264, e, 0.5f, 1), true);  // along rows and columns
    line(at(e, -8, 0.5f, 1), at(e, 264, 0.5f, 1), false);
    line(at(e, e, 0.25f, 2), at(128, 64, 0.75f, 1), true);      // to a tile corner
    line(at(e, 64, 0.5f, 1), at(e + 64, 128, 0.5f, 1), false);  // from edge to edge
  }
  const float inf = INFINITY, nan = NAN;
  const float4 odd[][2] = {
      {at(10, 20, 0.5f, 1), float4{nan, 0, 0.5f, 1}},    {float4{0, inf, 0.5f, 1}, at(30, 40, 0.5f, 1)},
      {at(50, 60, 0.5f, 1), float4{-inf, inf, 0.5f, 1}}, {at(70, 80, nan, 1), at(90, 100, 0.5f, 1)},
      {at(100, 100, 0.5f, 1), at(1e9f, 120, 0.5f, 1)},   {at(-1e9f, 130, 0.5f, 1), at(200, 140, 0.5f, 1)},
  };
  for (const auto& o : odd) line(o[0], o[1], next(2) == 0);
  while (vertices.size() < 2 * 2600) {  // more than two chunks of the parallel assembly
    // Ends on sixteenths over and beyond the target, some behind the eye, before the near
    // plane or beyond the far one; every fifth line both ends behind (dropped).
    auto end = [&] {
      const float w = next(5) == 0 ? -1.0f - float(next(4)) / 4 : 0.5f + float(next(8)) / 4;
      const float z = next(7) == 0 ? -0.25f : next(7) == 0 ? 1.25f : float(next(16)) / 16;
      return at(float(next(320 * 16)) / 16 - 32, float(next(320 * 16)) / 16 - 32, z, w);
    };
    float4 a = end(), b = end();
    if (vertices.size() % 10 == 8) a.w = b.w = -1;
    line(a, b, next(2) == 0);
  }
  auto render = [&](const char* ps, bool additive, bool depth, bool asList) {
    return renderClipLines(t, vertices, ps, additive, depth, asList);
  };
  for (bool depth : {false, true})
    for (bool additive : {false, true})
      for (const char* ps : {"clipPs", "clipOfVaryingsPs"}) {
        SCOPED_TRACE(::testing::Message()
                     << ps << (additive ? " blended" : " plain") << (depth ? " depth" : ""));
        const std::vector<uint8_t> reference = render(ps, additive, depth, false),
                                   got = render(ps, additive, depth, true);
        const auto* want = reinterpret_cast<const float*>(reference.data());
        const auto* have = reinterpret_cast<const float*>(got.data());
        size_t lit = 0, varied = 0;
        for (uint32_t y = 0; y < kSize; ++y)
          for (uint32_t x = 0; x < kSize; ++x) {
            const size_t i = 4 * (size_t(y) * kSize + x);
            lit += want[i + 1] != 0;
            varied += want[i + 1] != 0 && want[i + 1] != 0.5f && want[i + 1] != 1.0f;
            // The strips' primitive ids are all 0: the colour and the line's number compare.
            ASSERT_EQ(have[i], want[i]) << "pixel " << x << "," << y;
            ASSERT_EQ(have[i + 1], want[i + 1]) << "pixel " << x << "," << y;
            ASSERT_EQ(have[i + 3], want[i + 3]) << "pixel " << x << "," << y;
            if (!additive) {
              ASSERT_EQ(have[i + 2], have[i + 3]) << "pixel " << x << "," << y << ": its line's id";
            }
          }
        EXPECT_GT(lit, 20000u) << "most lines are drawn";
        EXPECT_GT(varied, 1000u) << "colours are interpolated";
      }
}

// Long lines whose boxes meet every tile, most of which the lines do not cross: a few
// hundred (sorted into every tile) and so many that the draw walks them unsorted (each
// tile testing every line), both as the lines drawn one by one; the area the draw covers
// is the bounds of all its lines, also of the first chunk of its assembly.
TEST(RasterLines, LongLinesAcrossEveryTileLightWhatTheyLightDrawnOneByOne) {
  TestDevice t;
  uint32_t state = 91u;
  auto next = [&](int range) {
    state = state * 1664525u + 1013904223u;
    return float(int(state >> 12) % range);
  };
  auto at = [&](float x, float y, float z = 0.5f, float w = 1) {
    return float4{(x / float(kClipSide) * 2 - 1) * w, (1 - y / float(kClipSide) * 2) * w, z * w, w};
  };
  for (uint32_t count : {600u, 10000u}) {
    SCOPED_TRACE(::testing::Message() << count << " lines");
    // The first line alone reaches the last 16 rows and columns: the draw's bounds are
    // its chunk's as much as the others'.
    std::vector<ClipVertex> vertices = {{at(250, 250, 0.5f, 1), float4{0.5f, 0.5f, 0, 0}},
                                        {at(255.5f, 200, 0.5f, 1), float4{0.5f, 0.5f, 0, 0}}};
    for (uint32_t k = 1; k < count; ++k) {
      // From near one corner to near the opposite one, on sixteenths.
      const float x0 = next(32 * 16) / 16, y0 = next(32 * 16) / 16;
      const float x1 = 208 + next(32 * 16) / 16, y1 = 208 + next(32 * 16) / 16;
      const bool anti = k % 2 == 1;
      const float4 colour{float(k % 8) / 8, 0.5f, 0, float(k)};
      vertices.push_back({at(x0, anti ? y1 : y0), colour});
      vertices.push_back({at(x1, anti ? y0 : y1), k % 3 ? colour : float4{1, 0.25f, 0, float(k)}});
    }
    for (const char* ps : {"clipPs", "clipOfVaryingsPs"}) {
      SCOPED_TRACE(ps);
      const std::vector<uint8_t> reference = renderClipLines(t, vertices, ps, false, false, false),
                                 got = renderClipLines(t, vertices, ps, false, false, true);
      const auto* want = reinterpret_cast<const float*>(reference.data());
      const auto* have = reinterpret_cast<const float*>(got.data());
      size_t lit = 0;
      for (size_t i = 0; i < size_t(kClipSide) * kClipSide; ++i) {
        lit += want[4 * i + 1] != 0;
        ASSERT_EQ(have[4 * i], want[4 * i]) << "pixel " << i % kClipSide << "," << i / kClipSide;
        ASSERT_EQ(have[4 * i + 1], want[4 * i + 1]) << "pixel " << i % kClipSide << "," << i / kClipSide;
        ASSERT_EQ(have[4 * i + 3], want[4 * i + 3]) << "pixel " << i % kClipSide << "," << i / kClipSide;
      }
      EXPECT_GT(lit, 10000u);
    }
  }
}

}  // namespace
}  // namespace swd::test
