// Ray tracing end to end: state objects from a C++ library, structures built on the
// queue, DispatchRays over shader tables with local root arguments.
#include <swd/raytracing.h>
#include <swd/swd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acceleration.h"
#include "test_device.h"
#include "test_vectors.h"

namespace swd {
namespace {

using test::Ref;

struct TestRay {
  float ox, oy, oz, dx, dy, dz;
  uint32_t flags, mask;
  float tMin = 0.0f, tMax = 1000.0f;
};
struct Params {
  uint32_t contribution, multiplier, missIndex, callIndex;
};
struct Payload {
  uint32_t hit, instanceID, instanceIndex, geometry, primitive, hitKind, record, anyHits, missed, called;
  float t, u, v;
};
struct SphereAttr {
  float value;
};
using Attr = BuiltInTriangleIntersectionAttributes;

void rayGen(RayGenContext& c) {
  auto rays = c.srv<StructuredBuffer<TestRay>>(0);
  auto scene = c.srv<RaytracingAccelerationStructure>(1);
  auto out = c.uav<RWStructuredBuffer<Payload>>(0);
  auto params = c.cbuffer<Params>(0);
  uint32_t i = c.DispatchRaysIndex().y * c.DispatchRaysDimensions().x + c.DispatchRaysIndex().x;
  TestRay r = rays[i];
  RayDesc d{{r.ox, r.oy, r.oz}, r.tMin, {r.dx, r.dy, r.dz}, r.tMax};
  Payload p{};
  p.record = ~0u;
  c.TraceRay(scene, r.flags, r.mask, params->contribution, params->multiplier, params->missIndex, d, p);
  out.store(i, p);
}

// The descriptions of rays [first, first + n) of the test's ray buffer.
template <class Rays>
std::vector<RayDesc> rayDescs(const Rays& rays, uint32_t first, uint32_t n) {
  std::vector<RayDesc> descs(n);
  for (uint32_t i = 0; i < n; ++i) {
    const TestRay r = rays[first + i];
    descs[i] = RayDesc{{r.ox, r.oy, r.oz}, r.tMin, {r.dx, r.dy, r.dz}, r.tMax};
  }
  return descs;
}

// What a batch launch traces: rays [g * n, g * n + n) of the buffer (g the launch's x, n
// the launch height), their descriptions, and where each ray's payload goes.
struct BatchLaunch {
  explicit BatchLaunch(RayGenContext& c)
      : rays(c.srv<StructuredBuffer<TestRay>>(0)),
        scene(c.srv<RaytracingAccelerationStructure>(1)),
        out(c.uav<RWStructuredBuffer<Payload>>(0)),
        params(c.cbuffer<Params>(0)),
        n(c.DispatchRaysDimensions().y),
        first(c.DispatchRaysIndex().x * n),
        descs(rayDescs(rays, first, n)) {}
  uint32_t flags() const { return rays[first].flags; }
  uint32_t mask() const { return rays[first].mask; }
  static void fresh(Payload& p) {
    p = Payload{};
    p.record = ~0u;
  }
  StructuredBuffer<TestRay> rays;
  RaytracingAccelerationStructure scene;
  RWStructuredBuffer<Payload> out;
  ConstantBuffer<Params> params;
  uint32_t n, first;
  std::vector<RayDesc> descs;
};

// A batch launch's rays through one TraceRays, each ray's payload kept after it; the
// other launches of a column do nothing.
void batchRayGen(RayGenContext& c) {
  if (c.DispatchRaysIndex().y != 0) return;
  const BatchLaunch b(c);
  Payload p{};
  c.TraceRays(
      b.scene, b.flags(), b.mask(), b.params->contribution, b.params->multiplier, b.params->missIndex,
      b.descs.data(), b.n, p, [&](uint32_t) { BatchLaunch::fresh(p); },
      [&](uint32_t i) { b.out.store(b.first + i, p); });
}

// batchRayGen through TraceRaysInside in groups of up to 64: the rays it leaves take the
// miss miss0 gives (the tests pass miss index 0); how many it left is counted.
std::atomic<uint32_t> raysLeft{0};
void insideRayGen(RayGenContext& c) {
  if (c.DispatchRaysIndex().y != 0) return;
  const BatchLaunch b(c);
  Payload p{};
  for (uint32_t begin = 0; begin < b.n; begin += 64) {
    const uint32_t m = std::min(64u, b.n - begin);
    uint64_t left = c.TraceRaysInside(
        b.scene, b.flags(), b.mask(), b.params->contribution, b.params->multiplier, b.params->missIndex,
        b.descs.data() + begin, m, p, [&](uint32_t) { BatchLaunch::fresh(p); },
        [&](uint32_t i) { b.out.store(b.first + begin + i, p); });
    raysLeft.fetch_add(uint32_t(__builtin_popcountll(left)), std::memory_order_relaxed);
    for (; left; left &= left - 1) {
      Payload missed;
      BatchLaunch::fresh(missed);
      missed.missed = 1;
      b.out.store(b.first + begin + uint32_t(__builtin_ctzll(left)), missed);
    }
  }
}

// The row form of rayGen: each index of the run in turn, the calls counted.
std::atomic<uint32_t> rowCalls{0};
void rayGenRows(RayGenContext& c, uint32_t count) {
  rowCalls.fetch_add(1, std::memory_order_relaxed);
  const uint32_t x0 = c.launchIndex.x;
  for (uint32_t k = 0; k < count; ++k) {
    c.launchIndex.x = x0 + k;
    rayGen(c);
  }
}

// Traces a 4-byte payload into shaders that take the whole Payload: none of them may run.
void smallRayGen(RayGenContext& c) {
  auto rays = c.srv<StructuredBuffer<TestRay>>(0);
  auto scene = c.srv<RaytracingAccelerationStructure>(1);
  auto out = c.uav<RWStructuredBuffer<Payload>>(0);
  uint32_t i = c.DispatchRaysIndex().x;
  TestRay r = rays[i];
  RayDesc d{{r.ox, r.oy, r.oz}, r.tMin, {r.dx, r.dy, r.dz}, r.tMax};
  float small = 123.0f;
  c.TraceRay(scene, r.flags, r.mask, 0, 1, 0, d, small);
  uint32_t parameter = 5;
  c.CallShader(0, parameter);
  Payload p{};
  p.t = small;
  p.called = parameter;
  out.store(i, p);
}

void closestHit(HitContext& c, Payload& p, const Attr& a) {
  p.hit = 1;
  p.instanceID = c.InstanceID();
  p.instanceIndex = c.InstanceIndex();
  p.geometry = c.GeometryIndex();
  p.primitive = c.PrimitiveIndex();
  p.hitKind = c.HitKind();
  p.record = *c.cbuffer<uint32_t>(1);
  p.t = c.RayTCurrent();
  p.u = a.barycentrics.x;
  p.v = a.barycentrics.y;
  uint32_t call = c.cbuffer<Params>(0)->callIndex;
  if (call != ~0u) c.CallShader(call, p);
}

void anyHitCount(AnyHitContext&, Payload& p, const Attr&) {
  p.anyHits++;
}

void anyHitOdd(AnyHitContext& c, Payload& p, const Attr&) {
  p.anyHits++;
  if (c.PrimitiveIndex() % 2 == 0) c.IgnoreHit();
}

// Ignores every hit, then (wrongly) goes on: what it does after the decision is undone.
void anyHitLate(AnyHitContext& c, Payload& p, const Attr&) {
  p.anyHits++;
  c.IgnoreHit();
  p.anyHits += 100;
  c.AcceptHitAndEndSearch();
}

void miss0(MissContext&, Payload& p) {
  p.missed = 1;
}
void miss1(MissContext&, Payload& p) {
  p.missed = 2;
}

// A sphere filling each AABB's width, hit kind 7, attribute the sphere's centre z.
void sphereIntersect(IntersectionContext& c) {
  const float* box = nullptr;
  (void)box;
  float3 o = c.ObjectRayOrigin(), d = c.ObjectRayDirection();
  float cx = 0.5f + 2.0f * float(c.PrimitiveIndex()), cy = 0.5f, cz = 0.5f, r = 0.5f;
  float3 oc{o.x - cx, o.y - cy, o.z - cz};
  float a = dot(d, d), b = dot(oc, d), k = dot(oc, oc) - r * r;
  float disc = b * b - a * k;
  if (disc < 0) return;
  float t = (-b - std::sqrt(disc)) / a;
  c.ReportHit(t, 7, SphereAttr{cz});
}

void sphereHit(HitContext& c, Payload& p, const SphereAttr& a) {
  p.hit = 1;
  p.hitKind = c.HitKind();
  p.t = c.RayTCurrent();
  p.primitive = c.PrimitiveIndex();
  p.u = a.value;
  p.record = *c.cbuffer<uint32_t>(1);
}

// Traces the same ray again from every hit: the pipeline's depth bounds the nesting.
void recurseHit(HitContext& c, Payload& p, const Attr&) {
  p.hit++;
  RayDesc d{c.WorldRayOrigin(), 0.0f, c.WorldRayDirection(), 1000.0f};
  c.TraceRay(c.srv<RaytracingAccelerationStructure>(1), 0, 0xFF, 0, 1, 0, d, p);
}

// Looks up bound and unbound registers of every class, more than the lookup cache
// holds, twice, through the context and past its cache: the answers must agree.
void lookupRayGen(RayGenContext& c) {
  const RegisterClass classes[] = {RegisterClass::Srv, RegisterClass::Uav, RegisterClass::Cbv,
                                   RegisterClass::Sampler};
  Payload p{};
  for (int pass = 0; pass < 2; ++pass)
    for (RegisterClass cls : classes)
      for (uint32_t reg = 0; reg < 4; ++reg) {
        const Descriptor* cached = c.find(cls, reg, 0);
        p.missed += cached != c.findUncached(cls, reg, 0);
        p.hit += pass == 0 && cached != nullptr;
      }
  p.record = *c.cbuffer<uint32_t>(1);  // the local constant, found before any global one
  c.uav<RWStructuredBuffer<Payload>>(0).store(c.DispatchRaysIndex().x, p);
}

// Writes which launch it is into the launch's own slot, counting the launches.
std::atomic<uint32_t> launches{0};
void launchRayGen(RayGenContext& c) {
  launches.fetch_add(1, std::memory_order_relaxed);
  const uint3 i = c.DispatchRaysIndex(), n = c.DispatchRaysDimensions();
  Payload p{};
  p.hit = 0xC0FFEEu;
  p.instanceID = i.x;
  p.instanceIndex = i.y;
  p.geometry = i.z;
  c.uav<RWStructuredBuffer<Payload>>(0).store((i.z * n.y + i.y) * n.x + i.x, p);
}

// Its row and block forms, each index of the run or block in turn, the calls counted.
std::atomic<uint32_t> launchRowCalls{0}, launchBlockCalls{0};
void launchRayGenRows(RayGenContext& c, uint32_t count) {
  launchRowCalls.fetch_add(1, std::memory_order_relaxed);
  const uint32_t x0 = c.launchIndex.x;
  for (uint32_t k = 0; k < count; ++k) {
    c.launchIndex.x = x0 + k;
    launchRayGen(c);
  }
}
void launchRayGenBlocks(RayGenContext& c, uint32_t count, uint32_t rows) {
  launchBlockCalls.fetch_add(1, std::memory_order_relaxed);
  EXPECT_EQ(0u, c.launchIndex.x);
  EXPECT_EQ(c.DispatchRaysDimensions().x, count);
  EXPECT_LE(c.launchIndex.y + rows, c.DispatchRaysDimensions().y) << "a block stays within its layer";
  const uint32_t y0 = c.launchIndex.y;
  for (uint32_t y = y0; y < y0 + rows; ++y) {
    c.launchIndex.y = y;
    for (uint32_t x = 0; x < count; ++x) {
      c.launchIndex.x = x;
      launchRayGen(c);
    }
  }
}

// The rows with work, from the root constants: [missIndex, callIndex), as the test asks.
std::atomic<uint32_t> workRowsCalls{0};
void launchWorkRows(RayGenContext& c, uint32_t* first, uint32_t* end) {
  workRowsCalls.fetch_add(1, std::memory_order_relaxed);
  EXPECT_EQ(0u, c.launchIndex.x + c.launchIndex.y + c.launchIndex.z);
  const Params* params = c.cbuffer<Params>(0).data;
  *first = params->missIndex;
  *end = params->callIndex;
}

void callable(CallableContext& c, Payload& p) {
  p.called = *c.cbuffer<uint32_t>(1);
}

const ShaderEntry kEntries[] = {
    rayGenerationEntry<&rayGen>("rayGen"),
    rayGenerationEntry<&rayGen, &rayGenRows>("rayGenRows"),
    rayGenerationEntry<&smallRayGen>("smallRayGen"),
    rayGenerationEntry<&batchRayGen>("batchRayGen"),
    rayGenerationEntry<&insideRayGen>("insideRayGen"),
    rayGenerationEntry<&lookupRayGen>("lookupRayGen"),
    rayGenerationEntry<&launchRayGen>("launchRayGen"),
    rayGenerationEntry<&launchRayGen, &launchRayGenRows, &launchRayGenBlocks>("launchRayGenBlocks"),
    rayGenerationEntry<&launchRayGen, &launchRayGenRows, &launchRayGenBlocks, &launchWorkRows>("launchWorkRows"),
    anyHitEntry<&anyHitLate>("anyHitLate"),
    closestHitEntry<&closestHit>("closestHit"),
    anyHitEntry<&anyHitCount>("anyHitCount"),
    anyHitEntry<&anyHitOdd>("anyHitOdd"),
    missEntry<&miss0>("miss0"),
    missEntry<&miss1>("miss1"),
    intersectionEntry<&sphereIntersect>("sphere"),
    closestHitEntry<&sphereHit>("sphereHit"),
    callableEntry<&callable>("callable"),
    closestHitEntry<&recurseHit>("recurseHit"),
};
const ShaderLibrary kLibrary = makeLibrary(kEntries);

constexpr uint32_t kRecord = 64;

struct Instance {
  ID3D12Resource* blas;
  float dx, dy, dz;
  uint32_t id, mask, contribution, flags;
  const float* rows = nullptr;  // the 3 x 3 part by rows; null: the identity
};

// Two quads (geometry 0 at x 0..1, geometry 1 at x 2..3) in the z = 0 plane, each two
// triangles clockwise seen along +z.
std::vector<float> quadVertices(float x0) {
  return {x0, 0, 0, x0, 1, 0, x0 + 1, 0, 0, x0 + 1, 0, 0, x0, 1, 0, x0 + 1, 1, 0};
}

struct RayScene : ::testing::Test {
  test::TestDevice t;
  Ref<ID3D12RootSignature> global, local;
  Ref<ID3D12StateObject> pipeline;
  std::deque<Ref<ID3D12Resource>> keep;
  // When set, trace() writes this export's identifier into its ray-generation record after
  // recording the dispatch and before running it.
  const wchar_t* rayGenWrittenLate = nullptr;

