// 10^6 instances of one cube in a main top-level structure, against the anchors of the
// same run:
//   BM_FullBuild        scheduleBuildAS + execution     vs BM_EmbreeBuild (10^6 instance
//                       geometries made, committed and attached, the scene committed; the
//                       previous scene released, as a rebuild replaces it)
//   BM_UploadMoved      10^5 moves, uploadInstances      vs BM_EmbreeMove (rtcSetGeometryTransform
//                       + execution                         and rtcCommitGeometry on 10^5,
//                                                           rtcCommitScene)
//   BM_UploadMaskOnly   mask bit 5 of 10^5 instances, uploadInstances + execution (in place)
#include "renderer/scene/scene.h"

#include <benchmark/benchmark.h>

#include <embree3/rtcore.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "renderer/gpu/software_devices.h"
#include "renderer/scene/material_ref.h"
#include "renderer/scene/primitive_meshes.h"

namespace {

// 10^6 instances fill the 100 x 100 x 100 grid of placement() exactly. kMoved has to divide
// kInstances, as moved() steps by their integer quotient.
constexpr int kInstances = 1000000;
constexpr int kMoved = 100000;

// The turn about z depends on the index, so neighbours differ in rotation. Adding to turn rotates
// every instance in place and leaves its grid position alone.
ZUtils::Transform placement(int i, float turn) {
  const float a = 0.001f * float(i) + turn;
  ZUtils::Transform tm;
  tm.m.v[0] = {std::cos(a), std::sin(a), 0};
  tm.m.v[1] = {-std::sin(a), std::cos(a), 0};
  tm.m.v[2] = {0, 0, 1};
  // The index read as three base-100 digits, at a spacing of 3: i = 123456 gives cells 56, 34 and
  // 12, so the offset (168, 102, 36).
  tm.offs = {3.0f * float(i % 100), 3.0f * float((i / 100) % 100), 3.0f * float(i / 10000)};
  return tm;
}

// The moved instances: every tenth.
int moved(int k) {
  // The step is 10, so the last one, k = 99,999, is instance 999,990 and stays in range.
  return k * (kInstances / kMoved);
}

// One scene shared by the upload and build benchmarks; transforms and masks changed by one stay in
// place for the next.
struct World {
  ZUtils::ThreadManager* threads = ZUtils::createThreadManager();
  zedx::SoftwareDevices devices;
  std::unique_ptr<zedx::Scene> scene;
  zedx::BLASWrapper* cube = nullptr;
  std::vector<int32_t> ids;
  zedx::PrimitiveMeshData cubeData;

  World() {
    scene = std::make_unique<zedx::Scene>(devices.devices(), nullptr, threads, nullptr, nullptr);
    zedx::TLASWrapper& tlas = *scene->mainTLAS;
    cube = tlas.addMesh(ZUtils::RefString("cube"));
    zedx::createCubeMesh(*cube, 1.0f);
    zedx::makeCubeMesh(cubeData, 1.0f);
    // The same list drives both steps: the cube's geometry is copied to the device first, then its
    // bottom-level structure is built from it.
    ZE::Table<zedx::BLASWrapper*> pending;
    pending.append(cube);
    scene->copyGeometryToGPU(pending);
    zedx::GpuMemoryUsage peak;
    scene->buildBLAS(pending, peak, false);
    // ids maps the benchmark's index to the id the scene handed out, so nothing here relies on the
    // two being equal.
    ids.reserve(kInstances);
    for (int i = 0; i < kInstances; ++i) {
      const ZUtils::Transform tm = placement(i, 0);
      ids.push_back(tlas.addInstance(cube, &tm, zedx::encodeMaterialRef(0)));
    }
  }
  // The scene was given the thread manager and the devices, so it goes first. The devices are a
  // member and outlast this body.
  ~World() {
    scene.reset();
    ZUtils::deleteThreadManager(threads);
  }
  // Records a full build and waits for it, so a benchmark calling this before its loop starts from
  // a built structure with no work of its own pending.
  bool build() {
    const bool ok = scene->mainTLAS->scheduleBuildAS(threads, 0);
    scene->submitAndWaitAll();
    return ok;
  }
};

World& world() {
  static World* w = new World;  // for the process: the pool outlives the benchmarks
  return *w;
}

// The Embree side of the comparison, fed with the same cube data and the same placement() as
// World.
struct Embree {
  RTCDevice device = rtcNewDevice(nullptr);
  RTCScene cube = nullptr;
  RTCScene scene = nullptr;

  // Calling world() here builds the whole World first, if no benchmark has done so yet.
  Embree() {
    const zedx::PrimitiveMeshData& data = world().cubeData;
    const zedx::GeomVertexChannel* p = data.mesh.findVertexChannel(zedx::kChannelPositions);
    cube = rtcNewScene(device);
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    // Embree allocates and owns the buffer. The stride of 12 bytes is three packed floats, which
    // the memcpy below relies on.
    auto* v = static_cast<float*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, size_t(p->elementCount)));
    std::memcpy(v, p->data, size_t(p->elementCount) * 12);
    auto* t = static_cast<unsigned*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, size_t(data.mesh.faceCount)));
    std::memcpy(t, p->faceIndices, size_t(data.mesh.faceCount) * 12);
    rtcCommitGeometry(g);
    rtcAttachGeometry(cube, g);
    // The scene holds its own reference after the attach, so this drops only the local one.
    rtcReleaseGeometry(g);
    rtcCommitScene(cube);
  }
  // The instance scene as a top-level build makes it: dynamic, medium quality.
  RTCScene buildInstances(float turn) {
    RTCScene s = rtcNewScene(device);
    rtcSetSceneFlags(s, RTCSceneFlags(RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION | RTC_SCENE_FLAG_DYNAMIC));
    rtcSetSceneBuildQuality(s, RTC_BUILD_QUALITY_MEDIUM);
    for (int i = 0; i < kInstances; ++i) {
      RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
      rtcSetGeometryInstancedScene(g, cube);
      const ZUtils::Transform tm = placement(i, turn);
      // Embree reads twelve consecutive floats, column by column: the three vectors of m, then
      // offs. The Transform's memory layout has to match that.
      rtcSetGeometryTransform(g, 0, RTC_FORMAT_FLOAT3X4_COLUMN_MAJOR, &tm);
      rtcCommitGeometry(g);
      // The geometry ID is the instance index, which lets BM_EmbreeMove fetch an instance by
      // moved(k).
      rtcAttachGeometryByID(s, g, unsigned(i));
      rtcReleaseGeometry(g);
    }
    rtcCommitScene(s);
    return s;
  }
};

