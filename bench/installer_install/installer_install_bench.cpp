// The installation run against tar -xzf of the same tree on the same file system.
// Two trees are built once under a simulated Windows in the host's temporary folder:
// 10,000 files of 4 KiB and one file of 1 GiB, pseudo-random bytes. Each becomes a
// solid payload (the installer's side) and a .tar.gz (the anchor). One iteration
// removes the installed tree (not timed) and installs it again: init, initialize and
// runInstallation for the installer, tar -xzf into an empty folder for the anchor.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/installer.h"
#include "engine/installer_ui.h"
#include "mkpayload/payload_writer.h"
#include "system/wini.h"
#include "system/zutils/console.h"
#include "win/root.h"
#include "winsim_state.h"

namespace {

namespace fs = std::filesystem;

// Keeps the installer's log, shown only when a run fails.
class KeptLog : public PConsole {
 public:
  KeptLog() { flags = 0; }
  void write(const char* bytes, int64_t count) override { text.append(bytes, static_cast<size_t>(count)); }
  std::string text;
};

struct Tree {
  std::string name;      // the folder under C:\Bench and under the tar's root
  std::string setup;     // the setup file, Windows path
  std::string tarball;   // host path
  uint64_t bytes = 0;
  mkpayload::Layout layout;
};

void writeRandom(const std::string& path, uint64_t size, uint64_t seed) {
  std::mt19937_64 next(seed);
  std::vector<uint64_t> block(1 << 17);  // 1 MiB
  std::ofstream out(path, std::ios::binary);
  for (uint64_t done = 0; done < size;) {
    for (uint64_t& w : block) w = next();
    const uint64_t n = std::min<uint64_t>(size - done, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

struct World {
  win::ScopedRoot root;
  std::string source;  // host folder with the trees
  Tree many, big;

  World() {
    winsim::initRoot(root.path());
    source = root.path() + "/source";
  }

  // 0: 10,000 files of 4 KiB; 1: one file of 1 GiB; built on first use.
  const Tree& tree(int64_t which) {
    Tree& t = which == 0 ? many : big;
    if (t.name.empty()) {
      if (which == 0)
        build(t, "many", 10000, 4096);
      else
        build(t, "big", 1, uint64_t{1} << 30);
    }
    return t;
  }

  void build(Tree& tree, const std::string& name, int files, uint64_t size) {
    tree.name = name;
    const std::string folder = source + "/" + name;
    fs::create_directories(folder);
    mkpayload::PayloadContents contents;
    std::string fileSet;
    for (int i = 0; i < files; ++i) {
      const std::string file = "f" + std::to_string(i) + ".bin";
      writeRandom(folder + "/" + file, size, static_cast<uint64_t>(i) + size);
      mkpayload::Entry e;
      e.alias = file;
      e.name = file;
      e.source.kind = mkpayload::Source::File;
      e.source.path = folder + "/" + file;
      contents.archive.push_back(e);
      fileSet += "<FN Dest='C:\\Bench\\" + name + "' Alias='" + file + "'>" + file + "</FN>";
      tree.bytes += size;
    }
    const std::string xml =
        "<RirevEzoraInstallation><ProductDesc><Fullname>Bench</Fullname><MajorVersion>1</MajorVersion>"
        "<MinorVersion>0</MinorVersion></ProductDesc><DefValues><Value Name='ROOT' DataType='value'>C:\\Bench</Value></DefValues><Installation><GlobalSettings><UpdateCleanupLog>0"
        "</UpdateCleanupLog></GlobalSettings></Installation><Dialogs><CopyProgress/></Dialogs><FileSet Name='Main'>" +
        fileSet + "</FileSet></RirevEzoraInstallation>";
    mkpayload::Entry description;
    description.alias = "install.xml";
    description.name = "install.xml";
    description.source.kind = mkpayload::Source::Bytes;
    description.source.bytes = xml;
    contents.description.push_back(description);
    contents.solidStripes = 8;
    contents.threads = 3;
    tree.setup = "C:\\setup_" + name + ".exe";
    std::string error;
    if (!mkpayload::writePayload(contents, root.path() + "/drive_c/setup_" + name + ".exe", tree.layout, error)) {
      std::fprintf(stderr, "payload: %s\n", error.c_str());
      std::abort();
    }
    tree.tarball = source + "/" + name + ".tar.gz";
    const std::string command = "tar -C '" + source + "' -czf '" + tree.tarball + "' " + name;
    if (std::system(command.c_str()) != 0) std::abort();
  }
};

World& world() {
  static World w;
  return w;
}

void install(benchmark::State& state, const Tree& tree) {
  KeptLog log;
  InstallerUI ui;
  Wini wini(0, 0, 0, true);
  wini.setLogger(&log, 1);
  ZUtils::ErrorCode result;
  if (!wini.variables.init("HostInstallation", &wini, &log).ok()) return state.SkipWithError("variables");
  wini.init(result, tree.setup.c_str(), tree.layout.payloadOffset, Installer::kLoadArchive);
  if (result || wini.initDecompression() || wini.initialize(&ui) != 0) {
    std::fprintf(stderr, "%s%s\n", log.text.c_str(), result ? result.message() : "");
    return state.SkipWithError("init");
  }
  if (wini.runInstallation(&ui) != 0) {
    std::fprintf(stderr, "%s\n", log.text.c_str());
    state.SkipWithError("installation failed");
  }
  wini.closeLogs();
}

// CPU seconds (user and system) used so far by this process or by its ended children;
// on a loaded machine they vary less than the wall clock.
double cpuSeconds(int who) {
  struct rusage usage;
  ::getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_Install(benchmark::State& state) {
  World& w = world();
  const Tree& tree = w.tree(state.range(0));
  const std::string target = w.root.path() + "/drive_c/Bench/" + tree.name;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
    const double start = cpuSeconds(RUSAGE_SELF);
    install(state, tree);
    cpu += cpuSeconds(RUSAGE_SELF) - start;
  }
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tree.bytes));
}

void BM_TarExtract(benchmark::State& state) {
  World& w = world();
  const Tree& tree = w.tree(state.range(0));
  const std::string into = w.root.path() + "/tar";
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(into);
    fs::create_directories(into);
    state.ResumeTiming();
    const std::string command = "tar -C '" + into + "' -xzf '" + tree.tarball + "'";
    const double start = cpuSeconds(RUSAGE_CHILDREN);
    if (std::system(command.c_str()) != 0) state.SkipWithError("tar failed");
    cpu += cpuSeconds(RUSAGE_CHILDREN) - start;
  }
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tree.bytes));
}

// 0: 10,000 files of 4 KiB; 1: one file of 1 GiB.
BENCHMARK(BM_TarExtract)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Install)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
