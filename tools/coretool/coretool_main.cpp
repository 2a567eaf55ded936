// coretool: drives the renderer core's device plumbing from the command line. Its log
// goes to standard output.
//   coretool devices          the software devices, their nodes and video memory
//   coretool alloc SIZE...    allocates the sizes (bytes) from device 0's default
//                             memory, tier 0, and prints the manager's state
//   coretool textures FILE... requests each file from a texture manager, waits for the
//                             loads with the log forced and prints every slot
//   coretool meshes [--compact] [--probe N]
//                             builds the seven primitive meshes on every device (copy,
//                             bottom-level builds, compaction) and prints them; the probe
//                             traces an N x N grid over each and counts the rays on which
//                             the device and Embree called directly disagree
//   coretool tlas [--edit move|mask32]
//                             the seven meshes as instances of a main top-level structure
//                             on every device: the instances, the hit-group end and the
//                             memory rows; the edit moves instance 3 or sets its mask bit 5
//                             and prints what the instance upload answered
//   coretool trace --size WxH [--device d] [--check]
//                             traces that structure from a fixed camera and counts the hits
//                             per instance; the check compares every pixel with Embree
//   coretool pipeline         builds every device's ray-tracing state object and prints
//                             its sub-objects and export counts
//   coretool sbt              the shader tables of the tlas scene: offsets, records, bytes
//   coretool ids --size WxH [--check]
//                             entry 2's instance id per pixel, counted per instance; the
//                             check compares every pixel with Embree
//   coretool render --size WxH --out F.png [--compare]
//                             entry 1 split over the devices, written as PNG; the compare
//                             renders it on device 0 alone
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/log.h"
#include "renderer/gpu/device.h"
#include "renderer/gpu/gpu_memory_manager.h"
#include "renderer/gpu/memory_report.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/scene/blas_compaction.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/testing/embree_reference.h"
#include "renderer/scene/testing/ray_probe.h"
#include "renderer/scene/testing/tool_meshes.h"
#include "renderer/textures/texture_manager.h"
#include "coretool_tlas.h"
#include "coretool_lights.h"
#include "coretool_load.h"
#include "coretool_livelink.h"
#include "coretool_pick.h"
#include "coretool_dispatch.h"
#include "coretool_render.h"
#include "coretool_gizmo.h"

namespace {

void printLine(void*, const char* text, int, int) {
  std::fputs(text, stdout);
}

int usage() {
  std::fprintf(stderr,
               "usage: coretool devices\n"
               "       coretool alloc SIZE...   (sizes in bytes, 1 to 2^40)\n"
               "       coretool textures FILE...\n"
               "       coretool meshes [--compact] [--probe N]   (N from 1 to 1024)\n"
               "       coretool tlas [--edit move|mask32]\n"
               "       coretool load --builtin primitives|bench|walk\n"
               "       coretool pick --builtin primitives|bench|walk --width W --height H X Y\n"
               "       coretool drag --builtin NAME --width W --height H --select X Y [--tool N] X0 Y0 X1 Y1\n"
               "       coretool walk --builtin NAME [--keys forward[+run]...] [--seconds S] [--free]\n"
               "       coretool trace --size WxH [--device d] [--check]   (W, H from 1 to 4096)\n");
  return 2;
}

// A byte count: decimal digits only, at least 1, at most 2^40.
bool parseSize(const char* text, uint64_t* size) {
  if (!text || !*text) return false;
  uint64_t value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + uint64_t(*p - '0');
    if (value > (uint64_t(1) << 40)) return false;
  }
  if (value == 0) return false;
  *size = value;
  return true;
}

int listDevices(zedx::SoftwareDevices& devices) {
  for (int i = 0; i < devices.count(); ++i) {
    zedx::Device& device = devices[i];
    logMessage("device %d node %u %s", i, device.nodeMask, device.name.text());
    DXGI_QUERY_VIDEO_MEMORY_INFO info{};
    if (device.queryVideoMemory(DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info))
      zedx::logVideoMemory("Process Dedicated | ", info);
    else
      logMessage("Warning: device %d has no adapter to ask for its memory", i);
  }
  return 0;
}

