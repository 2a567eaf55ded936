// What acceleration structures cost and how long they live: a build counts towards its
// adapter's local usage, lives while its buffer or a top level names it and goes with
// the last of them; a build that Embree cannot finish leaves an empty structure.
#include <gtest/gtest.h>

#include <swd/swd.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "acceleration.h"
#include "adapter.h"
#include "test_device.h"

namespace swd::test {
namespace {

uint64_t localUsage() {
  return adapterRecords()[0]->query(DXGI_MEMORY_SEGMENT_GROUP_LOCAL).CurrentUsage;
}

std::vector<std::string> g_messages;

struct Structures : testing::Test {
  TestDevice t;
  Ref<ID3D12Resource> vertices, indices;
  uint32_t triangles = 0;

  // A grid of n x n quads in the z = 0 plane.
  void SetUp() override {
    const uint32_t n = 100;
    std::vector<float> v;
    std::vector<uint32_t> idx;
    for (uint32_t y = 0; y <= n; ++y)
      for (uint32_t x = 0; x <= n; ++x) v.insert(v.end(), {float(x), float(y), 0.0f});
    for (uint32_t y = 0; y < n; ++y)
      for (uint32_t x = 0; x < n; ++x) {
        uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
        idx.insert(idx.end(), {a, c, b, b, c, d});
      }
    triangles = uint32_t(idx.size() / 3);
    vertices.p = upload(v.data(), v.size() * 4);
    indices.p = upload(idx.data(), idx.size() * 4);
  }
  ID3D12Resource* upload(const void* data, size_t size) {
    ID3D12Resource* r = t.buffer(size, D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_STATE_GENERIC_READ);
    void* p = nullptr;
    r->Map(0, nullptr, &p);
    std::memcpy(p, data, size);
    return r;
  }
  ID3D12Resource* build(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& in) {
    return t.accelerationStructure(in);
  }
  // The inputs of a bottom level of the grid's first `count` triangles, the geometry in `g`.
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS bottomInputs(uint32_t count,
                                                                    D3D12_RAYTRACING_GEOMETRY_DESC* g) {
    *g = {};
    g->Type = D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES;
    g->Flags = D3D12_RAYTRACING_GEOMETRY_FLAG_OPAQUE;
    g->Triangles.IndexFormat = DXGI_FORMAT_R32_UINT;
    g->Triangles.VertexFormat = DXGI_FORMAT_R32G32B32_FLOAT;
    g->Triangles.IndexCount = count * 3;
    g->Triangles.VertexCount = uint32_t(vertices->GetDesc().Width / 12);
    g->Triangles.IndexBuffer = indices->GetGPUVirtualAddress();
    g->Triangles.VertexBuffer = {vertices->GetGPUVirtualAddress(), 12};
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS in{};
    in.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
    in.NumDescs = 1;
    in.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    in.pGeometryDescs = g;
    return in;
  }
  ID3D12Resource* bottom() {
    D3D12_RAYTRACING_GEOMETRY_DESC g;
    return build(bottomInputs(triangles, &g));
  }
  ID3D12Resource* top(ID3D12Resource* blas, uint32_t count) {
    std::vector<std::array<float, 12>> transforms(count);
    for (uint32_t i = 0; i < count; ++i) transforms[i] = {1, 0, 0, float(i) * 200, 0, 1, 0, 0, 0, 0, 1, 0};
    return top(blas, transforms);
  }
  // Instances of `blas` with these rows of their object-to-world transforms.
  ID3D12Resource* top(ID3D12Resource* blas, const std::vector<std::array<float, 12>>& transforms) {
    const uint32_t count = uint32_t(transforms.size());
    std::vector<D3D12_RAYTRACING_INSTANCE_DESC> d(count);
    for (uint32_t i = 0; i < count; ++i) {
      std::memcpy(d[i].Transform, transforms[i].data(), sizeof d[i].Transform);
      d[i].InstanceMask = 0xFF;
      d[i].AccelerationStructure = blas->GetGPUVirtualAddress();
    }
    Ref<ID3D12Resource> descs;
    descs.p = upload(d.data(), d.size() * sizeof d[0]);
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS in{};
    in.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
    in.NumDescs = count;
    in.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    in.InstanceDescs = descs->GetGPUVirtualAddress();
    return build(in);
  }
};

TEST_F(Structures, LoadingAndReleasingLeavesNothingBehind) {
  auto once = [&] {
    Ref<ID3D12Resource> blas, tlas;
    blas.p = bottom();
    tlas.p = top(blas, 3);
    EXPECT_NE(nullptr, structureAt(tlas->GetGPUVirtualAddress()));
  };
  once();  // the device's first build may keep what it keeps for every later one
  uint64_t before = localUsage();
  size_t records = structureCount();
  for (int i = 0; i < 5; ++i) once();
  EXPECT_EQ(before, localUsage());
  EXPECT_EQ(records, structureCount());
}

TEST_F(Structures, ABuildCountsAndLivesWhileABufferOrTopLevelNamesIt) {
  uint64_t before = localUsage();
  Ref<ID3D12Resource> blas, tlas;
  blas.p = bottom();
  uint64_t buffer = blas->GetDesc().Width;
  uint64_t withBlas = localUsage();
  // The buffer, and beyond it what the build keeps: at least the vertex and index copies.
  EXPECT_GE(withBlas - before, buffer + uint64_t(triangles) * 12 + 101 * 101 * 12);
  EXPECT_GT(withBlas - before, buffer + uint64_t(triangles) * 12 + 101 * 101 * 12 + 4096)
      << "Embree's own memory is counted too";
  tlas.p = top(blas, 2);
  uint64_t blasAddress = blas->GetGPUVirtualAddress();
  std::shared_ptr<const BuiltStructure> bottomBuild = structureAt(blasAddress);
  std::weak_ptr<const BuiltStructure> watch = bottomBuild;
  bottomBuild.reset();
  blas.reset();
  EXPECT_EQ(nullptr, structureAt(blasAddress)) << "the destroyed buffer took its record along";
  EXPECT_FALSE(watch.expired()) << "the top level still names the build";
  uint64_t tlasBuffer = tlas->GetDesc().Width;
  tlas.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_LT(localUsage(), before + tlasBuffer);
  EXPECT_EQ(before, localUsage());
}

TEST_F(Structures, AFailedEmbreeBuildIsLoggedAndLeavesTheDestinationEmpty) {
  uint64_t before = localUsage();
  g_messages.clear();
  swdSetLogSink([](const char* m) { g_messages.push_back(m); });
  failEmbreeAllocations(true);
  Ref<ID3D12Resource> blas;
  blas.p = bottom();
  failEmbreeAllocations(false);
  swdSetLogSink(nullptr);
  EXPECT_EQ(nullptr, structureAt(blas->GetGPUVirtualAddress()));
  bool logged = false;
  for (const std::string& m : g_messages) logged |= m.find("Embree error") != std::string::npos;
  EXPECT_TRUE(logged);
  uint64_t pages = (blas->GetDesc().Width + 4095) / 4096 * 4096;
  EXPECT_EQ(before + pages, localUsage()) << "nothing but the buffer is counted";
  // A top level over the empty structure has an inactive instance; a new build works.
  Ref<ID3D12Resource> tlas;
  tlas.p = top(blas, 1);
  std::shared_ptr<const BuiltStructure> t0 = structureAt(tlas->GetGPUVirtualAddress());
  ASSERT_NE(nullptr, t0);
  EXPECT_EQ(nullptr, t0->instances[0].blas);
  Ref<ID3D12Resource> again;
  again.p = bottom();
  EXPECT_NE(nullptr, structureAt(again->GetGPUVirtualAddress()));
}

// The box test before Embree only turns away rays Embree misses: rays at every edge and
// corner of the instances' boxes (the grid is flat: a box of no depth), along the faces,
// cut short or started late at them, from near and far, through turned and scaled
// instances; a level with an ill-conditioned transform has no box.
TEST_F(Structures, RaysTheTopLevelsBoxTurnsAwayAreRaysEmbreeMisses) {
  Ref<ID3D12Resource> blas, tlas, skewed;
  blas.p = bottom();
  const float c = std::sqrt(0.5f);
  tlas.p = top(blas, {{1, 0, 0, -50, 0, 1, 0, -50, 0, 0, 1, 0},
                      {0.5f, 0, 0, 0, 0, 0, -0.5f, 0, 0, 0.5f, 0, 30},
                      {c, -c, 0, 120, c, c, 0, 0, 0, 0, 1, -10}});
  skewed.p = top(blas, {{1000, 0, 0, 0, 0, 0.001f, 0, 0, 0, 0, 1, 0}});
  std::shared_ptr<const BuiltStructure> level = structureAt(tlas->GetGPUVirtualAddress());
  ASSERT_NE(nullptr, level);
  ASSERT_TRUE(level->bounded);
  EXPECT_FALSE(structureAt(skewed->GetGPUVirtualAddress())->bounded);

  // The corners of every instance's box, and points along its edges.
  std::vector<std::array<float, 3>> marks;
  for (const InstanceInfo& inst : level->instances)
    for (int k = 0; k < 8; ++k)
      for (float along : {0.0f, 0.37f, 1.0f}) {
        const float local[3] = {k & 1 ? 100.0f : 0.0f, k & 2 ? 100.0f * along : 0.0f, 0.0f};
        std::array<float, 3> w;
        for (int r = 0; r < 3; ++r)
          w[r] = inst.objectToWorld[r * 4] * local[0] + inst.objectToWorld[r * 4 + 1] * local[1] +
                 inst.objectToWorld[r * 4 + 2] * local[2] + inst.objectToWorld[r * 4 + 3];
        marks.push_back(w);
      }
  std::mt19937 random(5);
  std::uniform_real_distribution<float> around(-400.0f, 400.0f), nudge(-1e-3f, 1e-3f);
  const float offsets[] = {0.0f, 1e-6f, -1e-6f, 1e-3f, -1e-3f, 0.5f, -0.5f, 3.0f, -3.0f};
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  uint64_t turnedAway = 0, hits = 0;
  std::vector<RayDesc> asked;
  std::vector<bool> verdicts;
  auto check = [&](const float o[3], const float d[3], float tMin, float tMax) {
    const bool away = missesTopBounds(*level, o, d, tMin, tMax);
    asked.push_back(RayDesc{{o[0], o[1], o[2]}, tMin, {d[0], d[1], d[2]}, tMax});
    verdicts.push_back(away);
    RTCRayHit rh{};
    rh.ray = {o[0], o[1], o[2], tMin, d[0], d[1], d[2], 0, tMax, ~0u, 0, 0};
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(level->scene, &context, &rh);
    const bool hit = rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
    hits += hit;
    turnedAway += away;
    ASSERT_FALSE(away && hit) << "(" << o[0] << ", " << o[1] << ", " << o[2] << ") along (" << d[0] << ", "
                              << d[1] << ", " << d[2] << ") over [" << tMin << ", " << tMax << "] hits at "
                              << rh.ray.tfar;
  };
  for (int i = 0; i < 4000; ++i) {
    const std::array<float, 3>& m = marks[size_t(i) % marks.size()];
    float o[3] = {around(random), around(random), around(random)};
    if (i % 7 == 0) o[2] = m[2];  // in the plane of a face
    float target[3], d[3];
    for (int a = 0; a < 3; ++a) {
      target[a] = m[a] + offsets[(i / 3 + a) % 9] + (i % 5 == 0 ? nudge(random) : 0.0f);
      d[a] = target[a] - o[a];
    }
    if (i % 11 == 0) d[i % 3] = 0.0f;  // parallel to a face
    if (i % 4 == 3)
      for (float& x : d) x = around(random);  // anywhere
    float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(length > 0)) continue;
    for (float& x : d) x /= length;
    check(o, d, 0.0f, 1e30f);
    // Stopping at the mark or starting there, a little short of it and a little past.
    for (float f : {0.999f, 1.0f, 1.001f}) {
      check(o, d, 0.0f, length * f);
      check(o, d, length * f, 1e30f);
    }
  }
  EXPECT_GT(turnedAway, 3000u);
  EXPECT_GT(hits, 3000u);