  void SetUp() override {
    D3D12_ROOT_PARAMETER g[4] = {};
    g[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV;
    g[0].Descriptor = {0, 0};
    g[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV;
    g[1].Descriptor = {1, 0};
    g[2].ParameterType = D3D12_ROOT_PARAMETER_TYPE_UAV;
    g[2].Descriptor = {0, 0};
    g[3].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
    g[3].Constants = {0, 0, 4};
    global.p = t.rootSignature({4, g, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE});
    D3D12_ROOT_PARAMETER l[1] = {};
    l[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
    l[0].Constants = {1, 0, 1};
    local.p = t.rootSignature({1, l, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE});
    ASSERT_TRUE(global.get() && local.get());
    ASSERT_EQ(S_OK, createPipeline(2, pipeline.put()));
  }

  HRESULT createPipeline(uint32_t recursion, ID3D12StateObject** out, const wchar_t* badImport = nullptr,
                         uint32_t maxPayload = sizeof(Payload)) {
    std::vector<D3D12_STATE_SUBOBJECT> subs;
    D3D12_DXIL_LIBRARY_DESC lib{bytecode(kLibrary), 0, nullptr};
    D3D12_HIT_GROUP_DESC groups[] = {
        {L"opaque", D3D12_HIT_GROUP_TYPE_TRIANGLES, nullptr, L"closestHit", nullptr},
        {L"count", D3D12_HIT_GROUP_TYPE_TRIANGLES, L"anyHitCount", L"closestHit", nullptr},
        {L"odd", D3D12_HIT_GROUP_TYPE_TRIANGLES, L"anyHitOdd", L"closestHit", nullptr},
        {L"sphere", D3D12_HIT_GROUP_TYPE_PROCEDURAL_PRIMITIVE, nullptr, L"sphereHit", L"sphere"},
        {L"recurse", D3D12_HIT_GROUP_TYPE_TRIANGLES, nullptr, L"recurseHit", nullptr},
        {L"late", D3D12_HIT_GROUP_TYPE_TRIANGLES, L"anyHitLate", L"closestHit", nullptr},
        {L"bad", D3D12_HIT_GROUP_TYPE_TRIANGLES, badImport, L"closestHit", nullptr},
    };
    D3D12_RAYTRACING_SHADER_CONFIG shaderConfig{maxPayload, sizeof(Attr)};
    D3D12_RAYTRACING_PIPELINE_CONFIG config{recursion};
    D3D12_GLOBAL_ROOT_SIGNATURE g{global.get()};
    D3D12_LOCAL_ROOT_SIGNATURE l{local.get()};
    subs.push_back({D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY, &lib});
    for (uint32_t i = 0; i < (badImport ? 7u : 6u); ++i)
      subs.push_back({D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &groups[i]});
    subs.push_back({D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG, &shaderConfig});
    subs.push_back({D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &config});
    subs.push_back({D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE, &g});
    subs.push_back({D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &l});
    D3D12_STATE_OBJECT_DESC desc{D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE, UINT(subs.size()), subs.data()};
    return t.device->CreateStateObject(&desc, IID_PPV_ARGS(out));
  }

  ID3D12Resource* upload(const void* data, size_t size) {
    keep.emplace_back();
    keep.back().p =
        t.buffer(std::max<size_t>(size, 16), D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ);
    void* p = nullptr;
    keep.back()->Map(0, nullptr, &p);
    if (size) std::memcpy(p, data, size);  // an empty vector's data may be null
    return keep.back().get();
  }

  ID3D12Resource* build(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& in,
                        uint64_t* maxSize = nullptr, ID3D12Resource* updateOf = nullptr) {
    ID3D12Resource* dst = t.accelerationStructure(in, updateOf, maxSize);
    if (!updateOf) {
      keep.emplace_back();
      keep.back().p = dst;
    }
    return dst;
  }

  D3D12_RAYTRACING_GEOMETRY_DESC triangles(ID3D12Resource* vb, uint32_t vertices, bool opaque) {
    D3D12_RAYTRACING_GEOMETRY_DESC g{};
    g.Type = D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES;
    g.Flags = opaque ? D3D12_RAYTRACING_GEOMETRY_FLAG_OPAQUE : D3D12_RAYTRACING_GEOMETRY_FLAG_NONE;
    g.Triangles.VertexFormat = DXGI_FORMAT_R32G32B32_FLOAT;
    g.Triangles.VertexCount = vertices;
    g.Triangles.VertexBuffer = {vb->GetGPUVirtualAddress(), 12};
    return g;
  }

  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS bottom(
      const std::vector<D3D12_RAYTRACING_GEOMETRY_DESC>& g,
      D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS f = {}) {
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS in{};
    in.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
    in.Flags = f;
    in.NumDescs = UINT(g.size());
    in.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    in.pGeometryDescs = g.data();
    return in;
  }

  // The two-quad bottom level; `opaque` for both geometries.
  ID3D12Resource* quads(bool opaque = true) {
    std::vector<float> v0 = quadVertices(0), v1 = quadVertices(2);
    ID3D12Resource* a = upload(v0.data(), v0.size() * 4);
    ID3D12Resource* b = upload(v1.data(), v1.size() * 4);
    return build(bottom({triangles(a, 6, opaque), triangles(b, 6, opaque)}));
  }

  ID3D12Resource* top(const std::vector<Instance>& instances,
                      D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS flags = {},
                      ID3D12Resource* updateOf = nullptr) {
    std::vector<D3D12_RAYTRACING_INSTANCE_DESC> d(instances.size());
    for (size_t i = 0; i < instances.size(); ++i) {
      const Instance& s = instances[i];
      float m[3][4] = {{1, 0, 0, s.dx}, {0, 1, 0, s.dy}, {0, 0, 1, s.dz}};
      if (s.rows)
        for (int r = 0; r < 3; ++r)
          for (int k = 0; k < 3; ++k) m[r][k] = s.rows[r * 3 + k];
      std::memcpy(d[i].Transform, m, sizeof m);
      d[i].InstanceID = s.id;
      d[i].InstanceMask = s.mask;
      d[i].InstanceContributionToHitGroupIndex = s.contribution;
      d[i].Flags = s.flags;
      d[i].AccelerationStructure = s.blas ? s.blas->GetGPUVirtualAddress() : 0;
    }
    ID3D12Resource* descs = upload(d.data(), d.size() * sizeof(d[0]));
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS in{};
    in.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
    in.NumDescs = UINT(d.size());
    in.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    in.InstanceDescs = descs->GetGPUVirtualAddress();
    in.Flags = flags;
    return build(in, nullptr, updateOf);
  }

  // A table of records naming `exports`, record i carrying the local constant `tag + i`.
  D3D12_GPU_VIRTUAL_ADDRESS_RANGE_AND_STRIDE table(const std::vector<const wchar_t*>& exports, uint32_t tag) {
    Ref<ID3D12StateObjectProperties> props;
    EXPECT_EQ(S_OK, pipeline->QueryInterface(IID_PPV_ARGS(props.put())));
    std::vector<uint8_t> bytes(exports.size() * kRecord);
    for (size_t i = 0; i < exports.size(); ++i) {
      void* id = props->GetShaderIdentifier(exports[i]);
      EXPECT_NE(nullptr, id);
      if (id) std::memcpy(&bytes[i * kRecord], id, D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES);
      uint32_t value = tag + uint32_t(i);
      std::memcpy(&bytes[i * kRecord + 32], &value, 4);
    }
    ID3D12Resource* r = upload(bytes.data(), bytes.size());
    return {r->GetGPUVirtualAddress(), bytes.size(), kRecord};
  }

  std::vector<Payload> trace(uint64_t scene, const std::vector<TestRay>& rays,
                             const std::vector<const wchar_t*>& hits, Params params = {0, 1, 0, ~0u},
                             const D3D12_GPU_VIRTUAL_ADDRESS_RANGE_AND_STRIDE* hitTable = nullptr,
                             const wchar_t* rayGenExport = L"rayGen", uint32_t height = 1, uint32_t depth = 1) {
    ID3D12Resource* rb = upload(rays.data(), rays.size() * sizeof(TestRay));
    Ref<ID3D12Resource> out;
    out.p = t.buffer(rays.size() * sizeof(Payload), D3D12_HEAP_TYPE_DEFAULT,
                     D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
    D3D12_DISPATCH_RAYS_DESC d{};
    auto gen = table({rayGenExport}, 0);
    ID3D12Resource* genRecord = keep.back().get();
    d.RayGenerationShaderRecord = {gen.StartAddress, gen.SizeInBytes};
    d.MissShaderTable = table({L"miss0", L"miss1"}, 0);
    d.HitGroupTable = hitTable ? *hitTable : table(hits, 0);
    d.CallableShaderTable = table({L"callable", L"callable"}, 40);
    d.Width = UINT(rays.size() / (height * depth));
    d.Height = height;
    d.Depth = depth;
    t.list->SetComputeRootSignature(global);
    t.list->SetPipelineState1(pipeline);
    t.list->SetComputeRootShaderResourceView(0, rb->GetGPUVirtualAddress());
    t.list->SetComputeRootShaderResourceView(1, scene);
    t.list->SetComputeRootUnorderedAccessView(2, out->GetGPUVirtualAddress());
    t.list->SetComputeRoot32BitConstants(3, 4, &params, 0);
    t.list->DispatchRays(&d);
    if (rayGenWrittenLate) {
      Ref<ID3D12StateObjectProperties> props;
      EXPECT_EQ(S_OK, pipeline->QueryInterface(IID_PPV_ARGS(props.put())));
      void* mapped = nullptr;
      EXPECT_EQ(S_OK, genRecord->Map(0, nullptr, &mapped));
      if (mapped)
        std::memcpy(mapped, props->GetShaderIdentifier(rayGenWrittenLate),
                    D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES);
    }
    t.run();
    std::vector<uint8_t> bytes = t.readBuffer(out, rays.size() * sizeof(Payload));
    std::vector<Payload> p(rays.size());
    std::memcpy(p.data(), bytes.data(), bytes.size());
    return p;
  }
};

TestRay down(float x, float y, uint32_t flags = 0, uint32_t mask = 0xFF) {
  return {x, y, 0, 0, 0, 1, flags, mask};
}

std::vector<const wchar_t*> repeat(const wchar_t* name, size_t n) {
  return std::vector<const wchar_t*>(n, name);
}

// The matrix forms of a hit's transforms hold the same elements as the per-element ones:
// 3x4 by rows, 4x3 as its transpose, and a point maps through either multiplication.
TEST(HitTransforms, MatrixFormsAgreeWithTheElementForms) {
  const float objectToWorld[12] = {0, -2, 0, 5, 1, 0, 0, -1, 0, 0, 0.5f, 3};
  const float worldToObject[12] = {0, 1, 0, 1, -0.5f, 0, 0, 2.5f, 0, 0, 2, -6};
  HitContext c;
  c.objectToWorld = objectToWorld;
  c.worldToObject = worldToObject;
  float3x4 o = c.ObjectToWorld3x4(), w = c.WorldToObject3x4();
  float4x3 ot = c.ObjectToWorld4x3(), wt = c.WorldToObject4x3();
  for (uint32_t row = 0; row < 3; ++row)
    for (uint32_t column = 0; column < 4; ++column) {
      SCOPED_TRACE(testing::Message() << row << column);
      EXPECT_EQ(c.ObjectToWorld3x4(row, column), o[row][column]);
      EXPECT_EQ(c.WorldToObject3x4(row, column), w[row][column]);
      EXPECT_EQ(o[row][column], ot[column][row]);
      EXPECT_EQ(w[row][column], wt[column][row]);
    }
  float4 p{1, 2, 3, 1};
  float3 world = mul(o, p);
  EXPECT_EQ(1.0f, world.x);  // -2 * 2 + 5
  EXPECT_EQ(0.0f, world.y);
  EXPECT_EQ(4.5f, world.z);
  EXPECT_TRUE(test::sameVector(world, mul(p, ot)));
  float3 back = mul(w, float4{world.x, world.y, world.z, 1});
  EXPECT_TRUE(test::sameVector(float3{1, 2, 3}, back));
}

TEST_F(RayScene, HitGroupIndexFollowsContributionsAndMultiplier) {
  ID3D12Resource* blas = quads();
  struct Case {
    uint32_t rayContribution, multiplier, instance0, instance1;
  } cases[] = {{0, 1, 0, 2}, {1, 1, 0, 4}, {0, 2, 3, 0}, {2, 3, 1, 5}, {0, 0, 6, 7}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.rayContribution << " " << k.multiplier << " " << k.instance0);
    uint64_t tlas =
        top({{blas, 0, 0, 5, 100, 0xFF, k.instance0, 0}, {blas, 0, 10, 5, 101, 0xFF, k.instance1, 0}})
            ->GetGPUVirtualAddress();
    std::vector<TestRay> rays = {down(0.2f, 0.3f), down(0.8f, 0.9f), down(2.5f, 0.2f), down(2.2f, 10.3f),
                                 down(5, 5)};
    auto p = trace(tlas, rays, repeat(L"opaque", 16), {k.rayContribution, k.multiplier, 1, ~0u});
    struct Expect {
      uint32_t instance, geometry, primitive;
    } expect[] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 1, 0}};
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(1u, p[i].hit);
      EXPECT_EQ(expect[i].instance, p[i].instanceIndex);
      EXPECT_EQ(100 + expect[i].instance, p[i].instanceID);
      EXPECT_EQ(expect[i].geometry, p[i].geometry);
      EXPECT_EQ(expect[i].primitive, p[i].primitive);
      EXPECT_EQ(HIT_KIND_TRIANGLE_FRONT_FACE, p[i].hitKind);
      EXPECT_FLOAT_EQ(5.0f, p[i].t);
      uint32_t ic = expect[i].instance ? k.instance1 : k.instance0;
      EXPECT_EQ(k.rayContribution + k.multiplier * expect[i].geometry + ic, p[i].record);
    }
    // Barycentrics: weights of the second and third vertex.
    EXPECT_NEAR(0.3f, p[0].u, 1e-5f);
    EXPECT_NEAR(0.2f, p[0].v, 1e-5f);
    EXPECT_EQ(0u, p[4].hit);
    EXPECT_EQ(2u, p[4].missed);  // miss index 1
  }
}

constexpr uint32_t kShadow = RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH | RAY_FLAG_SKIP_CLOSEST_HIT_SHADER;

TEST_F(RayScene, MasksAndRayFlags) {
  ID3D12Resource* solid = quads(true);
  ID3D12Resource* clear = quads(false);
  // Instance 0: opaque quads, mask 1. Instance 1 (y + 10): non-opaque quads, mask 2.
  uint64_t tlas =
      top({{solid, 0, 0, 5, 0, 0x01, 0, 0}, {clear, 0, 10, 5, 1, 0x02, 0, 0}})->GetGPUVirtualAddress();
  struct Case {
    const char* what;
    TestRay ray;
    uint32_t hit, missed, anyHits;
  } cases[] = {
      {"plain", down(0.5f, 0.2f), 1, 0, 0},
      {"mask excludes", down(0.5f, 0.2f, 0, 0x02), 0, 1, 0},
      {"mask includes", down(0.5f, 10.2f, 0, 0x02), 1, 0, 1},
      {"mask zero", down(0.5f, 0.2f, 0, 0), 0, 1, 0},
      {"cull front", down(0.5f, 0.2f, RAY_FLAG_CULL_FRONT_FACING_TRIANGLES), 0, 1, 0},
      {"cull back", down(0.5f, 0.2f, RAY_FLAG_CULL_BACK_FACING_TRIANGLES), 1, 0, 0},
      {"back face from behind",
       {0.5f, 0.2f, 10, 0, 0, -1, RAY_FLAG_CULL_BACK_FACING_TRIANGLES, 0xFF},
       0,
       1,
       0},
      {"cull opaque", down(0.5f, 0.2f, RAY_FLAG_CULL_OPAQUE), 0, 1, 0},
      {"cull non-opaque keeps opaque", down(0.5f, 0.2f, RAY_FLAG_CULL_NON_OPAQUE), 1, 0, 0},
      {"cull non-opaque", down(0.5f, 10.2f, RAY_FLAG_CULL_NON_OPAQUE), 0, 1, 0},
      {"skip closest hit", down(0.5f, 0.2f, RAY_FLAG_SKIP_CLOSEST_HIT_SHADER), 0, 0, 0},
      {"skip triangles", down(0.5f, 0.2f, RAY_FLAG_SKIP_TRIANGLES), 0, 1, 0},
      {"force opaque skips any hit", down(0.5f, 10.2f, RAY_FLAG_FORCE_OPAQUE), 1, 0, 0},
      {"force non-opaque runs any hit", down(0.5f, 0.2f, RAY_FLAG_FORCE_NON_OPAQUE), 1, 0, 1},
      {"first hit ends search", down(0.5f, 10.2f, RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH), 1, 0, 1},
      {"shadow ray blocked", down(0.5f, 0.2f, kShadow), 0, 0, 0},
      {"shadow ray through non-opaque", down(0.5f, 10.2f, kShadow), 0, 0, 1},
      {"shadow ray free", down(9, 9, kShadow), 0, 1, 0},
      {"shadow ray masked", down(0.5f, 0.2f, kShadow, 0x02), 0, 1, 0},
  };
  std::vector<TestRay> rays;
  for (const Case& c : cases) rays.push_back(c.ray);
  auto p = trace(tlas, rays, repeat(L"count", 4));
  for (size_t i = 0; i < rays.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(cases[i].hit, p[i].hit);
    EXPECT_EQ(cases[i].missed, p[i].missed);
    EXPECT_EQ(cases[i].anyHits, p[i].anyHits);
  }
  EXPECT_EQ(HIT_KIND_TRIANGLE_FRONT_FACE, p[0].hitKind);
}

// 300 rays over the two rows of quads at x 0 and y 0 and 10, kind after kind: straight
// down, slanting, `away` kinds pointing away from everything, and level with the quads.
std::vector<TestRay> mixedRays(int away) {
  const float ys[] = {0.2f, 0.5f, 0.8f, 10.3f, 10.7f, -1.0f, 5.0f, 12.0f};
  const int kinds = 3 + away;
  std::vector<TestRay> rays;
  for (int k = 0; rays.size() < 300; ++k) {
    const float x = -0.5f + 0.21f * float(k % 19), y = ys[(k / 19) % 8];
    const int kind = k % kinds;
    if (kind == 0)
      rays.push_back(down(x, y));
    else if (kind == 1)
      rays.push_back({x, y, 0, 0.03f, -0.02f, 1, 0, 0xFF});
    else if (kind < kinds - 1)
      rays.push_back({x, y, 0, 0, 0, -1, 0, 0xFF});
    else
      rays.push_back({x, y, 5.5f, 1, 0.5f, 0, 0, 0xFF});
  }
  return rays;
}

// Rays traced together answer as rays traced one by one: hits on opaque and non-opaque
// instances, rays that pass outside the level's box and inside it between the quads,
// in groups longer than the device's chunk of box tests.
TEST_F(RayScene, RaysTracedTogetherAnswerAsRaysTracedOneByOne) {
  ID3D12Resource* solid = quads(true);
  ID3D12Resource* clear = quads(false);
  uint64_t tlas =
      top({{solid, 0, 0, 5, 0, 0xFF, 0, 0}, {clear, 0, 10, 5, 1, 0xFF, 0, 0}})->GetGPUVirtualAddress();
  const std::vector<TestRay> rays = mixedRays(1);
  const std::vector<const wchar_t*> hits = repeat(L"count", 4);
  const std::vector<Payload> one = trace(tlas, rays, hits);
  const std::vector<Payload> together = trace(tlas, rays, hits, {0, 1, 0, ~0u}, nullptr, L"batchRayGen", 100);
  ASSERT_EQ(one.size(), together.size());
  uint32_t hit = 0, missed = 0;
  for (size_t i = 0; i < one.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0, std::memcmp(&one[i], &together[i], sizeof(Payload)));
    hit += one[i].hit;
    missed += one[i].missed;
  }
  EXPECT_GT(hit, 40u);
  EXPECT_GT(missed, 100u);
}

// Rays traced with those outside the level's box left to the caller answer as rays traced
// one by one (the caller taking their misses), and every one of them is seen traced.
TEST_F(RayScene, RaysLeftOutsideTheBoxAnswerAsRaysTracedOneByOne) {
  ID3D12Resource* solid = quads(true);
  ID3D12Resource* clear = quads(false);
  uint64_t tlas =
      top({{solid, 0, 0, 5, 0, 0xFF, 0, 0}, {clear, 0, 10, 5, 1, 0xFF, 0, 0}})->GetGPUVirtualAddress();
  const std::vector<TestRay> rays = mixedRays(2);
  struct Seen {
    std::atomic<uint32_t> rays{0};
  };
  auto count = [](void* user, uint64_t, const float*, float, const float*, float, uint32_t, uint32_t) {
    static_cast<Seen*>(user)->rays.fetch_add(1, std::memory_order_relaxed);
  };
  const std::vector<const wchar_t*> hits = repeat(L"count", 4);
  Seen seenOne, seenLeft;
  swdSetRayObserver(count, &seenOne);
  const std::vector<Payload> one = trace(tlas, rays, hits);
  swdSetRayObserver(count, &seenLeft);
  raysLeft = 0;
  const std::vector<Payload> left = trace(tlas, rays, hits, {0, 1, 0, ~0u}, nullptr, L"insideRayGen", 150);
  swdSetRayObserver(nullptr, nullptr);
  EXPECT_EQ(rays.size(), seenOne.rays.load());
  EXPECT_EQ(rays.size(), seenLeft.rays.load());
  // Rays away from everything are all outside the box; some of the others are too.
  EXPECT_GE(raysLeft.load(), 120u);
  EXPECT_LT(raysLeft.load(), 300u);
  ASSERT_EQ(one.size(), left.size());
  for (size_t i = 0; i < one.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0, std::memcmp(&one[i], &left[i], sizeof(Payload)));
  }
}

