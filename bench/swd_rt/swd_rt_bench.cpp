// Rays per second of DispatchRays with a trivial closest hit against raw Embree
// rtcIntersect1 on the same rays and scene (a 1M-triangle height field in four
// instances), and the bottom-level build against a direct Embree commit.
#include <benchmark/benchmark.h>

#include <embree3/rtcore.h>

#include <swd/d3d12.h>
#include <swd/raytracing.h>

#include <directx/d3dx12.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace swd;

constexpr uint32_t kGrid = 708;   // 708 x 708 quads: 1,002,528 triangles
constexpr uint32_t kSide = 1024;  // launch of kSide x kSide rays
constexpr float kInstanceOffset[4][2] = {{0, 0}, {1.0f, 0}, {0, 1.0f}, {1.0f, 1.0f}};

struct Mesh {
  std::vector<float> vertices;  // float3
  std::vector<uint32_t> indices;
  Mesh() {
    uint32_t n = kGrid + 1;
    vertices.reserve(n * n * 3 + 1);
    for (uint32_t y = 0; y < n; ++y)
      for (uint32_t x = 0; x < n; ++x) {
        float fx = float(x) / kGrid, fy = float(y) / kGrid;
        vertices.insert(vertices.end(), {fx, fy, 0.05f * std::sin(40 * fx) * std::cos(37 * fy)});
      }
    vertices.push_back(0);
    for (uint32_t y = 0; y < kGrid; ++y)
      for (uint32_t x = 0; x < kGrid; ++x) {
        uint32_t a = y * n + x, b = a + 1, c = a + n, d = c + 1;
        indices.insert(indices.end(), {a, c, b, b, c, d});
      }
  }
  uint32_t vertexCount() const { return uint32_t((vertices.size() - 1) / 3); }
};

const Mesh& mesh() {
  static Mesh m;
  return m;
}

struct BenchRay {
  float ox, oy, oz, dx, dy, dz;
};

const std::vector<BenchRay>& rays() {
  static std::vector<BenchRay> r = [] {
    std::vector<BenchRay> out(kSide * kSide);
    uint32_t s = 12345;
    for (uint32_t i = 0; i < out.size(); ++i) {
      float x = float(i % kSide) / kSide * 2.0f, y = float(i / kSide) / kSide * 2.0f;
      s = s * 1664525u + 1013904223u;
      float jx = float(s >> 8) / float(1 << 24) - 0.5f;
      out[i] = {x, y, 2.0f, 0.05f * jx, 0.03f * jx, -1.0f};
    }
    return out;
  }();
  return r;
}

void instanceTransform(uint32_t i, float m[12]) {
  float t[12] = {1, 0, 0, kInstanceOffset[i][0], 0, 1, 0, kInstanceOffset[i][1], 0, 0, 1, 0};
  std::memcpy(m, t, sizeof t);
}

// --- the device side ---

void rayGen(RayGenContext& c) {
  auto in = c.srv<StructuredBuffer<BenchRay>>(0);
  auto scene = c.srv<RaytracingAccelerationStructure>(1);
  auto out = c.uav<RWStructuredBuffer<float>>(0);
  uint32_t i = c.DispatchRaysIndex().y * c.DispatchRaysDimensions().x + c.DispatchRaysIndex().x;
  const BenchRay& r = in.data[i];
  RayDesc d{{r.ox, r.oy, r.oz}, 0.0f, {r.dx, r.dy, r.dz}, 100.0f};
  float t = -1;
  c.TraceRay(scene, RAY_FLAG_NONE, 0xFF, 0, 1, 0, d, t);
  out.data[i] = t;
}
void closestHit(HitContext& c, float& t, const BuiltInTriangleIntersectionAttributes&) {
  t = c.RayTCurrent();
}
void miss(MissContext&, float& t) {
  t = -1;
}
const ShaderEntry kEntries[] = {rayGenerationEntry<&rayGen>("rayGen"), closestHitEntry<&closestHit>("hit"),
                                missEntry<&miss>("miss")};
const ShaderLibrary kLibrary = makeLibrary(kEntries);

struct Device {
  ID3D12Device5* device = nullptr;
  ID3D12CommandQueue* queue = nullptr;
  ID3D12CommandAllocator* allocator = nullptr;
  ID3D12GraphicsCommandList4* list = nullptr;
  ID3D12Fence* fence = nullptr;
  uint64_t value = 0;
  std::vector<ID3D12Resource*> resources;