  // Four rays at a time the test gives each ray's own verdict, for the rays above and
  // for those the lanes hand back: not finite, far, parallel to a face, an empty interval.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const RayDesc odd[] = {{{nan, 0, 0}, 0, {0, 0, 1}, 1e30f},       {{0, 0, 0}, 0, {nan, 0, 1}, 1e30f},
                         {{1e9f, 0, 0}, 0, {-1, 0, 0}, 1e30f},     {{-60, 10, 0}, 0, {1, 0, 0}, 1e30f},
                         {{-60, 10, 5}, 0, {1, 0, 0}, 1e30f},      {{0, 0, 50}, 2, {0, 0, -1}, 1},
                         {{0, 0, 50}, nan, {0, 0, -1}, 1e30f},     {{0, 0, 50}, 0, {1e-30f, 0, -1}, inf},
                         {{300, 300, 300}, 0, {inf, 1, 1}, 1e30f}, {{300, 300, 300}, 0, {-1, -1, -1}, inf}};
  // Each odd ray among plain ones, at every place of a group of four in turn.
  auto plain = [&](size_t k) {
    asked.push_back(asked[k * 97]);
    verdicts.push_back(verdicts[k * 97]);
  };
  for (size_t j = 0; j < std::size(odd); ++j) {
    const RayDesc& r = odd[j];
    const float o[3] = {r.Origin.x, r.Origin.y, r.Origin.z},
                d[3] = {r.Direction.x, r.Direction.y, r.Direction.z};
    for (size_t k = 0; k < j % 4; ++k) plain(k);
    asked.push_back(r);
    verdicts.push_back(missesTopBounds(*level, o, d, r.TMin, r.TMax));
    for (size_t k = j % 4; k < 3; ++k) plain(k);
  }
  std::unique_ptr<bool[]> together(new bool[asked.size()]);
  missesTopBoundsOfRays(*level, asked.data(), uint32_t(asked.size()), together.get());
  for (size_t i = 0; i < asked.size(); ++i) ASSERT_EQ(verdicts[i], together[i]) << "ray " << i;
}

