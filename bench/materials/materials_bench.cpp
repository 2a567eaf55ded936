// The material and BRDF tables of a scene of 10,000 BRDFZethMtl, half of them with a
// bitmap diffuse colour (1,000 distinct paths whose files are absent, so only the
// texture requests are timed): converting every BRDF through getMaterialIndex and
// uploading the node table and both material tables to one software adapter,
// against parsing the same scene file. The figure to watch is the "ratio" of
// BM_MaterialsOverParse (run with --benchmark_repetitions=3 or more).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// The plug-in headers come before the Direct3D ones, whose COM definitions make
// `interface` a macro.
#include "renderer/materials/testing/graph_bed.h"
#include "renderer/materials/testing/scene_bench.h"

#include "renderer/materials/material_manager.h"

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/textures/texture_manager.h"

namespace {

constexpr int kBRDFs = 10'000;
constexpr int kPaths = 1'000;

const std::string& sceneText() {
  static const std::string text = scene_bench::generate(kBRDFs, [](int i, char* buf, size_t size) {
    float t = static_cast<float>(i % 97) / 97.0f;
    if (i % 2 == 0)
      return std::snprintf(buf, size,
                           "BitmapBuffer buf%d { file = \"/nonexistent/materials_bench/tex%d.png\"; color_space = 2; }\n"
                           "TexBitmap bmp%d { bitmap = buf%d; }\n"
                           "BRDFZethMtl brdf%d { diffuse = bmp%d; reflect = AColor(%g, %g, %g, 1); "
                           "reflect_glossiness = %g; brdf_type = 4; fresnel = 1; }\n",
                           i, (i / 2) % kPaths, i, i, i, i, t, t, t, 0.5f + t / 2);
    return std::snprintf(buf, size,
                         "BRDFZethMtl brdf%d { diffuse = AColor(%g, 0.5, 0.25, 1); reflect = AColor(%g, %g, %g, 1); "
                         "reflect_glossiness = %g; refract = AColor(%g, %g, %g, 1); fog_color = Color(%g, 1, 1); "
                         "brdf_type = 4; }\n",
                         i, t, t, t, t, 0.5f + t / 2, t, t, t, t);
  });
  return text;
}

const std::string& sceneFile() {
  static const std::string path = scene_bench::writeFile("materials_bench", sceneText());
  return path;
}

const int kOneAdapter = setenv("SWD_ADAPTERS", "1", 1);

struct Rig {
  zedx::SoftwareDevices devices;
  zedx::TextureManager textures{devices.devices(), nullptr, 1};
  GraphBed graphs{PROSKET_SHELLDESCS_LIB, &textures};
  NameIndexPool names;
  std::unique_ptr<MaterialManager> manager;
  Rig() {
    graphs.manager().setDevices(devices.devices());
    manager = std::make_unique<MaterialManager>(devices.devices(), &names, &textures, &graphs.manager());
  }
  ~Rig() {
    manager.reset();
    graphs.manager().clear();
  }
  void submit() {
    for (int d = 0; d < devices.count(); ++d) {
      devices[d].cmdWrapper->executeAndSignal();
      devices[d].cmdWrapper->waitForGpu();
      // As the frames of the program do: the replaced tables go once their copies ran.
      devices[d].cmdWrapper->nextFrame();
    }
  }
};

Rig& rig() {
  static Rig* r = new Rig;
  return *r;
}

// Converts and uploads; false when something did not convert or upload.
bool convertAndUpload(Rig& r, const std::vector<ZUtils::ZethPlugin*>& brdfs) {
  PluginLoadContext context;
  bool ok = true;
  for (ZUtils::ZethPlugin* p : brdfs) {
    int32_t id = MaterialManager::kUnassigned;
    r.manager->getMaterialIndex(id, p, context);
    ok = ok && id != MaterialManager::kUnassigned;
  }
  ok = r.graphs.manager().upload() && r.manager->upload() && ok;
  r.submit();
  return ok;
}

// Between iterations: the tables and graphs forgotten, the queued requests worked off.
void reset(Rig& r) {
  r.manager->clear();
  r.graphs.manager().clear();
  r.textures.waitForAll(false);
  r.submit();
}

std::vector<ZUtils::ZethPlugin*> brdfsOf(ZUtils::ZethScene& scene) {
  std::vector<ZUtils::ZethPlugin*> out(kBRDFs);
  for (int i = 0; i < kBRDFs; ++i)
    out[i] = ZUtils::zethPluginOf(scene.findInstanceByName(("brdf" + std::to_string(i)).c_str()));
  return out;
}

void BM_ParseSceneFile(benchmark::State& state) {
  scene_bench::timeParse(state, rig().graphs.plugins(), sceneFile(), kBRDFs);
}

void BM_ConvertAndUpload(benchmark::State& state) {
  Rig& r = rig();
  auto scene = std::make_unique<ZUtils::ZethScene>(r.graphs.plugins(), nullptr, ZUtils::ZethScene::modeParsing);
  if (scene->parseText(sceneText().data(), sceneText().size(), "/tmp/materials_bench.zescene") != 0)
    state.SkipWithError("the scene did not parse");
  std::vector<ZUtils::ZethPlugin*> brdfs = brdfsOf(*scene);
  for (auto _ : state) {
    if (!convertAndUpload(r, brdfs)) state.SkipWithError("a BRDF did not convert");
    state.PauseTiming();
    if (r.manager->brdfCount() != kBRDFs) state.SkipWithError("wrong BRDF count");
    reset(r);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kBRDFs);
}

// Both in each iteration, the materials of the scene just parsed.
void BM_MaterialsOverParse(benchmark::State& state) {
  Rig& r = rig();
  std::vector<ZUtils::ZethPlugin*> brdfs;
  scene_bench::timeOverParse(
      state, r.graphs.plugins(), sceneFile(), [&](ZUtils::ZethScene& scene) { brdfs = brdfsOf(scene); },
      [&] { return convertAndUpload(r, brdfs); }, [&] { reset(r); });
}

BENCHMARK(BM_ParseSceneFile)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_ConvertAndUpload)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_MaterialsOverParse)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
