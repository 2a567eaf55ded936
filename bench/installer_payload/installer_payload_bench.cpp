// The payload reader against raw zlib, and the payload checksum against md5sum.
// A payload of 512 MiB unpacked in 8 stripes (3/4 text-like, 1/4 random) is built
// once in a simulated Windows under /tmp. The reader's side is init plus the
// extraction of every entry into a sink that keeps nothing, with the stripes on 1
// or 3 threads; the anchor inflates the same stripes, already in memory, into one
// reused buffer on one thread. The checksum's anchor is md5sum on the same file.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/byte_sink.h"
#include "engine/decompress_manager.h"
#include "engine/payload_checksum.h"
#include "mkpayload/payload_writer.h"
#include "win/root.h"

namespace {

// One Payload object, built on first use, serves all four benchmarks. It writes the source files,
// packs them into a setup file, then reads that file back and cuts out the compressed stripes by
// walking the archive's table. BM_RawInflate works on those copies in memory, while the reader and
// the two checksum benchmarks open the file itself, by its Windows or its host path. The inflating
// pair reports throughput in unpacked bytes, the checksum pair in bytes of the file.
constexpr uint64_t kMiB = 1ull << 20;
constexpr int kFiles = 16;                 // 12 text-like, 4 random
constexpr uint64_t kFileSize = 32 * kMiB;  // 16 x 32 MiB = 512 MiB
constexpr int kStripes = 8;

// Words and numbers with the repetition of source code and logs.
void writeText(const std::string& path, uint32_t seed) {
  static const char* const kWords[] = {"stripe", "entry",     "alias",    "section", "payload", "install",
                                       "file",   "directory", "registry", "value",   "the",     "of",
                                       "and",    "=",         "{",        "}",       ";"};
  std::mt19937 next(seed);
  std::string text;
  // The loop may overshoot by a word, a separator and a number, at most 15 bytes, so the extra 64
  // spare a reallocation.
  text.reserve(kFileSize + 64);
  while (text.size() < kFileSize) {
    text += kWords[next() % 17];
    text += next() % 9 == 0 ? "\n" : " ";
    if (next() % 13 == 0) text += std::to_string(next() % 100000);
  }
  // Cutting the overshoot gives exactly kFileSize bytes, which the sum in unpacked relies on.
  text.resize(kFileSize);
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

struct Payload {
  win::ScopedRoot root;
  std::string host, windows;
  uint64_t unpacked = 0;
  std::vector<std::string> aliases;
  std::vector<std::vector<uint8_t>> stripes;  // the stored streams
  std::vector<uint64_t> stripeSizes;          // unpacked

  Payload() {
    mkpayload::PayloadContents contents;
    contents.description = {};
    for (int i = 0; i < kFiles; ++i) {
      mkpayload::Entry e;
      e.alias = "file" + std::to_string(i);
      e.name = e.alias;
      // Files 3, 7, 11 and 15 are random and need no source file; the others are written to disk
      // first, because the payload writer reads them from there.
      if (i % 4 == 3) {
        e.source.kind = mkpayload::Source::Random;
        e.source.size = kFileSize;
      } else {
        e.source.kind = mkpayload::Source::File;
        e.source.path = root.path() + "/" + e.alias + ".txt";
        writeText(e.source.path, static_cast<uint32_t>(i));
      }
      contents.archive.push_back(e);
      aliases.push_back(e.alias);
      unpacked += kFileSize;
    }
    contents.solidStripes = kStripes;
    contents.threads = 3;
    // Both strings name the same file: drive_c under the root is drive C of the simulated Windows.
    host = root.path() + "/drive_c/setup.bin";
    windows = "C:\\setup.bin";
    mkpayload::Layout layout;
    std::string error;
    if (!mkpayload::writePayload(contents, host, layout, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    std::ifstream in(host, std::ios::binary);
    // The parentheses around the first iterator are needed; without them the line would declare a
    // function.
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const uint64_t archive = layout.payloadOffset + 72 + layout.descriptionSize;
    // Reads eight bytes, lowest first, by starting at the highest: 01 02 followed by six zeros
    // gives 0x0201 = 513.
    auto le64 = [&](uint64_t at) {
      uint64_t v = 0;
      for (int i = 7; i >= 0; --i) v = v << 8 | all[at + static_cast<uint64_t>(i)];
      return v;
    };
    for (int i = 0; i < kStripes; ++i) {
      // Table entries are 32 bytes apart and start 20 bytes into the archive. For i = 2 the entry
      // lies at archive + 84, with the unpacked size at + 92, the stream's offset at + 100 and its
      // stored length at + 108. The offset counts from the start of the archive, not of the file.
      uint64_t entry = archive + 20 + 32 * static_cast<uint64_t>(i);
      stripeSizes.push_back(le64(entry + 8));
      uint64_t at = archive + le64(entry + 16), n = le64(entry + 24);
      stripes.emplace_back(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + n));
    }
  }
};

Payload& payload() {
  static Payload* p = new Payload();  // kept for the whole run: its root holds the file
  return *p;
}

void BM_RawInflate(benchmark::State& state) {
  Payload& p = payload();
  uint64_t largest = 0;
  for (uint64_t s : p.stripeSizes) largest = std::max(largest, s);
  // Sized for the largest stripe, so one buffer serves them all and no allocation is timed.
  std::vector<uint8_t> out(largest);
  for (auto _ : state) {
    for (size_t i = 0; i < p.stripes.size(); ++i) {
      // uncompress takes the room available in length and overwrites it with the bytes produced,
      // so it is set anew for each stripe. The comparison afterwards catches a stream that ends
      // properly but too early.
      uLongf length = static_cast<uLongf>(p.stripeSizes[i]);
      if (uncompress(out.data(), &length, p.stripes[i].data(), static_cast<uLong>(p.stripes[i].size())) !=
              Z_OK ||
          length != p.stripeSizes[i])
        state.SkipWithError("inflate failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.unpacked));
}

void BM_ReaderInitAndExtract(benchmark::State& state) {
  Payload& p = payload();
  for (auto _ : state) {
    // A new reader in each iteration makes init part of the measured time.
    DecompressManager reader;
    reader.setThreadCount(static_cast<int>(state.range(0)));
    if (reader.init(p.windows.c_str(), 0,
                    DecompressManager::LoadDescription | DecompressManager::LoadArchive)) {
      state.SkipWithError("init failed");
      // SkipWithError does not leave a range-based loop by itself, and extraction must not go on
      // with a reader that failed to open.
      break;
    }
    // One sink takes all 16 entries, so its total must reach 512 MiB by the end of the iteration.
    DiscardSink sink;
    for (const std::string& alias : p.aliases)
      if (reader.extractTo(alias.c_str(), sink, nullptr)) state.SkipWithError("extraction failed");
    if (static_cast<uint64_t>(sink.total) != p.unpacked) state.SkipWithError("short extraction");
    reader.close();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.unpacked));
}

int64_t fileSize(const std::string& path) {
  // Opening at the end makes the first position reported the file's size.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return static_cast<int64_t>(in.tellg());
}

void BM_Md5sum(benchmark::State& state) {
  Payload& p = payload();
  // The time of this anchor includes starting a shell and the md5sum process.
  const std::string command = "md5sum '" + p.host + "' > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("md5sum failed");
  state.SetBytesProcessed(state.iterations() * fileSize(p.host));
}

void BM_VerifyPayloadChecksum(benchmark::State& state) {
  Payload& p = payload();
  for (auto _ : state)
    if (!verifyPayloadChecksum(p.windows.c_str())) state.SkipWithError("checksum does not match");
  state.SetBytesProcessed(state.iterations() * fileSize(p.host));
}

// Wall-clock time is used throughout, since the reader's extra threads and the md5sum process do
// work that the benchmark thread's own CPU time would miss.
BENCHMARK(BM_RawInflate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReaderInitAndExtract)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Md5sum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VerifyPayloadChecksum)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
