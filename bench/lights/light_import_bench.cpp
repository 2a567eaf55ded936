// Light import against its inputs, in one run: 10,000 LightSphere plug-ins (ten segment
// counts) through the importer, alone and into a scene, against parsing their scene
// text, and 100 distinct IES files through the profile cache against the parser and
// baker alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/thread_manager.h"
#include "renderer/lights/ies_file.h"
#include "renderer/lights/ies_texture.h"
#include "renderer/lights/parallel_rows.h"
#include "renderer/lights/photometric_file_manager.h"
#include "renderer/lights/testing/light_bed.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/scene/scene_load_progress.h"
#include "renderer/scene/testing/scene_rig.h"
#include "renderer/textures/texture_manager.h"

namespace {

// The text is built on the first call and kept for the process, so the three sphere benchmarks all
// read the same 10,000 plug-ins.
const std::string& sphereScene() {
  static const std::string text = [] {
    std::string t;
    char line[256];
    for (int i = 0; i < 10000; ++i) {
      // Segment counts run 8, 12, ... 44, ten values in all, which is where the ten meshes checked
      // after the imports come from. Light 23 gets 8 + 4 * 3 = 20 segments, intensity 1 + 23 % 7 =
      // 3 and x = 23. A line must fit the 256 bytes, since snprintf cuts off what does not.
      std::snprintf(line, sizeof line,
                    "LightSphere s%d { radius = 0.5; sphere_segments = %d; intensity = %d; "
                    "transform = Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), Vector(%d, 0, 0)); }\n",
                    i, 8 + 4 * (i % 10), 1 + i % 7, i);
      t += line;
    }
    return t;
  }();
  return text;
}

// Allocated on first use and never deleted, so its destructor does not run at exit. The benchmarks
// that use it share one plug-in map, light table and scene, so each has to set up the state it
// needs.
zedx::testing::LightBed& bed() {
  static zedx::testing::LightBed* b = new zedx::testing::LightBed(PROSKET_SHELLDESCS_LIB);
  return *b;
}

void BM_ParseSphereScene(benchmark::State& state) {
  for (auto _ : state) {
    if (bed().parse(sphereScene())) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ParseSphereScene)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportSpheres(benchmark::State& state) {
  // Parsing and collecting the plug-ins stay outside the loop, so the time covers loadLight alone.
  // The loop does not parse again, as the pointers in `lights` come from this parse.
  if (bed().parse(sphereScene())) std::abort();
  ZE::Table<ZUtils::ZethPlugin*> lights;
  bed().map.getInstances(lights, EXT_LIGHT);
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration starts from an empty light table and a new scene, so the counts checked after
    // the loop are those of the last iteration and not a running sum.
    bed().lights.clear();
    bed().scene = zedx::testing::FakeLightScene();
    state.ResumeTiming();
    for (ZUtils::ZethPlugin* p : lights) bed().importer().loadLight(-1, p, bed().context, nullptr, nullptr);
  }
  // 10,000 lights may leave only ten meshes, one for each segment count; more would mean that
  // lights of equal segment count did not share theirs.
  if (bed().lights.liveCount() != 10000 || bed().scene.meshes.size() != 10) std::abort();
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ImportSpheres)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same into a scene on one software adapter: instances of the ten shared meshes in the
// main structure and a node each in the object tree.
void BM_ImportSpheresIntoScene(benchmark::State& state) {
  if (bed().parse(sphereScene())) std::abort();
  ZE::Table<ZUtils::ZethPlugin*> lights;
  bed().map.getInstances(lights, EXT_LIGHT);
  // The library may call this function several times with different iteration counts. The rig
  // survives those calls with whatever the last one loaded, which is why every iteration begins by
  // clearing the scene.
  static zedx::testing::SceneRig* rig = new zedx::testing::SceneRig;
  zedx::Scene& scene = rig->scene();
  for (auto _ : state) {
    state.PauseTiming();
    scene.clear(0);
    auto progress = std::make_unique<zedx::SceneLoadProgress>();
    state.ResumeTiming();
    for (ZUtils::ZethPlugin* p : lights) scene.loadLight(-1, p, *progress, nullptr, nullptr);
    state.PauseTiming();
    // Checked in each iteration while the clock is stopped, and before the reset, because the
    // pending meshes are counted in the progress object. Its destruction is left out of the time
    // as well.
    if (scene.lights.liveCount() != 10000 || progress->pendingMeshes.count() != 10) std::abort();
    progress.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ImportSpheresIntoScene)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100 type-C files of 5-degree planes round the circle, each of its own candela scale.
const std::vector<std::string>& iesFiles() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> out;
    const std::string folder = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    for (int f = 0; f < 100; ++f) {
      // The 37 and 73 in the header must match the loops below: 0 to 180 in steps of 5 gives 37
      // polar angles, 0 to 360 gives 73 planes, so 37 * 73 = 2,701 candela values follow.
      std::string text = "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 37 73 1 2 0 0 0\n1 1 100\n";
      for (int v = 0; v <= 180; v += 5) text += std::to_string(v) + " ";
      text += "\n";
      for (int h = 0; h <= 360; h += 5) text += std::to_string(h) + " ";
      text += "\n";
      for (int h = 0; h <= 360; h += 5) {
        // The smallest factor is 200 - 180 + 0 = 20, so all values are positive. File 2 at v = 90,
        // h = 35 holds 3 * (200 - 90 + 5) = 345. Planes 0 and 360 both have h % 30 = 0 and so
        // agree where the circle closes.
        for (int v = 0; v <= 180; v += 5) text += std::to_string((f + 1) * (200 - v + h % 30)) + " ";
        text += "\n";
      }
      out.push_back(folder + "/prosket_bench_ies_" + std::to_string(f) + ".ies");
      // The temporary stream closes at the end of the statement, so the file is flushed before a
      // benchmark opens it.
      std::ofstream(out.back()) << text;
    }
    return out;
  }();
  return files;
}