  Device() {
    D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&device));
    D3D12_COMMAND_QUEUE_DESC qd{D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
    device->CreateCommandQueue(&qd, IID_PPV_ARGS(&queue));
    device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator));
    device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator, nullptr, IID_PPV_ARGS(&list));
    device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence));
  }
  ~Device() {
    for (ID3D12Resource* r : resources) r->Release();
    list->Release();
    allocator->Release();
    fence->Release();
    queue->Release();
    device->Release();
  }
  ID3D12Resource* buffer(uint64_t size, D3D12_HEAP_TYPE type, const void* data = nullptr) {
    CD3DX12_HEAP_PROPERTIES props(type);
    CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Buffer(
        size, type == D3D12_HEAP_TYPE_DEFAULT ? D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS
                                              : D3D12_RESOURCE_FLAG_NONE);
    ID3D12Resource* r = nullptr;
    device->CreateCommittedResource(
        &props, D3D12_HEAP_FLAG_NONE, &desc,
        type == D3D12_HEAP_TYPE_UPLOAD ? D3D12_RESOURCE_STATE_GENERIC_READ : D3D12_RESOURCE_STATE_COMMON,
        nullptr, IID_PPV_ARGS(&r));
    if (data) {
      void* p = nullptr;
      r->Map(0, nullptr, &p);
      std::memcpy(p, data, size);
    }
    resources.push_back(r);
    return r;
  }
  void submit() {
    list->Close();
    ID3D12CommandList* lists[] = {list};
    queue->ExecuteCommandLists(1, lists);
    queue->Signal(fence, ++value);
    fence->SetEventOnCompletion(value, nullptr);
  }
  void reopen() {
    allocator->Reset();
    list->Reset(allocator, nullptr);
  }
  ID3D12Resource* build(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& in) {
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO info{};
    device->GetRaytracingAccelerationStructurePrebuildInfo(&in, &info);
    ID3D12Resource* dst = buffer(info.ResultDataMaxSizeInBytes, D3D12_HEAP_TYPE_DEFAULT);
    ID3D12Resource* scratch = buffer(info.ScratchDataSizeInBytes, D3D12_HEAP_TYPE_DEFAULT);
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC b{};
    b.DestAccelerationStructureData = dst->GetGPUVirtualAddress();
    b.Inputs = in;
    b.ScratchAccelerationStructureData = scratch->GetGPUVirtualAddress();
    list->BuildRaytracingAccelerationStructure(&b, 0, nullptr);
    submit();
    reopen();
    return dst;
  }
  D3D12_RAYTRACING_GEOMETRY_DESC geometry(ID3D12Resource* vb, ID3D12Resource* ib) {
    D3D12_RAYTRACING_GEOMETRY_DESC g{};
    g.Type = D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES;
    g.Flags = D3D12_RAYTRACING_GEOMETRY_FLAG_OPAQUE;
    g.Triangles.IndexFormat = DXGI_FORMAT_R32_UINT;
    g.Triangles.VertexFormat = DXGI_FORMAT_R32G32B32_FLOAT;
    g.Triangles.IndexCount = uint32_t(mesh().indices.size());
    g.Triangles.VertexCount = mesh().vertexCount();
    g.Triangles.IndexBuffer = ib->GetGPUVirtualAddress();
    g.Triangles.VertexBuffer = {vb->GetGPUVirtualAddress(), 12};
    return g;
  }
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS bottom(const D3D12_RAYTRACING_GEOMETRY_DESC* g) {
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS in{};
    in.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
    in.NumDescs = 1;
    in.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    in.pGeometryDescs = g;
    return in;
  }
};

