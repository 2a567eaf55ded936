// Parameter lookups by name on instances of the descriptor library's largest types,
// as the scene import and the parser make them (getParameter of the parameter
// interface, through the type's name index), against the anchor: finds in a
// std::unordered_map<std::string, int> of the same names.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "plugin/plugin_manager_impl.h"
#include "plugin/plugins_folder.h"
#include "zeth/zeth_plugin.h"

namespace {

using namespace ZUtils;

// The library loaded once for the run, with one instance of each measured type.
struct Library {
  DefaultPluginManager* manager = newDefaultPluginManager();
  Library() {
    if (!loadPluginsBesideProgram(manager, nullptr)) {
      std::fprintf(stderr, "no descriptor library beside the benchmark\n");
      std::abort();
    }
  }
  ~Library() {
    manager->deleteAllPlugins();
    manager->release();
  }
  static Library& get() {
    static Library library;
    return library;
  }
};

struct Subject {
  ZethPlugin* instance = nullptr;
  std::vector<std::string> names;
};

Subject subject(const char* type) {
  Library& library = Library::get();
  Subject s;
  s.instance = zethPluginOf(library.manager->newPlugin(type, nullptr, 0));
  auto* desc = static_cast<ZethPluginDesc*>(library.manager->findPluginDesc(type));
  if (!s.instance || !desc || !desc->paramListDesc) {
    std::fprintf(stderr, "no type %s\n", type);
    std::abort();
  }
  for (int i = 0; i < desc->paramListDesc->getNumParams(); ++i)
    s.names.emplace_back(desc->paramListDesc->getParamDef(i)->name.c_str());
  return s;
}

void BM_GetParameter(benchmark::State& state, const char* type) {
  Subject s = subject(type);
  for (auto _ : state)
    for (const std::string& name : s.names) benchmark::DoNotOptimize(s.instance->getParameter(name.c_str()));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.names.size()));
}

void BM_UnorderedMapFind(benchmark::State& state, const char* type) {
  Subject s = subject(type);
  std::unordered_map<std::string, int> map;
  for (size_t i = 0; i < s.names.size(); ++i) map.emplace(s.names[i], static_cast<int>(i));
  for (auto _ : state)
    for (const std::string& name : s.names) benchmark::DoNotOptimize(map.find(name));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.names.size()));
}

}  // namespace

BENCHMARK_CAPTURE(BM_GetParameter, CdrShaderSim, "CdrShaderSim");
BENCHMARK_CAPTURE(BM_UnorderedMapFind, CdrShaderSim, "CdrShaderSim");
BENCHMARK_CAPTURE(BM_GetParameter, BRDFToonMtl, "BRDFToonMtl");
BENCHMARK_CAPTURE(BM_UnorderedMapFind, BRDFToonMtl, "BRDFToonMtl");

BENCHMARK_MAIN();