int allocate(zedx::SoftwareDevices& devices, const std::vector<uint64_t>& sizes) {
  zedx::GpuMemoryManager& memory = devices[0].defaultMemory;
  std::vector<zedx::GpuAllocationHandle> held;
  int failed = 0;
  for (uint64_t size : sizes) {
    zedx::GpuAllocationHandle a =
        memory.allocate(zedx::kTierForever, size, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON);
    if (!a) {
      logMessage("alloc %llu: no memory", (unsigned long long)size);
      ++failed;
    } else if (a.record()->heap) {
      logMessage("alloc %llu: placed at %llu, %llu bytes", (unsigned long long)size,
                 (unsigned long long)a.record()->range.start, (unsigned long long)a.record()->range.length());
    } else {
      logMessage("alloc %llu: committed", (unsigned long long)size);
    }
    held.push_back(std::move(a));
  }
  memory.dumpState();
  return failed ? 1 : 0;
}

// The DXGI name of the texture formats, without "DXGI_FORMAT_".
const char* formatName(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R8_UNORM:
      return "R8_UNORM";
    case DXGI_FORMAT_R8G8_UNORM:
      return "R8G8_UNORM";
    case DXGI_FORMAT_R8G8B8A8_UNORM:
      return "R8G8B8A8_UNORM";
    case DXGI_FORMAT_R16_FLOAT:
      return "R16_FLOAT";
    case DXGI_FORMAT_R16G16_FLOAT:
      return "R16G16_FLOAT";
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
      return "R16G16B16A16_FLOAT";
    case DXGI_FORMAT_R32_FLOAT:
      return "R32_FLOAT";
    case DXGI_FORMAT_R32G32_FLOAT:
      return "R32G32_FLOAT";
    case DXGI_FORMAT_R32G32B32_FLOAT:
      return "R32G32B32_FLOAT";
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
      return "R32G32B32A32_FLOAT";
    default:
      return "UNKNOWN";
  }
}

int loadTextures(zedx::SoftwareDevices& devices, int count, char** files) {
  ZUtils::ThreadManager* pool = ZUtils::createThreadManager();
  int failed = 0;
  {
    zedx::TextureManager manager(devices.devices(), pool);
    std::vector<zedx::TextureHandle> handles;
    for (int i = 0; i < count; ++i) handles.push_back(manager.requestFile(files[i], nullptr));
    manager.waitForAll(true);
    for (int slot = 0; slot < manager.textureCount(); ++slot) {
      zedx::TextureManager::SlotSummary s = manager.describeSlot(slot);
      if (!s.live) continue;
      if (s.info == 0) ++failed;
      std::printf("slot %d %s info %u bits %u %ux%u %s\n", slot, formatName(s.format), s.info,
                  s.bitsPerChannel, s.width, s.height, s.name.c_str());
    }
  }
  ZUtils::deleteThreadManager(pool);
  return failed ? 1 : 0;
}

struct MeshOptions {
  bool compact = false;
  int probe = 0;
};

bool parseMeshOptions(int argc, char** argv, MeshOptions* options) {
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--compact") == 0) {
      options->compact = true;
    } else if (std::strcmp(argv[i], "--probe") == 0 && i + 1 < argc) {
      uint64_t n = 0;
      if (!parseSize(argv[++i], &n) || n > 1024) return false;
      options->probe = int(n);
    } else {
      return false;
    }
  }
  return true;
}

