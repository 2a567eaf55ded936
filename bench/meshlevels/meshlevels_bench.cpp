// Two builds measured against their floors:
// - a 6-level voxel (1,024 base triangles, 1,048,576 at level 5) loaded adaptively for
//   a viewer that asks level 5 everywhere, against the fixed-level read of level 5;
// - the sphere tree over 10^6 random spheres, on all threads and on one, against
//   Embree's build of the same boxes as user geometry, on all threads and on one.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "foundation/thread_manager.h"
#include "import/meshfile/mesh_view_provider.h"
#include "import/meshfile/mesh_voxel.h"
#include "import/meshfile/multi_level_channels.h"
#include "import/meshfile/sd_sphere_tree.h"
#include "import/meshfile/stored_levels_builder.h"
#include "import/meshfile/vector_stream.h"

using namespace ZUtils;

namespace {

constexpr int kLevels = 6;
constexpr uint32_t kSpheres = 1000000;

// A wavy sheet of 16 x 32 quads; every level lifts its vertices a little further.
std::vector<uint8_t> levelsVoxel() {
  std::vector<float> positions;
  std::vector<uint32_t> triangles;
  const uint32_t nx = 32, ny = 16;
  // Both bounds are inclusive: 32 x 16 quads need 33 x 17 = 561 vertices, stored row by row.
  for (uint32_t y = 0; y <= ny; ++y)
    for (uint32_t x = 0; x <= nx; ++x) positions.insert(positions.end(), {float(x), float(y), 0.0f});
  for (uint32_t y = 0; y < ny; ++y)
    for (uint32_t x = 0; x < nx; ++x) {
      // A row holds nx + 1 = 33 vertices, so the quad at x = 1, y = 1 has a = 34 and gives the
      // triangles 34, 35, 67 and 35, 68, 67, both wound the same way.
      uint32_t a = y * (nx + 1) + x;
      triangles.insert(triangles.end(), {a, a + 1, a + nx + 1, a + 1, a + nx + 2, a + nx + 1});
    }
  SplitLevels split = splitLevels(positions, triangles, kLevels,
                                  [](int k, const float* a, const float* b, bool kept, float out[3]) {
                                    for (int i = 0; i < 2; ++i) out[i] = kept ? a[i] : 0.5f * (a[i] + b[i]);
                                    // Reads out[0] and out[1], so it must follow the loop above.
                                    // The height grows with k, to at most 0.5 either way at k = 5,
                                    // and kept vertices are lifted too.
                                    out[2] = 0.1f * k * std::sin(out[0]) * std::cos(out[1]);
                                  });
  MultiLevelParts parts;
  parts.metric.assign(split.vertexCount(0), 1e6f);  // level 5 from anywhere near
  MeshVoxel voxel;
  voxel.setChannels(multiLevelChannels(split, parts));
  VectorStream stream;
  if (ErrorCode error = voxel.save(stream)) {
    fprintf(stderr, "%s\n", errorText(error).c_str());
    exit(1);
  }
  fprintf(stderr, "multi-level voxel: %u triangles at level %d, %zu bytes\n",
          split.triangleCount(kLevels - 1), kLevels - 1, stream.bytes().size());
  return stream.copyBytes();
}

// Built on the first call and shared by both load benchmarks. loadVoxel calls it ahead of its
// timing loop, so generating and saving the voxel is not measured.
const std::vector<uint8_t>& voxelBytes() {
  static const std::vector<uint8_t> bytes = levelsVoxel();
  return bytes;
}

class NearViewer final : public MeshViewProvider {
 public:
  // Gives the same answer for every context: a viewer 10 units above (16, 8), the centre of the 32
  // x 16 sheet.
  void getViewParameters(float* a, float* b, float viewer[4], const MeshViewContext&) override {
    *a = 0.001f;
    *b = 1.0f;
    viewer[0] = 16, viewer[1] = 8, viewer[2] = 10, viewer[3] = 1;
  }
};

void loadVoxel(benchmark::State& state, MeshViewProvider* viewer, int level) {
  const std::vector<uint8_t>& bytes = voxelBytes();
  uint32_t triangles = 0;
  for (auto _ : state) {
    // A new stream and voxel on each pass, so no load finds anything left by the one before;
    // creating and destroying them is part of the measured time.
    VectorStream stream(bytes);
    MeshVoxel voxel;
    voxel.viewProvider = viewer;
    if (ErrorCode error = voxel.load(stream, 0, &level)) {
      state.SkipWithError(errorText(error).c_str());
      return;
    }
    triangles = voxel.getChannel(kChannelFaces)->elementCount;
    benchmark::DoNotOptimize(voxel.getChannel(kChannelVertices)->data);
  }
  // Both runs should report 1,024 x 4^5 = 1,048,576 here; a smaller number in the adaptive run
  // means part of the sheet was loaded at a coarser level and the two times cannot be compared.
  state.counters["triangles"] = triangles;
}

void BM_FixedLevel5(benchmark::State& state) {
  loadVoxel(state, nullptr, kLevels - 1);
}
BENCHMARK(BM_FixedLevel5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AdaptiveAllAtLevel5(benchmark::State& state) {
  NearViewer viewer;
  loadVoxel(state, &viewer, 0);
}
BENCHMARK(BM_AdaptiveAllAtLevel5)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Spheres {
  std::vector<float> positions, radii;
  SDParticleSystemObject object{0, kSpheres};
};

const Spheres& spheres() {
  static const Spheres data = [] {
    Spheres s;
    // The fixed seed gives both tree builders, and repeated runs of the program, the same spheres.
    std::mt19937 random(106);
    std::uniform_real_distribution<float> place(0.0f, 100.0f), size(0.05f, 0.5f);
    for (uint32_t i = 0; i < kSpheres; ++i) {
      s.positions.insert(s.positions.end(), {place(random), place(random), place(random)});
      s.radii.push_back(size(random));
    }
    return s;
  }();
  return data;
}

void BM_SphereTree(benchmark::State& state) {
  const Spheres& s = spheres();
  const bool threaded = state.range(0) != 1;
  // Created ahead of the loop, so that setting up the pool is not timed; Arg(1) passes a null pool
  // for the single-threaded build.
  ThreadManager* pool = threaded ? createThreadManager() : nullptr;
  int64_t nodes = 0;
  for (auto _ : state) {
    SDSphereTree<> tree;
    tree.addParticleSystem({&s.object, -1, s.positions.data(), s.radii.data(), nullptr});
    if (!tree.build(nullptr, pool, kSphereTreeQuiet)) state.SkipWithError("build failed");
    nodes = tree.nodeCount();
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["threads"] = threaded ? getDefaultThreadCount() : 1;
  deleteThreadManager(pool);
}
BENCHMARK(BM_SphereTree)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Embree may call this from several build threads at once, so it only reads the shared spheres.
// The box is the centre plus and minus the radius: centre 10 and radius 0.5 on an axis give 9.5 to
// 10.5.
void sphereBounds(const RTCBoundsFunctionArguments* args) {
  const Spheres& s = *static_cast<const Spheres*>(args->geometryUserPtr);
  const float* c = &s.positions[3 * args->primID];
  float r = s.radii[args->primID];
  RTCBounds* b = args->bounds_o;
  b->lower_x = c[0] - r, b->lower_y = c[1] - r, b->lower_z = c[2] - r;
  b->upper_x = c[0] + r, b->upper_y = c[1] + r, b->upper_z = c[2] + r;
}

void BM_EmbreeUserGeometry(benchmark::State& state) {
  const Spheres& s = spheres();
  RTCDevice device = rtcNewDevice(state.range(0) == 1 ? "threads=1" : nullptr);
  for (auto _ : state) {
    RTCScene scene = rtcNewScene(device);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_USER);
    rtcSetGeometryUserPrimitiveCount(geometry, kSpheres);
    rtcSetGeometryUserData(geometry, const_cast<Spheres*>(&s));
    // The bounds are all the build needs; no intersection callback is set because no ray is traced
    // here.
    rtcSetGeometryBoundsFunction(geometry, sphereBounds, nullptr);
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);
    // The scene took its own reference on attaching, so releasing this one leaves the geometry
    // alive until rtcReleaseScene.
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene);
    rtcReleaseScene(scene);
  }
  rtcReleaseDevice(device);
}
BENCHMARK(BM_EmbreeUserGeometry)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
