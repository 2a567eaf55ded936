// Reading a 256 MiB file: PBufferedStream in small reads over a PFileStream,
// against raw read() in large blocks, which is what the page cache allows. The
// file is made once in /tmp and warmed, so both sides read from memory; it is
// unlinked at once and reached through its descriptor, so nothing is left behind.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/pbuffered_stream.h"
#include "foundation/pfile_stream.h"

namespace {

// Two read paths run over one scratch file, and a run is marked as an error unless its passes
// deliver exactly this many bytes. The first caller of the path helper pays for making the file,
// so both benchmarks make one raw pass before their timed loop. The length is a multiple of the 1
// MiB write block, so the writer ends exactly on it after 256 writes.
constexpr int64_t kFileSize = 256ll << 20;

const std::string& benchFile() {
  static const std::string path = [] {
    std::string name = "/tmp/prosket_stream_bench_" + std::to_string(::getpid()) + ".bin";
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::abort();
    std::vector<char> block(1 << 20);
    uint32_t x = 12345;
    for (char& c : block) c = static_cast<char>(x = x * 1664525u + 1013904223u);
    for (int64_t written = 0; written < kFileSize; written += static_cast<int64_t>(block.size()))
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
    ::close(fd);
    // Must be opened before the unlink and is left open: this descriptor is what keeps the
    // nameless file's data alive for later opens.
    int keep = ::open(name.c_str(), O_RDONLY);
    if (keep < 0) std::abort();
    ::unlink(name.c_str());
    // Opening this path creates a fresh file description, so a reader starts at offset 0 instead
    // of sharing a position with the kept descriptor.
    return "/proc/self/fd/" + std::to_string(keep);
  }();
  return path;
}

uint64_t rawRead(std::size_t blockSize) {
  int fd = ::open(benchFile().c_str(), O_RDONLY);
  std::vector<char> block(blockSize);
  uint64_t total = 0, sum = 0;
  // End of file (0) and a failed read (-1) both end the loop, so a failure reaches the caller as a
  // short total.
  for (ssize_t n; (n = ::read(fd, block.data(), block.size())) > 0;) {
    total += static_cast<uint64_t>(n);
    sum += static_cast<unsigned char>(block[0]);
  }
  ::close(fd);
  benchmark::DoNotOptimize(sum);
  return total;
}

void BM_RawRead(benchmark::State& state) {
  rawRead(1 << 20);  // warm the page cache
  for (auto _ : state) {
    uint64_t total = rawRead(static_cast<std::size_t>(state.range(0)));
    if (total != static_cast<uint64_t>(kFileSize)) state.SkipWithError("short file");
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_BufferedSmallReads(benchmark::State& state) {
  rawRead(1 << 20);
  const int32_t readSize = static_cast<int32_t>(state.range(0));
  const int32_t bufferLength = static_cast<int32_t>(state.range(1));
  std::vector<char> chunk(static_cast<std::size_t>(readSize));
  for (auto _ : state) {
    PFileStream file;
    if (file.OpenWith(benchFile().c_str(), PFileStream::kAccessRead, PFileStream::kShareRead,
                      PFileStream::kOpenExisting | PFileStream::kSequentialScan)) {
      state.SkipWithError("open failed");
      break;
    }
    // Declared after the file it points to, so it is destroyed first, while that file still
    // exists.
    PBufferedStream stream(PBufferedStream::kRead, &file, bufferLength);
    uint64_t total = 0, sum = 0;
    int32_t count = 0;
    // An error ends the loop just as a zero count does; the total checked below tells the two
    // apart.
    while (!stream.Read(chunk.data(), readSize, count) && count > 0) {
      total += static_cast<uint64_t>(count);
      sum += static_cast<unsigned char>(chunk[0]);
    }
    benchmark::DoNotOptimize(sum);
    if (total != static_cast<uint64_t>(kFileSize)) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

}  // namespace

BENCHMARK(BM_RawRead)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BufferedSmallReads)
    ->Args({4, 65536})
    ->Args({16, 65536})
    ->Args({64, 65536})
    ->Args({16, 1 << 20})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
