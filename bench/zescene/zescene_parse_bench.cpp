// Parse speed of a scene holding one GeomStaticMesh of 10 million vertices (and
// as many face indices), in bytes per second, against the floor of converting the
// same numbers with std::from_chars.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "from_chars_floor.h"
#include "plugin/plugin_manager_impl.h"
#include "plugin/plugins_folder.h"
#include "zeth/scene.h"

namespace {

constexpr int kVertices = 10'000'000;

const std::string& sceneText() {
  static const std::string text = [] {
    std::string s;
    s.reserve(size_t(kVertices) * 40);
    s += "GeomStaticMesh big {\n  vertices = ListVector(";
    uint32_t state = 12345;
    auto next = [&] {
      state = state * 1664525u + 1013904223u;
      return (state >> 8) / 16777216.0f * 200.0f - 100.0f;
    };
    char buf[96];
    for (int i = 0; i < kVertices; ++i) {
      int n =
          std::snprintf(buf, sizeof buf, "%sVector(%.6g, %.6g, %.6g)", i ? ", " : "", next(), next(), next());
      s.append(buf, n);
    }
    s += ");\n  faces = ListInt(";
    for (int i = 0; i < kVertices; ++i) {
      int n = std::snprintf(buf, sizeof buf, "%s%d", i ? ", " : "", i);
      s.append(buf, n);
    }
    s += ");\n}\n";
    return s;
  }();
  return text;
}

DefaultPluginManager* manager() {
  static DefaultPluginManager* m = [] {
    DefaultPluginManager* made = newDefaultPluginManager();
    loadPluginsBesideProgram(made, nullptr);
    return made;
  }();
  return m;
}

void BM_ParseScene(benchmark::State& state) {
  const std::string& text = sceneText();
  for (auto _ : state) {
    ZUtils::ZethScene scene(manager(), nullptr, ZUtils::ZethScene::modeParsing);
    int errors = scene.parseText(text.data(), text.size(), "big.zescene");
    if (errors) state.SkipWithError("the generated scene did not parse");
    benchmark::DoNotOptimize(scene.instanceCount());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// The floor: find each number of the same text and convert it, nothing else.
void BM_FromCharsFloor(benchmark::State& state) {
  const std::string& text = sceneText();
  for (auto _ : state) benchmark::DoNotOptimize(sumOfNumbersByFromChars(text));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

BENCHMARK(BM_ParseScene)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FromCharsFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
