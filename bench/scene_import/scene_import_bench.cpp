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
#include "import/plugin/plugin_manager_impl.h"
#include "import/sceneimport/scene_importer.h"
#include "renderer/scene/testing/scene_rig.h"
#include "zeth/scene.h"

using namespace ZUtils;

namespace {

constexpr uint64_t kTargetBytes = uint64_t{256} << 20;
constexpr int kGenerateThreads = 8;
constexpr uint32_t kGrid = 180;  // vertices per side of one voxel's grid
constexpr int kNodes = 100000;
constexpr int kMeshes = 100;

std::string gPath;
std::string gScenePath;
uint64_t gFileBytes = 0;
int gVoxelCount = 0;

void quiet(void*, const char*, int, int) {}

// A wavy grid with positions, triangles, face records, normals and one map channel.
std::vector<uint8_t> voxelRecord(int index) {
  uint32_t n = kGrid * kGrid;
  std::vector<float> positions(3 * n), normals(3 * n), uvs(3 * n);
  std::vector<uint32_t> faces, info;
  uint32_t seed = 0x9e3779b9u * (index + 1);
  for (uint32_t y = 0; y < kGrid; ++y) {
    for (uint32_t x = 0; x < kGrid; ++x) {
      uint32_t i = y * kGrid + x;
      seed = seed * 1664525u + 1013904223u;
      float noise = float(seed >> 8) / float(1 << 24) * 0.01f;
      positions[3 * i] = float(index * kGrid + x);
      positions[3 * i + 1] = float(y);
      positions[3 * i + 2] = std::sin(x * 0.1f) * std::cos(y * 0.1f) + noise;
      normals[3 * i + 2] = 1.0f - noise;
      uvs[3 * i] = float(x) / kGrid;
      uvs[3 * i + 1] = float(y) / kGrid;
    }
  }
  for (uint32_t y = 0; y + 1 < kGrid; ++y) {
    for (uint32_t x = 0; x + 1 < kGrid; ++x) {
      uint32_t a = y * kGrid + x;
      faces.insert(faces.end(), {a, a + 1, a + kGrid, a + 1, a + kGrid + 1, a + kGrid});
      info.insert(info.end(), {0u, 3u, uint32_t(index % 7), 0u, 6u, uint32_t(index % 7)});
    }
  }
  auto channel = [](uint16_t id, uint16_t dep, uint32_t flags, const void* data, size_t bytes) {
    MeshChannel c;
    c.init(12, static_cast<uint32_t>(bytes / 12), id, dep, flags, true);
    memcpy(c.data, data, bytes);
    return c;
  };
  MeshVoxel voxel;
  voxel.setChannels({channel(kChannelVertices, 1, kChannelPerVertex, positions.data(), positions.size() * 4),
                     channel(kChannelFaces, 0, kChannelIndices, faces.data(), faces.size() * 4),
                     channel(kChannelFaceInfo, 0, kChannelFaceRecords, info.data(), info.size() * 4),
                     channel(kChannelNormals, 1, kChannelPerVertex, normals.data(), normals.size() * 4),
                     channel(kChannelMapBase, 1, kChannelPerVertex, uvs.data(), uvs.size() * 4)});
  VectorStream stream;
  if (ErrorCode error = voxel.save(stream)) {
    fprintf(stderr, "%s\n", errorText(error).c_str());
    exit(1);
  }
  return stream.copyBytes();
}

// Voxels are compressed on all threads in batches and written in index order.
void generate() {
  gPath = "/tmp/prosket_scene_import_bench_" + std::to_string(getpid()) + ".zemesh";
  uint64_t perVoxel = voxelRecord(0).size();
  gVoxelCount = static_cast<int>(kTargetBytes / perVoxel) + 1;
  PFileStream stream;
  ErrorCode error = openFile(stream, gPath.c_str(), FileMode::Create);
  if (!error) error = writeHeader(stream);
  uint64_t offsetAt = positionOf(stream);
  if (!error) error = writeValue(stream, uint64_t{0});
  VoxelTable entries;
  for (int first = 0; first < gVoxelCount && !error; first += kGenerateThreads * 4) {
    int count = std::min(kGenerateThreads * 4, gVoxelCount - first);
    std::vector<std::vector<uint8_t>> records(count);
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kGenerateThreads; ++t)
      threads.emplace_back([&] {
        for (int i; (i = next.fetch_add(1)) < count;) records[i] = voxelRecord(first + i);
      });
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < count && !error; ++i) {
      VoxelTableEntry entry;
      entry.position = positionOf(stream);
      entry.flags = kVoxelMesh;
      float corner[3] = {float((first + i) * kGrid), 0, -1}, far[3] = {corner[0] + kGrid, float(kGrid), 1};
      entry.box.extend(corner);
      entry.box.extend(far);
      entries.push_back(entry);
      error = writeBytes(stream, records[i].data(), records[i].size());
    }
  }
  uint64_t table = positionOf(stream);
  uint32_t n = static_cast<uint32_t>(entries.size());
  if (!error) error = writeValue(stream, n);
  if (!error) error = writeTableEntries(stream, entries);
  if (!error) error = writeValue(stream, uint32_t{0});
  if (!error) error = seekTo(stream, offsetAt);
  if (!error) error = writeValue(stream, table);
  ErrorCode closed = closeFile(stream);
  if (error || closed) {
    fprintf(stderr, "generating %s failed: %s\n", gPath.c_str(), errorText(error ? error : closed).c_str());
    exit(1);
  }
  gFileBytes = static_cast<uint64_t>(table) + 4 + 36ull * n + 4;
  fprintf(stderr, "generated %s: %d voxels, %.1f MiB\n", gPath.c_str(), gVoxelCount, gFileBytes / 1048576.0);
}