int buildMeshes(zedx::SoftwareDevices& devices, const MeshOptions& options) {
  ZUtils::ThreadManager* threads = ZUtils::createThreadManager();
  int result = 0;
  {
    zedx::Scene scene(devices.devices(), nullptr, threads, nullptr, nullptr);
    std::vector<std::unique_ptr<zedx::BLASWrapper>> meshes;
    ZE::Table<zedx::BLASWrapper*> pending;
    for (int i = 0; i < zedx::testing::kToolMeshCount; ++i) {
      const zedx::testing::ToolMesh& shape = zedx::testing::kToolMeshes[i];
      meshes.push_back(
          std::make_unique<zedx::BLASWrapper>(ZUtils::RefString(shape.name), i, devices.devices()));
      shape.create(*meshes.back());
      pending.append(meshes.back().get());
    }
    scene.copyGeometryToGPU(pending);
    zedx::GpuMemoryUsage peak;
    if (!scene.buildBLAS(pending, peak, options.compact)) result = 1;
    if (result == 0 && options.compact && !zedx::compactBLASBuffers(devices.devices(), pending)) result = 1;
    for (const auto& mesh : meshes) {
      for (const zedx::BLASGeometry* g : mesh->geometryOrder())
        logMessage("mesh %d %s vertices %d triangles %d floats %d", mesh->meshId(), mesh->name().text(),
                   g->vertexCount, g->triangleCount, g->constData.numFloatsPerVertex);
    }
    for (int d = 0; result == 0 && options.probe > 0 && d < devices.count(); ++d) {
      zedx::testing::RayProbe probe(devices[d]);
      int rays = 0, mismatches = 0;
      for (int i = 0; i < zedx::testing::kToolMeshCount; ++i) {
        zedx::PrimitiveMeshData source;
        zedx::testing::kToolMeshes[i].make(source);
        zedx::testing::EmbreeReference reference({{&source.mesh, nullptr}});
        std::vector<zedx::testing::ProbeRay> grid =
            zedx::testing::probeGrid(meshes[size_t(i)]->getBounds(), options.probe);
        std::vector<zedx::testing::ProbeHit> hits = probe.trace(*meshes[size_t(i)], d, grid);
        rays += int(grid.size());
        mismatches += zedx::testing::countMismatches(grid, hits, reference.trace(grid), *meshes[size_t(i)]);
      }
      logMessage("probe device %d rays %d mismatches %d", d, rays, mismatches);
      if (mismatches) result = 1;
    }
  }
  ZUtils::deleteThreadManager(threads);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  if (std::strcmp(argv[1], "render") == 0 && isCoreRender(argc - 1, argv + 1)) return runCoreRender(argc - 1, argv + 1);
  if (isDispatchCommand(argv[1])) return runDispatchCommand(argc - 1, argv + 1);
  if (isLoadCommand(argv[1])) return runLoadCommand(argc - 1, argv + 1);
  if (isLiveLinkCommand(argv[1])) return runLiveLinkCommand(argc - 1, argv + 1);
  if (isPickCommand(argv[1])) return runPickCommand(argc - 1, argv + 1);
  if (isGizmoCommand(argv[1])) return runGizmoCommand(argc - 1, argv + 1);
  if (isLightsCommand(argv[1])) return runLightsCommand(argc - 1, argv + 1);
  std::vector<uint64_t> sizes;
  const bool list = std::strcmp(argv[1], "devices") == 0 && argc == 2;
  const bool meshes = std::strcmp(argv[1], "meshes") == 0;
  const bool textures = std::strcmp(argv[1], "textures") == 0;
  const bool tlas = std::strcmp(argv[1], "tlas") == 0;
  const bool trace = std::strcmp(argv[1], "trace") == 0;
  MeshOptions meshOptions;
  if (tlas || trace) {
    if (!(tlas ? tlasOptionsValid : traceOptionsValid)(argc - 2, argv + 2)) return usage();
  } else if (meshes) {
    if (!parseMeshOptions(argc, argv, &meshOptions)) return usage();
  } else if (textures) {
    if (argc < 3) return usage();
  } else if (!list) {
    if (std::strcmp(argv[1], "alloc") != 0 || argc < 3) return usage();
    for (int i = 2; i < argc; ++i) {
      uint64_t size = 0;
      if (!parseSize(argv[i], &size)) {
        std::fprintf(stderr, "coretool: '%s' is not a size in bytes\n", argv[i]);
        return usage();
      }
      sizes.push_back(size);
    }
  }
  globalLogHandler() = {&printLine, nullptr};
  int result;
  {
    zedx::SoftwareDevices devices;
    if (devices.count() == 0) {
      logMessage("ERROR: no software device could be made");
      result = 1;
    } else {
      result = tlas       ? runTlasCommand(devices, argc - 2, argv + 2)
               : trace    ? runTraceCommand(devices, argc - 2, argv + 2)
               : list     ? listDevices(devices)
               : meshes   ? buildMeshes(devices, meshOptions)
               : textures ? loadTextures(devices, argc - 2, argv + 2)
                          : allocate(devices, sizes);
    }
  }
  std::fflush(stdout);
  return result;
}
