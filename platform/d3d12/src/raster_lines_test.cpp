// Many lines in one draw: an instanced draw of a wire shape, its lines tested against the
// tiles in groups and, with a shader of its varyings alone, shaded once per line (and,
// into plain targets, walked last to first so each pixel is written once), lights the
// same pixels with the same values as the shape drawn one instance per draw and shaded
// pixel by pixel, plain and blended, with some instances discarding.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace swd::test
