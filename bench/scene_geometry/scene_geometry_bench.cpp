// One grid mesh of 1000 × 500 quads (1M triangles) with positions, normals and texture
// coordinates, each on an index array of its own (numbered differently, so the tuples
// must be matched), against the anchors of the same run:
//   BM_SetData            interleave and upload   vs BM_MemcpyOutput (its output bytes)
//   BM_UploadMergeExecute merge, copy, execute    vs BM_MemcpyOutput (bytes per second)
//   BM_BuildAndExecute    scheduleBuildAS + run   vs BM_EmbreeCommit (same vertices, indices)
//   BM_ThousandCubes      1000 one-geometry meshes from builder to built structure.
#include "renderer/scene/scene.h"

#include <benchmark/benchmark.h>

#include <embree3/rtcore.h>

#include <cstring>
#include <memory>
#include <vector>

#include "renderer/gpu/software_devices.h"
#include "renderer/scene/interleave.h"
#include "renderer/scene/primitive_meshes.h"
#include "renderer/scene/testing/owned_mesh.h"

namespace {

constexpr int kQuadsX = 1000, kQuadsY = 500;

struct Grid {
  zedx::testing::OwnedMesh mesh;
  std::vector<float> positions;     // as Embree reads them
  std::vector<uint32_t> triangles;  // position indices
  size_t outputBytes = 0;           // the interleaved vertices and triangles

