// Reading every voxel of a generated 1 GiB .zemesh on 8 threads, against the cost of
// its parts: cat of the same file to /dev/null and zlib's inflate of the same channels.
// The file is generated into /tmp when the program starts and removed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "import/meshfile/def_mesh_file.h"
#include "import/meshfile/vector_stream.h"
#include "import/meshfile/zemesh_format.h"
#include "grid_proxy.h"

using namespace ZUtils;

namespace {

constexpr uint64_t kTargetBytes = uint64_t{1} << 30;
constexpr int kThreads = 8;

std::string gPath;
uint64_t gFileBytes = 0;
int gVoxelCount = 0;

void generate() {
  grid_proxy::GridProxy file = grid_proxy::generate(
      "/tmp/prosket_meshfile_bench_" + std::to_string(getpid()) + ".zemesh", kTargetBytes, kThreads);
  gPath = file.path;
  gFileBytes = file.fileBytes;
  gVoxelCount = file.voxelCount;
}

using grid_proxy::PackedChannel;
// The compressed blocks of every channel, read once into memory.
std::vector<PackedChannel>& packedChannels() {
  static std::vector<PackedChannel> channels = grid_proxy::readPackedChannels(gPath);
  return channels;
}

void BM_ZlibInflate(benchmark::State& state) {
  int threadCount = static_cast<int>(state.range(0));
  std::vector<PackedChannel>& channels = packedChannels();
  for (auto _ : state) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
      threads.emplace_back([&] {
        std::vector<uint8_t> out;
        for (size_t i; (i = next.fetch_add(1)) < channels.size();) {
          out.resize(channels[i].inflated);
          uLongf length = static_cast<uLongf>(out.size());
          uncompress(out.data(), &length, channels[i].packed.data(), channels[i].packed.size());
          benchmark::DoNotOptimize(out.data());
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gFileBytes));
}
BENCHMARK(BM_ZlibInflate)->Arg(1)->Arg(kThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  generate();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  unlink(gPath.c_str());
  return 0;
}
