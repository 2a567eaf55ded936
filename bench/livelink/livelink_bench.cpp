// The live link against its anchors. A change block of 10^5 AC_PARAMVALUE_CHANGED records
// (one node transform each) applied to a live-link scene of those nodes, against parsing
// the same 10^5 assignments as .zescene text; the target is at least 2x faster. An
// Instancer of 10^5 items converted by loadInstancers, against parsing its file; the
// target is at most 1.5x the parse.
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "plugin/plugin_manager_impl.h"
#include "plugin/plugin_map.h"
#include "import/sceneimport/change_block_writer.h"
#include "import/sceneimport/live_link_renderers.h"
#include "import/sceneimport/scene_importer.h"
#include "renderer/gpu/async_task_manager.h"
#include "renderer/scene/testing/scene_rig.h"
#include "zeth/scene.h"

namespace {

constexpr int kCount = 100000;
constexpr PluginID kNode = 2004101811;

// Swallows every log message, so that printing does not disturb the timings.
void quiet(void*, const char*, int, int) {}

// Made once and never deleted; the LocalPluginManager of each benchmark that uses it sits on top.
// The log handler is replaced before the library loads, which keeps the loading quiet too.
DefaultPluginManager* manager() {
  static DefaultPluginManager* m = [] {
    globalLogHandler() = {&quiet, nullptr};
    DefaultPluginManager* made = newDefaultPluginManager();
    made->loadLibrary(PROSKET_SHELLDESCS_LIB, nullptr, nullptr);
    return made;
  }();
  return m;
}

// An identity matrix with the offset (i, 0.5, 2), the same offset that BM_ApplyNodeTransforms
// writes, so text and change block move node i to the same place.
std::string transformText(int i) {
  char text[160];
  std::snprintf(text, sizeof text, "Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), Vector(%d, 0.5, 2))",
                i);
  return text;
}

// The assignments as text: one node each, its transform set.
const std::string& assignmentsText() {
  static const std::string text = [] {
    std::string t;
    for (int i = 0; i < kCount; ++i) t += "Node n" + std::to_string(i) + " { transform = " + transformText(i) + "; }\n";
    return t;
  }();
  return text;
}

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ParseNodeAssignments(benchmark::State& state) {
  LocalPluginManager local(manager());
  for (auto _ : state) {
    // A new scene for each iteration, so the names n0, n1, ... do not meet those of the previous
    // parse. Its construction and the clear below lie outside the measured span.
    ZUtils::ZethScene scene(&local, nullptr, ZUtils::ZethScene::modeParsing);
    const auto start = std::chrono::steady_clock::now();
    const int errors = scene.parseText(assignmentsText().data(), assignmentsText().size(), "/tmp/assign.zescene");
    state.SetIterationTime(seconds(start));
    if (errors) state.SkipWithError("parse failed");
    scene.clear(1, 0);
  }
}

// Works with two blocks. The first creates the nodes and is applied once, before any clock starts;
// the second holds only transforms and is the one timed.
void BM_ApplyNodeTransforms(benchmark::State& state) {
  LocalPluginManager local(manager());
  ZUtils::ZethScene scene(&local, nullptr, ZUtils::ZethScene::modeLiveLink);
  zedx::TesmorZethDistributedRenderer renderer(&scene);
  renderer.activate();
  zedx::ChangeBlockWriter nodes(1);
  // IDs run from 1 to 100,000, leaving 0 unused. The transform records below must use the same i +
  // 1, as the ID is what ties them to their node.
  for (int i = 0; i < kCount; ++i) nodes.newPlugin(uint64_t(i + 1), kNode, "n" + std::to_string(i));
  const std::vector<uint8_t> made = nodes.bytes();
  renderer.applyChanges(made.data(), uint32_t(made.size()));
  renderer.releasePendingNodes();
  zedx::ChangeBlockWriter moves(2);
  for (int i = 0; i < kCount; ++i) {
    ZUtils::Transform tm;
    tm.offs = {float(i), 0.5f, 2};
    moves.transform(uint64_t(i + 1), "transform", tm);
  }
  const std::vector<uint8_t> block = moves.bytes();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The same block is applied every time, so from the second iteration on the transforms equal
    // those already set. The check below still expects all 100,000 nodes to be reported as
    // changed.
    renderer.applyChanges(block.data(), uint32_t(block.size()));
    state.SetIterationTime(seconds(start));
    if (int(renderer.changedIds.size()) != kCount) state.SkipWithError("not every node changed");
    // Comes after the check, which reads changedIds as the timed call left it, and outside the
    // measured span.
    renderer.releasePendingNodes();
  }
}

