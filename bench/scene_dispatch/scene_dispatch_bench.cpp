// Ray dispatch against Embree, in the same run:
//   BM_FindDistIds      entry 2 in id mode over 1280 x 720 (ray from the camera, trace,
//                       closest hit, the id written), recorded, executed, waited for
//   BM_EmbreeIntersect1 rtcIntersect1 on the same rays over one instance scene of the same
//                       64 sphere instances (2.08 million triangles), the instance id
//                       written, on as many threads as the device's workers (SWD_THREADS=1
//                       compares one thread with one)
//   BM_DispatchOverEmbree both in each iteration; "ratio" is Embree's time over ours
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <benchmark/benchmark.h>

#include <embree3/rtcore.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/resources.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/gpu/view_params.h"
#include "renderer/scene/interleave.h"
#include "renderer/scene/testing/dispatch_rig.h"
#include "renderer/shaders/pixel_ray.h"
#include "renderer/shaders/rt/rt_library.h"

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720;
constexpr int kGrid = 8;
constexpr int kSegments = 128;

// Places the 64 spheres row by row, centred on the origin. Index 10 is x = 2, y = 1 and sits at
// (-3.75, -6.25, 0). The position in this list is also the instance id on the Embree side, so the
// order matters for the agreement check.
std::vector<ZUtils::Transform> gridPlacements() {
  std::vector<ZUtils::Transform> out;
  for (int y = 0; y < kGrid; ++y)
    for (int x = 0; x < kGrid; ++x) {
      ZUtils::Transform tm;
      tm.offs = {2.5f * (float(x) - 3.5f), 2.5f * (float(y) - 3.5f), 0};
      out.push_back(tm);
    }
  return out;
}

// Gives the rig's camera and the Embree rays one source, so both sides trace the same picture.
HLSLCameraData topCamera() {
  zedx::ViewParams view;
  view.width = kWidth;
  view.height = kHeight;
  view.axisX = {1, 0, 0};
  view.axisY = {0, 1, 0};
  view.axisZ = {0, 0, 1};
  view.position = {0, 0, 18};
  view.fov = 60.0f;
  view.physical.filmWidth = 36.0f;
  view.physical.zoomFactor = 1.0f;
  view.physical.apertureDist = 1.0f;
  HLSLCameraData camera{};
  view.update(camera);
  return camera;
}

// Holds the same scene twice, once in the renderer's rig and once in Embree, with the rays for the
// Embree side computed in advance. Building it is slow, so the benchmarks share one instance.
struct World {
  zedx::SoftwareDevices devices;
  std::unique_ptr<zedx::testing::DispatchRig> rig;
  zedx::PrimitiveMeshData sphere;
  RTCDevice embree = nullptr;
  RTCScene mesh = nullptr, scene = nullptr;
  std::vector<RTCRay> rays;
  std::vector<int32_t> embreeIds;
  size_t triangles = 0;

