// Scene import against its anchors. A generated scene of 100,000 nodes over 100 shared
// static meshes: createPlugins with the wait for the meshes' tasks, against the parse of
// the same file alone. A generated 256 MiB proxy loaded on all threads, against cat of the
// file plus zlib's inflate of its channels on all threads. Both files live in /tmp for
// the run.
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log.h"
#include "import/meshfile/def_mesh_file.h"
#include "import/meshfile/vector_stream.h"
#include "import/meshfile/zemesh_format.h"
#include "../meshfile/grid_proxy.h"
#include "plugin/plugin_manager_impl.h"
#include "import/sceneimport/scene_importer.h"
#include "renderer/scene/testing/scene_rig.h"
#include "zeth/scene.h"

using namespace ZUtils;

namespace {

// The size asked of the generator; throughput is reported from gFileBytes, the size the generator
// reports back.
constexpr uint64_t kTargetBytes = uint64_t{256} << 20;
constexpr int kGenerateThreads = 8;
constexpr int kNodes = 100000;
constexpr int kMeshes = 100;

// Filled by generate() and generateScene(), which main runs before the benchmarks; nothing below
// works until both paths are set.
std::string gPath;
std::string gScenePath;
uint64_t gFileBytes = 0;
int gVoxelCount = 0;

// Log handler that drops each message, so logging adds no output to the timed runs.
void quiet(void*, const char*, int, int) {}

// The process id in the file name keeps two runs at the same time from overwriting each other's
// proxy. The file stays on disk until main unlinks it.
void generate() {
  grid_proxy::GridProxy file = grid_proxy::generate(
      "/tmp/prosket_scene_import_bench_" + std::to_string(getpid()) + ".zemesh", kTargetBytes, kGenerateThreads);
  gPath = file.path;
  gFileBytes = file.fileBytes;
  gVoxelCount = file.voxelCount;
}

using grid_proxy::PackedChannel;
// The compressed blocks of every channel, read once into memory.
std::vector<PackedChannel>& packedChannels() {
  // Read on the first call, so gPath must be set by then; later calls return the same vector.
  static std::vector<PackedChannel> channels = grid_proxy::readPackedChannels(gPath);
  return channels;
}


// 100 grids of 20 x 20 quads, 100,000 nodes placing them.
void generateScene() {
  gScenePath = "/tmp/prosket_scene_import_bench_" + std::to_string(getpid()) + ".zescene";
  std::ofstream out(gScenePath, std::ios::binary);
  // 21 vertices a side make 20 quads a side: 441 vertices and 800 triangles in each mesh.
  constexpr int kSide = 21;
  for (int m = 0; m < kMeshes; ++m) {
    out << "GeomStaticMesh mesh" << m << " {\n  vertices = ListVector(";
    // Vertex i lies at column i % 21, row i / 21, so vertex 22 is at (1, 1). The height depends on
    // m % 7 alone, so meshes 0 and 7 have equal vertices.
    for (int i = 0; i < kSide * kSide; ++i)
      out << (i ? ", " : "") << "Vector(" << i % kSide << ", " << i / kSide << ", " << (m % 7) * 0.1 << ")";
    out << ");\n  faces = ListInt(";
    // Kept across the rows, so that only the very first index of the list goes without a leading
    // comma.
    bool first = true;
    for (int y = 0; y + 1 < kSide; ++y)
      for (int x = 0; x + 1 < kSide; ++x) {
        // Each quad is split along the diagonal from a + 1 to a + kSide, both halves wound the
        // same way: quad 0 gives 0, 1, 21 and 1, 22, 21.
        const int a = y * kSide + x;
        out << (first ? "" : ", ") << a << ", " << a + 1 << ", " << a + kSide << ", " << a + 1 << ", "
            << a + kSide + 1 << ", " << a + kSide;
        first = false;
      }
    out << ");\n}\n";
  }
  // Each mesh is shared by 1,000 nodes. The nodes stand in rows of 300, 30 units apart, which
  // leaves gaps between meshes 20 units wide: node 301 uses mesh 1 at (30, 30).
  for (int n = 0; n < kNodes; ++n)
    out << "Node node" << n << " { geometry = mesh" << n % kMeshes
        << "; transform = Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), Vector(" << (n % 300) * 30
        << ", " << (n / 300) * 30 << ", 0)); }\n";
}

// The importer is declared before the rig because the rig is constructed with its address; members
// are built in this order and destroyed in reverse.
struct Bed {
  Bed() : rig(&importer) {
    rig.scene().pluginManager->loadLibrary(PROSKET_SHELLDESCS_LIB, nullptr, nullptr);
  }
  zedx::SceneImporter importer;
  zedx::testing::SceneRig rig;
};

Bed& bed() {
  // One bed serves all the benchmarks and is never deleted, so what one leaves in the scene is
  // still there for the next, and no teardown runs at exit.
  static Bed* b = new Bed();
  return *b;
}

// Reads the scene file afresh into a ZethScene owned by the caller, using the bed's plug-in
// manager. A failed parse ends the process, so callers need not check the result.
std::unique_ptr<ZethScene> parse() {
  auto scene = std::make_unique<ZethScene>(bed().rig.scene().pluginManager, nullptr, ZethScene::modeParsing);
  ErrorCode error;
  if (scene->parseFile(&error, gScenePath.c_str(), nullptr, 1, 0) != 0) std::abort();
  return scene;
}

void BM_ParseAlone(benchmark::State& state) {
  for (auto _ : state) {
    auto scene = parse();
    benchmark::DoNotOptimize(scene->instanceCount());
    // The parsed scene is freed with the clock stopped, so its destruction does not count as
    // parsing.
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
  }
}
// The fixed count stops the library from choosing its own number of these long iterations; real
// time also covers work done on other threads.
BENCHMARK(BM_ParseAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CreatePluginsWithGeometryWait(benchmark::State& state) {
  zedx::Scene& scene = bed().rig.scene();
  for (auto _ : state) {
    state.PauseTiming();
    // The scene is shared through bed(), so it is cleared before each import. Clearing and parsing
    // stay off the clock, leaving createPlugins as the timed work.
    scene.clear(0);
    auto parsed = parse();
    zedx::SceneImportContext context;
    context.asset = std::make_shared<zedx::LoadedAsset>();
    context.assetFolders = &scene.assetFolders;
    state.ResumeTiming();
    bed().importer.createPlugins(scene, parsed.get(), gScenePath.c_str(), context);
    state.PauseTiming();
    // An import that dropped nodes would look fast, so a wrong count marks the run as failed.
    if (scene.stats.nodes != uint64_t(kNodes)) state.SkipWithError("not every node was converted");
    parsed.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreatePluginsWithGeometryWait)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ProxyOnAllThreads(benchmark::State& state) {
  zedx::Scene& scene = bed().rig.scene();
  for (auto _ : state) {
    state.PauseTiming();
    scene.clear(0);
    zedx::SceneImportContext context;
    state.ResumeTiming();
    ErrorCode error;
    zedx::LoadedGeometry* record = zedx::SceneImporter::loadProxyFile(scene, gPath.c_str(), context, &error);
    // A null record means the load failed; a record without faces is rejected too, as its time
    // would mean nothing.
    if (!record || record->faceCount == 0) state.SkipWithError("the proxy did not load");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gFileBytes));
}
BENCHMARK(BM_ProxyOnAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The anchor: the file's bytes read, then its channels inflated on as many threads.
void BM_CatPlusInflate(benchmark::State& state) {
  const std::string command = "cat '" + gPath + "' > /dev/null";
  // Fetched before the loop, so reading the packed blocks into memory is not timed.
  std::vector<PackedChannel>& channels = packedChannels();
  // At least one worker, since with none the channels would never be inflated.
  const int threadCount = std::max(1, getDefaultThreadCount());
  for (auto _ : state) {
    if (system(command.c_str()) != 0) state.SkipWithError("cat failed");
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
      threads.emplace_back([&] {
        std::vector<uint8_t> out;
        // The shared counter hands each channel to exactly one thread. With 3 channels and 2
        // threads, indices 0 to 2 are inflated, and 3 and 4 each end a thread's loop.
        for (size_t i; (i = next.fetch_add(1)) < channels.size();) {
          out.resize(channels[i].inflated);
          // Goes in as the capacity of out and comes back as the number of bytes written, so it is
          // set again for each channel.
          uLongf length = static_cast<uLongf>(out.size());
          uncompress(out.data(), &length, channels[i].packed.data(), channels[i].packed.size());
          benchmark::DoNotOptimize(out.data());
        }
      });
    // The threads use next by reference, and destroying a joinable std::thread terminates the
    // process, so all are joined before the iteration ends.
    for (auto& thread : threads) thread.join();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gFileBytes));
}
BENCHMARK(BM_CatPlusInflate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Checked before anything is generated, so a mistyped flag exits without leaving files in /tmp.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  globalLogHandler() = {&quiet, nullptr};
  generate();
  generateScene();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  unlink(gPath.c_str());
  unlink(gScenePath.c_str());
  return 0;
}
