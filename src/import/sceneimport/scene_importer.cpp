/*
 * Turns a scene file, or plug-ins already parsed, into GPU scene content, with progress reports
 * and statistics on the way. `parseScene` reads the file into a temporary parser scene and hands
 * it to `createPlugins`, which converts settings, camera, lights, environment, nodes and
 * instancers in turn, as far as the import mask asks. Meshes fill on task threads, so
 * `waitForGeometry` must drain them before `finishGeometry` turns their counts and boxes into
 * scene totals, bounds and pivots. The steps share their state through the `SceneImportContext`
 * and the scene's `stats`.
 */
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include "import/sceneimport/scene_importer.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/stopwatch.h"
#include "plugin/parameter_readers.h"
#include "plugin/plugin_manager_impl.h"
#include "plugin/plugin_map.h"
#include "import/sceneimport/live_link_renderers.h"
#include "import/sceneimport/load_report.h"
#include "import/sceneimport/parsing_cb.h"
#include "renderer/gpu/async_task_manager.h"
#include "renderer/gpu/memory_report.h"
#include "renderer/lights/light_records.h"
#include "renderer/scene/scene.h"
#include "zeth/plugin_ids.h"
#include "zeth/scene.h"

namespace zedx {
namespace {

double secondsOf(const ZUtils::Stopwatch& watch) { return double(watch.elapsed(ZUtils::kMilliseconds)) / 1000.0; }

// Progress during the geometry wait: at most once per this many new faces.
constexpr uint64_t kWaitReportFaces = 1000000;

}  // namespace

// A null path counts as empty. The size test keeps the pointer to the last eight characters inside
// the string, so a name shorter than the extension is kept whole; `.zescene` alone leaves an empty
// name.
ZUtils::RefString importRootName(const char* path) {
  const ZUtils::RefString normalised = ZUtils::normalizePath(path ? path : "");
  const ZUtils::RefString file = ZUtils::getFileNamePart(normalised.c_str());
  std::string name = file.c_str() ? file.c_str() : "";
  constexpr size_t kExtension = 8;  // ".zescene"
  if (name.size() >= kExtension && strcasecmp(name.c_str() + name.size() - kExtension, ".zescene") == 0)
    name.resize(name.size() - kExtension);
  return ZUtils::RefString(name.c_str());
}

ZUtils::ErrorCode SceneImporter::parseScene(Scene& scene, const char* path, SceneImportContext& context) {
  // Owned here until it is either deleted on the failure path or passed to `deleteSceneAsync`;
  // after that call nothing here may touch it.
  auto* parsed = new ZUtils::ZethScene(scene.pluginManager, nullptr, ZUtils::ZethScene::modeParsing);
  ParsingCB callback(context.progress, context.progressUser, path);
  ZUtils::Stopwatch watch;
  watch.start();
  logMessage("Parsing scene \"%s\"", path);
  ZUtils::ErrorCode error;
  parsed->parseFile(&error, path, &callback, 1, 0);
  scene.stats.parsingSeconds = float(secondsOf(watch));
  logMessage("Parsing scene took %.2f seconds.", secondsOf(watch));
  if (error.failed()) {
    reportLoadProgress(context, 0, 0, "ERROR: Failed to parse scene \"%s\" (see log)", path);
    int line = 0;
    const char* message = parsed->getLastError(&line);
    logMessage("Parser error at %s:%d: %s", path, line, message ? message : "");
    delete parsed;
    return error;
  }

  // With geometry in the mask this returns only after the task queue has drained, so no queued
  // mesh task is left when `clear` removes the plug-ins below.
  createPlugins(scene, parsed, path, context);
  watch.start();
  // The instances go on this thread: the manager they belong to has no lock, and the
  // next parse may use it while the deletion thread runs.
  parsed->clear(1, 0);
  assert(parsed->instanceCount() == 0);
  logMessage("clearScene: %.2f ms", double(watch.elapsed(ZUtils::kMicroseconds)) / 1000.0);
  reportLoadProgress(context, 1, 1, "%s loaded successfully.", path);
  scene.deleteSceneAsync(parsed);
  return ZUtils::ErrorCode();
}

ZUtils::ErrorCode SceneImporter::createPlugins(Scene& scene, ZUtils::ZethScene* parsed, const char* path,
                                               SceneImportContext& context) {
  if (!path) path = "";
  const uint32_t mask = context.importMask;
  // Only the exact mask `kImportAll` counts as a full load, which clears the lights and loads
  // settings and environment. A partial import adds to the scene as it stands and puts its scale
  // and up axis into a root group instead; materials alone make no group.
  const bool full = mask == kImportAll;
  reportLoadProgress(context, 0, 1, "Creating plugins ...");

  // The network threads change the live-link scene under its lock: the conversion holds it.
  TesmorZethDistributedRenderer* live = liveLinkOf(context);
  if (live) live->lock();
  // Declared before the map, so it is destroyed after it: the lock is held until the locals below
  // are gone, whichever way the function is left.
  struct Unlock {
    TesmorZethDistributedRenderer* live;
    ~Unlock() {
      if (live) live->unlock();
    }
  } unlock{live};
  ZethPluginMap map;
  ZUtils::Stopwatch watch;
  watch.start();
  if (parsed) map.fillFromPlugman(parsed->getPluginManager());
  logMessage("Filling plug-in map took %.2f seconds.", secondsOf(watch));

  if (!context.asset) context.asset = std::make_shared<LoadedAsset>();
  ImportAssetData& data = importDataOf(*context.asset);
  // The counter belongs to the asset, so importing a file again continues it: statistics print at
  // 1, and the root group gets its number suffix from 2 on.
  const int32_t counter = ++data.loadCounter;
  if (mask != kImportCamera && counter == 1) printPluginStats(scene, map);

  float scale = 1.0f;
  ZUtils::Vector up{0, 0, 1};
  loadUnitsInfo(scene, map, scale, up, full);
  if (!full && mask != kImportMaterials) createRootGroup(scene, path, counter, scale, up, context);
  if (full) {
    loadRenderEngineInfo(scene, map);
    loadOutputSettings(scene, map);
  }
  const SceneSettings& settings = scene.settings;
  context.frames = settings.animated ? FrameRange{settings.firstFrame, settings.frameCount, 1.0} : FrameRange{};

  if (mask & kImportCamera) loadCamera(scene, map, context);
  if (mask & kImportLights) {
    if (full) scene.clearLights();
    ZE::Table<ZUtils::ZethPlugin*> lights;
    map.getInstances(lights, EXT_LIGHT);
    logMessage("Light plugins found: %d .", lights.count());
    for (ZUtils::ZethPlugin* light : lights) {
      const char* type = getPluginTypeName(light);
      logMessage("Found light with type %s (%s) !", type ? type : "", light->getInstanceName() ? light->getInstanceName() : "");
      if (scene.loadLight(-1, light, context, nullptr, nullptr)) ++scene.stats.lights;
    }
    logMessage("Lights loaded.");
  }
  if (full) scene.loadEnvironment(map, context, up, scene.stats.hostKind == 1);
  if (mask & kImportLights) buildLightGroups(scene.lights.groups, scene.lights);

  if (mask & kImportGeometry) {
    // Proxies count their instances as they are placed: the totals start here.
    scene.stats.instancedVertices = 0;
    scene.stats.instancedFaces = 0;
    // The keys are plug-in addresses from a parse that is deleted after its load. A leftover key
    // could match a new plug-in at the same address and silence its message.
    cycleLogged_.clear();
    depthLogged_.clear();
    singularLogged_.clear();
    loadNodes(scene, map, context);
    loadInstancers(scene, map, context);
    waitForGeometry(scene, context);
    finishGeometry(scene, context);
  }
  if (mask != kImportCamera) {
    buildLoadReport(scene.stats);
    logMessage("Loaded '%s' | %s", path, scene.stats.text);
  }
  collectAnimations(scene, context);
  map.clear();
  if (live && full) {
    // Caught up while the lock is still held: a block arriving before the scene's own call
    // is applied by the next frame, not lost.
    live->releasePendingNodes();
    live->loadCaughtUp = 1;
  }
  return ZUtils::ErrorCode();
}

// Makes the group for a partial import and stores its transform, index and path in the context, so
// it must run before the nodes are loaded. The first import of `House.zescene` is named `House`,
// the second `House@2`.
void SceneImporter::createRootGroup(Scene& scene, const char* path, int32_t counter, float scale,
                                    const ZUtils::Vector& up, SceneImportContext& context) {
  std::string name = importRootName(path).c_str() ? importRootName(path).c_str() : "";
  if (counter > 1) name += "@" + std::to_string(counter);

  ZUtils::Transform tm;
  const bool sceneZUp = scene.settings.upAxis == SceneSettings::kUpAxisZ;
  const ZUtils::Vector sceneUp = sceneZUp ? ZUtils::Vector{0, 0, 1} : ZUtils::Vector{0, 1, 0};
  if (!(up == sceneUp)) {
    if (up.z > 0.5f) {
      // Z up into Y up: (x, y, z) becomes (x, z, -y).
      tm.m.v[0] = {1, 0, 0};
      tm.m.v[1] = {0, 0, -1};
      tm.m.v[2] = {0, 1, 0};
    } else {
      // Y up into Z up: (x, y, z) becomes (x, -z, y).
      tm.m.v[0] = {1, 0, 0};
      tm.m.v[1] = {0, 0, 1};
      tm.m.v[2] = {0, -1, 0};
    }
  }
  // Scaling the columns after the turn keeps the scale uniform. With Z up into Y up and a scale of
  // 0.01, the third column becomes (0, 0.01, 0), so the point (0, 0, 100) lands on (0, 1, 0).
  for (ZUtils::Vector& column : tm.m.v) column = {column.x * scale, column.y * scale, column.z * scale};
  tm.offs = {0, 0, 0};
  context.transform = tm;
  context.rootNode = scene.objectTree.addObject(tm, ZUtils::Vector{0, 0, 0}, ZUtils::RefString(name.c_str()), -1, -1);
  context.name = scene.objectTree.getNodePath(context.rootNode);
}

void SceneImporter::printPluginStats(Scene& scene, const ZethPluginMap& map) {
  logMessage("Used plugin types: ");
  ZE::Table<ZUtils::RefString> names;
  map.getSortedTypeNames(names);
  for (const ZUtils::RefString& name : names) logMessage("%s", name.c_str() ? name.c_str() : "");
  PluginUsageMap& usage = scene.settings.pluginUsage;
  map.accumulatePluginStats(usage);
  std::vector<std::pair<int32_t, std::string>> counts;
  for (auto it = usage.begin(); !it.atEnd(); ++it) counts.emplace_back(it.value(), it.key() ? it.key() : "");
  // Sorted by rising count and printed from the back, so the most used type comes first. Types
  // with equal counts have no fixed order.
  std::sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  logMessage("%s", kSeparatorLine);
  logMessage("For all scenes loaded so far : ");
  for (auto it = counts.rbegin(); it != counts.rend(); ++it) logMessage("%5d x %s", it->first, it->second.c_str());
  logMessage("%s", kSeparatorLine);
}

void SceneImporter::waitForGeometry(Scene& scene, SceneImportContext& context) {
  ZUtils::Stopwatch watch;
  watch.start();
  uint64_t lastReported = 0;
  AsyncTaskManager* tasks = scene.asyncTasks;
  while (tasks && (tasks->pendingCount() > 0 || tasks->executingCount() > 0)) {
    // The count can change while the loop runs, hence the atomic read of a plain integer. At
    // 1,000,001 faces the first report reads 1,000,001 of 2,000,001, and the next one needs more
    // than 2,000,001.
    const uint64_t faces = std::atomic_ref<uint64_t>(scene.stats.uniqueFaces).load();
    if (faces > lastReported + kWaitReportFaces) {
      lastReported = faces;
      buildLoadReport(scene.stats);
      reportLoadProgress(context, int64_t(faces), int64_t(faces + kWaitReportFaces), "%s", scene.stats.text);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  scene.stats.geometryWaitSeconds = float(secondsOf(watch));
}

void SceneImporter::finishGeometry(Scene& scene, SceneImportContext& context) {
  ZUtils::Stopwatch watch;
  watch.start();
  ImportAssetData& data = importDataOf(*context.asset);
  MeshLoadStats& stats = scene.stats;
  ObjectTree& tree = scene.objectTree;
  for (auto it = data.geometries.begin(); !it.atEnd(); ++it) {
    LoadedGeometry& r = *it.value();
    // Only instances added since the last count are multiplied in: with 3 instances of which 2
    // were counted, a mesh of 10 faces adds 10, not 30.
    const int64_t added = r.instances - r.instancesCounted;
    stats.instancedVertices += uint64_t(added * r.vertexCount);
    stats.instancedFaces += uint64_t(added * r.faceCount);
    r.instancesCounted = r.instances;
    const BoundingBox& box = r.bounds;
    const bool valid = box.min.x <= box.max.x && box.min.y <= box.max.y && box.min.z <= box.max.z;
    const ZUtils::Vector centre{(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
                                (box.min.z + box.max.z) * 0.5f};
    for (const LoadedGeometry::PendingInstance& p : r.pendingInstances) {
      if (valid) {
        // Bits 0, 1 and 2 of `corner` choose maximum or minimum in x, y and z: 5 gives max x, min
        // y, max z. All eight are transformed because a rotation can make any of them the
        // outermost.
        for (int corner = 0; corner < 8; ++corner) {
          const ZUtils::Vector point{corner & 1 ? box.max.x : box.min.x, corner & 2 ? box.max.y : box.min.y,
                                     corner & 4 ? box.max.z : box.min.z};
          context.bounds.add(transformPoint(p.transform, point));
        }
      }
      // The flag is tested here, once the nodes are loaded, so an explicit pivot also counts for
      // geometry placed before it in the file.
      if (!scene.settings.explicitPivots && p.object >= 0 && p.object < tree.nodeCount())
        tree.nodes[p.object].pivot = centre;
    }
    r.pendingInstances.setCount(0);
  }
  data.bounds = context.bounds;
  logMessage("Computing scene bounding box took %.2f seconds.", secondsOf(watch));
}

void SceneImporter::collectAnimations(Scene& scene, SceneImportContext& context) {
  // Animated values that found a target become the scene's tracks.
  for (AnimatedTransform*& value : context.animatedValues) {
    // Values without a target or samples make no track. The keys are copied below, so the track
    // does not depend on the sample array afterwards.
    if (!value || !value->next || value->samples <= 0) continue;
    auto* track = new AnimatedTransformTrack(value->samples, value->firstFrame);
    for (int k = 0; k < value->samples; ++k) track->keys[k] = value->transforms[k];
    track->target = static_cast<AnimDestination<ZUtils::Transform>*>(value->next);
    scene.animTracks.tracks.append(track);
  }
}

}  // namespace zedx
