// Parse speed of a scene of 10,000 texture instances (the texture families' types in
// turn, every input parameter written out), in bytes per second, against the floor of
// converting the same numbers with std::from_chars. Names dominate this scene: each
// value goes through a parameter lookup, and references through instance lookups.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../zescene/from_chars_floor.h"
#include "plugin/plugin_manager_impl.h"
#include "plugin/plugins_folder.h"
#include "zeth/scene.h"
#include "zeth/zeth_plugin.h"

namespace {

using namespace ZUtils;

constexpr int kInstances = 10'000;

DefaultPluginManager* manager() {
  static DefaultPluginManager* m = [] {
    DefaultPluginManager* made = newDefaultPluginManager();
    loadPluginsBesideProgram(made, nullptr);
    return made;
  }();
  return m;
}

// The types of the texture families, from the families' summary file.
std::vector<std::string> textureTypes() {
  std::vector<std::string> types;
  std::ifstream in(PROSKET_EXPECTED_COUNTS);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string family, type;
    if (words >> family >> type && family.compare(0, 9, "textures_") == 0) types.push_back(type);
  }
  return types;
}

// The instance a reference that requires an interface names: one bare instance of a
// type that answers it, written ahead of the textures; none where no type of the
// library answers it (an outside gradient, say), and the parameter stays unset.
struct ReferenceTargets : EnumPluginDescCallback {
  std::map<InterfaceID, std::string> names;
  std::string instances;
  InterfaceID wanted = 0;
  PluginDesc* found = nullptr;

  int visit(PluginDesc* desc) override {
    if (desc->supportsInterface(wanted)) found = desc;
    return found == nullptr;
  }
  const std::string& answering(InterfaceID id) {
    auto known = names.find(id);
    if (known != names.end()) return known->second;
    wanted = id;
    found = nullptr;
    manager()->enumPluginDescs(this);
    std::string name = "target_" + std::to_string(names.size());
    if (found) instances += std::string(found->getName()) + " " + name + " {\n}\n";
    return names[id] = found ? name : "";
  }
};

// A value of the parameter's kind, varied by the instance number; references name
// the previous instance, or one that answers the interface they require.
struct ValueWriter {
  std::string& out;
  int n;
  const std::string& previous;
  ReferenceTargets& targets;
  InterfaceID required;

  void number(double v) {
    char buf[32];
    out.append(buf, std::snprintf(buf, sizeof buf, "%.6g", v));
  }
  void numbers(const char* ctor, int count) {
    out += ctor;
    out += '(';
    for (int i = 0; i < count; ++i) {
      if (i) out += ", ";
      number(0.125 * ((n + i) % 9) - 0.5);
    }
    out += ')';
  }
  void matrix() {
    out += "Matrix(";
    for (int i = 0; i < 3; ++i) {
      if (i) out += ", ";
      numbers("Vector", 3);
    }
    out += ')';
  }
  void one(ZethParameterType type) {
    switch (type) {
      case paramInt:
      case paramTextureInt:
        out += std::to_string(n % 7);
        break;
      case paramBool:
        out += n % 2 ? "1" : "0";
        break;
      case paramFloat:
      case paramDouble:
      case paramTextureFloat:
        number(0.25 * (n % 13));
        break;
      case paramVector:
      case paramTextureVector:
        numbers("Vector", 3);
        break;
      case paramColor:
        numbers("Color", 3);
        break;
      case paramAColor:
      case paramTexture:
        numbers("AColor", 4);
        break;
      case paramMatrix:
      case paramTextureMatrix:
        matrix();
        break;
      case paramTransform:
      case paramTextureTransform:
        out += "Transform(";
        matrix();
        out += ", ";
        numbers("Vector", 3);
        out += ')';
        break;
      case paramString:
        out += "\"name_" + std::to_string(n) + "\"";
        break;
      case paramPlugin:
        out += required == 0 || required == EXT_ZETH_PLUGIN ? previous : targets.answering(required);
        break;
      case paramList:
        out += "List(1, 2.5, \"x\")";
        break;
    }
  }
  void list(ZethParameterType type) {
    const char* typed = type == paramInt      ? "ListInt("
                        : type == paramFloat  ? "ListFloat("
                        : type == paramVector ? "ListVector("
                        : type == paramColor  ? "ListColor("
                        : type == paramString ? "ListString("
                                              : "List(";
    out += typed;
    for (int i = 0; i < 3; ++i) {
      if (i) out += ", ";
      one(type);
    }
    out += ')';
  }
};

const std::string& sceneText() {
  static const std::string text = [] {
    std::vector<std::string> types = textureTypes();
    ReferenceTargets targets;
    std::string s;
    std::string previous = "none";
    for (int n = 0; n < kInstances; ++n) {
      const std::string& type = types[n % types.size()];
      auto* desc = static_cast<ZethPluginDesc*>(manager()->findPluginDesc(type.c_str()));
      if (!desc || !desc->paramListDesc) continue;
      std::string name = "tex_" + std::to_string(n);
      s += type + " " + name + " {\n";
      const ZethParameterListDesc& params = *desc->paramListDesc;
      for (int i = 0; i < params.getNumParams(); ++i) {
        const ZethParameterDef* def = params.getParamDef(i);
        if (def->isOutput) continue;
        bool anyPlugin = def->pluginInterface == 0 || def->pluginInterface == EXT_ZETH_PLUGIN;
        if (def->type == paramPlugin && !anyPlugin && targets.answering(def->pluginInterface).empty())
          continue;
        s += "  ";
        s += def->name.c_str();
        s += " = ";
        ValueWriter w{s, n + i, previous, targets, def->pluginInterface};
        if (def->type == paramList || !def->isList())
          w.one(def->type);
        else
          w.list(def->type);
        s += ";\n";
      }
      s += "}\n";
      previous = name;
    }
    return targets.instances + s;
  }();
  return text;
}

// The parse alone: the scene's teardown is left out of the time.
void BM_ParseTextureScene(benchmark::State& state) {
  const std::string& text = sceneText();
  for (auto _ : state) {
    auto scene = std::make_unique<ZethScene>(manager(), nullptr, ZethScene::modeParsing);
    int errors = scene->parseText(text.data(), text.size(), "textures.zescene");
    if (errors || scene->instanceCount() < kInstances) {
      std::string why =
          scene->errors().empty() ? "instances missing" : scene->errors().front().text().c_str();
      state.SkipWithError(("the generated scene did not parse: " + why).c_str());
      break;
    }
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["MB"] = text.size() / 1e6;
}

// The floor: the numbers of the same text, found and converted.
void BM_FromCharsFloor(benchmark::State& state) {
  const std::string& text = sceneText();
  for (auto _ : state) benchmark::DoNotOptimize(sumOfNumbersByFromChars(text));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

BENCHMARK(BM_ParseTextureScene)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FromCharsFloor)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
