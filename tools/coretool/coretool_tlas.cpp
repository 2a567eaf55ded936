/*
 * Builds a row of small meshes as instances in a scene's main acceleration structure and either
 * logs what it holds or shoots camera rays at it. Both commands make a ToolScene, whose build()
 * must succeed before its instances are used. The tlas command can then edit one instance and
 * upload the change. The trace command counts hits per instance and, with --check, compares every
 * ray with an Embree trace of the same meshes and placements. Each command parses its options
 * again with the parser that the matching validity check uses.
 */
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include "coretool_tlas.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "foundation/log.h"
#include "renderer/gpu/memory_report.h"
#include "renderer/gpu/view_params.h"
#include "renderer/scene/material_ref.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/testing/embree_instances.h"
#include "renderer/scene/testing/tlas_probe.h"
#include "renderer/scene/testing/tool_meshes.h"
#include "renderer/shaders/pixel_ray.h"

namespace {

struct TlasOptions {
  const char* edit = nullptr;  // "move" or "mask32"
};

struct TraceOptions {
  // Zero means that --size was not given.
  int width = 0, height = 0;
  int device = 0;
  bool check = false;
};

bool parseTlas(int argc, char** argv, TlasOptions* options) {
  for (int i = 0; i < argc; ++i) {
    // argv starts at the first option, hence the loop from 0. The word after --edit is compared
    // here, so an unknown one falls through to the refusal. No options at all is valid and leaves
    // edit null.
    if (std::strcmp(argv[i], "--edit") == 0 && i + 1 < argc &&
        (std::strcmp(argv[i + 1], "move") == 0 || std::strcmp(argv[i + 1], "mask32") == 0)) {
      options->edit = argv[++i];
    } else {
      return false;
    }
  }
  return true;
}

bool parseCount(const char* text, int limit, int* out) {
  char* end = nullptr;
  // The first character has to be a digit. This refuses the signs and leading blanks that strtol
  // would take, so the result is never negative.
  if (!text || *text < '0' || *text > '9') return false;
  const long value = std::strtol(text, &end, 10);
  if (end == text || value > limit) return false;
  *out = int(value);
  return true;
}

bool parseTrace(int argc, char** argv, TraceOptions* options) {
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      const char* text = argv[++i];
      const char* x = std::strchr(text, 'x');
      if (!x) return false;
      // "64x48" is cut at the x into "64" and "48". parseCount lets 0 pass, so the sizes are also
      // tested against 1 below.
      const std::string w(text, x);
      if (!parseCount(w.c_str(), 4096, &options->width) || !parseCount(x + 1, 4096, &options->height) ||
          options->width < 1 || options->height < 1)
        return false;
    } else if (std::strcmp(argv[i], "--device") == 0 && i + 1 < argc) {
      // Only a rough limit. The real number of devices is compared in runTraceCommand.
      if (!parseCount(argv[++i], 64, &options->device)) return false;
    } else if (std::strcmp(argv[i], "--check") == 0) {
      options->check = true;
    } else {
      return false;
    }
  }
  // The width is above zero only after an accepted --size, which makes that option required.
  return options->width > 0;
}

// The seven meshes side by side along x, one instance each, in a scene's main structure.
struct ToolScene {
  // Owned by hand. Declared before the scene because the scene's constructor takes it.
  ZUtils::ThreadManager* threads = ZUtils::createThreadManager();
  std::unique_ptr<zedx::Scene> scene;
  // Index i means the same shape in sources, meshes and instances. The sources stay alive for the
  // reference trace, which points into them, and the unique_ptrs keep their addresses fixed while
  // the vector grows.
  std::vector<std::unique_ptr<zedx::PrimitiveMeshData>> sources;
  std::vector<zedx::BLASWrapper*> meshes;
  std::vector<int32_t> instances;