void BM_DispatchRays(benchmark::State& state) {
  Device d;
  const Mesh& m = mesh();
  ID3D12Resource* vb = d.buffer(m.vertices.size() * 4, D3D12_HEAP_TYPE_UPLOAD, m.vertices.data());
  ID3D12Resource* ib = d.buffer(m.indices.size() * 4, D3D12_HEAP_TYPE_UPLOAD, m.indices.data());
  D3D12_RAYTRACING_GEOMETRY_DESC g = d.geometry(vb, ib);
  ID3D12Resource* blas = d.build(d.bottom(&g));
  D3D12_RAYTRACING_INSTANCE_DESC inst[4] = {};
  for (uint32_t i = 0; i < 4; ++i) {
    instanceTransform(i, &inst[i].Transform[0][0]);
    inst[i].InstanceMask = 0xFF;
    inst[i].AccelerationStructure = blas->GetGPUVirtualAddress();
  }
  ID3D12Resource* instances = d.buffer(sizeof inst, D3D12_HEAP_TYPE_UPLOAD, inst);
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS top{};
  top.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
  top.NumDescs = 4;
  top.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
  top.InstanceDescs = instances->GetGPUVirtualAddress();
  ID3D12Resource* tlas = d.build(top);

  D3D12_ROOT_PARAMETER p[3] = {};
  p[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV;
  p[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV;
  p[1].Descriptor = {1, 0};
  p[2].ParameterType = D3D12_ROOT_PARAMETER_TYPE_UAV;
  D3D12_ROOT_SIGNATURE_DESC rd{3, p, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE};
  ID3DBlob* blob = nullptr;
  D3D12SerializeRootSignature(&rd, D3D_ROOT_SIGNATURE_VERSION_1_0, &blob, nullptr);
  ID3D12RootSignature* root = nullptr;
  d.device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_PPV_ARGS(&root));
  blob->Release();

  D3D12_DXIL_LIBRARY_DESC lib{bytecode(kLibrary), 0, nullptr};
  D3D12_HIT_GROUP_DESC group{L"group", D3D12_HIT_GROUP_TYPE_TRIANGLES, nullptr, L"hit", nullptr};
  D3D12_RAYTRACING_SHADER_CONFIG sc{4, 8};
  D3D12_RAYTRACING_PIPELINE_CONFIG pc{1};
  D3D12_GLOBAL_ROOT_SIGNATURE gr{root};
  D3D12_STATE_SUBOBJECT subs[] = {{D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY, &lib},
                                  {D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &group},
                                  {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG, &sc},
                                  {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &pc},
                                  {D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE, &gr}};
  D3D12_STATE_OBJECT_DESC sd{D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE, 5, subs};
  ID3D12StateObject* so = nullptr;
  d.device->CreateStateObject(&sd, IID_PPV_ARGS(&so));
  ID3D12StateObjectProperties* props = nullptr;
  so->QueryInterface(IID_PPV_ARGS(&props));
  uint8_t table[3][64] = {};
  std::memcpy(table[0], props->GetShaderIdentifier(L"rayGen"), 32);
  std::memcpy(table[1], props->GetShaderIdentifier(L"miss"), 32);
  std::memcpy(table[2], props->GetShaderIdentifier(L"group"), 32);
  props->Release();
  ID3D12Resource* tables = d.buffer(sizeof table, D3D12_HEAP_TYPE_UPLOAD, table);
  ID3D12Resource* rayBuffer =
      d.buffer(rays().size() * sizeof(BenchRay), D3D12_HEAP_TYPE_UPLOAD, rays().data());
  ID3D12Resource* out = d.buffer(rays().size() * 4, D3D12_HEAP_TYPE_DEFAULT);

  uint64_t base = tables->GetGPUVirtualAddress();
  D3D12_DISPATCH_RAYS_DESC dr{};
  dr.RayGenerationShaderRecord = {base, 64};
  dr.MissShaderTable = {base + 64, 64, 64};
  dr.HitGroupTable = {base + 128, 64, 64};
  dr.Width = dr.Height = kSide;
  dr.Depth = 1;
  d.list->SetComputeRootSignature(root);
  d.list->SetPipelineState1(so);
  d.list->SetComputeRootShaderResourceView(0, rayBuffer->GetGPUVirtualAddress());
  d.list->SetComputeRootShaderResourceView(1, tlas->GetGPUVirtualAddress());
  d.list->SetComputeRootUnorderedAccessView(2, out->GetGPUVirtualAddress());
  d.list->DispatchRays(&dr);
  d.list->Close();
  ID3D12CommandList* lists[] = {d.list};
  for (auto _ : state) {
    d.queue->ExecuteCommandLists(1, lists);
    d.queue->Signal(d.fence, ++d.value);
    d.fence->SetEventOnCompletion(d.value, nullptr);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rays().size()));
  d.list->Reset(d.allocator, nullptr);
  so->Release();
  root->Release();
}
BENCHMARK(BM_DispatchRays)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- raw Embree ---