// Both IES benchmarks draw on this one pool, so neither has an advantage in worker threads.
ZUtils::ThreadManager* pool() {
  static ZUtils::ThreadManager* shared = ZUtils::createThreadManager();
  return shared;
}

void BM_ParseAndBakeIES(benchmark::State& state) {
  const auto& files = iesFiles();
  for (auto _ : state) {
    for (const std::string& path : files) {
      ZUtils::IESProfile profile;
      profile.workerPool = pool();
      if (ZUtils::parseIESFile(profile, path.c_str())) std::abort();
      // Integrates only where the parse left the power at -1 or below. The result is dropped, as
      // the call is made for its cost.
      if (profile.integratedLightPower <= -1.0f) profile.getIntegratedLightPower();
      zedx::IESProfileTexture texture;
      if (zedx::bakeIESProfileTexture(profile, pool(), zedx::defaultRowThreadCount(), texture)) std::abort();
      benchmark::DoNotOptimize(texture.texels.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
// Wall-clock time, because the CPU time of the calling thread would miss work done on the pool's
// threads.
BENCHMARK(BM_ParseAndBakeIES)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadIESFiles(benchmark::State& state) {
  const auto& files = iesFiles();
  // One adapter: every profile texture is created and uploaded once.
  static zedx::SoftwareDevices* devices = new zedx::SoftwareDevices;
  static zedx::TextureManager* textures = new zedx::TextureManager(devices->devices(), nullptr, 1);
  for (auto _ : state) {
    // A new manager in each iteration starts with no profiles, so every path has to be read again;
    // one kept across iterations could answer from its cache.
    zedx::PhotometricFileManager manager(pool(), textures);
    std::vector<zedx::RefCountedID> held;
    held.reserve(files.size());
    for (const std::string& path : files) held.push_back(manager.loadIESFile(path.c_str(), nullptr));
    // Exactly 100 reads, one for each distinct path, shows that no file was skipped or read twice.
    if (manager.filesRead() != 100) std::abort();
    state.PauseTiming();
    // The ids are given up while the manager they came from still exists, and with the clock
    // stopped.
    held.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_LoadIESFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