// Builds in one buffer at addresses closer together than a build's bytes: each one
// overwrites those its bytes overlap, which go (a top level naming one keeps it), so that
// builds at moving addresses in a buffer, a ring of per-frame levels, take bounded memory.
TEST_F(Structures, ABuildReplacesTheBuildsItsBytesOverlapInItsBuffer) {
  D3D12_RAYTRACING_GEOMETRY_DESC g;
  const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS in = bottomInputs(64, &g);
  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO info{};
  t.device->GetRaytracingAccelerationStructurePrebuildInfo(&in, &info);
  const uint64_t extent = info.ResultDataMaxSizeInBytes;
  ASSERT_EQ(4352u, extent);  // 256 + 64 bytes a triangle
  Ref<ID3D12Resource> ring, scratch;
  const uint64_t ringBytes = 64 * extent;
  ring.p =
      t.buffer(ringBytes, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE,
               D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  scratch.p = t.buffer(info.ScratchDataSizeInBytes, D3D12_HEAP_TYPE_DEFAULT,
                       D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  const uint64_t base = ring->GetGPUVirtualAddress();
  auto buildAt = [&](uint64_t offset) {
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC b{};
    b.DestAccelerationStructureData = base + offset;
    b.ScratchAccelerationStructureData = scratch->GetGPUVirtualAddress();
    b.Inputs = in;
    t.list->BuildRaytracingAccelerationStructure(&b, 0, nullptr);
    t.run();
    return structureAt(base + offset);
  };
  const size_t records = structureCount();

  // Side by side, both live.
  ASSERT_NE(nullptr, buildAt(0));
  ASSERT_NE(nullptr, buildAt(extent));
  EXPECT_EQ(records + 2, structureCount());
  // Starting inside the one at `extent`: that one goes, the one at 0 stays.
  ASSERT_NE(nullptr, buildAt(extent + 256));
  EXPECT_EQ(nullptr, structureAt(base + extent));
  EXPECT_NE(nullptr, structureAt(base));
  // Starting inside the one at 0 and running into the one at extent + 256: both go.
  ASSERT_NE(nullptr, buildAt(extent - 256));
  EXPECT_EQ(nullptr, structureAt(base + extent + 256));
  EXPECT_EQ(nullptr, structureAt(base));
  EXPECT_EQ(records + 1, structureCount());

  // A top level keeps a replaced build it names.
  std::weak_ptr<const BuiltStructure> named = structureAt(base + extent - 256);
  Ref<ID3D12Resource> tlas;
  D3D12_RAYTRACING_INSTANCE_DESC d{};
  d.Transform[0][0] = d.Transform[1][1] = d.Transform[2][2] = 1;
  d.InstanceMask = 0xFF;
  d.AccelerationStructure = base + extent - 256;
  Ref<ID3D12Resource> descs;
  descs.p = upload(&d, sizeof d);
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS tin{};
  tin.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
  tin.NumDescs = 1;
  tin.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
  tin.InstanceDescs = descs->GetGPUVirtualAddress();
  tlas.p = build(tin);
  buildAt(extent);
  EXPECT_EQ(nullptr, structureAt(base + extent - 256));
  EXPECT_FALSE(named.expired());
  tlas.reset();
  EXPECT_TRUE(named.expired());

  // Many builds at moving offsets: the records and the memory stay bounded.
  const uint64_t usage = localUsage();
  for (uint64_t i = 0; i < 200; ++i) ASSERT_NE(nullptr, buildAt((i * 256) % (ringBytes - extent)));
  EXPECT_LE(structureCount(), records + 2);
  EXPECT_LT(localUsage(), usage + 4 * extent + (1 << 20)) << "no more than a few builds' memory";
}

TEST_F(Structures, BuildsWithoutABarrierBetweenThemRunTogetherAndEachIsRight) {
  constexpr uint32_t kBuilds = 64;
  // Build k: k + 1 triangles, each vertex x offset by k.
  std::vector<Ref<ID3D12Resource>> vbs(kBuilds), results(kBuilds), scratch(kBuilds);
  std::vector<D3D12_RAYTRACING_GEOMETRY_DESC> geometry(kBuilds);
  auto desc = [&](uint32_t k, D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS flags) {
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC b{};
    b.DestAccelerationStructureData = results[k]->GetGPUVirtualAddress();
    b.ScratchAccelerationStructureData = scratch[k]->GetGPUVirtualAddress();
    b.Inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
    b.Inputs.Flags = flags;
    b.Inputs.NumDescs = 1;
    b.Inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    b.Inputs.pGeometryDescs = &geometry[k];
    if (flags & D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PERFORM_UPDATE)
      b.SourceAccelerationStructureData = b.DestAccelerationStructureData;
    return b;
  };
  auto allow = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE;
  for (uint32_t k = 0; k < kBuilds; ++k) {
    std::vector<float> v;
    for (uint32_t tri = 0; tri <= k; ++tri)
      v.insert(v.end(), {float(k), float(tri), 0, float(k), float(tri) + 1, 0, float(k) + 1, float(tri), 0});
    vbs[k].p = upload(v.data(), v.size() * 4);
    results[k].p =
        t.buffer(4096, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE,
                 D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
    scratch[k].p = t.buffer(4096, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                            D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
    geometry[k].Type = D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES;
    geometry[k].Flags = D3D12_RAYTRACING_GEOMETRY_FLAG_OPAQUE;
    geometry[k].Triangles.VertexFormat = DXGI_FORMAT_R32G32B32_FLOAT;
    geometry[k].Triangles.VertexCount = 3 * (k + 1);
    geometry[k].Triangles.VertexBuffer = {vbs[k]->GetGPUVirtualAddress(), 12};
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC b = desc(k, allow);
    t.list->BuildRaytracingAccelerationStructure(&b, 0, nullptr);
  }
  // An update of the first one, recorded without a barrier: it must still follow its build.
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC update =
      desc(0, allow | D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PERFORM_UPDATE);
  t.list->BuildRaytracingAccelerationStructure(&update, 0, nullptr);
  g_messages.clear();
  swdSetLogSink([](const char* m) { g_messages.push_back(m); });
  t.run();
  swdSetLogSink(nullptr);
  EXPECT_TRUE(g_messages.empty()) << g_messages.front();
  for (uint32_t k = 0; k < kBuilds; ++k) {
    std::shared_ptr<const BuiltStructure> b = structureAt(results[k]->GetGPUVirtualAddress());
    ASSERT_NE(nullptr, b) << k;
    EXPECT_EQ(k + 1, b->primitiveCount) << k;
    EXPECT_EQ(float(k), b->vertexData[0][3 * 3 * k]) << k;
  }
}

}  // namespace
}  // namespace swd::test