TEST_F(RayScene, AnyHitIgnoringEveryOtherPrimitive) {
  // Five stacked triangles at z = 0..4 under one ray; even primitives are ignored.
  std::vector<float> v;
  for (int k = 0; k < 5; ++k) {
    float z = float(k);
    float tri[9] = {0, 0, z, 0, 1, z, 1, 0, z};
    v.insert(v.end(), tri, tri + 9);
  }
  ID3D12Resource* vb = upload(v.data(), v.size() * 4);
  ID3D12Resource* blas = build(bottom({triangles(vb, 15, false)}));
  uint64_t tlas = top({{blas, 0, 0, 5, 0, 0xFF, 0, 0}})->GetGPUVirtualAddress();
  auto p = trace(tlas, {down(0.2f, 0.2f), down(0.9f, 0.9f)}, {L"odd"});
  ASSERT_EQ(1u, p[0].hit);
  EXPECT_EQ(1u, p[0].primitive);
  EXPECT_FLOAT_EQ(6.0f, p[0].t);
  EXPECT_GE(p[0].anyHits, 2u);
  EXPECT_EQ(0u, p[1].hit);
}

TEST_F(RayScene, ProceduralGeometryWithIntersectionProgram) {
  float boxes[2][6] = {{0, 0, 0, 1, 1, 1}, {2, 0, 0, 3, 1, 1}};
  ID3D12Resource* ab = upload(boxes, sizeof boxes);
  D3D12_RAYTRACING_GEOMETRY_DESC g{};
  g.Type = D3D12_RAYTRACING_GEOMETRY_TYPE_PROCEDURAL_PRIMITIVE_AABBS;
  g.Flags = D3D12_RAYTRACING_GEOMETRY_FLAG_OPAQUE;
  g.AABBs = {2, {ab->GetGPUVirtualAddress(), 24}};
  ID3D12Resource* blas = build(bottom({g}));
  uint64_t tlas = top({{blas, 0, 0, 5, 0, 0xFF, 0, 0}})->GetGPUVirtualAddress();
  auto p = trace(tlas,
                 {down(0.5f, 0.5f), down(2.5f, 0.5f), down(0.05f, 0.05f),
                  down(0.5f, 0.5f, RAY_FLAG_SKIP_PROCEDURAL_PRIMITIVES)},
                 {L"sphere"});
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(1u, p[i].hit) << i;
    EXPECT_EQ(uint32_t(i), p[i].primitive);
    EXPECT_EQ(7u, p[i].hitKind);
    EXPECT_NEAR(5.0f, p[i].t, 1e-5f);
    EXPECT_FLOAT_EQ(0.5f, p[i].u);
  }
  EXPECT_EQ(1u, p[2].missed);  // inside the box, outside the sphere
  EXPECT_EQ(1u, p[3].missed);
}