  explicit ToolScene(zedx::SoftwareDevices& devices) {
    scene = std::make_unique<zedx::Scene>(devices.devices(), nullptr, threads, nullptr, nullptr);
  }
  ~ToolScene() {
    // Members are destroyed only after this body, so the scene has to be released by hand here or
    // it would outlive its thread manager.
    scene.reset();
    ZUtils::deleteThreadManager(threads);
  }
  static ZUtils::Transform placement(int i) {
    ZUtils::Transform tm;
    // Centres the row on the fourth mesh, 3 units apart: 0 lands at x = -9, 3 at 0 and 6 at 9.
    tm.offs = {3.0f * float(i - 3), 0, 0};
    return tm;
  }
  bool build() {
    zedx::TLASWrapper& tlas = *scene->mainTLAS;
    ZE::Table<zedx::BLASWrapper*> pending;
    for (int i = 0; i < zedx::testing::kToolMeshCount; ++i) {
      const zedx::testing::ToolMesh& shape = zedx::testing::kToolMeshes[i];
      zedx::BLASWrapper* mesh = tlas.addMesh(ZUtils::RefString(shape.name));
      shape.create(*mesh);
      sources.push_back(std::make_unique<zedx::PrimitiveMeshData>());
      shape.make(*sources.back());
      meshes.push_back(mesh);
      pending.append(mesh);
    }
    // The geometry has to be on the GPU before the bottom-level builds read it. Instances follow
    // once those builds have succeeded.
    scene->copyGeometryToGPU(pending);
    zedx::GpuMemoryUsage peak;
    if (!scene->buildBLAS(pending, peak, false)) return false;
    for (int i = 0; i < zedx::testing::kToolMeshCount; ++i) {
      const ZUtils::Transform tm = placement(i);
      instances.push_back(tlas.addInstance(meshes[size_t(i)], &tm, zedx::encodeMaterialRef(0)));
    }
    const bool ok = tlas.scheduleBuildAS(threads, scene->gizmoTLAS->getHitGroupEnd());
    // Submits and waits even if scheduling failed, so no work is left running when the caller
    // destroys the scene. That is why ok is kept first.
    scene->submitAndWaitAll();
    return ok;
  }
};

}  // namespace

bool tlasOptionsValid(int argc, char** argv) {
  TlasOptions options;
  return parseTlas(argc, argv, &options);
}

bool traceOptionsValid(int argc, char** argv) {
  TraceOptions options;
  return parseTrace(argc, argv, &options);
}

int runTlasCommand(zedx::SoftwareDevices& devices, int argc, char** argv) {
  TlasOptions options;
  if (!parseTlas(argc, argv, &options)) return 2;
  ToolScene tool(devices);
  if (!tool.build()) return 1;
  zedx::TLASWrapper& tlas = *tool.scene->mainTLAS;
  for (size_t i = 0; i < tool.instances.size(); ++i) {
    const int32_t id = tool.instances[i];
    const zedx::TLASInstance* instance = tlas.findInstance(id);
    const zedx::TLASMeshRecord* record = tlas.findMeshRecord(tool.meshes[i]);
    logMessage("instance %d mesh %d entry %d count %d hitbase %d flags %u mask %u", id, tool.meshes[i]->meshId(),
               instance->firstTLASEntry, instance->tlasEntryCount, record->hitGroupBase, instance->instanceFlags,
               instance->mask);
  }
  logMessage("hit-group end %d", tlas.getHitGroupEnd());
  using Kind = zedx::TLASWrapper::MemoryKind;
  const struct {
    const char* label;
    int kinds;
  } rows[] = {{"Geometry mem   | ", Kind::kMemoryGeometry},
              {"Instance mem   | ", Kind::kMemoryInstances},
              {"BLAS mem       | ", Kind::kMemoryBLAS},
              {"TLAS mem       | ", Kind::kMemoryTLAS},
              {"Total geom mem | ", 15}};
  for (const auto& row : rows)
    zedx::logMemoryUsage(row.label, tlas.getMemoryUsage(row.kinds), zedx::kMemoryDedicated | zedx::kMemoryShared);
  if (options.edit) {
    // Instance 3 is the middle of the row, at the origin. "move" lifts it to (0, 0, 1).
    const int32_t id = tool.instances[3];
    if (std::strcmp(options.edit, "move") == 0) {
      ZUtils::Transform tm = ToolScene::placement(3);
      tm.offs.z += 1.0f;
      tlas.markInstanceDirty(id, tlas.setInstanceTransform(tlas.findInstance(id), id, tm));
    } else {
      tlas.setInstanceMask(id, 32, 1);
    }
    // The edits above take effect on the GPU through this upload; the wait lets it finish before
    // the scene goes away.
    const bool changed = tlas.uploadInstances();
    tool.scene->submitAndWaitAll();
    logMessage("uploadInstances %d", changed ? 1 : 0);
  }
  return 0;
}

