// The cost of loading the descriptor library as a host does (dlopen, getLibDesc,
// enumerate, registerDesc of each descriptor, dlclose), against its floor: a
// dlopen of an empty library plus the same parameter registrations made from a
// static array of records. Where mapping pages is dear (some virtual machines),
// the tables' own pages weigh in: BM_OpenAndClose/TablesDataOnly measures them alone.

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "plugin/plugins_folder.h"
#include "zeth/zeth_plugin.h"

namespace {

using namespace ZUtils;

const std::string& libraryPath() {
  static const std::string path = [] {
    char folder[4096];
    return std::string(programFolder(folder, sizeof folder)) + "/plugins/libshelldescs.so";
  }();
  return path;
}

// A host that only counts what registers with it.
struct CountingHost : ZethPluginHost {
  int registered = 0;
  void registerPluginDesc(PluginDesc*) override { ++registered; }
  void unregisterPluginDesc(PluginDesc*) override { --registered; }
};

struct Registering : EnumPluginDescCallback {
  CountingHost* host;
  int visit(PluginDesc* desc) override {
    desc->registerPlugin(host);
    return 1;
  }
};

void* openLibrary(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "dlopen %s: %s\n", path, dlerror());
    std::abort();
  }
  return handle;
}

// Loads, registers every descriptor and unloads; answers the descriptor count.
int loadOnce(CountingHost& host) {
  void* handle = openLibrary(libraryPath().c_str());
  auto getLibDesc = reinterpret_cast<PluginLibDesc* (*)()>(dlsym(handle, "getLibDesc"));
  PluginLibDesc* lib = getLibDesc ? getLibDesc() : nullptr;
  Registering registering;
  registering.host = &host;
  int count = lib ? lib->enumerate(&registering) : 0;
  dlclose(handle);
  return count;
}

// One parameter registration, as data.
struct AddCall {
  ZethParameterDef def;
  const char* desc;
  const char* hints;
};
struct TypeCalls {
  std::vector<AddCall> calls;
};

// The library's registrations read back once into records, so that the floor
// replays exactly the calls the library makes.
const std::vector<TypeCalls>& recordedCalls() {
  static const std::vector<TypeCalls> types = [] {
    std::vector<TypeCalls> all;
    void* handle = openLibrary(libraryPath().c_str());
    auto getLibDesc = reinterpret_cast<PluginLibDesc* (*)()>(dlsym(handle, "getLibDesc"));
    struct Copy : EnumPluginDescCallback {
      std::vector<TypeCalls>* out;
      int visit(PluginDesc* desc) override {
        TypeCalls t;
        if (auto* z = dynamic_cast<ZethPluginDesc*>(desc); z && z->paramListDesc)
          for (int i = 0; i < z->paramListDesc->getNumParams(); ++i)
            t.calls.push_back({*z->paramListDesc->getParamDef(i), nullptr, nullptr});
        out->push_back(std::move(t));
        return 1;
      }
    } copy;
    copy.out = &all;
    getLibDesc()->enumerate(&copy);
    dlclose(handle);
    for (TypeCalls& t : all)
      for (AddCall& c : t.calls) {
        c.desc = c.def.hasDescription ? c.def.description.c_str() : nullptr;
        c.hints = c.def.hasHints ? c.def.hints.c_str() : nullptr;
      }
    return all;
  }();
  return types;
}