std::vector<TestRay> grid() {
  std::vector<TestRay> rays;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 36; ++x) rays.push_back(down(x / 12.0f + 0.01f, y / 12.0f + 0.01f));
  return rays;
}

TEST_F(RayScene, RefitGivesTheHitsOfARebuild) {
  std::vector<float> v = quadVertices(0);
  ID3D12Resource* vb = upload(v.data(), v.size() * 4);
  auto flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE;
  ID3D12Resource* blas = build(bottom({triangles(vb, 6, true)}, flags));
  // Move the far corner of the second triangle out to (2.5, 1, 1).
  float moved[3] = {2.5f, 1, 1};
  void* p = nullptr;
  vb->Map(0, nullptr, &p);
  std::memcpy(static_cast<float*>(p) + 15, moved, 12);
  build(bottom({triangles(vb, 6, true)},
               flags | D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PERFORM_UPDATE),
        nullptr, blas);
  ID3D12Resource* fresh = build(bottom({triangles(vb, 6, true)}));
  auto a = trace(top({{blas, 0, 0, 5, 0, 0xFF, 0, 0}})->GetGPUVirtualAddress(), grid(), {L"opaque"});
  auto b = trace(top({{fresh, 0, 0, 5, 0, 0xFF, 0, 0}})->GetGPUVirtualAddress(), grid(), {L"opaque"});
  uint32_t beyond = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(b[i].hit, a[i].hit) << i;
    EXPECT_EQ(b[i].primitive, a[i].primitive) << i;
    EXPECT_NEAR(b[i].t, a[i].t, 1e-4f) << i;
    beyond += a[i].hit && grid()[i].ox > 1.0f;
  }
  EXPECT_GT(beyond, 0u);  // the moved vertex is where the hits are
}

