// The software device's ray tracing against Embree driven directly on the same scene and
// rays by a thread team started once: coherent primary rays, incoherent rays, shadow rays
// ending on their first hit and four-bounce paths. Also the fixed cost of DispatchRays
// with large shader tables, SampleLevel against a hand-written bilinear filter, and 2000
// small bottom levels built in one list against Embree on the same thread count, and a
// top level of 100,000 instances built afresh and updated.
// Run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true and
// compare each device figure with the one of its pair in the same run.
#include <benchmark/benchmark.h>

#include <embree3/rtcore.h>

#include <swd/d3d12.h>
#include <swd/raytracing.h>

#include <directx/d3dx12.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace swd;

constexpr uint32_t kGrid = 708;   // 708 x 708 quads: 1,002,528 triangles
constexpr uint32_t kSide = 1024;  // launches of kSide x kSide rays
// The mesh covers the unit square, so these shifts tile four copies over 0 to 2 in x and y, the
// area makeRays spreads its primary and shadow rays over.
constexpr float kInstanceOffset[4][2] = {{0, 0}, {1.0f, 0}, {0, 1.0f}, {1.0f, 1.0f}};

// Heights stay within -0.05 and 0.05. Both the mesh vertices and the shadow ray origins come from
// this function, so the origins follow the surface if the formula changes.
float heightAt(float x, float y) {
  return 0.05f * std::sin(40 * x) * std::cos(37 * y);
}

struct Mesh {
  std::vector<float> vertices;  // float3, and one float Embree may read past the end
  std::vector<uint32_t> indices;
  Mesh() {
    uint32_t n = kGrid + 1;
    // Room for 709 x 709 vertices and the extra float, so the vector is not reallocated while it
    // fills.
    vertices.reserve(n * n * 3 + 1);
    for (uint32_t y = 0; y < n; ++y)
      for (uint32_t x = 0; x < n; ++x) {
        float fx = float(x) / kGrid, fy = float(y) / kGrid;
        vertices.insert(vertices.end(), {fx, fy, heightAt(fx, fy)});
      }
    vertices.push_back(0);
    for (uint32_t y = 0; y < kGrid; ++y)
      for (uint32_t x = 0; x < kGrid; ++x) {
        // Vertices are stored row by row, n to a row. The quad at x = 0, y = 0 has a = 0, b = 1, c
        // = 709, d = 710 and gives triangles (0, 709, 1) and (1, 709, 710), which share the edge
        // b-c.
        uint32_t a = y * n + x, b = a + 1, c = a + n, d = c + 1;
        indices.insert(indices.end(), {a, c, b, b, c, d});
      }
  }
  // The extra float at the end is taken off before dividing, so the count covers real vertices
  // only.
  uint32_t vertexCount() const { return uint32_t((vertices.size() - 1) / 3); }
};

// Built on first use. EmbreeScene hands Embree pointers into these vectors instead of copies, so
// nothing may modify or resize them afterwards.
const Mesh& mesh() {
  static Mesh m;
  return m;
}

// Writes a row-major 3 x 4 matrix with the translation in elements 3, 7 and 11. The device's
// instance descriptors and Embree's instance geometries are both filled from it, which keeps the
// two scenes the same.
void instanceTransform(uint32_t i, float m[12]) {
  float t[12] = {1, 0, 0, kInstanceOffset[i][0], 0, 1, 0, kInstanceOffset[i][1], 0, 0, 1, 0};
  std::memcpy(m, t, sizeof t);
}

// --- the rays, the same for both sides ---

struct BenchRay {
  float ox, oy, oz, dx, dy, dz;
};

// A fixed mix of the input with no state behind it, so the same index gives the same value on any
// thread and in any run. Zero maps to zero.
uint32_t hash(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7FEB352Du;
  v ^= v >> 15;
  v *= 0x846CA68Bu;
  v ^= v >> 16;
  return v;
}
// Dropping 8 bits leaves 24, which a float holds exactly, so the result lies in [0, 1) and cannot
// round up to 1.
float unit(uint32_t v) {
  return float(hash(v) >> 8) / float(1 << 24);
}

// The values serve as benchmark arguments, as the constant the ray generation shader reads and as
// indices of the three ray sets. kPaths has to stay last, because it has no set of its own and
// borrows the primary one.
enum Kind { kPrimary, kIncoherent, kShadow, kPaths };

// Primary: down a grid over the instances. Incoherent: from random points above the
// scene in random downward directions. Shadow: from the surface towards random points of
// a wide light above it.
std::vector<BenchRay> makeRays(Kind kind) {
  std::vector<BenchRay> out(kSide * kSide);
  for (uint32_t i = 0; i < out.size(); ++i) {
    // Ray i sits at column i % 1024 and row i / 1024, scaled to [0, 2). Ray 1536 is column 512 of
    // row 1, so x = 1.0 and y is about 0.002.
    float x = float(i % kSide) / kSide * 2.0f, y = float(i / kSide) / kSide * 2.0f;
    float jx = unit(i * 3) - 0.5f;
    if (kind == kPrimary || kind == kPaths) {
      // The jitter lies in [-0.5, 0.5), so the direction leans by at most 0.025 in x and 0.015 in
      // y and neighbouring rays stay nearly parallel. The direction is not normalized: t counts
      // multiples of it, here units of height.
      out[i] = {x, y, 2.0f, 0.05f * jx, 0.03f * jx, -1.0f};
    } else if (kind == kIncoherent) {
      // Each ray takes its six random values from its own block of seven seeds, so rays do not
      // share values. The start height is at least 0.1, above the surface's highest 0.05.
      float ox = unit(i * 7) * 2, oy = unit(i * 7 + 1) * 2, oz = 0.1f + unit(i * 7 + 2);
      // The z component is at most -0.05 before normalizing, so the ray points down and the vector
      // cannot have zero length.
      float3 d =
          normalize(float3{unit(i * 7 + 3) * 2 - 1, unit(i * 7 + 4) * 2 - 1, -0.05f - unit(i * 7 + 5)});
      out[i] = {ox, oy, oz, d.x, d.y, d.z};
    } else {
      // The instances repeat the same unit mesh, so the position is folded back before the height
      // is looked up: x = 1.25 reads the height at 0.25.
      float fx = std::fmod(x, 1.0f), fy = std::fmod(y, 1.0f);
      float3 light{unit(i * 5) * 2, unit(i * 5 + 1) * 2, 0.3f};
      // The lift of 0.002 keeps the ray, which is traced from a minimum distance of 0, from
      // hitting the triangles it starts on. The light at 0.3 is still higher than any origin, so
      // the direction points up.
      float3 from{x, y, heightAt(fx, fy) + 0.002f};
      float3 d = normalize(light - from);
      out[i] = {from.x, from.y, from.z, d.x, d.y, d.z};
    }
  }
  return out;
}