struct EmbreeScene {
  RTCDevice device = rtcNewDevice(nullptr);
  RTCScene blas = nullptr, tlas = nullptr;
  void buildBottom() {
    const Mesh& m = mesh();
    blas = rtcNewScene(device);
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, m.vertices.data(), 0, 12,
                               m.vertexCount());
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, m.indices.data(), 0, 12,
                               m.indices.size() / 3);
    rtcCommitGeometry(g);
    rtcAttachGeometry(blas, g);
    rtcReleaseGeometry(g);
    rtcCommitScene(blas);
  }
  void buildTop() {
    tlas = rtcNewScene(device);
    for (uint32_t i = 0; i < 4; ++i) {
      RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
      rtcSetGeometryInstancedScene(g, blas);
      float m[12];
      instanceTransform(i, m);
      rtcSetGeometryTransform(g, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, m);
      rtcCommitGeometry(g);
      rtcAttachGeometry(tlas, g);
      rtcReleaseGeometry(g);
    }
    rtcCommitScene(tlas);
  }
  ~EmbreeScene() {
    if (tlas) rtcReleaseScene(tlas);
    if (blas) rtcReleaseScene(blas);
    rtcReleaseDevice(device);
  }
};

void BM_EmbreeIntersect1(benchmark::State& state) {
  EmbreeScene s;
  s.buildBottom();
  s.buildTop();
  const std::vector<BenchRay>& r = rays();
  std::vector<float> out(r.size());
  uint32_t threads = std::max(1u, std::thread::hardware_concurrency());
  constexpr uint32_t kTile = 8, tilesX = kSide / kTile, tiles = tilesX * (kSide / kTile);
  for (auto _ : state) {
    std::atomic<uint32_t> next{0};
    auto work = [&] {
      RTCIntersectContext ctx;
      rtcInitIntersectContext(&ctx);
      for (uint32_t t; (t = next.fetch_add(4)) < tiles;)
        for (uint32_t k = t; k < std::min(tiles, t + 4); ++k)
          for (uint32_t y = (k / tilesX) * kTile; y < (k / tilesX + 1) * kTile; ++y)
            for (uint32_t x = (k % tilesX) * kTile; x < (k % tilesX + 1) * kTile; ++x) {
              const BenchRay& b = r[y * kSide + x];
              RTCRayHit rh;
              rh.ray = {b.ox, b.oy, b.oz, 0, b.dx, b.dy, b.dz, 0, 100.0f, ~0u, 0, 0};
              rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
              rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
              rtcIntersect1(s.tlas, &ctx, &rh);
              out[y * kSide + x] = rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? -1 : rh.ray.tfar;
            }
    };
    std::vector<std::thread> pool;
    for (uint32_t i = 1; i < threads; ++i) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(r.size()));
}
BENCHMARK(BM_EmbreeIntersect1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildBottomLevel(benchmark::State& state) {
  Device d;
  const Mesh& m = mesh();
  ID3D12Resource* vb = d.buffer(m.vertices.size() * 4, D3D12_HEAP_TYPE_UPLOAD, m.vertices.data());
  ID3D12Resource* ib = d.buffer(m.indices.size() * 4, D3D12_HEAP_TYPE_UPLOAD, m.indices.data());
  D3D12_RAYTRACING_GEOMETRY_DESC g = d.geometry(vb, ib);
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS in = d.bottom(&g);
  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO info{};
  d.device->GetRaytracingAccelerationStructurePrebuildInfo(&in, &info);
  ID3D12Resource* dst = d.buffer(info.ResultDataMaxSizeInBytes, D3D12_HEAP_TYPE_DEFAULT);
  ID3D12Resource* scratch = d.buffer(info.ScratchDataSizeInBytes, D3D12_HEAP_TYPE_DEFAULT);
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC b{};
  b.DestAccelerationStructureData = dst->GetGPUVirtualAddress();
  b.Inputs = in;
  b.ScratchAccelerationStructureData = scratch->GetGPUVirtualAddress();
  d.list->BuildRaytracingAccelerationStructure(&b, 0, nullptr);
  d.list->Close();
  ID3D12CommandList* lists[] = {d.list};
  for (auto _ : state) {
    d.queue->ExecuteCommandLists(1, lists);
    d.queue->Signal(d.fence, ++d.value);
    d.fence->SetEventOnCompletion(d.value, nullptr);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(m.indices.size() / 3));
  d.list->Reset(d.allocator, nullptr);
}
BENCHMARK(BM_BuildBottomLevel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmbreeCommit(benchmark::State& state) {
  mesh();
  for (auto _ : state) {
    EmbreeScene s;
    s.buildBottom();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(mesh().indices.size() / 3));
}
BENCHMARK(BM_EmbreeCommit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
