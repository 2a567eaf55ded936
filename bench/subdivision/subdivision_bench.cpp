// Catmull-Clark level 2 of a 500 x 500 quad grid stored as triangles, through
// MeshVoxel::subdivide on one thread, against OpenSubdiv's own refinement of the same
// quads (refiner, uniform refinement, positions interpolated to the last level); and the
// voxel with one UV channel on all threads.
#include <benchmark/benchmark.h>
#include <opensubdiv/far/primvarRefiner.h>
#include <opensubdiv/far/topologyDescriptor.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/thread_manager.h"
#include "import/meshfile/mesh_voxel.h"

using namespace ZUtils;
namespace Far = OpenSubdiv::Far;
namespace Sdc = OpenSubdiv::Sdc;

namespace {

constexpr int kSide = 500;  // quads per side
constexpr int kLevel = 2;

struct Grid {
  std::vector<float> positions;
  std::vector<int> quads;  // four vertices each
};

const Grid& grid() {
  static const Grid g = [] {
    Grid out;
    for (int y = 0; y <= kSide; ++y)
      for (int x = 0; x <= kSide; ++x)
        out.positions.insert(out.positions.end(),
                             {float(x), float(y), std::sin(x * 0.05f) * std::cos(y * 0.05f)});
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const int a = y * (kSide + 1) + x;
        out.quads.insert(out.quads.end(), {a, a + 1, a + kSide + 2, a + kSide + 1});
      }
    }
    return out;
  }();
  return g;
}

// The grid as an exporter stores it: each quad (a, b, c, d) as (a, b, c), (a, c, d) with the
// diagonal hidden; optionally one UV channel over the same triangles.
MeshChannelList voxelChannels(bool withUVs) {
  const Grid& g = grid();
  std::vector<int32_t> triangles, info;
  for (size_t q = 0; q < g.quads.size(); q += 4) {
    const int* v = &g.quads[q];
    triangles.insert(triangles.end(), {v[0], v[1], v[2], v[0], v[2], v[3]});
    info.insert(info.end(), {0, 3, 0, 0, 6, 0});
  }
  MeshChannelList channels;
  channels.push_back(channelFromValues(kChannelVertices, kChannelFaces, kChannelPerVertex, g.positions, 12));
  channels.push_back(channelFromValues(kChannelFaces, 0, kChannelIndices, triangles, 12));
  channels.push_back(channelFromValues(kChannelFaceInfo, 0, kChannelFaceRecords, info, 12));
  if (withUVs) {
    std::vector<float> uvs;
    for (size_t v = 0; v < g.positions.size(); v += 3)
      uvs.insert(uvs.end(), {g.positions[v] / kSide, g.positions[v + 1] / kSide, 0});
    channels.push_back(channelFromValues(kChannelMapBase, kChannelFaces, kChannelPerVertex, uvs, 12));
  }
  return channels;
}

// A pool that runs every job as a single part.
class OneThreadPool final : public ThreadManager {
 public:
  OneThreadPool() : inner_(createThreadManager()) {}
  ~OneThreadPool() override { deleteThreadManager(inner_); }
  void terminateAll(int force) override { inner_->terminateAll(force); }
  int runMultiThreaded(int, MultiThreaded* job, ProgressCallback* progress, int report) override {
    return inner_->runMultiThreaded(1, job, progress, report);
  }
  void setPriority(int index) override { inner_->setPriority(index); }
  int startThread(ThreadProcedure* procedure, void* data, int index) override {
    return inner_->startThread(procedure, data, index);
  }
  int startThread(ThreadProcedure* procedure, void* data) override {
    return inner_->startThread(procedure, data);
  }
  void setStackSize(int bytes) override { inner_->setStackSize(bytes); }
  int currentThreadIndex() override { return inner_->currentThreadIndex(); }
  MemoryTrackedDefaultImpl* getMemoryTracked() override { return inner_->getMemoryTracked(); }

 private:
  ThreadManager* inner_;
};

void subdivideVoxel(benchmark::State& state, ThreadManager* pool, bool withUVs) {
  MeshSubdivSettings settings;
  settings.level = kLevel;
  uint64_t triangles = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto voxel = std::make_unique<MeshVoxel>();
    voxel->setChannels(voxelChannels(withUVs));
    voxel->sortChannels();
    state.ResumeTiming();
    voxel->subdivide(settings, pool);
    triangles = voxel->getChannel(kChannelFaces)->elementCount;
    state.PauseTiming();
    voxel.reset();
    state.ResumeTiming();
  }
  state.counters["triangles"] = double(triangles);
}

void BM_VoxelSubdivideOneThread(benchmark::State& state) {
  static OneThreadPool pool;
  subdivideVoxel(state, &pool, false);
}

void BM_VoxelSubdivideWithUVsAllThreads(benchmark::State& state) {
  static ThreadManager* pool = createThreadManager();
  subdivideVoxel(state, pool, true);
}

struct Point {
  float x, y, z;
  void Clear(void* = nullptr) { x = y = z = 0; }
  void AddWithWeight(const Point& p, float w) {
    x += w * p.x;
    y += w * p.y;
    z += w * p.z;
  }
};

// The anchor: OpenSubdiv alone on the quads, on the calling thread.
void BM_BareOpenSubdiv(benchmark::State& state) {
  const Grid& g = grid();
  std::vector<int> sizes(g.quads.size() / 4, 4);
  int vertices = 0;
  for (auto _ : state) {
    Far::TopologyDescriptor d;
    d.numVertices = static_cast<int>(g.positions.size() / 3);
    d.numFaces = static_cast<int>(sizes.size());
    d.numVertsPerFace = sizes.data();
    d.vertIndicesPerFace = g.quads.data();
    Sdc::Options options;
    options.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_EDGE_ONLY);
    using Factory = Far::TopologyRefinerFactory<Far::TopologyDescriptor>;
    std::unique_ptr<Far::TopologyRefiner> refiner(
        Factory::Create(d, Factory::Options(Sdc::SCHEME_CATMARK, options)));
    refiner->RefineUniform(Far::TopologyRefiner::UniformOptions(kLevel));
    std::vector<Point> all(refiner->GetNumVerticesTotal());
    memcpy(all.data(), g.positions.data(), g.positions.size() * sizeof(float));
    Far::PrimvarRefiner primvar(*refiner);
    Point* source = all.data();
    for (int l = 1; l <= kLevel; ++l) {
      Point* target = source + refiner->GetLevel(l - 1).GetNumVertices();
      primvar.Interpolate(l, source, target);
      source = target;
    }
    vertices = refiner->GetLevel(kLevel).GetNumVertices();
    benchmark::DoNotOptimize(all.data());
  }
  state.counters["vertices"] = vertices;
}

// The CPU column counts every thread of the process: the one-thread voxel runs on a
// worker of the pool, not on the calling thread.
BENCHMARK(BM_BareOpenSubdiv)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_VoxelSubdivideOneThread)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_VoxelSubdivideWithUVsAllThreads)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