// The compressed blocks of every channel, read once into memory.
struct PackedChannel {
  std::vector<uint8_t> packed;
  uint64_t inflated;
};
std::vector<PackedChannel>& packedChannels() {
  static std::vector<PackedChannel> channels = [] {
    std::vector<PackedChannel> out;
    DefMeshFile file;
    file.init(gPath.c_str());
    PFileStream stream;
    openFile(stream, gPath.c_str(), FileMode::Read);
    for (int i = 0; i < file.getNumVoxels(); ++i) {
      seekTo(stream, file.voxelPosition(i));
      uint32_t count = 0;
      readValue(stream, &count);
      MeshChannelList headers(count);
      for (MeshChannel& c : headers) {
        uint8_t h[16];
        readBytes(stream, h, 16);
        memcpy(&c.elementSize, h, 4);
        memcpy(&c.elementCount, h + 4, 4);
        memcpy(&c.flags, h + 12, 4);
      }
      for (const MeshChannel& c : headers) {
        uint32_t length = 0;
        readValue(stream, &length);
        PackedChannel p{std::vector<uint8_t>(length), c.byteSize()};
        readBytes(stream, p.packed.data(), length);
        out.push_back(std::move(p));
      }
    }
    return out;
  }();
  return channels;
}


// 100 grids of 20 x 20 quads, 100,000 nodes placing them.
void generateScene() {
  gScenePath = "/tmp/prosket_scene_import_bench_" + std::to_string(getpid()) + ".zescene";
  std::ofstream out(gScenePath, std::ios::binary);
  constexpr int kSide = 21;
  for (int m = 0; m < kMeshes; ++m) {
    out << "GeomStaticMesh mesh" << m << " {\n  vertices = ListVector(";
    for (int i = 0; i < kSide * kSide; ++i)
      out << (i ? ", " : "") << "Vector(" << i % kSide << ", " << i / kSide << ", " << (m % 7) * 0.1 << ")";
    out << ");\n  faces = ListInt(";
    bool first = true;
    for (int y = 0; y + 1 < kSide; ++y)
      for (int x = 0; x + 1 < kSide; ++x) {
        const int a = y * kSide + x;
        out << (first ? "" : ", ") << a << ", " << a + 1 << ", " << a + kSide << ", " << a + 1 << ", "
            << a + kSide + 1 << ", " << a + kSide;
        first = false;
      }
    out << ");\n}\n";
  }
  for (int n = 0; n < kNodes; ++n)
    out << "Node node" << n << " { geometry = mesh" << n % kMeshes
        << "; transform = Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), Vector(" << (n % 300) * 30
        << ", " << (n / 300) * 30 << ", 0)); }\n";
}

struct Bed {
  Bed() : rig(&importer) {
    rig.scene().pluginManager->loadLibrary(PROSKET_SHELLDESCS_LIB, nullptr, nullptr);
  }
  zedx::SceneImporter importer;
  zedx::testing::SceneRig rig;
};

Bed& bed() {
  static Bed* b = new Bed();
  return *b;
}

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
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ParseAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CreatePluginsWithGeometryWait(benchmark::State& state) {
  zedx::Scene& scene = bed().rig.scene();
  for (auto _ : state) {
    state.PauseTiming();
    scene.clear(0);
    auto parsed = parse();
    zedx::SceneImportContext context;
    context.asset = std::make_shared<zedx::LoadedAsset>();
    context.assetFolders = &scene.assetFolders;
    state.ResumeTiming();
    bed().importer.createPlugins(scene, parsed.get(), gScenePath.c_str(), context);
    state.PauseTiming();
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
    if (!record || record->faceCount == 0) state.SkipWithError("the proxy did not load");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gFileBytes));
}
BENCHMARK(BM_ProxyOnAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The anchor: the file's bytes read, then its channels inflated on as many threads.
void BM_CatPlusInflate(benchmark::State& state) {
  const std::string command = "cat '" + gPath + "' > /dev/null";
  std::vector<PackedChannel>& channels = packedChannels();
  const int threadCount = std::max(1, getDefaultThreadCount());
  for (auto _ : state) {
    if (system(command.c_str()) != 0) state.SkipWithError("cat failed");
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
      threads.emplace_back([&] {
        std::vector<uint8_t> out;
        for (size_t i; (i = next.fetch_add(1)) < channels.size();) {
          out.resize(channels[i].inflated);
          uLongf length = static_cast<uLongf>(out.size());
          uncompress(out.data(), &length, channels[i].packed.data(), channels[i].packed.size());
          benchmark::DoNotOptimize(out.data());
        }
      });
    for (auto& thread : threads) thread.join();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gFileBytes));
}
BENCHMARK(BM_CatPlusInflate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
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