  World() {
    zedx::testing::DispatchRigOptions options;
    options.width = kWidth;
    options.height = kHeight;
    options.toolMeshes = false;
    options.placements = gridPlacements();
    rig = std::make_unique<zedx::testing::DispatchRig>(devices.devices(), options);
    zedx::BLASWrapper* m = rig->scene->mainTLAS->addMesh(ZUtils::RefString("sphere"));
    zedx::createSphereMesh(*m, 1.0f, kSegments);
    rig->meshes.push_back(m);
    if (!rig->build()) std::abort();
    rig->setCamera(topCamera());
    HLSLControlData control{};
    control.intersectionFlags = zedx::shaders::kFindIds;
    // Device 0 alone does the dispatch, so it gets all the rows.
    control.rowTotalForDevice = kHeight;
    zedx::uploadToBuffer(rig->scene->perDevice[0].controlCB.get(), &control, sizeof control);

    // Built with the same size and segment count as the rig's sphere, so that both sides hold
    // equal triangles.
    zedx::makeSphereMesh(sphere, 1.0f, kSegments);
    zedx::InterleavedMesh arrays;
    if (!zedx::interleaveMesh(sphere.mesh, &arrays)) std::abort();
    triangles = size_t(arrays.triangleCount) * kGrid * kGrid;
    embree = rtcNewDevice(nullptr);
    mesh = rtcNewScene(embree);
    RTCGeometry g = rtcNewGeometry(embree, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* v = static_cast<float*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, size_t(arrays.vertexCount)));
    // Vertices are interleaved with other data, so the source moves by the full vertex while only
    // its first three floats, 12 bytes, are copied.
    for (int i = 0; i < arrays.vertexCount; ++i)
      std::memcpy(v + 3 * i, &arrays.vertices[i * arrays.numFloatsPerVertex], 12);
    auto* t = static_cast<uint32_t*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, size_t(arrays.triangleCount)));
    std::memcpy(t, arrays.triangles.items(), size_t(arrays.triangleCount) * 12);
    rtcCommitGeometry(g);
    rtcAttachGeometry(mesh, g);
    rtcReleaseGeometry(g);
    rtcCommitScene(mesh);
    scene = rtcNewScene(embree);
    unsigned id = 0;
    for (const ZUtils::Transform& tm : gridPlacements()) {
      RTCGeometry inst = rtcNewGeometry(embree, RTC_GEOMETRY_TYPE_INSTANCE);
      rtcSetGeometryInstancedScene(inst, mesh);
      // Column by column: the three axes, then the offset. The axes stay unit length because the
      // placements only move the sphere.
      const float columns[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, tm.offs.x, tm.offs.y, tm.offs.z};
      rtcSetGeometryTransform(inst, 0, RTC_FORMAT_FLOAT3X4_COLUMN_MAJOR, columns);
      rtcCommitGeometry(inst);
      // The id is given explicitly to tie it to the placement's index; a hit reports it back in
      // instID[0].
      rtcAttachGeometryByID(scene, inst, id++);
      rtcReleaseGeometry(inst);
    }
    rtcCommitScene(scene);
    const HLSLCameraData camera = topCamera();
    // Filled row by row, so pixel (x, y) is at y * 1280 + x, the index embreePass computes.
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        const zedx::shaders::PixelRay r = zedx::shaders::pixelRay(camera, x, y);
        RTCRay ray{};
        ray.org_x = r.origin.x;
        ray.org_y = r.origin.y;
        ray.org_z = r.origin.z;
        ray.dir_x = r.direction.x;
        ray.dir_y = r.direction.y;
        ray.dir_z = r.direction.z;
        ray.tnear = 0;
        ray.tfar = 1e30f;
        ray.mask = 0xFFFFFFFF;
        rays.push_back(ray);
      }
    embreeIds.resize(rays.size());
  }
  // The scenes go before the Embree device they were made from.
  ~World() {
    rig.reset();
    rtcReleaseScene(scene);
    rtcReleaseScene(mesh);
    rtcReleaseDevice(embree);
  }

  // Submits entry 2 for the full picture and waits, so the time taken covers recording, execution
  // and the wait together.
  void dispatch() {
    zedx::RayDispatchDesc desc;
    desc.width = kWidth;
    desc.height = kHeight;
    desc.devices.append(0);
    rig->scene->dispatchRays(desc, 2, false, nullptr);
    devices[0].cmdWrapper->waitForGpu();
  }

  // Threads draw blocks of 8 rows from a shared counter, 90 blocks in all, so a thread with cheap
  // rows simply takes more. Each pixel belongs to one block, which lets the ids be written without
  // a lock.
  void embreePass(unsigned threads) {
    std::atomic<uint32_t> nextRow{0};
    auto work = [&] {
      RTCIntersectContext context;
      rtcInitIntersectContext(&context);
      for (uint32_t y; (y = nextRow.fetch_add(8)) < kHeight;)
        for (uint32_t row = y; row < std::min(y + 8, kHeight); ++row)
          for (uint32_t x = 0; x < kWidth; ++x) {
            const size_t i = size_t(row) * kWidth + x;
            RTCRayHit hit{};
            hit.ray = rays[i];
            // Embree fills in the hit fields only when it finds one, so they must start out
            // invalid for a miss to be told apart.
            hit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            hit.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(scene, &context, &hit);
            // A miss is stored as -1, the form in which the agreement check compares it with the
            // ids read from the rig.
            embreeIds[i] = hit.hit.geomID == RTC_INVALID_GEOMETRY_ID ? -1 : int32_t(hit.hit.instID[0]);
          }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread works too; with threads = 1 no thread is created.
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
  }
};

World& world() {
  // Built on first use, ahead of the caller's timing loop, so the setup is not measured.
  static World w;
  return w;
}

void BM_FindDistIds(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) w.dispatch();
  state.counters["rays/s"] = benchmark::Counter(double(kWidth) * kHeight, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["triangles"] = double(w.triangles);
}
BENCHMARK(BM_FindDistIds)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmbreeIntersect1(benchmark::State& state) {
  World& w = world();
  // As many as the device's workers: SWD_THREADS when set (1: the queue's thread alone).
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  if (const char* v = std::getenv("SWD_THREADS"); v && std::atoi(v) > 0) threads = unsigned(std::atoi(v));
  for (auto _ : state) w.embreePass(threads);
  state.counters["rays/s"] = benchmark::Counter(double(kWidth) * kHeight, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EmbreeIntersect1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both passes in each iteration, one after the other, so that a load that comes and goes
// meets both alike: "ratio" is Embree's time over the dispatch's, summed over the
// iterations (the figure to watch; 1 would be as fast as Embree alone).
void BM_DispatchOverEmbree(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  World& w = world();
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  if (const char* v = std::getenv("SWD_THREADS"); v && std::atoi(v) > 0) threads = unsigned(std::atoi(v));
  double dispatched = 0, embree = 0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    w.dispatch();
    Clock::time_point t1 = Clock::now();
    w.embreePass(threads);
    Clock::time_point t2 = Clock::now();
    double d = std::chrono::duration<double>(t1 - t0).count();
    dispatched += d;
    embree += std::chrono::duration<double>(t2 - t1).count();
    // Only the dispatch is reported as the iteration's time; Embree's share shows up in the ratio
    // alone.
    state.SetIterationTime(d);
  }
  // With 90 ms for Embree and 120 ms for the dispatch the ratio is 0.75.
  state.counters["ratio"] = dispatched > 0 ? embree / dispatched : 0;
}
BENCHMARK(BM_DispatchOverEmbree)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The two passes agree pixel for pixel (checked once, not timed).
void BM_AgreementCheck(benchmark::State& state) {
  World& w = world();
  w.dispatch();
  w.embreePass(1);
  const std::vector<int32_t> ids = w.rig->readIds(0);
  int64_t mismatches = 0, hits = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    mismatches += ids[i] != w.embreeIds[i];
    // Shows that the agreement means something: if both sides missed everywhere, mismatches would
    // be 0 as well.
    hits += ids[i] >= 0;
  }
  // The comparison is done by now; the loop is there because the library expects a benchmark to
  // run its iterations.
  for (auto _ : state) benchmark::DoNotOptimize(mismatches);
  state.counters["mismatches"] = double(mismatches);
  state.counters["hits"] = double(hits);
}
BENCHMARK(BM_AgreementCheck)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