Embree& embree() {
  static Embree* e = new Embree;
  return *e;
}

// The old scene is released only after its replacement is committed, so two full instance scenes
// exist at once in every iteration. The first is made outside the timing.
void BM_EmbreeBuild(benchmark::State& state) {
  Embree& e = embree();
  RTCScene previous = e.buildInstances(0);
  for (auto _ : state) {
    RTCScene next = e.buildInstances(0);
    rtcReleaseScene(previous);
    previous = next;
  }
  rtcReleaseScene(previous);
  state.SetItemsProcessed(state.iterations() * kInstances);
}
// Wall-clock time, because Embree spreads the commit over worker threads that the main thread's
// CPU time would miss.
BENCHMARK(BM_EmbreeBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FullBuild(benchmark::State& state) {
  World& w = world();
  // An untimed build first, so the loop measures rebuilds and not the first build of the
  // structure.
  w.build();
  double recordSeconds = 0;
  for (auto _ : state) {
    // recordSeconds covers the recording alone; the iteration's own time also includes the submit
    // and wait.
    const auto start = std::chrono::steady_clock::now();
    if (!w.scene->mainTLAS->scheduleBuildAS(w.threads, 0)) state.SkipWithError("build failed");
    recordSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    w.scene->submitAndWaitAll();
  }
  // Mean per iteration in milliseconds: 0.15 s over 3 iterations reports 50.
  state.counters["record_ms"] = 1000.0 * recordSeconds / double(state.iterations());
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_FullBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmbreeMove(benchmark::State& state) {
  Embree& e = embree();
  // Made once and kept in e.scene, so later repetitions go on moving the same instances.
  if (!e.scene) e.scene = e.buildInstances(0);
  static float turn = 0;
  for (auto _ : state) {
    turn += 0.01f;
    for (int k = 0; k < kMoved; ++k) {
      // rtcGetGeometry adds no reference, so there is no release to match it.
      RTCGeometry g = rtcGetGeometry(e.scene, unsigned(moved(k)));
      const ZUtils::Transform tm = placement(moved(k), turn);
      rtcSetGeometryTransform(g, 0, RTC_FORMAT_FLOAT3X4_COLUMN_MAJOR, &tm);
      // Without this commit the new transform would not take effect in the scene commit that
      // follows the loop.
      rtcCommitGeometry(g);
    }
    rtcCommitScene(e.scene);
  }
  state.SetItemsProcessed(state.iterations() * kMoved);
}
BENCHMARK(BM_EmbreeMove)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UploadMoved(benchmark::State& state) {
  World& w = world();
  zedx::TLASWrapper& tlas = *w.scene->mainTLAS;
  // The structure has to be built before the loop, as uploadInstances is measured here as an
  // update of an existing one.
  w.build();
  static float turn = 0;  // every repetition moves them further
  double recordSeconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    turn += 0.01f;
    for (int k = 0; k < kMoved; ++k) {
      const int32_t id = w.ids[size_t(moved(k))];
      // The inner call runs first: setInstanceTransform stores the placement, and its return value
      // tells markInstanceDirty what to mark for this id.
      tlas.markInstanceDirty(id, tlas.setInstanceTransform(tlas.findInstance(id), id, placement(moved(k), turn)));
    }
    tlas.uploadInstances();
    // The recorded part includes the 10^5 transform changes on the CPU as well as uploadInstances.
    recordSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    w.scene->submitAndWaitAll();
  }
  state.counters["record_ms"] = 1000.0 * recordSeconds / double(state.iterations());
  state.SetItemsProcessed(state.iterations() * kMoved);
}
BENCHMARK(BM_UploadMoved)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UploadMaskOnly(benchmark::State& state) {
  World& w = world();
  zedx::TLASWrapper& tlas = *w.scene->mainTLAS;
  w.build();
  static int mode = 1;  // set, then clear, across repetitions too
  double recordSeconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // 32 is 1 << 5, the mask bit this benchmark toggles.
    for (int k = 0; k < kMoved; ++k) tlas.setInstanceMask(w.ids[size_t(moved(k))], 32, mode);
    // Alternates 1, 2, 1, 2, so each iteration reverses the one before and the masks really change
    // every time.
    mode = 3 - mode;
    tlas.uploadInstances();
    recordSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    w.scene->submitAndWaitAll();
  }
  state.counters["record_ms"] = 1000.0 * recordSeconds / double(state.iterations());
  state.SetItemsProcessed(state.iterations() * kMoved);
}
BENCHMARK(BM_UploadMaskOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