const std::vector<BenchRay>& rays(Kind kind) {
  // Built together on the first call, in the order of the enum, since the kind is used as the
  // index. Callers fetch their rays before the timed loop, so generating them is not measured.
  static std::vector<BenchRay> all[3] = {makeRays(kPrimary), makeRays(kIncoherent), makeRays(kShadow)};
  return all[kind == kPaths ? kPrimary : kind];
}

constexpr int kBounces = 4;

// The next ray of a path: from the hit point, upwards in a direction from the path's seed.
void bounce(BenchRay& r, float t, uint32_t pixel, int depth) {
  // Moves the origin to the hit point. This holds for directions of any length, because t was
  // measured in multiples of the same direction.
  r.ox += r.dx * t;
  r.oy += r.dy * t;
  // A small lift off the surface, so that the next ray, starting at distance 0, does not meet the
  // triangle just hit.
  r.oz += r.dz * t + 0.001f;
  // Eight seeds are set aside per pixel, so kBounces may grow to 8 before neighbouring pixels
  // share values. Pixel 5 at depth 2 gives s = 42, which hashes 126, 127 and 128.
  uint32_t s = pixel * 8 + uint32_t(depth);
  // z is at least 0.05 before normalizing, so the new ray leaves upwards and the length is never
  // zero.
  float3 d = normalize(float3{unit(s * 3) * 2 - 1, unit(s * 3 + 1) * 2 - 1, 0.05f + unit(s * 3 + 2)});
  r.dx = d.x;
  r.dy = d.y;
  r.dz = d.z;
}

// --- the device side ---

struct Constants {
  // Filled from root parameter 3, a single 32-bit constant holding a Kind.
  uint32_t kind;
};

// Reads the rays from t0, the scene from t1 and the kind from b0, and writes one float per ray to
// u0. The global root signatures in RayScene and BM_ShaderTable must keep these registers.
void rayGen(RayGenContext& c) {
  auto in = c.srv<StructuredBuffer<BenchRay>>(0);
  auto scene = c.srv<RaytracingAccelerationStructure>(1);
  auto out = c.uav<RWStructuredBuffer<float>>(0);
  uint32_t kind = c.cbuffer<Constants>(0)->kind;
  // Row-major launch index, which is the order makeRays fills the buffer in. A dispatch of one ray
  // gives index 0.
  uint32_t i = c.DispatchRaysIndex().y * c.DispatchRaysDimensions().x + c.DispatchRaysIndex().x;
  BenchRay r = in[i];
  if (kind == kShadow) {
    // Closest hit is skipped for shadow rays, so only the miss shader can write this value. A
    // blocked ray leaves it at 0, and a miss turns 0 into 1.
    float visible = 0;
    c.TraceRay(scene, RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH | RAY_FLAG_SKIP_CLOSEST_HIT_SHADER, 0xFF, 0, 1,
               0, RayDesc{{r.ox, r.oy, r.oz}, 0.0f, {r.dx, r.dy, r.dz}, 100.0f}, visible);
    out[i] = visible;
    return;
  }
  float sum = 0;
  for (int depth = 0; depth < (kind == kPaths ? kBounces : 1); ++depth) {
    // Reset before each trace, because the miss shader looks at the sign. It leaves a negative
    // value at -1, which ends the path below, while a hit replaces it with a distance that is not
    // negative.
    float t = -1;
    c.TraceRay(scene, RAY_FLAG_NONE, 0xFF, 0, 1, 0,
               RayDesc{{r.ox, r.oy, r.oz}, 0.0f, {r.dx, r.dy, r.dz}, 100.0f}, t);
    if (t < 0) break;
    sum += t;
    // This also runs after the last trace, where its result is not used. The loop in BM_Embree
    // does the same, so both sides carry equal shading work.
    bounce(r, t, i, depth);
  }
  out[i] = sum;
}
// Leaves the hit distance in the one-float payload. The ray generation shader works out the next
// ray, so nothing is traced from here.
void closestHit(HitContext& c, float& t, const BuiltInTriangleIntersectionAttributes&) {
  t = c.RayTCurrent();
}
void miss(MissContext&, float& t) {
  t = t < 0 ? -1.0f : 1.0f;  // paths: no hit; shadow rays: visible
}
// The strings are export names. "hit" is referred to by the hit group in Device::pipeline, so
// shader tables ask for the identifier of "group" and not of "hit".
const ShaderEntry kEntries[] = {rayGenerationEntry<&rayGen>("rayGen"), closestHitEntry<&closestHit>("hit"),
                                missEntry<&miss>("miss")};
const ShaderLibrary kLibrary = makeLibrary(kEntries);

// Holds one queue, one command list and the objects made through it. The list is open after
// construction. Record into it, then call submit and reopen to go on recording, or repeat to time
// it, which leaves it closed.
struct Device {
  ID3D12Device5* device = nullptr;
  ID3D12CommandQueue* queue = nullptr;
  ID3D12CommandAllocator* allocator = nullptr;
  ID3D12GraphicsCommandList4* list = nullptr;
  ID3D12Fence* fence = nullptr;
  // The last fence value signalled. It is raised before each signal, so a wait on it covers the
  // submission just made and not an earlier one.
  uint64_t value = 0;
  // Objects released with the Device. The creating methods return borrowed pointers, which callers
  // must not release.
  std::vector<IUnknown*> owned;