  Grid() {
    const int vx = kQuadsX + 1, vy = kQuadsY + 1, n = vx * vy;
    zedx::testing::OwnedChannel p, nrm, uv;
    p.kind = zedx::kChannelPositions;
    nrm.kind = zedx::kChannelNormals;
    uv.kind = zedx::kChannelUVs;
    // Normals stored back to front, texture coordinates column by column.
    auto normalOf = [&](int i) { return n - 1 - i; };
    auto uvOf = [&](int i) { return (i % vx) * vy + i / vx; };
    p.data.resize(size_t(3) * n);
    nrm.data.resize(size_t(3) * n);
    uv.data.resize(size_t(3) * n);
    for (int y = 0; y < vy; ++y)
      for (int x = 0; x < vx; ++x) {
        const int i = y * vx + x;
        const float h = 0.05f * float((x * 7 + y * 13) % 17);
        float* pp = &p.data[size_t(3) * i];
        pp[0] = float(x) * 0.01f;
        pp[1] = float(y) * 0.01f;
        pp[2] = h;
        float* np = &nrm.data[size_t(3) * normalOf(i)];
        np[0] = 0.0f;
        np[1] = 0.0f;
        np[2] = 1.0f;
        float* up = &uv.data[size_t(3) * uvOf(i)];
        up[0] = float(x) / float(kQuadsX);
        up[1] = float(y) / float(kQuadsY);
        up[2] = 0.0f;
      }
    for (int y = 0; y < kQuadsY; ++y)
      for (int x = 0; x < kQuadsX; ++x) {
        const int a = y * vx + x, b = a + 1, c = a + vx, d = c + 1;
        for (int corner : {a, b, d, a, d, c}) {
          p.indices.push_back(corner);
          nrm.indices.push_back(normalOf(corner));
          uv.indices.push_back(uvOf(corner));
          triangles.push_back(uint32_t(corner));
        }
      }
    positions = p.data;
    positions.push_back(0.0f);  // Embree reads 4 bytes past the last vertex
    mesh.faceCount = 2 * kQuadsX * kQuadsY;
    mesh.channels = {std::move(p), std::move(nrm), std::move(uv)};
    mesh.publish("grid");
    outputBytes = size_t(n) * 8 * sizeof(float) + triangles.size() * sizeof(uint32_t);
  }
};

const Grid& grid() {
  static Grid* g = new Grid;
  return *g;
}

void BM_MemcpyOutput(benchmark::State& state) {
  const size_t bytes = grid().outputBytes;
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_SetData(benchmark::State& state) {
  grid();  // made before the clock runs
  zedx::SoftwareDevices devices;
  zedx::BLASWrapper mesh(ZUtils::RefString("grid"), 0, devices.devices());
  // A first round outside the clock makes the heaps and touches the memory.
  mesh.setData(grid().mesh.mesh, nullptr, false);
  mesh.clearGeometry();
  for (auto _ : state) {
    if (mesh.setData(grid().mesh.mesh, nullptr, false) < 0) state.SkipWithError("refused");
    state.PauseTiming();
    mesh.clearGeometry();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(grid().outputBytes));
}

void BM_Interleave(benchmark::State& state) {
  grid();
  for (auto _ : state) {
    zedx::InterleavedMesh out;
    if (!zedx::interleaveMesh(grid().mesh.mesh, &out)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(out.vertices.items());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(grid().outputBytes));
}

// The grid as one mesh of a scene, merged and copied once (heaps made, memory touched).
struct UploadedGrid {
  zedx::SoftwareDevices devices;
  zedx::Scene scene{devices.devices(), nullptr, nullptr, nullptr, nullptr};
  zedx::BLASWrapper mesh{ZUtils::RefString("grid"), 0, devices.devices()};
  ZE::Table<zedx::BLASWrapper*> pending;
  UploadedGrid() {
    mesh.setData(grid().mesh.mesh, nullptr, false);
    pending.append(&mesh);
    scene.copyGeometryToGPU(pending);
  }
};

void BM_UploadMergeExecute(benchmark::State& state) {
  UploadedGrid g;
  for (auto _ : state) g.scene.copyGeometryToGPU(g.pending);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(grid().outputBytes));
}

void BM_BuildAndExecute(benchmark::State& state) {
  UploadedGrid g;
  zedx::Scene& scene = g.scene;
  zedx::BLASWrapper& mesh = g.mesh;
  zedx::GpuMemoryUsage peak;
  scene.buildBLAS(g.pending, peak, false);
  for (auto _ : state) {
    zedx::TableOfTmpResources temporaries;
    zedx::BLASWrapper::ScheduleTimes times;
    if (!mesh.scheduleBuildAS(zedx::BLASWrapper::kBuildTriangles, nullptr, temporaries, times, false))
      state.SkipWithError("build failed");
    scene.submitAndWaitAll();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * grid().mesh.faceCount);
}

void BM_EmbreeCommit(benchmark::State& state) {
  RTCDevice device = rtcNewDevice(nullptr);
  const Grid& g = grid();
  for (auto _ : state) {
    RTCScene scene = rtcNewScene(device);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, g.positions.data(), 0,
                               12, (g.positions.size() - 1) / 3);
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, g.triangles.data(), 0,
                               12, g.triangles.size() / 3);
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene);
    rtcReleaseScene(scene);
  }
  rtcReleaseDevice(device);
  state.SetItemsProcessed(int64_t(state.iterations()) * grid().mesh.faceCount);
}

void BM_ThousandCubes(benchmark::State& state) {
  zedx::SoftwareDevices devices;
  zedx::Scene scene(devices.devices(), nullptr, nullptr, nullptr, nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    grid();  // keeps the first run's set-up out of the clock
    state.ResumeTiming();
    std::vector<std::unique_ptr<zedx::BLASWrapper>> meshes;
    ZE::Table<zedx::BLASWrapper*> pending;
    for (int i = 0; i < 1000; ++i) {
      meshes.push_back(std::make_unique<zedx::BLASWrapper>(ZUtils::RefString("cube"), i, devices.devices()));
      zedx::createCubeMesh(*meshes.back(), 1.0f);
      pending.append(meshes.back().get());
    }
    scene.copyGeometryToGPU(pending);
    zedx::GpuMemoryUsage peak;
    if (!scene.buildBLAS(pending, peak, false)) state.SkipWithError("build failed");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}

BENCHMARK(BM_MemcpyOutput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SetData)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Interleave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadMergeExecute)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildAndExecute)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmbreeCommit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThousandCubes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