int runTraceCommand(zedx::SoftwareDevices& devices, int argc, char** argv) {
  TraceOptions options;
  if (!parseTrace(argc, argv, &options)) return 2;
  // Device numbers start at 0, so with two devices 2 is already refused.
  if (options.device >= devices.count()) {
    logMessage("ERROR: no device %d (%d devices)", options.device, devices.count());
    return 1;
  }
  ToolScene tool(devices);
  if (!tool.build()) return 1;
  // Looking along +y and down at the row from above its middle: all seven in view.
  zedx::ViewParams view;
  view.width = options.width;
  view.height = options.height;
  // The axes are at right angles but not all of length 1: y times z is 0.5 * -1 + 1 * 0.5 = 0. The
  // view runs against axisZ, and 20 steps of (0, 1, -0.5) from the position below end at the
  // origin, the middle of the row.
  view.axisX = {1, 0, 0};
  view.axisY = {0, 0.5f, 1};
  view.axisZ = {0, -1, 0.5f};
  view.position = {0, -20, 10};
  view.fov = 60.0f;
  view.physical.filmWidth = 36.0f;
  view.physical.zoomFactor = 1.0f;
  view.physical.apertureDist = 1.0f;
  HLSLCameraData camera{};
  view.update(camera);
  std::vector<zedx::testing::ProbeRay> rays;
  rays.reserve(size_t(options.width) * size_t(options.height));
  // Rays are stored row by row, and hits are matched to them by index, so this order has to stay
  // the same for both traces.
  for (int y = 0; y < options.height; ++y)
    for (int x = 0; x < options.width; ++x) {
      const zedx::shaders::PixelRay r = zedx::shaders::pixelRay(camera, uint32_t(x), uint32_t(y));
      rays.push_back({{r.origin.x, r.origin.y, r.origin.z}, 0.0f, {r.direction.x, r.direction.y, r.direction.z}, 1e30f});
    }
  zedx::TLASWrapper& tlas = *tool.scene->mainTLAS;
  zedx::testing::TLASProbe probe(devices[options.device]);
  const std::vector<zedx::testing::TLASProbeHit> hits = probe.trace(tlas, options.device, rays);
  // One hit record per ray is expected, misses included; any other number means the trace failed.
  if (hits.size() != rays.size()) {
    logMessage("ERROR: the probe could not trace");
    return 1;
  }
  std::map<uint32_t, int> perInstance;
  // Starting every instance at 0 makes those without a hit show up in the log too.
  for (int32_t id : tool.instances) perInstance[uint32_t(id)] = 0;
  for (const auto& hit : hits)
    if (hit.hit) ++perInstance[hit.instanceId];
  for (const auto& [id, count] : perInstance) logMessage("instance %u hits %d", id, count);
  if (!options.check) return 0;
  std::vector<std::vector<zedx::testing::ReferenceGeometry>> meshes;
  std::vector<zedx::testing::ReferenceInstance> instances;
  for (size_t i = 0; i < tool.meshes.size(); ++i) {
    meshes.push_back({{&tool.sources[i]->mesh, nullptr}});
    // Uses the same placement as build() and the scene's own instance id, so that ids from both
    // traces can be compared directly.
    instances.push_back({int(i), ToolScene::placement(int(i)), 0xFF, uint32_t(tool.instances[i])});
  }
  zedx::testing::EmbreeInstances reference(meshes, instances);
  const int mismatches = zedx::testing::countInstanceMismatches(hits, reference.trace(rays));
  logMessage("mismatches %d", mismatches);
  // A single differing ray makes the command fail, so a script can rely on the exit code.
  return mismatches == 0 ? 0 : 1;
}
