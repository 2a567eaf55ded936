#pragma once

// What the material and shading-graph benchmarks share: a scene text generated
// entry by entry and written once per run, the parse of that file timed alone,
// and a piece of work timed against the parse of the same file in each iteration.
// Page faults of both phases are counted too: where the work's figure moves
// between runs, they tell whether the heap, not the code, moved it.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugin/plugin_manager_impl.h"
#include "zeth/scene.h"

namespace scene_bench {

// count entries, entry i written by make(i, buffer, size) (answers its length).
inline std::string generate(int count, const std::function<int(int, char*, size_t)>& make) {
  std::string s;
  char buf[2048];
  for (int i = 0; i < count; ++i) {
    int n = make(i, buf, sizeof buf);
    if (n > 0) s.append(buf, static_cast<size_t>(n < int(sizeof buf) ? n : int(sizeof buf) - 1));
  }
  return s;
}

// The text written to /tmp/<stem>_<pid>.zescene, removed when the program ends (each
// run names its own file: megabytes a run would otherwise leave behind); answers the path.
inline std::string writeFile(const char* stem, const std::string& text) {
  struct Written {
    std::vector<std::string> paths;
    ~Written() {
      for (const std::string& p : paths) std::remove(p.c_str());
    }
  };
  static Written written;
  std::string path = std::string("/tmp/") + stem + "_" + std::to_string(getpid()) + ".zescene";
  std::ofstream(path, std::ios::binary) << text;
  written.paths.push_back(path);
  return path;
}

inline long minorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

inline std::unique_ptr<ZUtils::ZethScene> newScene(DefaultPluginManager* plugins) {
  return std::make_unique<ZUtils::ZethScene>(plugins, nullptr, ZUtils::ZethScene::modeParsing);
}

// The parse alone; unloading is no part of it.
inline void timeParse(benchmark::State& state, DefaultPluginManager* plugins, const std::string& path, int items) {
  for (auto _ : state) {
    auto scene = newScene(plugins);
    ZUtils::ErrorCode error;
    if (scene->parseFile(&error, path.c_str(), nullptr, 1, 0) != 0) state.SkipWithError("the scene did not parse");
    benchmark::DoNotOptimize(scene->instanceCount());
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * items);
}

// Each iteration parses the file, then prepare(scene) (untimed), work() (timed; false
// fails the run) and after() (untimed, the scene still loaded). The time is the
// work's; "ratio" is its time over the parse's summed over the iterations, so that a
// load that comes and goes meets both alike. Use with UseManualTime().
inline void timeOverParse(benchmark::State& state, DefaultPluginManager* plugins, const std::string& path,
                          const std::function<void(ZUtils::ZethScene&)>& prepare, const std::function<bool()>& work,
                          const std::function<void()>& after) {
  using Clock = std::chrono::steady_clock;
  double parse = 0, worked = 0;
  long parseFaults = 0, workFaults = 0;
  for (auto _ : state) {
    auto scene = newScene(plugins);
    ZUtils::ErrorCode error;
    long f0 = minorFaults();
    Clock::time_point t0 = Clock::now();
    int errors = scene->parseFile(&error, path.c_str(), nullptr, 1, 0);
    Clock::time_point t1 = Clock::now();
    long f1 = minorFaults();
    if (errors) state.SkipWithError("the scene did not parse");
    prepare(*scene);
    long f2 = minorFaults();
    Clock::time_point t2 = Clock::now();
    bool ok = work();
    Clock::time_point t3 = Clock::now();
    long f3 = minorFaults();
    if (!ok) state.SkipWithError("the work failed");
    after();
    double p = std::chrono::duration<double>(t1 - t0).count();
    double w = std::chrono::duration<double>(t3 - t2).count();
    parse += p;
    worked += w;
    parseFaults += f1 - f0;
    workFaults += f3 - f2;
    state.SetIterationTime(w);
  }
  double n = double(state.iterations());
  state.counters["parse_ms"] = 1000 * parse / n;
  state.counters["parse_faults"] = double(parseFaults) / n;
  state.counters["work_faults"] = double(workFaults) / n;
  state.counters["ratio"] = parse > 0 ? worked / parse : 0;
}

}  // namespace scene_bench