  Device() {
    D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&device));
    D3D12_COMMAND_QUEUE_DESC qd{D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
    device->CreateCommandQueue(&qd, IID_PPV_ARGS(&queue));
    device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator));
    device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator, nullptr, IID_PPV_ARGS(&list));
    device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence));
  }
  // Needs no wait of its own, because submit and repeat both return only after their work has
  // finished. The device goes last, after the objects created from it.
  ~Device() {
    for (IUnknown* o : owned) o->Release();
    list->Release();
    allocator->Release();
    fence->Release();
    queue->Release();
    device->Release();
  }
  // Pass data only with an upload heap, since it is copied through Map, and make sure it holds at
  // least size bytes. Default heap buffers allow unordered access, which acceleration structures,
  // scratch memory and shader output need.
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
    owned.push_back(r);
    return r;
  }
  void submit() {
    list->Close();
    ID3D12CommandList* lists[] = {list};
    queue->ExecuteCommandLists(1, lists);
    queue->Signal(fence, ++value);
    // With a null event the call blocks until the fence reaches the value, so the submitted work
    // is complete when submit returns.
    fence->SetEventOnCompletion(value, nullptr);
  }
  void reopen() {
    // The allocator's memory may be reused only after the commands recorded in it have finished,
    // which the waits in submit and repeat ensure.
    allocator->Reset();
    list->Reset(allocator, nullptr);
  }
  // Runs the recorded list once per benchmark iteration, waiting for each.
  void repeat(benchmark::State& state) {
    // The list is closed once and executed unchanged in each iteration, so the timing covers
    // submission, execution and the wait but not recording. Call reopen before recording again.
    list->Close();
    ID3D12CommandList* lists[] = {list};
    for (auto _ : state) {
      queue->ExecuteCommandLists(1, lists);
      queue->Signal(fence, ++value);
      fence->SetEventOnCompletion(value, nullptr);
    }
  }
  // Only records the build. Both buffers must stay alive until the list has run, and no result
  // exists before then.
  void build(ID3D12Resource* dst, ID3D12Resource* scratch,
             const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& in) {
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC b{};
    b.DestAccelerationStructureData = dst->GetGPUVirtualAddress();
    b.Inputs = in;
    b.ScratchAccelerationStructureData = scratch->GetGPUVirtualAddress();
    list->BuildRaytracingAccelerationStructure(&b, 0, nullptr);
  }
  // Sizes the buffers from the prebuild information, then runs the build to its end, so the result
  // can feed the next build at once. Anything already recorded in the list runs with it. The
  // scratch buffer stays in owned until the Device goes.
  ID3D12Resource* build(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& in) {
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO info{};
    device->GetRaytracingAccelerationStructurePrebuildInfo(&in, &info);
    ID3D12Resource* dst = buffer(info.ResultDataMaxSizeInBytes, D3D12_HEAP_TYPE_DEFAULT);
    ID3D12Resource* scratch = buffer(info.ScratchDataSizeInBytes, D3D12_HEAP_TYPE_DEFAULT);
    build(dst, scratch, in);
    submit();
    reopen();
    return dst;
  }
  ID3D12RootSignature* rootSignature(const D3D12_ROOT_SIGNATURE_DESC& rd) {
    ID3DBlob* blob = nullptr;
    D3D12SerializeRootSignature(&rd, D3D_ROOT_SIGNATURE_VERSION_1_0, &blob, nullptr);
    ID3D12RootSignature* root = nullptr;
    device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_PPV_ARGS(&root));
    blob->Release();
    owned.push_back(root);
    return root;
  }
  // The local signature is optional. When given, it is added without an association, which makes
  // it the default for the exports, so ray generation and miss records carry its arguments too.
  ID3D12StateObject* pipeline(ID3D12RootSignature* global, ID3D12RootSignature* local, uint32_t depth) {
    D3D12_DXIL_LIBRARY_DESC lib{bytecode(kLibrary), 0, nullptr};
    D3D12_HIT_GROUP_DESC group{L"group", D3D12_HIT_GROUP_TYPE_TRIANGLES, nullptr, L"hit", nullptr};
    // The payload is 4 bytes, the single float passed to TraceRay, and the attributes are 8 bytes,
    // the two barycentrics. A larger payload in the shaders must be matched here.
    D3D12_RAYTRACING_SHADER_CONFIG sc{4, 8};
    D3D12_RAYTRACING_PIPELINE_CONFIG pc{depth};
    D3D12_GLOBAL_ROOT_SIGNATURE gr{global};
    D3D12_LOCAL_ROOT_SIGNATURE lr{local};
    // The subobjects point at the local descriptions above, which therefore have to live until
    // CreateStateObject returns.
    std::vector<D3D12_STATE_SUBOBJECT> subs = {{D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY, &lib},
                                               {D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &group},
                                               {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG, &sc},
                                               {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &pc},
                                               {D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE, &gr}};
    if (local) subs.push_back({D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &lr});
    D3D12_STATE_OBJECT_DESC sd{D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE, UINT(subs.size()), subs.data()};
    ID3D12StateObject* so = nullptr;
    device->CreateStateObject(&sd, IID_PPV_ARGS(&so));
    owned.push_back(so);
    return so;
  }
};

// Describes tightly packed float3 vertices, 12 bytes apart, with 32-bit indices. The geometry is
// opaque, as the hit group has no any-hit shader. The vertex count must leave out the extra float
// at the end of the vertex arrays.
D3D12_RAYTRACING_GEOMETRY_DESC triangles(ID3D12Resource* vb, ID3D12Resource* ib, uint32_t vertices,
                                         uint32_t indices) {
  D3D12_RAYTRACING_GEOMETRY_DESC g{};
  g.Type = D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES;
  g.Flags = D3D12_RAYTRACING_GEOMETRY_FLAG_OPAQUE;
  g.Triangles.IndexFormat = DXGI_FORMAT_R32_UINT;
  g.Triangles.VertexFormat = DXGI_FORMAT_R32G32B32_FLOAT;
  g.Triangles.IndexCount = indices;
  g.Triangles.VertexCount = vertices;
  g.Triangles.IndexBuffer = ib->GetGPUVirtualAddress();
  g.Triangles.VertexBuffer = {vb->GetGPUVirtualAddress(), 12};
  return g;
}

// Keeps the pointer and not a copy, so the geometry description must outlive the returned inputs.
D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS bottomLevel(const D3D12_RAYTRACING_GEOMETRY_DESC* g) {
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS in{};
  in.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
  in.NumDescs = 1;
  in.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
  in.pGeometryDescs = g;
  return in;
}

// The height field in four instances, with a pipeline tracing it; made once for every
// ray benchmark.
struct RayScene {
  Device d;
  ID3D12Resource* tlas;
  ID3D12RootSignature* root;
  ID3D12StateObject* so;
  ID3D12Resource* tables;
  ID3D12Resource* out;
  // Indexed by Kind for the first three kinds. Paths start from the primary buffer.
  ID3D12Resource* rayBuffers[3];