const std::string& instancerText() {
  static const std::string text = [] {
    std::string t =
        "GeomStaticMesh tri { vertices = ListVector(Vector(0,0,0), Vector(1,0,0), Vector(0,1,0)); faces = ListInt(0,1,2); }\n"
        "Node item { geometry = tri; visible = 0; }\nInstancer inst { instances = List(0.0";
    const std::string still = "Transform(Matrix(Vector(0,0,0), Vector(0,0,0), Vector(0,0,0)), Vector(0,0,0))";
    // The list already opens with the element 0.0, so each item can start with a comma, the first
    // one included. Item 3 is List(3, its transform with offset (3, 0.5, 2), the all-zero
    // transform, item).
    for (int i = 0; i < kCount; ++i) t += ", List(" + std::to_string(i) + ", " + transformText(i) + ", " + still + ", item)";
    return t + "); }\n";
  }();
  return text;
}

// The anchor for BM_LoadInstancers, which parses this same text before its own clock starts.
void BM_ParseInstancer(benchmark::State& state) {
  LocalPluginManager local(manager());
  for (auto _ : state) {
    ZUtils::ZethScene scene(&local, nullptr, ZUtils::ZethScene::modeParsing);
    const auto start = std::chrono::steady_clock::now();
    const int errors = scene.parseText(instancerText().data(), instancerText().size(), "/tmp/instancer.zescene");
    state.SetIterationTime(seconds(start));
    if (errors) state.SkipWithError("parse failed");
    scene.clear(1, 0);
  }
}

void BM_LoadInstancers(benchmark::State& state) {
  // Set here again because this benchmark does not go through manager(), which may not have run
  // when a filter selects this one alone.
  globalLogHandler() = {&quiet, nullptr};
  for (auto _ : state) {
    zedx::SceneImporter importer;
    // The rig holds the importer's address, so the importer is declared first and is destroyed
    // last.
    auto rig = std::make_unique<zedx::testing::SceneRig>(&importer);
    zedx::Scene& scene = rig->scene();
    scene.pluginManager->loadLibrary(PROSKET_SHELLDESCS_LIB, nullptr, nullptr);
    ZUtils::ZethScene parsed(scene.pluginManager, nullptr, ZUtils::ZethScene::modeParsing);
    if (parsed.parseText(instancerText().data(), instancerText().size(), "/tmp/instancer.zescene")) {
      state.SkipWithError("parse failed");
      // SkipWithError does not leave the loop by itself; without the break the code below would go
      // on with a scene that failed to parse.
      break;
    }
    zedx::ZethPluginMap map;
    map.fillFromPlugman(parsed.getPluginManager());
    zedx::SceneImportContext context;
    context.asset = std::make_shared<zedx::LoadedAsset>();
    // The item's mesh is loaded before the clock starts, as the node pass does.
    ZUtils::Transform none;
    ZUtils::ErrorCode error;
    importer.loadGeomSource(scene, ZUtils::zethPluginOf(parsed.findInstanceByName("tri")), context, none, error);
    const auto start = std::chrono::steady_clock::now();
    importer.loadInstancers(scene, map, context);
    state.SetIterationTime(seconds(start));
    // Every item must have become one instance in the main structure, so a conversion that dropped
    // some cannot pass as a fast one.
    if (scene.mainTLAS->instanceCount() != kCount) state.SkipWithError("not every item placed");
    // Waits until no task is queued or running before the map, the parsed scene and the context
    // are torn down, as a task could still be using them. The wait is not part of the reported
    // time.
    while (scene.asyncTasks && (scene.asyncTasks->pendingCount() || scene.asyncTasks->executingCount()))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The map goes before the parsed scene whose plug-ins it was filled from.
    map.clear();
    parsed.clear(1, 0);
    context.release();
  }
}

// Manual time reports only what SetIterationTime was given. The iteration count is fixed because
// the library would otherwise choose it from that time alone, without regard to the untimed setup.
BENCHMARK(BM_ParseNodeAssignments)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ApplyNodeTransforms)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseInstancer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadInstancers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