TEST_F(RayScene, TopLevelUpdateAfterAMaskToggleAndAMoveEqualsAFreshBuild) {
  ID3D12Resource* blas = quads();
  auto allow = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE;
  ID3D12Resource* tlas =
      top({{blas, 0, 0, 5, 10, 0x03, 0, 0}, {blas, 0, 2, 5, 11, 0x01, 0, 0}, {blas, 4, 0, 5, 12, 0x01, 0, 0}},
          allow);
  std::shared_ptr<const BuiltStructure> first = structureAt(tlas->GetGPUVirtualAddress());
  // Instance 0 moves up by half a quad; instance 1 leaves mask 1; instance 2 gains mask 2.
  std::vector<Instance> changed = {{blas, 0.5f, 0.5f, 5, 10, 0x03, 0, 0},
                                   {blas, 0, 2, 5, 11, 0x02, 0, 0},
                                   {blas, 4, 0, 5, 12, 0x03, 0, 0}};
  top(changed, allow | D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PERFORM_UPDATE, tlas);
  EXPECT_EQ(first.get(), structureAt(tlas->GetGPUVirtualAddress()).get()) << "updated in place";
  first.reset();
  ID3D12Resource* fresh = top(changed);
  std::vector<TestRay> rays;
  for (uint32_t mask : {0x01u, 0x02u})
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 28; ++x) rays.push_back(down(x / 4.0f + 0.06f, y / 4.0f + 0.06f, 0, mask));
  auto a = trace(tlas->GetGPUVirtualAddress(), rays, repeat(L"opaque", 4));
  auto b = trace(fresh->GetGPUVirtualAddress(), rays, repeat(L"opaque", 4));
  uint32_t hits = 0;
  for (size_t i = 0; i < rays.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(b[i].hit, a[i].hit);
    EXPECT_EQ(b[i].instanceIndex, a[i].instanceIndex);
    EXPECT_EQ(b[i].instanceID, a[i].instanceID);
    EXPECT_EQ(b[i].primitive, a[i].primitive);
    EXPECT_EQ(b[i].t, a[i].t);
    EXPECT_EQ(b[i].u, a[i].u);
    EXPECT_EQ(b[i].v, a[i].v);
    hits += a[i].hit;
  }
  EXPECT_GT(hits, 100u);
}

