// Opening mesh_large.abc (a 200 x 200-quad grid, 5 samples, uvs), walking it and reading
// every sample of every property, against the anchor: read() of the same file from the
// page cache plus a memcpy of as many sample bytes as the reader returns.
// Opening dag_10000.abc (10,000 properties naming one sample group of 10,000 references)
// and listing its properties, against read() of the same file; its counter peak_MB is the
// growth of the peak resident memory over the first opening (run it alone with
// --benchmark_filter=SharedGroup for a figure of its own).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "import/alembic/format/abc/abc.h"
#include "import/alembic/format/factory/i_factory.h"

using namespace Alembic::Abc;

namespace {

const std::string kPath = std::string(PROSKET_ALEMBIC_DATA) + "/mesh_large.abc";
const std::string kSharedGroupPath = std::string(PROSKET_ALEMBIC_DATA) + "/dag_10000.abc";

void readProperties(const ICompoundProperty& compound, std::vector<uint64_t>& sizes) {
  for (std::size_t i = 0; i < compound.getNumProperties(); ++i) {
    const AbcA::PropertyHeader& header = compound.getPropertyHeader(i);
    if (header.isCompound()) {
      readProperties(ICompoundProperty(compound, header.getName()), sizes);
    } else if (header.isArray()) {
      IArrayProperty property(compound, header.getName());
      for (std::size_t k = 0; k < property.getNumSamples(); ++k) {
        AbcA::ArraySamplePtr sample;
        property.get(sample, ISampleSelector(static_cast<index_t>(k)));
        sizes.push_back(sample->getDimensions().numPoints() * sample->getDataType().getNumBytes());
      }
    } else {
      IScalarProperty property(compound, header.getName());
      std::vector<uint8_t> value(property.getDataType().getNumBytes());
      for (std::size_t k = 0; k < property.getNumSamples(); ++k) {
        property.get(value.data(), ISampleSelector(static_cast<index_t>(k)));
        sizes.push_back(value.size());
      }
    }
  }
}

void readObjects(const IObject& object, std::vector<uint64_t>& sizes) {
  readProperties(object.getProperties(), sizes);
  for (std::size_t i = 0; i < object.getNumChildren(); ++i) readObjects(object.getChild(i), sizes);
}

std::vector<uint64_t> readEverything() {
  std::vector<uint64_t> sizes;
  IArchive archive = Alembic::AbcCoreFactory::IFactory().getArchive(kPath);
  readObjects(archive.getTop(), sizes);
  return sizes;
}

std::vector<char> readFile(const std::string& path = kPath) {
  int fd = ::open(path.c_str(), O_RDONLY);
  std::vector<char> bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return bytes;
}

void BM_ReadAndCopy(benchmark::State& state) {
  const std::vector<uint64_t> sizes = readEverything();
  uint64_t total = 0;
  for (uint64_t size : sizes) total += size;
  std::vector<char> copy(readFile().size());
  for (auto _ : state) {
    std::vector<char> file = readFile();
    std::size_t at = 0;
    for (uint64_t size : sizes) {
      if (at + size > file.size()) at = 0;
      std::memcpy(copy.data(), file.data() + at, size);
      at += size;
    }
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_ReadAndCopy)->Unit(benchmark::kMillisecond);

void BM_OpenWalkReadAll(benchmark::State& state) {
  uint64_t total = 0;
  for (auto _ : state) {
    std::vector<uint64_t> sizes = readEverything();
    total = 0;
    for (uint64_t size : sizes) total += size;
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_OpenWalkReadAll)->Unit(benchmark::kMillisecond);

std::size_t listSharedGroupProperties() {
  IArchive archive = Alembic::AbcCoreFactory::IFactory().getArchive(kSharedGroupPath);
  const ICompoundProperty top = archive.getTop().getProperties();
  std::size_t names = 0;
  for (std::size_t i = 0; i < top.getNumProperties(); ++i) names += top.getPropertyHeader(i).getName().size();
  return names;
}

long peakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_SharedGroupRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(readFile(kSharedGroupPath).data());
}
BENCHMARK(BM_SharedGroupRead)->Unit(benchmark::kMillisecond);

void BM_SharedGroupOpen(benchmark::State& state) {
  // The library calls this more than once: the peak is counted from before the first call.
  static const long before = peakKilobytes();
  benchmark::DoNotOptimize(listSharedGroupProperties());
  state.counters["peak_MB"] = static_cast<double>(peakKilobytes() - before) / 1024.0;
  for (auto _ : state) benchmark::DoNotOptimize(listSharedGroupProperties());
}
BENCHMARK(BM_SharedGroupOpen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
