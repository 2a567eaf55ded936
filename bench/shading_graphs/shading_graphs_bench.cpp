// The shading graphs of a scene of 10,000 materials, each a diffuse BRDF whose
// colour is a scaled network of five textures (channel, checker, inverter, colour
// operation, float-to-colour) and whose roughness is a float texture: building
// both graphs of every material, finalising them and serialising the node table,
// against parsing the same scene file into a ZethScene. The figure to watch is
// the "ratio" of BM_GraphsOverParse (run with --benchmark_repetitions=3 or more).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <fstream>
#include <string>

// The plug-in headers come before the Direct3D ones, whose COM definitions make
// `interface` a macro.
#include "renderer/materials/testing/graph_bed.h"

namespace {

constexpr int kMaterials = 10'000;

const std::string& sceneText() {
  static const std::string text = [] {
    std::string s;
    char buf[1024];
    for (int i = 0; i < kMaterials; ++i) {
      float t = static_cast<float>(i % 97) / 97.0f;
      int n = std::snprintf(
          buf, sizeof buf,
          "UVWGenChannel uv%d { uvw_channel = 1; wrap_u = 1; uvw_transform = Transform(Matrix(Vector(%g, 0, 0), "
          "Vector(0, 2, 0), Vector(0, 0, 1)), Vector(0, 0, 0)); }\n"
          "TexChecker chk%d { uvwgen = uv%d; white_color = AColor(%g, 0.5, 0.25, 1); black_color = AColor(0, 0, %g, 1); }\n"
          "TexInvertFloat inv%d { texture = %g; }\n"
          "TexFloatToColor grey%d { input = inv%d; }\n"
          "TexAColorOp op%d { color_a = chk%d; color_b = grey%d; mult_a = inv%d; mult_b = 0.5; }\n"
          "BRDFDiffuse brdf%d { color_tex = op%d::sum; color_tex_mult = 0.8; roughness = inv%d; }\n"
          "MtlSingleBRDF mtl%d { brdf = brdf%d; }\n",
          i, 1 + t, i, i, t, t, i, t, i, i, i, i, i, i, i, i, i, i, i);
      s.append(buf, static_cast<size_t>(n));
    }
    return s;
  }();
  return text;
}

// The scene file, written once per run.
const std::string& sceneFile() {
  static const std::string path = [] {
    std::string p = "/tmp/shading_graphs_bench_" + std::to_string(getpid()) + ".zescene";
    std::ofstream(p, std::ios::binary) << sceneText();
    return p;
  }();
  return path;
}

GraphBed& bed() {
  static GraphBed* b = [] {
    auto* made = new GraphBed(PROSKET_SHELLDESCS_LIB);
    if (made->parse(sceneText()) != 0)
      for (const auto& e : made->scene()->errors()) std::fprintf(stderr, "shading_graphs_bench: %s\n", e.text().c_str());
    return made;
  }();
  return *b;
}

void BM_ParseSceneFile(benchmark::State& state) {
  GraphBed& b = bed();
  const std::string& path = sceneFile();
  for (auto _ : state) {
    auto scene = std::make_unique<ZUtils::ZethScene>(b.plugins(), nullptr, ZUtils::ZethScene::modeParsing);
    ZUtils::ErrorCode error;
    if (scene->parseFile(&error, path.c_str(), nullptr, 1, 0) != 0) state.SkipWithError("the scene did not parse");
    benchmark::DoNotOptimize(scene->instanceCount());
    // Unloading is no part of parsing.
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kMaterials);
}

void BM_BuildFinalizeSerialize(benchmark::State& state) {
  GraphBed& b = bed();
  ShadingGraphManager& manager = b.manager();
  std::vector<ZUtils::ZethPlugin*> brdfs;
  for (int i = 0; i < kMaterials; ++i) brdfs.push_back(b.instance(("brdf" + std::to_string(i)).c_str()));
  GraphBuildContext context;
  std::string name;
  for (auto _ : state) {
    for (int i = 0; i < kMaterials; ++i) {
      ShadingGraph* colour = manager.createGraph();
      colour->addScaledTexture(brdfs[i], "color_tex", "color_tex_mult", context, 0);
      name = "brdf" + std::to_string(i);
      colour->finalize(name.c_str());
      ShadingGraph* roughness = manager.createGraph();
      roughness->addScaledTexture(brdfs[i], "roughness", nullptr, context, 9);
      roughness->finalize(name.c_str());
    }
    if (!manager.upload()) state.SkipWithError("upload failed");
    benchmark::DoNotOptimize(manager.nodesWordCount());
    state.PauseTiming();
    // The colour graph: channel, checker, inverter, float-to-colour, operation, scale.
    if (manager.nodesWordCount() == 0 || manager.graph(0)->evalOrder().count() != 6)
      state.SkipWithError("the networks did not build");
    manager.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kMaterials);
}

// Both in each iteration, the graphs built from the scene just parsed: the time
// is the graphs', "ratio" the graphs' time over the parse's summed over the
// iterations, so that a load that comes and goes meets both alike.
void BM_GraphsOverParse(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  GraphBed& b = bed();
  ShadingGraphManager& manager = b.manager();
  const std::string& path = sceneFile();
  double parse = 0, graphs = 0;
  std::vector<ZUtils::ZethPlugin*> brdfs(kMaterials);
  GraphBuildContext context;
  std::string name;
  for (auto _ : state) {
    auto scene = std::make_unique<ZUtils::ZethScene>(b.plugins(), nullptr, ZUtils::ZethScene::modeParsing);
    ZUtils::ErrorCode error;
    Clock::time_point t0 = Clock::now();
    int errors = scene->parseFile(&error, path.c_str(), nullptr, 1, 0);
    Clock::time_point t1 = Clock::now();
    if (errors) state.SkipWithError("the scene did not parse");
    for (int i = 0; i < kMaterials; ++i)
      brdfs[i] = ZUtils::zethPluginOf(scene->findInstanceByName(("brdf" + std::to_string(i)).c_str()));
    Clock::time_point t2 = Clock::now();
    for (int i = 0; i < kMaterials; ++i) {
      name = "brdf" + std::to_string(i);
      manager.createGraph()->addScaledTexture(brdfs[i], "color_tex", "color_tex_mult", context, 0);
      manager.graph(manager.graphCount() - 1)->finalize(name.c_str());
      manager.createGraph()->addScaledTexture(brdfs[i], "roughness", nullptr, context, 9);
      manager.graph(manager.graphCount() - 1)->finalize(name.c_str());
    }
    if (!manager.upload()) state.SkipWithError("upload failed");
    Clock::time_point t3 = Clock::now();
    if (manager.graph(0)->evalOrder().count() != 6) state.SkipWithError("the networks did not build");
    manager.clear();
    double p = std::chrono::duration<double>(t1 - t0).count();
    double g = std::chrono::duration<double>(t3 - t2).count();
    parse += p;
    graphs += g;
    state.SetIterationTime(g);
  }
  state.counters["parse_ms"] = 1000 * parse / double(state.iterations());
  state.counters["ratio"] = parse > 0 ? graphs / parse : 0;
}

BENCHMARK(BM_ParseSceneFile)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_BuildFinalizeSerialize)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_GraphsOverParse)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