TEST_F(RayScene, CompactionKeepsHitsAndReportsSize) {
  std::vector<float> v0 = quadVertices(0), v1 = quadVertices(2);
  ID3D12Resource* a = upload(v0.data(), v0.size() * 4);
  ID3D12Resource* b = upload(v1.data(), v1.size() * 4);
  uint64_t maxSize = 0;
  ID3D12Resource* blas = build(bottom({triangles(a, 6, true), triangles(b, 6, true)},
                                      D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_COMPACTION),
                               &maxSize);
  Ref<ID3D12Resource> info;
  info.p = t.buffer(8, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                    D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC pd{
      info->GetGPUVirtualAddress(), D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_COMPACTED_SIZE};
  D3D12_GPU_VIRTUAL_ADDRESS src = blas->GetGPUVirtualAddress();
  t.list->EmitRaytracingAccelerationStructurePostbuildInfo(&pd, 1, &src);
  t.run();
  uint64_t compacted = 0;
  std::memcpy(&compacted, t.readBuffer(info, 8).data(), 8);
  EXPECT_GT(compacted, 0u);
  EXPECT_LT(compacted, maxSize);
  keep.emplace_back();
  keep.back().p =
      t.buffer(compacted, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE,
               D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  ID3D12Resource* small = keep.back().get();
  t.list->CopyRaytracingAccelerationStructure(small->GetGPUVirtualAddress(), src,
                                              D3D12_RAYTRACING_ACCELERATION_STRUCTURE_COPY_MODE_COMPACT);
  t.run();
  auto before =
      trace(top({{blas, 0, 0, 5, 0, 0xFF, 0, 0}})->GetGPUVirtualAddress(), grid(), repeat(L"opaque", 2));
  auto after =
      trace(top({{small, 0, 0, 5, 0, 0xFF, 0, 0}})->GetGPUVirtualAddress(), grid(), repeat(L"opaque", 2));
  uint32_t hits = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(before[i].hit, after[i].hit) << i;
    EXPECT_EQ(before[i].geometry, after[i].geometry) << i;
    EXPECT_EQ(before[i].primitive, after[i].primitive) << i;
    hits += after[i].hit;
  }
  EXPECT_GT(hits, 0u);
}

TEST_F(RayScene, ARecordRewrittenBetweenDispatchesIsReadAgain) {
  ID3D12Resource* blas = quads();
  constexpr uint32_t kRecords = 50000, kUsed = 49990;
  uint64_t tlas = top({{blas, 0, 0, 5, 0, 0xFF, kUsed, 0}})->GetGPUVirtualAddress();
  D3D12_GPU_VIRTUAL_ADDRESS_RANGE_AND_STRIDE hits = table(repeat(L"opaque", kRecords), 0);
  ID3D12Resource* records = keep.back().get();
  EXPECT_EQ(kUsed, trace(tlas, {down(0.2f, 0.3f)}, {}, {0, 1, 0, ~0u}, &hits)[0].record);
  uint8_t* p = nullptr;
  ASSERT_EQ(S_OK, records->Map(0, nullptr, reinterpret_cast<void**>(&p)));
  uint32_t changed = 7;
  std::memcpy(p + uint64_t(kUsed) * kRecord + 32, &changed, 4);
  EXPECT_EQ(changed, trace(tlas, {down(0.2f, 0.3f)}, {}, {0, 1, 0, ~0u}, &hits)[0].record);
  // Another record of the same table, first used now.
  EXPECT_EQ(kUsed + 1, trace(tlas, {down(2.2f, 0.3f)}, {}, {0, 1, 0, ~0u}, &hits)[0].record);
}

std::vector<std::string> g_messages;

TEST_F(RayScene, ShadersTakingMoreThanTheCallerPassesAreNotRun) {
  ID3D12Resource* blas = quads();
  uint64_t tlas = top({{blas, 0, 0, 5, 0, 0xFF, 0, 0}})->GetGPUVirtualAddress();
  g_messages.clear();
  swdSetLogSink([](const char* m) { g_messages.push_back(m); });
  // A miss, a closest hit (twice, once logged) and a callable.
  auto p = trace(tlas, {down(9, 9), down(0.2f, 0.3f), down(0.3f, 0.2f)}, repeat(L"opaque", 2), {0, 1, 0, ~0u},
                 nullptr, L"smallRayGen");
  swdSetLogSink(nullptr);
  for (const Payload& x : p) {
    EXPECT_EQ(123.0f, x.t);
    EXPECT_EQ(5u, x.called);
  }
  size_t logged = 0;
  for (const std::string& m : g_messages) logged += m.find("where its caller passes") != std::string::npos;
  EXPECT_EQ(3u, logged) << "once for each of the miss, the hit group and the callable";
  // A pipeline whose shader config is smaller than its shaders' payloads is refused.
  Ref<ID3D12StateObject> small;
  EXPECT_EQ(E_INVALIDARG, createPipeline(1, small.put(), nullptr, 16));
}

TEST_F(RayScene, TheFirstAnyHitDecisionHoldsAndLaterChangesAreUndone) {
  Ref<ID3D12Debug> debug;
  ASSERT_EQ(S_OK, D3D12GetDebugInterface(IID_PPV_ARGS(debug.put())));
  debug->EnableDebugLayer();
  ID3D12Resource* blas = quads(false);
  uint64_t tlas = top({{blas, 0, 0, 5, 0, 0xFF, 0, 0}})->GetGPUVirtualAddress();
  g_messages.clear();
  swdSetLogSink([](const char* m) { g_messages.push_back(m); });
  auto p = trace(tlas, {down(0.2f, 0.3f), down(2.2f, 0.3f)}, repeat(L"late", 2));
  swdSetLogSink(nullptr);
  for (const Payload& x : p) {
    EXPECT_EQ(0u, x.hit) << "every hit was ignored";
    EXPECT_EQ(1u, x.missed);
    EXPECT_EQ(1u, x.anyHits) << "kept what came before the decision, lost what came after";
  }
  size_t logged = 0;
  for (const std::string& m : g_messages) logged += m.find("went on after IgnoreHit") != std::string::npos;
  EXPECT_EQ(1u, logged);
}

TEST_F(RayScene, CallableShaderReadsItsRecord) {
  ID3D12Resource* blas = quads();
  uint64_t tlas = top({{blas, 0, 0, 5, 0, 0xFF, 0, 0}})->GetGPUVirtualAddress();
  auto p = trace(tlas, {down(0.5f, 0.2f)}, repeat(L"opaque", 2), {0, 1, 0, 1});
  EXPECT_EQ(41u, p[0].called);
}

TEST_F(RayScene, RecursionStopsAtThePipelineDepth) {
  ID3D12Resource* blas = quads();
  uint64_t tlas = top({{blas, 0, 0, 5, 0, 0xFF, 0, 0}})->GetGPUVirtualAddress();
  EXPECT_EQ(2u, trace(tlas, {down(0.5f, 0.2f)}, repeat(L"recurse", 2))[0].hit);  // depth 2
}

TEST_F(RayScene, AddressZeroAndEmptyInstancesMissEverything) {
  auto p = trace(0, {down(0.5f, 0.2f), down(2.5f, 0.5f)}, {L"opaque"});
  for (const Payload& x : p) {
    EXPECT_EQ(0u, x.hit);
    EXPECT_EQ(1u, x.missed);
  }
  uint64_t tlas = top({{nullptr, 0, 0, 5, 0, 0xFF, 0, 0}})->GetGPUVirtualAddress();
  EXPECT_EQ(1u, trace(tlas, {down(0.5f, 0.2f)}, {L"opaque"})[0].missed);
}

// Transforms the device takes as given: one flattened to rank 2 along the quads' own
// normal still shows them (drawn flat), one of rank 1 or 0 or with a NaN shows nothing;
// none stops the build or the trace.
TEST_F(RayScene, SingularInstanceTransformsDrawFlatOrNothing) {
  ID3D12Resource* solid = quads(true);
  const float nan = std::nanf("");
  const struct {
    const char* what;
    float rows[9];
    uint32_t hit;
  } cases[] = {
      {"rank 3", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1},
      {"rank 2, flat along z", {1, 0, 0, 0, 1, 0, 0, 0, 0}, 1},
      {"rank 1", {1, 1, 1, 1, 1, 1, 1, 1, 1}, 0},
      {"rank 0", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"NaN", {1, 0, 0, 0, nan, 0, 0, 0, 1}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t tlas = top({{solid, 0, 0, 5, 7, 0xFF, 0, 0, c.rows}})->GetGPUVirtualAddress();
    const Payload p = trace(tlas, {down(0.5f, 0.2f)}, {L"opaque"})[0];
    EXPECT_EQ(c.hit, p.hit);
    EXPECT_EQ(1 - c.hit, p.missed);
    if (c.hit) EXPECT_FLOAT_EQ(5.0f, p.t);
  }
}

// Rays Embree cannot take run their miss shader: a NaN origin or direction, an infinite
// or zero direction, an interval that ends before it starts.
TEST_F(RayScene, UnusableRaysMiss) {
  ID3D12Resource* solid = quads(true);
  uint64_t tlas = top({{solid, 0, 0, 5, 0, 0xFF, 0, 0}})->GetGPUVirtualAddress();
  const float nan = std::nanf(""), inf = INFINITY;
  TestRay reversed = down(0.5f, 0.2f);
  reversed.tMin = 10, reversed.tMax = 1;
  TestRay nanInterval = down(0.5f, 0.2f);
  nanInterval.tMax = nan;
  const std::vector<TestRay> rays = {
      {nan, 0.2f, 0, 0, 0, 1, 0, 0xFF}, {0.5f, 0.2f, 0, nan, 0, 1, 0, 0xFF}, {0.5f, 0.2f, 0, 0, 0, inf, 0, 0xFF},
      {0.5f, 0.2f, 0, 0, 0, 0, 0, 0xFF}, reversed, nanInterval, down(0.5f, 0.2f)};
  const std::vector<Payload> p = trace(tlas, rays, {L"opaque"});
  for (size_t i = 0; i + 1 < rays.size(); ++i) {
    EXPECT_EQ(0u, p[i].hit) << "ray " << i;
    EXPECT_EQ(1u, p[i].missed) << "ray " << i;
  }
  EXPECT_EQ(1u, p.back().hit) << "a usable ray beside them";
}

// Rays down onto the instances' plane with three masks, and what they hit compared
// field by field: instance, record (contribution), any-hit count, primitive, t and
// barycentrics.
std::vector<TestRay> maskedGrid() {
  std::vector<TestRay> rays;
  for (uint32_t mask : {0x01u, 0x02u, 0xFFu})
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 36; ++x) rays.push_back(down(x / 4.0f + 0.06f, y / 4.0f + 0.06f, 0, mask));
  return rays;
}

uint32_t expectSameHits(const std::vector<Payload>& want, const std::vector<Payload>& got) {
  uint32_t hits = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "ray " << i);
    EXPECT_EQ(want[i].hit, got[i].hit);
    EXPECT_EQ(want[i].instanceIndex, got[i].instanceIndex);
    EXPECT_EQ(want[i].instanceID, got[i].instanceID);
    EXPECT_EQ(want[i].geometry, got[i].geometry);
    EXPECT_EQ(want[i].primitive, got[i].primitive);
    EXPECT_EQ(want[i].record, got[i].record);
    EXPECT_EQ(want[i].anyHits, got[i].anyHits);
    EXPECT_EQ(want[i].t, got[i].t);
    EXPECT_EQ(want[i].u, got[i].u);
    EXPECT_EQ(want[i].v, got[i].v);
    hits += got[i].hit;
  }
  return hits;
}

