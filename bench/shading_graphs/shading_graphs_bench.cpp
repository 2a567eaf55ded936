// The shading graphs of a scene of 10,000 materials, each a diffuse BRDF whose
// colour is a scaled network of five textures (channel, checker, inverter, colour
// operation, float-to-colour) and whose roughness is a float texture: building
// both graphs of every material, finalising them and serialising the node table,
// against parsing the same scene file into a ZethScene. The figure to watch is
// the "ratio" of BM_GraphsOverParse (run with --benchmark_repetitions=3 or more).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

// The plug-in headers come before the Direct3D ones, whose COM definitions make
// `interface` a macro.
#include "renderer/materials/testing/graph_bed.h"
#include "renderer/materials/testing/scene_bench.h"

namespace {

constexpr int kMaterials = 10'000;

const std::string& sceneText() {
  static const std::string text = scene_bench::generate(kMaterials, [](int i, char* buf, size_t size) {
    float t = static_cast<float>(i % 97) / 97.0f;
    return std::snprintf(
        buf, size,
        "UVWGenChannel uv%d { uvw_channel = 1; wrap_u = 1; uvw_transform = Transform(Matrix(Vector(%g, 0, 0), "
        "Vector(0, 2, 0), Vector(0, 0, 1)), Vector(0, 0, 0)); }\n"
        "TexChecker chk%d { uvwgen = uv%d; white_color = AColor(%g, 0.5, 0.25, 1); black_color = AColor(0, 0, %g, 1); }\n"
        "TexInvertFloat inv%d { texture = %g; }\n"
        "TexFloatToColor grey%d { input = inv%d; }\n"
        "TexAColorOp op%d { color_a = chk%d; color_b = grey%d; mult_a = inv%d; mult_b = 0.5; }\n"
        "BRDFDiffuse brdf%d { color_tex = op%d::sum; color_tex_mult = 0.8; roughness = inv%d; }\n"
        "MtlSingleBRDF mtl%d { brdf = brdf%d; }\n",
        i, 1 + t, i, i, t, t, i, t, i, i, i, i, i, i, i, i, i, i, i);
  });
  return text;
}

const std::string& sceneFile() {
  static const std::string path = scene_bench::writeFile("shading_graphs_bench", sceneText());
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

// Both graphs of every material built, finalised and serialised.
bool buildAll(ShadingGraphManager& manager, const std::vector<ZUtils::ZethPlugin*>& brdfs) {
  GraphBuildContext context;
  std::string name;
  for (int i = 0; i < kMaterials; ++i) {
    name = "brdf" + std::to_string(i);
    ShadingGraph* colour = manager.createGraph();
    colour->addScaledTexture(brdfs[i], "color_tex", "color_tex_mult", context, 0);
    colour->finalize(name.c_str());
    ShadingGraph* roughness = manager.createGraph();
    roughness->addScaledTexture(brdfs[i], "roughness", nullptr, context, 9);
    roughness->finalize(name.c_str());
  }
  return manager.upload();
}

std::vector<ZUtils::ZethPlugin*> brdfsOf(ZUtils::ZethScene& scene) {
  std::vector<ZUtils::ZethPlugin*> out(kMaterials);
  for (int i = 0; i < kMaterials; ++i)
    out[i] = ZUtils::zethPluginOf(scene.findInstanceByName(("brdf" + std::to_string(i)).c_str()));
  return out;
}

// The colour graph: channel, checker, inverter, float-to-colour, operation, scale.
bool built(ShadingGraphManager& manager) {
  return manager.nodesWordCount() != 0 && manager.graph(0)->evalOrder().count() == 6;
}

void BM_ParseSceneFile(benchmark::State& state) {
  scene_bench::timeParse(state, bed().plugins(), sceneFile(), kMaterials);
}

void BM_BuildFinalizeSerialize(benchmark::State& state) {
  GraphBed& b = bed();
  ShadingGraphManager& manager = b.manager();
  std::vector<ZUtils::ZethPlugin*> brdfs = brdfsOf(*b.scene());
  for (auto _ : state) {
    if (!buildAll(manager, brdfs)) state.SkipWithError("upload failed");
    benchmark::DoNotOptimize(manager.nodesWordCount());
    state.PauseTiming();
    if (!built(manager)) state.SkipWithError("the networks did not build");
    manager.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kMaterials);
}

// Both in each iteration, the graphs built from the scene just parsed.
void BM_GraphsOverParse(benchmark::State& state) {
  ShadingGraphManager& manager = bed().manager();
  std::vector<ZUtils::ZethPlugin*> brdfs;
  scene_bench::timeOverParse(
      state, bed().plugins(), sceneFile(), [&](ZUtils::ZethScene& scene) { brdfs = brdfsOf(scene); },
      [&] { return buildAll(manager, brdfs); },
      [&] {
        if (!built(manager)) state.SkipWithError("the networks did not build");
        manager.clear();
      });
}

BENCHMARK(BM_ParseSceneFile)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_BuildFinalizeSerialize)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_GraphsOverParse)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