int replay(ZethParameterListDesc& d, const AddCall& c) {
  const ZethParameterDef& p = c.def;
  const char* n = p.name.c_str();
  const ZethDefaultValue& v = p.defaultValue;
  int added = 0;
  if (p.isOutput) {
    switch (p.type) {
      case paramTextureFloat:
        added = d.addOutputParamTextureFloat(n, c.desc, c.hints);
        break;
      case paramTextureInt:
        added = d.addOutputParamTextureInt(n, c.desc, c.hints);
        break;
      case paramTextureVector:
        added = d.addOutputParamTextureVector(n, c.desc, c.hints);
        break;
      case paramTextureTransform:
        added = d.addOutputParamTextureTransform(n, c.desc, c.hints);
        break;
      default:
        added = d.addOutputParamTexture(n, c.desc, c.hints);
    }
  } else {
    switch (p.type) {
      case paramInt:
        added = d.addParamInt(n, v.i, p.count, c.desc, c.hints);
        break;
      case paramBool:
        added = d.addParamBool(n, v.i != 0, p.count, c.desc, c.hints);
        break;
      case paramFloat:
        added = d.addParamFloat(n, v.f, p.count, c.desc, c.hints);
        break;
      case paramDouble:
        added = d.addParamDouble(n, v.d, p.count, c.desc, c.hints);
        break;
      case paramString:
        added = d.addParamString(n, v.stringIsNull ? nullptr : v.s.c_str(), p.count, c.desc, c.hints);
        break;
      case paramColor:
        added = d.addParamColor(n, v.c, p.count, c.desc, c.hints);
        break;
      case paramAColor:
        added = d.addParamAColor(n, v.ac, p.count, c.desc, c.hints);
        break;
      case paramVector:
        added = d.addParamVector(n, v.v, p.count, c.desc, c.hints);
        break;
      case paramMatrix:
        added = d.addParamMatrix(n, v.t.m, p.count, c.desc, c.hints);
        break;
      case paramTransform:
        added = d.addParamTransform(n, p.transformFlag, v.t, p.count, c.desc, c.hints);
        break;
      case paramPlugin:
        added = d.addParamPlugin(n, p.pluginInterface, p.count, c.desc, c.hints);
        break;
      case paramTexture:
        added = p.hasDefault ? d.addParamTexture(n, v.ac, p.count, c.desc, c.hints)
                             : d.addParamTexture(n, p.count, c.desc, c.hints);
        break;
      case paramTextureFloat:
        added = p.hasDefault ? d.addParamTextureFloat(n, v.f, p.count, c.desc, c.hints)
                             : d.addParamTextureFloat(n, p.count, c.desc, c.hints);
        break;
      case paramTextureInt:
        added = p.hasDefault ? d.addParamTextureInt(n, v.i, p.count, c.desc, c.hints)
                             : d.addParamTextureInt(n, p.count, c.desc, c.hints);
        break;
      case paramTextureVector:
        added = d.addParamTextureVector(n, v.v, p.count, c.desc, c.hints);
        break;
      case paramTextureMatrix:
        added = d.addParamTextureMatrix(n, v.t.m, p.count, c.desc, c.hints);
        break;
      case paramTextureTransform:
        added = d.addParamTextureTransform(n, v.t, p.count, c.desc, c.hints);
        break;
      default:
        added = d.addParam(n, p.type, p.count, c.desc, c.hints);
    }
  }
  for (const auto& alias : p.aliases) added &= d.setParamAliases(n, alias.c_str());
  return added;
}

void BM_LoadDescriptorLibrary(benchmark::State& state) {
  CountingHost host;
  int types = 0;
  for (auto _ : state) {
    types = loadOnce(host);
    benchmark::DoNotOptimize(types);
  }
  state.counters["types"] = types;
  state.counters["registered"] = host.registered / static_cast<double>(state.iterations());
}

// The floor: an empty library opened and closed, and every registration replayed
// into parameter descriptions that are then destroyed, as unloading destroys them.
void BM_FloorEmptyLibraryAndArrayOfAdds(benchmark::State& state) {
  const std::vector<TypeCalls>& types = recordedCalls();
  int parameters = 0;
  for (auto _ : state) {
    void* handle = openLibrary(PROSKET_EMPTY_LIBRARY);
    std::vector<std::unique_ptr<ZethParameterListDesc>> descs;
    descs.reserve(types.size());
    parameters = 0;
    for (const TypeCalls& t : types) {
      descs.push_back(std::make_unique<ZethParameterListDesc>());
      for (const AddCall& c : t.calls) parameters += replay(*descs.back(), c);
    }
    descs.clear();
    dlclose(handle);
    benchmark::DoNotOptimize(parameters);
  }
  state.counters["types"] = static_cast<double>(types.size());
  state.counters["parameters"] = parameters;
}

// A library opened and closed: the empty one of the floor, and the library's tables
// without its types (what mapping and reading the data costs, as against registering).
void BM_OpenAndClose(benchmark::State& state, const char* path) {
  for (auto _ : state) dlclose(openLibrary(path));
}

BENCHMARK(BM_LoadDescriptorLibrary)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OpenAndClose, TablesDataOnly, PROSKET_DATA_ONLY_LIBRARY)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OpenAndClose, EmptyLibrary, PROSKET_EMPTY_LIBRARY)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorEmptyLibraryAndArrayOfAdds)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