// A top level built (not updated) into a buffer holding one keeps its instances only
// where they agree: after each edit it traces as a fresh build of the new descriptions.
TEST_F(RayScene, ATopLevelBuiltOverAnotherTracesAsAFreshBuild) {
  ID3D12Resource* solid = quads();
  ID3D12Resource* alpha = quads(false);  // its instances run the any-hit
  const std::vector<Instance> base = {{solid, 0, 0, 5, 10, 0x01, 0, 0},
                                      {solid, 0, 2, 6, 11, 0x03, 0, 0},
                                      {alpha, 4, 0, 5, 12, 0x02, 0, 0},
                                      {nullptr, 4, 2, 5, 13, 0xFF, 0, 0}};
  struct Case {
    const char* name;
    std::function<void(std::vector<Instance>&)> edit;
  };
  const Case cases[] = {
      {"nothing", [](auto&) {}},
      {"moved", [](auto& v) { v[1].dx = 0.5f, v[1].dy = 2.5f, v[0].dz = 7; }},
      {"masks", [](auto& v) { v[0].mask = 0x02, v[2].mask = 0; }},
      {"bottom levels swapped", [&](auto& v) { v[1].blas = alpha, v[2].blas = solid; }},
      {"made inactive", [](auto& v) { v[0].blas = nullptr; }},
      {"made active", [&](auto& v) { v[3].blas = alpha; }},
      {"ids, contributions and flags",
       [](auto& v) {
         v[0].id = 99, v[1].contribution = 1;
         v[2].flags = D3D12_RAYTRACING_INSTANCE_FLAG_FORCE_OPAQUE;
         v[0].flags = D3D12_RAYTRACING_INSTANCE_FLAG_FORCE_NON_OPAQUE;
       }},
      {"one more",
       [&](auto& v) {
         v.push_back({alpha, 6, 2, 4, 14, 0x03, 1, 0});
       }},
      {"one fewer", [](auto& v) { v.erase(v.begin() + 2); }},
      {"none left", [](auto& v) { v.clear(); }},
  };
  std::vector<TestRay> rays = maskedGrid();
  auto allow = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE;
  for (auto flags : {D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_NONE, allow}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", flags " << flags);
      ID3D12Resource* tlas = top(base, flags);
      std::shared_ptr<const BuiltStructure> first = structureAt(tlas->GetGPUVirtualAddress());
      std::vector<Instance> changed = base;
      c.edit(changed);
      top(changed, flags, tlas);
      EXPECT_EQ(first.get(), structureAt(tlas->GetGPUVirtualAddress()).get()) << "kept its instances";
      first.reset();
      ID3D12Resource* fresh = top(changed, flags);
      uint32_t hits = expectSameHits(trace(fresh->GetGPUVirtualAddress(), rays, repeat(L"count", 4)),
                                     trace(tlas->GetGPUVirtualAddress(), rays, repeat(L"count", 4)));
      if (!changed.empty()) {
        EXPECT_GT(hits, 100u);
      }
      if (HasFailure()) return;
    }
  }
}

// Descriptions listed in no spatial order, built, then built again over the same
// structure with some dropped from the front and the middle and others appended: every
// hit names the instance of its description, by index and id.
TEST_F(RayScene, InstancesListedOutOfSpatialOrderKeepTheirIndicesThroughRebuilds) {
  ID3D12Resource* blas = quads();
  constexpr uint32_t kCells = 96;  // a 12 x 8 grid of cells 4 wide and 2 high
  std::vector<uint32_t> cells(kCells);
  for (uint32_t i = 0; i < kCells; ++i) cells[i] = (i * 37 + 11) % kCells;  // a fixed shuffle
  auto instance = [&](uint32_t cell, uint32_t id) {
    return Instance{blas, 4.0f * float(cell % 12), 2.0f * float(cell / 12), 5, id, 0xFF, 0, 0};
  };
  // One ray down onto geometry 0 of every cell.
  std::vector<TestRay> rays;
  for (uint32_t cell = 0; cell < kCells; ++cell)
    rays.push_back(down(4.0f * float(cell % 12) + 0.3f, 2.0f * float(cell / 12) + 0.6f));
  auto expectHits = [&](uint64_t tlas, const std::vector<Instance>& descs) {
    std::vector<Payload> p = trace(tlas, rays, repeat(L"opaque", 4));
    std::vector<int> descOfCell(kCells, -1);
    for (uint32_t i = 0; i < descs.size(); ++i)
      descOfCell[uint32_t(descs[i].dx / 4) + 12 * uint32_t(descs[i].dy / 2)] = int(i);
    for (uint32_t cell = 0; cell < kCells; ++cell) {
      SCOPED_TRACE(testing::Message() << "cell " << cell);
      const int i = descOfCell[cell];
      ASSERT_EQ(i >= 0 ? 1u : 0u, p[cell].hit);
      if (i < 0) continue;
      EXPECT_EQ(uint32_t(i), p[cell].instanceIndex);
      EXPECT_EQ(descs[uint32_t(i)].id, p[cell].instanceID);
      EXPECT_EQ(0u, p[cell].geometry);
    }
  };
  auto allow = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE;
  std::vector<Instance> descs;
  for (uint32_t i = 0; i < 80; ++i) descs.push_back(instance(cells[i], 1000 + i));
  ID3D12Resource* tlas = top(descs, allow);
  expectHits(tlas->GetGPUVirtualAddress(), descs);
  std::shared_ptr<const BuiltStructure> first = structureAt(tlas->GetGPUVirtualAddress());
  const struct {
    const char* name;
    std::function<void(std::vector<Instance>&)> edit;
  } steps[] = {
      {"front and middle dropped",
       [](auto& v) {
         v.erase(v.begin() + 40, v.begin() + 47);
         v.erase(v.begin(), v.begin() + 5);
       }},
      {"appended", [&](auto& v) {
         for (uint32_t i = 80; i < kCells; ++i) v.push_back(instance(cells[i], 2000 + i));
       }},
      {"every other dropped", [](auto& v) {
         std::vector<Instance> kept;
         for (size_t i = 0; i < v.size(); i += 2) kept.push_back(v[i]);
         v = kept;
       }},
      {"reversed", [](auto& v) { std::reverse(v.begin(), v.end()); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.edit(descs);
    top(descs, allow, tlas);
    EXPECT_EQ(first.get(), structureAt(tlas->GetGPUVirtualAddress()).get()) << "kept its instances";
    expectHits(tlas->GetGPUVirtualAddress(), descs);
    if (HasFailure()) return;
  }
}

// The same descriptions at the same addresses, but the bottom level behind one was
// refitted in place, then the one behind another rebuilt: a top level built again after
// each sees it.
TEST_F(RayScene, ATopLevelBuiltAgainSeesItsBottomLevelsRefittedOrRebuilt) {
  std::vector<float> v = quadVertices(0);
  ID3D12Resource* vb = upload(v.data(), v.size() * 4);
  auto allow = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE;
  ID3D12Resource* refitted = build(bottom({triangles(vb, 6, true)}, allow));
  ID3D12Resource* rebuilt = quads();
  const std::vector<Instance> instances = {{refitted, 0, 0, 5, 1, 0xFF, 0, 0},
                                           {rebuilt, 0, 2, 5, 2, 0xFF, 0, 0}};
  ID3D12Resource* tlas = top(instances);
  std::vector<TestRay> rays = maskedGrid();
  auto again = [&] {
    top(instances, {}, tlas);
    std::vector<Payload> got = trace(tlas->GetGPUVirtualAddress(), rays, repeat(L"count", 2));
    EXPECT_GT(expectSameHits(trace(top(instances)->GetGPUVirtualAddress(), rays, repeat(L"count", 2)), got),
              100u);
    return got;
  };
  // The far corner of the refitted quad goes out to x 2.5.
  float moved[3] = {2.5f, 1, 1};
  void* p = nullptr;
  vb->Map(0, nullptr, &p);
  std::memcpy(static_cast<float*>(p) + 15, moved, 12);
  build(bottom({triangles(vb, 6, true)},
               allow | D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PERFORM_UPDATE),
        nullptr, refitted);
  std::vector<Payload> got = again();
  uint32_t beyond = 0;
  for (size_t i = 0; i < rays.size(); ++i)
    beyond += got[i].hit && got[i].instanceID == 1 && rays[i].ox > 1.0f;
  EXPECT_GT(beyond, 0u) << "the refit is seen";
  // The other becomes one non-opaque quad at x 1..2.
  std::vector<float> w = quadVertices(1);
  ID3D12Resource* wb = upload(w.data(), w.size() * 4);
  t.accelerationStructure(bottom({triangles(wb, 6, false)}), rebuilt);
  got = again();
  uint32_t anyHits = 0;
  for (const Payload& h : got) anyHits += h.instanceID == 2 ? h.anyHits : 0;
  EXPECT_GT(anyHits, 0u) << "the rebuilt level is seen";
}

// Where the destination's build is shared (a copy of it lives elsewhere), or the
// destination is another buffer, a build leaves every other structure as it was.
TEST_F(RayScene, ABuildOverASharedOrOtherTopLevelLeavesTheOthersAlone) {
  ID3D12Resource* blas = quads();
  const std::vector<Instance> a = {{blas, 0, 0, 5, 1, 0x01, 0, 0}, {blas, 0, 2, 5, 2, 0x03, 0, 0}};
  const std::vector<Instance> b = {{blas, 0.5f, 0.5f, 5, 3, 0x02, 1, 0}};
  ID3D12Resource* tlas = top(a);
  keep.emplace_back();
  keep.back().p = t.buffer(tlas->GetDesc().Width, D3D12_HEAP_TYPE_DEFAULT,
                           D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE,
                           D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  ID3D12Resource* copy = keep.back().get();
  t.list->CopyRaytracingAccelerationStructure(copy->GetGPUVirtualAddress(), tlas->GetGPUVirtualAddress(),
                                              D3D12_RAYTRACING_ACCELERATION_STRUCTURE_COPY_MODE_CLONE);
  t.run();
  ID3D12Resource* other = top(a);
  top(b, {}, tlas);   // the copy shares what the destination held
  top(b, {}, other);  // into a buffer of its own, built from other descriptions
  std::vector<TestRay> rays = maskedGrid();
  auto traced = [&](ID3D12Resource* s) {
    return trace(s->GetGPUVirtualAddress(), rays, repeat(L"opaque", 4));
  };
  std::vector<Payload> wantA = traced(top(a)), wantB = traced(top(b));
  EXPECT_GT(expectSameHits(wantA, traced(copy)), 100u);
  EXPECT_GT(expectSameHits(wantB, traced(tlas)), 50u);
  EXPECT_GT(expectSameHits(wantB, traced(other)), 50u);
}

TEST_F(RayScene, RayGenerationLookupsAnswerAsWithoutTheCache) {
  std::vector<TestRay> rays(300, down(0, 0));
  std::vector<Payload> p = trace(0, rays, repeat(L"opaque", 4), {0, 1, 0, ~0u}, nullptr, L"lookupRayGen");
  for (size_t i = 0; i < p.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0u, p[i].missed);
    EXPECT_EQ(5u, p[i].hit) << "t0, t1, u0, b0 and the local b1";
    EXPECT_EQ(0u, p[i].record) << "the ray-generation record's own constant";
    if (HasFailure()) return;
  }
}

// Grids too small for 8 x 8 tiles to give every thread a share are cut finer, with partial
// tiles at the right and bottom edges: every launch index still runs exactly once.
TEST_F(RayScene, SmallGridsRunEveryLaunchIndexOnce) {
  const std::pair<uint32_t, uint32_t> grids[] = {{35, 32}, {2, 32}, {37, 1}, {1, 1}, {9, 5}, {33, 33}, {64, 64}};
  for (const auto& [w, h] : grids) {
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    launches = 0;
    const std::vector<Payload> p =
        trace(0, std::vector<TestRay>(w * h, down(0, 0)), repeat(L"opaque", 4), {0, 1, 0, ~0u}, nullptr,
              L"launchRayGen", h);
    EXPECT_EQ(w * h, launches.load());
    for (uint32_t i = 0; i < w * h; ++i) {
      EXPECT_EQ(0xC0FFEEu, p[i].hit) << i;
      EXPECT_EQ(i % w, p[i].instanceID) << i;
      EXPECT_EQ(i / w, p[i].instanceIndex) << i;
      if (HasFailure()) return;
    }
  }
}

// A program with a block form is called once per block of whole rows, the blocks split
// at layers; rows wider than a run of the dispatcher take the row form. Every launch
// index still runs exactly once.
TEST_F(RayScene, BlockFormRunsEveryLaunchIndexOnceInWholeRows) {
  struct Grid {
    uint32_t w, h, d;
    bool blocks;
  // The tall grid has rows enough for blocks of several rows on up to 128 workers (a
  // block is the rows over 16 for each worker).
  } grids[] = {{37, 1, 1, true}, {1, 1, 1, true}, {5, 4096, 1, true},
               {4096, 3, 1, true}, {3, 50, 3, true}, {4099, 3, 1, false}};
  for (const Grid& g : grids) {
    SCOPED_TRACE(testing::Message() << g.w << " x " << g.h << " x " << g.d);
    launches = launchRowCalls = launchBlockCalls = 0;
    const uint32_t n = g.w * g.h * g.d;
    const std::vector<Payload> p = trace(0, std::vector<TestRay>(n, down(0, 0)), repeat(L"opaque", 4),
                                         {0, 1, 0, ~0u}, nullptr, L"launchRayGenBlocks", g.h, g.d);
    EXPECT_EQ(n, launches.load());
    if (g.blocks) {
      EXPECT_EQ(0u, launchRowCalls.load());
      EXPECT_GE(launchBlockCalls.load(), g.d);
      if (g.h > 100) {
        EXPECT_LT(launchBlockCalls.load(), g.h) << "blocks of more than one row";
      }
    } else {
      EXPECT_EQ(0u, launchBlockCalls.load());
      EXPECT_GE(launchRowCalls.load(), 2 * g.h * g.d);
    }
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(0xC0FFEEu, p[i].hit) << i;
      EXPECT_EQ(i % g.w, p[i].instanceID) << i;
      EXPECT_EQ(i / g.w % g.h, p[i].instanceIndex) << i;
      EXPECT_EQ(i / g.w / g.h, p[i].geometry) << i;
      if (HasFailure()) return;
    }
  }
}

// A program that tells the rows with work has only those run, each index once; none runs
// when it tells none (or rows past the grid), and grids the block form does not take
// (several layers, rows wider than a run) run whole as before.
TEST_F(RayScene, WorkRowsRunOnlyTheRowsWithWork) {
  struct Case {
    uint32_t w, h, d, first, end;
    uint32_t runFirst, runEnd;  // the rows expected to run
  } cases[] = {{7, 300, 1, 40, 45, 40, 45},   {7, 300, 1, 0, 300, 0, 300}, {7, 300, 1, 12, 12, 0, 0},
               {7, 300, 1, 299, 900, 299, 300}, {7, 300, 1, 310, 320, 0, 0}, {1, 1, 1, 0, 1, 0, 1},
               {3, 5, 2, 1, 2, 0, 5},          {4099, 3, 1, 1, 2, 0, 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.w << " x " << k.h << " x " << k.d << " rows " << k.first << " to " << k.end);
    launches = workRowsCalls = 0;
    const uint32_t n = k.w * k.h * k.d;
    const std::vector<Payload> p = trace(0, std::vector<TestRay>(n, down(0, 0)), repeat(L"opaque", 4),
                                         {0, 1, k.first, k.end}, nullptr, L"launchWorkRows", k.h, k.d);
    EXPECT_EQ(k.w * (k.runEnd - k.runFirst) * k.d, launches.load());
    EXPECT_EQ(k.d == 1 && k.w < 4096 ? 1u : 0u, workRowsCalls.load());
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t y = i / k.w % k.h;
      const bool ran = k.runFirst <= y && y < k.runEnd;
      EXPECT_EQ(ran ? 0xC0FFEEu : 0u, p[i].hit) << i;
      if (ran) {
        EXPECT_EQ(i % k.w, p[i].instanceID) << i;
        EXPECT_EQ(y, p[i].instanceIndex) << i;
      }
      if (HasFailure()) return;
    }
  }
}

