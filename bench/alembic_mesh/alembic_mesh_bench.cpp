// The voxel of mesh_large.abc's grid (80,000 triangles) built halfway between two of its
// samples: positions read and blended, faces fanned, face records and transforms made;
// against its floor, the same two samples and the topology read through the reader, the
// positions blended and the faces fanned by a plain loop. And a cached getVoxel from 8
// threads.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "import/alembic/alembic_mesh_file.h"
#include "import/alembic/format/factory/i_factory.h"
#include "import/alembic/format/geom/abc_geom.h"

using namespace Alembic::AbcGeom;

namespace {

const std::string kPath = std::string(PROSKET_ALEMBIC_DATA) + "/mesh_large.abc";
// Samples at 1/24 s steps from 1/24 s: 2.5/24 s lies halfway between samples 1 and 2.
constexpr double kTime = 2.5 / 24;

void BM_GridVoxelBuild(benchmark::State& state) {
  ZUtils::AlembicMeshFile file;
  if (file.init(kPath.c_str())) {
    state.SkipWithError("mesh_large.abc does not open");
    return;
  }
  ZUtils::AlembicVoxel* grid = file.voxel(0);
  uint64_t triangles = 0;
  for (auto _ : state) {
    ZUtils::MeshVoxel* v = grid->build(0, kTime, 1.0f / 24);
    triangles = v ? v->getChannel(ZUtils::kChannelFaces)->elementCount : 0;
    benchmark::DoNotOptimize(v);
    v->freeChannels();
    delete v;
  }
  state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_GridVoxelBuild)->Unit(benchmark::kMillisecond);

void BM_GridReadBlendFanFloor(benchmark::State& state) {
  const IArchive archive = Alembic::AbcCoreFactory::IFactory().getArchive(kPath);
  const IPolyMesh mesh(archive.getTop().getChild("grid"));
  const IPolyMeshSchema& schema = mesh.getSchema();
  std::size_t triangles = 0;
  for (auto _ : state) {
    const P3fArraySamplePtr a = schema.getPositionsProperty().getValue(ISampleSelector(index_t{1}));
    const P3fArraySamplePtr b = schema.getPositionsProperty().getValue(ISampleSelector(index_t{2}));
    const Int32ArraySamplePtr indices = schema.getFaceIndicesProperty().getValue(ISampleSelector(index_t{1}));
    const Int32ArraySamplePtr counts = schema.getFaceCountsProperty().getValue(ISampleSelector(index_t{1}));
    // Fresh output, as a voxel hands its channels on.
    std::unique_ptr<float[]> positions(new float[3 * a->size()]);
    const float* pa = &a->get()->x;
    const float* pb = &b->get()->x;
    for (std::size_t i = 0; i < 3 * a->size(); ++i) positions[i] = pa[i] * 0.5f + pb[i] * 0.5f;
    std::size_t total = 0;
    for (std::size_t f = 0; f < counts->size(); ++f) total += (*counts)[f] > 2 ? (*counts)[f] - 2 : 0;
    std::unique_ptr<uint32_t[]> faces(new uint32_t[3 * total]);
    uint32_t* out = faces.get();
    std::size_t end = 0;
    for (std::size_t f = 0; f < counts->size(); ++f) {
      const int32_t k = (*counts)[f];
      end += static_cast<std::size_t>(k);
      for (int32_t j = 0; j + 2 < k; ++j) {
        *out++ = static_cast<uint32_t>((*indices)[end - 1]);
        *out++ = static_cast<uint32_t>((*indices)[end - 2 - j]);
        *out++ = static_cast<uint32_t>((*indices)[end - 3 - j]);
      }
    }
    triangles = total;
    benchmark::DoNotOptimize(positions.get());
    benchmark::DoNotOptimize(faces.get());
  }
  state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_GridReadBlendFanFloor)->Unit(benchmark::kMillisecond);

ZUtils::AlembicMeshFile* gShared = nullptr;

void BM_CachedGetVoxel(benchmark::State& state) {
  if (state.thread_index() == 0) {
    gShared = new ZUtils::AlembicMeshFile();
    if (!gShared->init(kPath.c_str())) gShared->getVoxel(0, nullptr);
  }
  // The benchmark library starts every thread's loop together, after the set-up above.
  for (auto _ : state) benchmark::DoNotOptimize(gShared->getVoxel(0, nullptr));
  if (state.thread_index() == 0) {
    delete gShared;
    gShared = nullptr;
  }
}
BENCHMARK(BM_CachedGetVoxel)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