  RayScene() {
    const Mesh& m = mesh();
    ID3D12Resource* vb = d.buffer(m.vertices.size() * 4, D3D12_HEAP_TYPE_UPLOAD, m.vertices.data());
    ID3D12Resource* ib = d.buffer(m.indices.size() * 4, D3D12_HEAP_TYPE_UPLOAD, m.indices.data());
    D3D12_RAYTRACING_GEOMETRY_DESC g = triangles(vb, ib, m.vertexCount(), uint32_t(m.indices.size()));
    // build waits for completion, so the bottom level is finished before the top level that refers
    // to it is built.
    ID3D12Resource* blas = d.build(bottomLevel(&g));
    // Zeroing leaves the hit group contribution at 0, so the four instances share the single hit
    // record.
    D3D12_RAYTRACING_INSTANCE_DESC inst[4] = {};
    for (uint32_t i = 0; i < 4; ++i) {
      instanceTransform(i, &inst[i].Transform[0][0]);
      // TraceRay passes 0xFF as well. An instance whose mask has no bit in common with the ray's
      // is skipped, and a zeroed mask would hide it.
      inst[i].InstanceMask = 0xFF;
      inst[i].AccelerationStructure = blas->GetGPUVirtualAddress();
    }
    ID3D12Resource* instances = d.buffer(sizeof inst, D3D12_HEAP_TYPE_UPLOAD, inst);
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS top{};
    top.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
    top.NumDescs = 4;
    top.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    top.InstanceDescs = instances->GetGPUVirtualAddress();
    tlas = d.build(top);

    // The fields left at zero mean register 0 in space 0. This gives t0 for the rays, t1 for the
    // scene, u0 for the output and b0 for one constant, in the order record sets them.
    D3D12_ROOT_PARAMETER p[4] = {};
    p[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV;
    p[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV;
    p[1].Descriptor = {1, 0};
    p[2].ParameterType = D3D12_ROOT_PARAMETER_TYPE_UAV;
    p[3].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
    p[3].Constants = {0, 0, 1};
    root = d.rootSignature({4, p, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE});
    so = d.pipeline(root, nullptr, 1);
    ID3D12StateObjectProperties* props = nullptr;
    so->QueryInterface(IID_PPV_ARGS(&props));
    // Three records in the order record expects: ray generation, miss, hit group. An identifier
    // takes 32 bytes, but D3D12 wants each table to start on a 64-byte boundary, hence the
    // padding.
    uint8_t table[3][64] = {};
    std::memcpy(table[0], props->GetShaderIdentifier(L"rayGen"), 32);
    std::memcpy(table[1], props->GetShaderIdentifier(L"miss"), 32);
    std::memcpy(table[2], props->GetShaderIdentifier(L"group"), 32);
    props->Release();
    tables = d.buffer(sizeof table, D3D12_HEAP_TYPE_UPLOAD, table);
    for (int k = 0; k < 3; ++k)
      rayBuffers[k] =
          d.buffer(rays(Kind(k)).size() * sizeof(BenchRay), D3D12_HEAP_TYPE_UPLOAD, rays(Kind(k)).data());
    out = d.buffer(kSide * kSide * 4, D3D12_HEAP_TYPE_DEFAULT);
  }
  // Records one DispatchRays of `kind`.
  void record(Kind kind) {
    uint64_t base = tables->GetGPUVirtualAddress();
    D3D12_DISPATCH_RAYS_DESC dr{};
    // The records lie at offsets 0, 64 and 128. Miss and hit tables have one record each, so their
    // size equals their stride.
    dr.RayGenerationShaderRecord = {base, 64};
    dr.MissShaderTable = {base + 64, 64, 64};
    dr.HitGroupTable = {base + 128, 64, 64};
    dr.Width = dr.Height = kSide;
    dr.Depth = 1;
    d.list->SetComputeRootSignature(root);
    d.list->SetPipelineState1(so);
    // Paths have no buffer of their own, so the index is mapped back to the primary rays. Using
    // kPaths directly would read past the array.
    d.list->SetComputeRootShaderResourceView(
        0, rayBuffers[kind == kPaths ? kPrimary : kind]->GetGPUVirtualAddress());
    d.list->SetComputeRootShaderResourceView(1, tlas->GetGPUVirtualAddress());
    d.list->SetComputeRootUnorderedAccessView(2, out->GetGPUVirtualAddress());
    d.list->SetComputeRoot32BitConstant(3, uint32_t(kind), 0);
    d.list->DispatchRays(&dr);
  }
};

RayScene& rayScene() {
  static RayScene* s = new RayScene;  // kept for the whole run
  return *s;
}

void BM_DispatchRays(benchmark::State& state) {
  Kind kind = Kind(state.range(0));
  RayScene& s = rayScene();
  // An earlier run ends in repeat, which leaves the list closed, so it is reset before this kind
  // is recorded.
  s.d.reopen();
  s.record(kind);
  s.d.repeat(state);
  // An item is one launch index. For paths it stands for up to four traced rays, so its rate is
  // not comparable with that of the other kinds.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kSide) * kSide);
}

// --- Embree directly, on a team of threads started once ---

class Team {
 public:
  // The caller works too, so one thread fewer is started: 4 gives three workers, and 0 or 1 gives
  // none. Starting them in the body means the mutex and conditions already exist when loop uses
  // them.
  explicit Team(uint32_t threads) {
    for (uint32_t i = 1; i < threads; ++i) workers_.emplace_back([this] { loop(); });
  }
  ~Team() {
    {
      // The flag is set under the mutex so that a worker cannot check it, miss the notification
      // and then sleep for good.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
  uint32_t size() const { return uint32_t(workers_.size()) + 1; }
  // Runs f(i) for i in [0, count) in chunks of `grain`, the caller taking part.
  void run(uint64_t count, uint64_t grain, const std::function<void(uint64_t)>& f) {
    {
      // Publishes the whole job under the lock before the new generation wakes the workers. Every
      // worker counts as busy, even one that will find no chunk left. Only one run may be active
      // at a time.
      std::lock_guard lock(mutex_);
      task_ = &f;
      count_ = count;
      grain_ = grain;
      next_ = 0;
      busy_ = uint32_t(workers_.size());
      ++generation_;
    }
    wake_.notify_all();
    drain();
    std::unique_lock lock(mutex_);
    // Waiting for every worker to report, and not just for the last index, means none still reads
    // task_ or next_ on return. The caller may then destroy f or start the next run.
    done_.wait(lock, [&] { return busy_ == 0; });
  }

 private:
  void drain() {
    // fetch_add hands each chunk to one thread, and min cuts the last one short. With count 10 and
    // grain 4 the starts are 0, 4 and 8, the third covers 8 and 9, and a start of 12 ends the
    // loop. grain must be at least 1, or the counter would not advance.
    for (uint64_t b; (b = next_.fetch_add(grain_)) < count_;)
      for (uint64_t i = b; i < std::min(count_, b + grain_); ++i) (*task_)(i);
  }
  void loop() {
    // The last generation this worker took part in. Comparing it with generation_ keeps the worker
    // from running a job twice and lets it catch a job announced before it began to wait.
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
      }
      drain();
      std::lock_guard lock(mutex_);
      // The last worker to finish wakes the caller. The count changes under the mutex, so run
      // cannot miss the change between its check and its wait.
      if (--busy_ == 0) done_.notify_all();
    }
  }
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(uint64_t)>* task_ = nullptr;
  uint64_t count_ = 0, grain_ = 1, generation_ = 0;
  // Atomic because threads claim chunks from it without the lock. The other job fields are plain:
  // they change only under the mutex, while no worker is draining.
  std::atomic<uint64_t> next_{0};
  uint32_t busy_ = 0;
  bool stop_ = false;
};

// As many threads as the device runs a dispatch on: SWD_THREADS when set, else a core each.
uint32_t teamSize() {
  const char* setting = std::getenv("SWD_THREADS");
  // strtol gives 0 for text that does not start with a number, so such a setting falls back to the
  // core count, as zero and negative values do.
  long n = setting ? std::strtol(setting, nullptr, 10) : 0;
  // hardware_concurrency may return 0 when the count is unknown, so the result is held at 1 or
  // more.
  return n > 0 ? uint32_t(n) : std::max(1u, std::thread::hardware_concurrency());
}

Team& team() {
  static Team* t = new Team(teamSize());
  return *t;
}

// Builds the same scene as RayScene from the same mesh and transforms: one bottom level under four
// instances.
struct EmbreeScene {
  RTCDevice device = rtcNewDevice(nullptr);
  RTCScene blas = nullptr, tlas = nullptr;
  EmbreeScene() {
    const Mesh& m = mesh();
    blas = rtcNewScene(device);
    rtcSetSceneFlags(blas, RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    // The buffer is shared, not copied: Embree reads the mesh's own memory at a stride of 12
    // bytes, so the mesh has to outlive the scene.
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, m.vertices.data(), 0, 12,
                               m.vertexCount());
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, m.indices.data(), 0, 12,
                               m.indices.size() / 3);
    rtcCommitGeometry(g);
    rtcAttachGeometry(blas, g);
    // The scene took its own reference when the geometry was attached, so dropping this one leaves
    // the scene as owner.
    rtcReleaseGeometry(g);
    // The instanced scene is committed before the top level, whose commit needs its finished
    // bounds.
    rtcCommitScene(blas);
    tlas = rtcNewScene(device);
    rtcSetSceneFlags(tlas, RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
    for (uint32_t i = 0; i < 4; ++i) {
      RTCGeometry inst = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
      rtcSetGeometryInstancedScene(inst, blas);
      float t[12];
      instanceTransform(i, t);
      rtcSetGeometryTransform(inst, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, t);
      rtcCommitGeometry(inst);
      rtcAttachGeometry(tlas, inst);
      rtcReleaseGeometry(inst);
    }
    rtcCommitScene(tlas);
  }
};

EmbreeScene& embreeScene() {
  static EmbreeScene* s = new EmbreeScene;
  return *s;
}

// Returns the hit distance or -1 on a miss, the same convention as the device's payload, so both
// path loops can end on t < 0.
float traceEmbree(RTCScene scene, RTCIntersectContext& ctx, const BenchRay& b) {
  RTCRayHit rh;
  // In field order: origin, near distance 0, direction, time 0, far distance 100, a mask with all
  // bits set, then id and flags. The distances match those in rayGen.
  rh.ray = {b.ox, b.oy, b.oz, 0, b.dx, b.dy, b.dz, 0, 100.0f, ~0u, 0, 0};
  // Embree writes these fields only on a hit, so they must be invalid beforehand for a miss to be
  // recognized.
  rh.hit.geomID = rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
  rtcIntersect1(scene, &ctx, &rh);
  return rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? -1 : rh.ray.tfar;
}

void BM_Embree(benchmark::State& state) {
  Kind kind = Kind(state.range(0));
  RTCScene scene = embreeScene().tlas;
  const std::vector<BenchRay>& r = rays(kind);
  std::vector<float> out(r.size());
  // 8 x 8 tiles, taken in the chunks DispatchRays takes them.
  constexpr uint32_t kTile = 8, tilesX = kSide / kTile, tiles = tilesX * (kSide / kTile);
  // Aims at 16 chunks per thread. There are 128 x 128 = 16384 tiles, so a team of 8 takes 128
  // tiles at a time. The floor of 1 keeps Team::run advancing with a very large team.
  uint64_t grain = std::max<uint64_t>(1, tiles / (uint64_t(team().size()) * 16));
  std::function<void(uint64_t)> tile = [&](uint64_t k) {
    RTCIntersectContext ctx;
    rtcInitIntersectContext(&ctx);
    // Tile k covers 8 rows and 8 columns. Tile 130 is in tile row 1 and column 2, so it covers y
    // from 8 to 15 and x from 16 to 23.
    for (uint32_t y = uint32_t(k / tilesX) * kTile; y < uint32_t(k / tilesX + 1) * kTile; ++y)
      for (uint32_t x = uint32_t(k % tilesX) * kTile; x < uint32_t(k % tilesX + 1) * kTile; ++x) {
        uint32_t i = y * kSide + x;
        // A copy, because bounce changes the ray and the shared set must stay the same for the
        // next iteration.
        BenchRay b = r[i];
        if (kind == kShadow) {
          RTCRay ray{b.ox, b.oy, b.oz, 0, b.dx, b.dy, b.dz, 0, 100.0f, ~0u, 0, 0};
          rtcOccluded1(scene, &ctx, &ray);
          // rtcOccluded1 sets tfar to minus infinity when something blocks the ray and leaves it
          // alone otherwise. The result is 0 for blocked and 1 for visible, as on the device.
          out[i] = ray.tfar < 0 ? 0.0f : 1.0f;
          continue;
        }
        float sum = 0;
        for (int depth = 0; depth < (kind == kPaths ? kBounces : 1); ++depth) {
          float t = traceEmbree(scene, ctx, b);
          if (t < 0) break;
          sum += t;
          bounce(b, t, i, depth);
        }
        out[i] = sum;
      }
  };
  for (auto _ : state) {
    // The tiles cover separate elements of out, so the threads write without locking. run returns
    // only when the whole image is done.
    team().run(tiles, grain, tile);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(r.size()));
}

// --- shader tables: DispatchRays of one ray with tables of many local records ---

void BM_ShaderTable(benchmark::State& state) {
  uint32_t records = uint32_t(state.range(0));
  Device d;
  // The scene's local signature: a table of 63 views and an unbounded texture range, a
  // second table of four geometry views in space 1, four static samplers.
  std::vector<CD3DX12_DESCRIPTOR_RANGE> sceneRanges(64);
  // Even registers become UAVs and odd ones SRVs, each at the heap offset equal to its register
  // number.
  for (uint32_t i = 0; i < 63; ++i)
    sceneRanges[i].Init(i % 2 ? D3D12_DESCRIPTOR_RANGE_TYPE_SRV : D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, i, 0,
                        i);
  // An unbounded range has to be the last in its table. It starts at heap offset 63, right after
  // the single views, and at register 67, above the SRV registers already taken.
  sceneRanges[63].Init(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, UINT_MAX, 67, 0, 63);
  CD3DX12_DESCRIPTOR_RANGE geometry[2];
  geometry[0].Init(D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 1, 0, 1, 0);
  geometry[1].Init(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 3, 1, 1, 1);
  CD3DX12_ROOT_PARAMETER lp[2];
  lp[0].InitAsDescriptorTable(64, sceneRanges.data());
  lp[1].InitAsDescriptorTable(2, geometry);
  CD3DX12_STATIC_SAMPLER_DESC samplers[4];
  for (uint32_t i = 0; i < 4; ++i) samplers[i].Init(i);
  ID3D12RootSignature* local = d.rootSignature(
      CD3DX12_ROOT_SIGNATURE_DESC(2, lp, 4, samplers, D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE));
  D3D12_ROOT_PARAMETER gp[4] = {};
  gp[0].ParameterType = gp[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV;
  gp[1].Descriptor = {1, 0};
  gp[2].ParameterType = D3D12_ROOT_PARAMETER_TYPE_UAV;
  gp[3].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
  gp[3].Constants = {0, 0, 1};
  ID3D12RootSignature* global = d.rootSignature({4, gp, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE});
  ID3D12StateObject* so = d.pipeline(global, local, 1);
  // 64 descriptors for the table shared by the records, then 4 for each hit record: 10 records
  // need 104.
  D3D12_DESCRIPTOR_HEAP_DESC hd{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 64 + 4 * records,
                                D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  ID3D12DescriptorHeap* heap = nullptr;
  d.device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(&heap));
  d.owned.push_back(heap);
  ID3D12StateObjectProperties* props = nullptr;
  so->QueryInterface(IID_PPV_ARGS(&props));
  // 32 + 8 + 8 = 48 bytes are used. Rounding up to 64 also puts the miss and hit tables, which
  // start one and two records in, on the 64-byte boundary D3D12 requires.
  constexpr uint32_t kRecord = 64;  // identifier and two tables
  std::vector<uint8_t> table(uint64_t(records + 2) * kRecord);
  uint64_t heapStart = heap->GetGPUDescriptorHandleForHeapStart().ptr;
  for (uint32_t i = 0; i < records + 2; ++i) {
    const wchar_t* name = i == 0 ? L"rayGen" : i == 1 ? L"miss" : L"group";
    std::memcpy(&table[uint64_t(i) * kRecord], props->GetShaderIdentifier(name), 32);
    // Each hit record points at its own four descriptors. Record 5 is the fourth hit record, so
    // its table begins 64 + 4 * 3 = 76 descriptors into the heap. Ray generation and miss reuse
    // the first group.
    uint64_t geometryTable = heapStart + (64 + 4 * uint64_t(i < 2 ? 0 : i - 2)) * kDescriptorSize;
    std::memcpy(&table[uint64_t(i) * kRecord + 32], &heapStart, 8);
    std::memcpy(&table[uint64_t(i) * kRecord + 40], &geometryTable, 8);
  }
  props->Release();
  ID3D12Resource* tables = d.buffer(table.size(), D3D12_HEAP_TYPE_UPLOAD, table.data());
  BenchRay ray{0.5f, 0.5f, 2, 0, 0, -1};
  ID3D12Resource* rayBuffer = d.buffer(sizeof ray, D3D12_HEAP_TYPE_UPLOAD, &ray);
  ID3D12Resource* out = d.buffer(4, D3D12_HEAP_TYPE_DEFAULT);
  uint64_t base = tables->GetGPUVirtualAddress();
  D3D12_DISPATCH_RAYS_DESC dr{};
  dr.RayGenerationShaderRecord = {base, kRecord};
  dr.MissShaderTable = {base + kRecord, kRecord, kRecord};
  // Only this size changes with the benchmark argument: 50,000 records make 3,200,000 bytes. With
  // a single ray to launch, growth in the time comes from handling the tables.
  dr.HitGroupTable = {base + 2 * kRecord, uint64_t(records) * kRecord, kRecord};
  dr.Width = dr.Height = dr.Depth = 1;
  d.list->SetComputeRootSignature(global);
  d.list->SetPipelineState1(so);
  d.list->SetComputeRootShaderResourceView(0, rayBuffer->GetGPUVirtualAddress());
  d.list->SetComputeRootShaderResourceView(1, 0);  // the empty structure: the ray misses
  d.list->SetComputeRootUnorderedAccessView(2, out->GetGPUVirtualAddress());
  d.list->SetComputeRoot32BitConstant(3, kPrimary, 0);
  d.list->DispatchRays(&dr);
  d.repeat(state);
}

// --- SampleLevel against a hand-written bilinear filter ---

constexpr uint32_t kTex = 256;
constexpr int kSamples = 1 << 16;

// Holds the same texels twice, as plain arrays for the hand-written filter and as textures for
// SampleLevel, along with the coordinates both read. Index 0 is the 8-bit format and index 1 the
// half-float one.
struct SampleSetup {
  Device d;
  ID3D12Resource* texture[2];
  ID3D12DescriptorHeap* heap = nullptr;
  std::vector<uint8_t> rgba8;
  std::vector<uint16_t> rgba16f;
  std::vector<float2> uvs;
  D3D12_SAMPLER_DESC linearWrap{D3D12_FILTER_MIN_MAG_MIP_LINEAR,
                                D3D12_TEXTURE_ADDRESS_MODE_WRAP,
                                D3D12_TEXTURE_ADDRESS_MODE_WRAP,
                                D3D12_TEXTURE_ADDRESS_MODE_WRAP,
                                0,
                                1,
                                D3D12_COMPARISON_FUNC_ALWAYS,
                                {0, 0, 0, 0},
                                0,
                                1000};
  SampleSetup() {
    rgba8.resize(kTex * kTex * 4);
    rgba16f.resize(kTex * kTex * 4);
    for (uint32_t i = 0; i < rgba8.size(); ++i) {
      rgba8[i] = uint8_t(hash(i));
      // Bytes divided by 64 run from 0 to about 3.98 and need at most 8 significant bits, so a
      // half stores them exactly.
      rgba16f[i] = floatToHalf(float(rgba8[i]) / 64.0f);
    }
    // Coordinates run from -1 up to 2, so about two thirds along each axis lie outside the texture
    // and have to wrap.
    for (int i = 0; i < kSamples; ++i) uvs.push_back({unit(2 * i) * 3 - 1, unit(2 * i + 1) * 3 - 1});
    D3D12_DESCRIPTOR_HEAP_DESC hd{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 2, D3D12_DESCRIPTOR_HEAP_FLAG_NONE,
                                  0};
    d.device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(&heap));
    d.owned.push_back(heap);
    DXGI_FORMAT formats[2] = {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R16G16B16A16_FLOAT};
    const void* data[2] = {rgba8.data(), rgba16f.data()};
    for (int k = 0; k < 2; ++k) {
      CD3DX12_HEAP_PROPERTIES props(D3D12_HEAP_TYPE_DEFAULT);
      CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Tex2D(formats[k], kTex, kTex, 1, 1);
      d.device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COPY_DEST,
                                        nullptr, IID_PPV_ARGS(&texture[k]));
      d.owned.push_back(texture[k]);
      // Bytes per row: 256 * 4 = 1024 for the 8-bit format and 256 * 8 = 2048 for half floats.
      uint32_t pitch = kTex * (k ? 8 : 4);
      texture[k]->WriteToSubresource(0, nullptr, data[k], pitch, pitch * kTex);
      D3D12_CPU_DESCRIPTOR_HANDLE slot{heap->GetCPUDescriptorHandleForHeapStart().ptr + k * kDescriptorSize};
      d.device->CreateShaderResourceView(texture[k], nullptr, slot);
    }
  }
  // Reads the heap's CPU handle as a pointer to an array of Descriptor. The slots were written
  // kDescriptorSize apart, so the second one is found only if that equals the size of Descriptor.
  const Descriptor* view(int k) const {
    return reinterpret_cast<const Descriptor*>(heap->GetCPUDescriptorHandleForHeapStart().ptr) + k;
  }
};

SampleSetup& sampleSetup() {
  static SampleSetup* s = new SampleSetup;
  return *s;
}

void BM_SampleLevel(benchmark::State& state) {
  SampleSetup& s = sampleSetup();
  Texture2D<float4> tex(s.view(int(state.range(0))));
  // The sampler is given this descriptor's address, so it is kept in scope for the whole timed
  // loop.
  Descriptor samplerDescriptor{};
  samplerDescriptor.sampler = s.linearWrap;
  SamplerState sampler(&samplerDescriptor);
  for (auto _ : state) {
    float4 sum{0, 0, 0, 0};
    for (const float2& uv : s.uvs) sum += tex.SampleLevel(sampler, uv, 0);
    // Marks the sum as used. Without it the compiler could drop the sampling loop.
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSamples);
}

float halfValue(uint16_t h) {
  // One float for each of the 65536 bit patterns, so a conversion becomes a single load. The table
  // is filled on the first call.
  static std::vector<float>* table = [] {
    auto* t = new std::vector<float>(65536);
    for (uint32_t i = 0; i < 65536; ++i) (*t)[i] = halfToFloat(uint16_t(i));
    return t;
  }();
  return (*table)[h];
}

// Bilinear with wrapping, written for one format.
template <int kFormat>
float4 bilinear(const void* texels, float u, float v) {
  // Texel centres lie at half positions, hence the 0.5. At u = 0, x is -0.5, its floor is -1 and
  // ax is 0.5, so the result is an even mix of texel 255 and texel 0.
  float x = u * kTex - 0.5f, y = v * kTex - 0.5f;
  // floor and not a cast to int, which would round negative positions towards zero and give
  // negative weights.
  float fx = std::floor(x), fy = std::floor(y);
  float ax = x - fx, ay = y - fy;
  // The mask wraps negative positions as well, -1 becoming 255, but only while kTex is a power of
  // two.
  int x0 = int(fx) & (kTex - 1), y0 = int(fy) & (kTex - 1), x1 = (x0 + 1) & (kTex - 1),
      y1 = (y0 + 1) & (kTex - 1);
  auto at = [&](int px, int py) {
    uint32_t i = (uint32_t(py) * kTex + uint32_t(px)) * 4;
    // Chosen at compile time, so the inner loop has no branch on the format.
    if constexpr (kFormat == 0) {
      const uint8_t* p = static_cast<const uint8_t*>(texels) + i;
      return float4{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
    } else {
      const uint16_t* p = static_cast<const uint16_t*>(texels) + i;
      return float4{halfValue(p[0]), halfValue(p[1]), halfValue(p[2]), halfValue(p[3])};
    }
  };
  float4 top = at(x0, y0) * (1 - ax) + at(x1, y0) * ax, bottom = at(x0, y1) * (1 - ax) + at(x1, y1) * ax;
  return top * (1 - ay) + bottom * ay;
}

void BM_HandBilinear(benchmark::State& state) {
  SampleSetup& s = sampleSetup();
  int format = int(state.range(0));
  // Builds the conversion table now, so that its cost stays out of the timed loop.
  halfValue(0);
  for (auto _ : state) {
    float4 sum{0, 0, 0, 0};
    // The format is tested once per pass and not once per sample.
    if (format == 0)
      for (const float2& uv : s.uvs) sum += bilinear<0>(s.rgba8.data(), uv.x, uv.y);
    else
      for (const float2& uv : s.uvs) sum += bilinear<1>(s.rgba16f.data(), uv.x, uv.y);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSamples);
}

// --- 2000 small bottom levels ---

constexpr uint32_t kSmall = 2000, kSmallGrid = 16;  // 16 x 16 quads: 512 triangles each

// The meshes share one index list because their grids are alike. Each has its own vertices,
// differing in the random heights.
struct SmallMeshes {
  std::vector<std::vector<float>> vertices;
  std::vector<uint32_t> indices;
  SmallMeshes() {
    for (uint32_t y = 0; y < kSmallGrid; ++y)
      for (uint32_t x = 0; x < kSmallGrid; ++x) {
        // A row has 17 vertices, so the first quad uses 0, 1, 17 and 18.
        uint32_t a = y * (kSmallGrid + 1) + x, b = a + 1, c = a + kSmallGrid + 1, d = c + 1;
        indices.insert(indices.end(), {a, c, b, b, c, d});
      }
    vertices.resize(kSmall);
    for (uint32_t k = 0; k < kSmall; ++k) {
      // A mesh uses seeds up to 16 * 17 + 16 = 288 above k * 1000, so no two meshes share heights.
      for (uint32_t y = 0; y <= kSmallGrid; ++y)
        for (uint32_t x = 0; x <= kSmallGrid; ++x)
          vertices[k].insert(vertices[k].end(), {float(x), float(y), unit(k * 1000 + y * 17 + x)});
      // The extra float Embree may read. It makes 289 * 3 + 1 = 868 floats, and users that divide
      // by 3 still get 289 vertices because the remainder is dropped.
      vertices[k].push_back(0);
    }
  }
};

const SmallMeshes& smallMeshes() {
  static SmallMeshes* m = new SmallMeshes;
  return *m;
}

void BM_BuildSmallBottomLevels(benchmark::State& state) {
  const SmallMeshes& m = smallMeshes();
  Device d;
  ID3D12Resource* ib = d.buffer(m.indices.size() * 4, D3D12_HEAP_TYPE_UPLOAD, m.indices.data());
  // Sized in advance because the build inputs keep pointers to its elements, which a reallocation
  // would leave dangling.
  std::vector<D3D12_RAYTRACING_GEOMETRY_DESC> geometry(kSmall);
  for (uint32_t k = 0; k < kSmall; ++k) {
    ID3D12Resource* vb = d.buffer(m.vertices[k].size() * 4, D3D12_HEAP_TYPE_UPLOAD, m.vertices[k].data());
    geometry[k] = triangles(vb, ib, uint32_t(m.vertices[k].size() / 3), uint32_t(m.indices.size()));
  }
  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO info{};
  // The meshes have equal vertex and index counts and the same flags, so one size query serves for
  // the whole set.
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS in = bottomLevel(&geometry[0]);
  d.device->GetRaytracingAccelerationStructurePrebuildInfo(&in, &info);
  ID3D12Resource* results = d.buffer(info.ResultDataMaxSizeInBytes * kSmall, D3D12_HEAP_TYPE_DEFAULT);
  // Each build has its own slice of scratch and result memory. The builds do not depend on each
  // other, so no barriers are needed between them and they may run at the same time.
  ID3D12Resource* scratch = d.buffer(info.ScratchDataSizeInBytes * kSmall, D3D12_HEAP_TYPE_DEFAULT);
  for (uint32_t k = 0; k < kSmall; ++k) {
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC b{};
    b.DestAccelerationStructureData = results->GetGPUVirtualAddress() + k * info.ResultDataMaxSizeInBytes;
    b.ScratchAccelerationStructureData = scratch->GetGPUVirtualAddress() + k * info.ScratchDataSizeInBytes;
    b.Inputs = bottomLevel(&geometry[k]);
    d.list->BuildRaytracingAccelerationStructure(&b, 0, nullptr);
  }
  d.repeat(state);
  state.SetItemsProcessed(int64_t(state.iterations()) * kSmall);
}

void BM_EmbreeSmallBottomLevels(benchmark::State& state) {
  const SmallMeshes& m = smallMeshes();
  // Borrows the big scene's device. The first call may build that scene, which happens before
  // timing starts.
  RTCDevice device = embreeScene().device;
  std::vector<RTCScene> scenes(kSmall, nullptr);
  std::function<void(uint64_t)> one = [&](uint64_t k) {
    RTCScene s = rtcNewScene(device);
    rtcSetSceneFlags(s, RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, m.vertices[k].data(), 0, 12,
                               m.vertices[k].size() / 3);
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, m.indices.data(), 0, 12,
                               m.indices.size() / 3);
    rtcCommitGeometry(g);
    rtcAttachGeometryByID(s, g, 0);
    rtcReleaseGeometry(g);
    rtcCommitScene(s);
    if (scenes[k]) rtcReleaseScene(scenes[k]);  // the build it replaces, as a rebuild into a buffer does
    // Each index is run by one thread per pass, so the slots need no lock. run finishes the pass
    // before the next one replaces these scenes.
    scenes[k] = s;
  };
  // About 8 chunks per thread: with 8 threads, 2000 / 64 gives 31 meshes per chunk.
  for (auto _ : state) team().run(kSmall, std::max<uint64_t>(1, kSmall / (team().size() * 8)), one);
  for (RTCScene s : scenes) rtcReleaseScene(s);
  state.SetItemsProcessed(int64_t(state.iterations()) * kSmall);
}

// --- a top level of 100,000 instances: built afresh, and updated in place ---

void BM_TopLevel(benchmark::State& state) {
  bool update = state.range(0) != 0;
  constexpr uint32_t kInstances = 100000;
  const SmallMeshes& m = smallMeshes();
  Device d;
  ID3D12Resource* ib = d.buffer(m.indices.size() * 4, D3D12_HEAP_TYPE_UPLOAD, m.indices.data());
  ID3D12Resource* vb = d.buffer(m.vertices[0].size() * 4, D3D12_HEAP_TYPE_UPLOAD, m.vertices[0].data());
  D3D12_RAYTRACING_GEOMETRY_DESC g =
      triangles(vb, ib, uint32_t(m.vertices[0].size() / 3), uint32_t(m.indices.size()));
  ID3D12Resource* blas = d.build(bottomLevel(&g));
  std::vector<D3D12_RAYTRACING_INSTANCE_DESC> descs(kInstances);
  for (uint32_t i = 0; i < kInstances; ++i) {
    // Rows of 300 instances, 20 units apart. A small mesh is 16 units wide, so neighbours do not
    // overlap. Instance 301 lands at x = 20, y = 20.
    float t[12] = {1, 0, 0, float(i % 300) * 20, 0, 1, 0, float(i / 300) * 20, 0, 0, 1, 0};
    std::memcpy(descs[i].Transform, t, sizeof t);
    descs[i].InstanceMask = 0xFF;
    descs[i].InstanceID = i;
    descs[i].AccelerationStructure = blas->GetGPUVirtualAddress();
  }
  ID3D12Resource* instances = d.buffer(descs.size() * sizeof descs[0], D3D12_HEAP_TYPE_UPLOAD, descs.data());
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS top{};
  top.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
  // An update is allowed only on a structure built with this flag. It is set for the fresh build
  // too, so both cases work on the same kind of structure.
  top.Flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE;
  top.NumDescs = kInstances;
  top.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
  top.InstanceDescs = instances->GetGPUVirtualAddress();
  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO info{};
  d.device->GetRaytracingAccelerationStructurePrebuildInfo(&top, &info);
  ID3D12Resource* tlas = d.buffer(info.ResultDataMaxSizeInBytes, D3D12_HEAP_TYPE_DEFAULT);
  ID3D12Resource* scratch = d.buffer(info.ScratchDataSizeInBytes, D3D12_HEAP_TYPE_DEFAULT);
  // An untimed first build, which gives the update a finished structure to start from.
  d.build(tlas, scratch, top);
  d.submit();
  d.reopen();
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC b{};
  b.DestAccelerationStructureData = tlas->GetGPUVirtualAddress();
  b.Inputs = top;
  b.ScratchAccelerationStructureData = scratch->GetGPUVirtualAddress();
  if (update) {
    b.Inputs.Flags |= D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PERFORM_UPDATE;
    // Source and destination are the same, so the update happens in place. The instance buffer
    // does not change between iterations, so each update works from the same transforms.
    b.SourceAccelerationStructureData = b.DestAccelerationStructureData;
  }
  d.list->BuildRaytracingAccelerationStructure(&b, 0, nullptr);
  d.repeat(state);
}

// Expects at least one value, since an empty list has no element to read.
double minimum(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

// Adds the minimum over the repetitions to the usual statistics. Wall time is used because much of
// the work runs on other threads, and CPU time is taken for the whole process so that it includes
// them.
#define SWD_BENCH(name) \
  BENCHMARK(name)->ComputeStatistics("min", minimum)->MeasureProcessCPUTime()->UseRealTime()
// DenseRange includes both ends, so this registers the four kinds 0 to 3. The Embree line below
// must use the same range for the pairs to match.
SWD_BENCH(BM_DispatchRays)->Unit(benchmark::kMillisecond)->DenseRange(kPrimary, kPaths);
SWD_BENCH(BM_Embree)->Unit(benchmark::kMillisecond)->DenseRange(kPrimary, kPaths);
SWD_BENCH(BM_ShaderTable)->Unit(benchmark::kMicrosecond)->Arg(10)->Arg(1000)->Arg(10000)->Arg(50000);
// 0 selects the 8-bit texture and 1 the half-float one, with the same meaning in BM_HandBilinear.
SWD_BENCH(BM_SampleLevel)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(1);
SWD_BENCH(BM_HandBilinear)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(1);
SWD_BENCH(BM_BuildSmallBottomLevels)->Unit(benchmark::kMillisecond);
SWD_BENCH(BM_EmbreeSmallBottomLevels)->Unit(benchmark::kMillisecond);
SWD_BENCH(BM_TopLevel)->Unit(benchmark::kMillisecond)->ArgName("update")->Arg(0)->Arg(1);

}  // namespace
// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