// A shader table may be written after the dispatch is recorded: the record the dispatch
// finds when it runs is the one it runs, whether or not the recorded one told its rows.
TEST_F(RayScene, TheRayGenerationRecordIsReadWhenTheDispatchRuns) {
  struct Case {
    const wchar_t *recorded, *run;
    uint32_t runFirst, runEnd;  // the rows expected to run, of 300; rows 40 to 45 told
  } cases[] = {{L"launchRayGenBlocks", L"launchWorkRows", 40, 45},
               {L"launchWorkRows", L"launchRayGenBlocks", 0, 300}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "recorded " << k.recorded);
    constexpr uint32_t kW = 7, kH = 300;
    rayGenWrittenLate = k.run;
    const std::vector<Payload> p = trace(0, std::vector<TestRay>(kW * kH, down(0, 0)), repeat(L"opaque", 4),
                                         {0, 1, 40, 45}, nullptr, k.recorded, kH);
    rayGenWrittenLate = nullptr;
    for (uint32_t i = 0; i < kW * kH; ++i) {
      const bool ran = k.runFirst <= i / kW && i / kW < k.runEnd;
      ASSERT_EQ(ran ? 0xC0FFEEu : 0u, p[i].hit) << i;
    }
  }
}

// Rows wider than a run of the dispatcher, over hits, misses and both quads: the row form
// gives every index the payload the per-index entry gives it, in far fewer calls.
TEST_F(RayScene, RowFormTracesAsThePerIndexEntryInFewerCalls) {
  constexpr uint32_t kWidth = 4099, kHeight = 3;
  std::vector<TestRay> rays;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) rays.push_back(down(float(x % 41) / 10.0f + 0.01f, 0.2f + 0.3f * y));
  const uint64_t tlas = top({{quads(), 0, 0, 5, 7, 0xFF, 0, 0}})->GetGPUVirtualAddress();
  const std::vector<Payload> want = trace(tlas, rays, repeat(L"opaque", 4), {0, 1, 0, ~0u}, nullptr, L"rayGen", kHeight);
  rowCalls = 0;
  const std::vector<Payload> got =
      trace(tlas, rays, repeat(L"opaque", 4), {0, 1, 0, ~0u}, nullptr, L"rayGenRows", kHeight);
  EXPECT_GE(rowCalls.load(), kHeight);
  EXPECT_LT(rowCalls.load(), 4 * kHeight);
  ASSERT_EQ(want.size(), got.size());
  uint32_t hits = 0, misses = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0, std::memcmp(&want[i], &got[i], sizeof(Payload)));
    hits += want[i].hit != 0;
    misses += want[i].missed != 0;
    if (HasFailure()) return;
  }
  EXPECT_GT(hits, 1000u);
  EXPECT_GT(misses, 1000u);
}

TEST_F(RayScene, StateObjectRefusesBadImportsAndUnknownNames) {
  Ref<ID3D12StateObject> bad;
  EXPECT_EQ(E_INVALIDARG, createPipeline(1, bad.put(), L"noSuchShader"));
  EXPECT_EQ(E_INVALIDARG, createPipeline(1, bad.put(), L"miss0"));  // a miss shader as any hit
  Ref<ID3D12StateObjectProperties> props;
  ASSERT_EQ(S_OK, pipeline->QueryInterface(IID_PPV_ARGS(props.put())));
  EXPECT_EQ(nullptr, props->GetShaderIdentifier(L"nothing"));
  EXPECT_NE(props->GetShaderIdentifier(L"opaque"), props->GetShaderIdentifier(L"count"));
}

}  // namespace
}  // namespace swd
