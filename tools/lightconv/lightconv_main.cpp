// Loads the lights and the environment of a .zescene file into a scene on one software
// adapter and prints the light records, the environment and the log lines.
//   lightconv FILE.zescene
// Every plug-in answering the light interface is loaded in scene order, then the
// environment. Lines, after the log lines:
//   light <i> type <t> enabled <e> color <r g b> intensity <x> units <u> shape <id>
//   env mode <m> color <r g b> multiplier <x> rotation <deg> sun <i>
// Floats in their shortest form. Exit status 1 when the scene has errors or its shapes
// could not be built, 2 for a wrong command line.
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <strings.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/log.h"
#include "plugin/parameter_readers.h"
#include "plugin/plugin_manager_impl.h"
#include "plugin/plugin_map.h"
#include "renderer/lights/photometric_file_manager.h"
#include "renderer/scene/scene_load_progress.h"
#include "renderer/scene/testing/scene_rig.h"
#include "renderer/textures/texture_manager.h"
#include "zeth/plugin_ids.h"
#include "zeth/scene.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: lightconv FILE.zescene\n");
  return 2;
}

void printLine(void*, const char* text, int, int) {
  std::fputs(text, stdout);
  const size_t n = std::strlen(text);
  if (n == 0 || text[n - 1] != '\n') std::fputc('\n', stdout);
}

std::string shortest(float v) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, result.ptr);
}

std::string rgb(const float c[3]) { return shortest(c[0]) + " " + shortest(c[1]) + " " + shortest(c[2]); }

ZUtils::ZethPlugin* first(const zedx::ZethPluginMap& map, const char* type) {
  const zedx::ZethPluginMap::List* list = map.find(type);
  return list && list->count() > 0 ? (*list)[0] : nullptr;
}

// The scene's up direction: Y when its units say so, else Z.
ZUtils::Vector upDirection(const zedx::ZethPluginMap& map) {
  ZUtils::ZethPlugin* units = first(map, "SettingsUnitsInfo");
  const ZUtils::Vector up = units ? zedx::getVectorParam(units, "scene_upDir") : ZUtils::Vector{0, 0, 1};
  if (up.x == 0 && up.y > 0 && up.z == 0) return {0, 1, 0};
  return {0, 0, 1};
}

bool fromMax(const zedx::ZethPluginMap& map) {
  ZUtils::ZethPlugin* info = first(map, "InfoRenderEngine");
  if (!info) return false;
  const ZUtils::RefString host = zedx::getStringParam(info, "host");
  return strcasecmp(host.text(), "3ds Max") == 0;
}

int run(const char* file) {
  zedx::testing::SceneRig rig;
  if (rig.deviceCount() < 1) {
    std::fprintf(stderr, "lightconv: no software adapter\n");
    return 1;
  }
  zedx::Scene& scene = rig.scene();
  // From here on the log is part of the output (the scene's start-up lines are not).
  const LogHandler saved = globalLogHandler();
  globalLogHandler() = {&printLine, nullptr};
  int status = 0;
  {
    zedx::TextureManager textures(rig.devices.devices(), nullptr, 1);
    zedx::PhotometricFileManager profiles(&rig.threads, &textures);
    scene.textureManager = &textures;
    scene.iesCache = &profiles;
    scene.setAssetSearchFolders(file);

    ZUtils::ZethScene parsed(scene.pluginManager, nullptr, ZUtils::ZethScene::modeParsing);
    ZUtils::ErrorCode error;
    const int errors = parsed.parseFile(&error, file, nullptr, 1, 0);
    if (errors) {
      for (const ZUtils::ZethParseError& e : parsed.errors()) std::fprintf(stderr, "%s\n", e.text().c_str());
      std::fprintf(stderr, "lightconv: %d error(s) in %s\n", errors, file);
      status = 1;
    } else {
      zedx::ZethPluginMap map;
      map.fillFromPlugman(parsed.getPluginManager());
      zedx::SceneLoadProgress progress;
      progress.assetFolders = &scene.assetFolders;
      ZE::Table<ZUtils::ZethPlugin*> lights;
      map.getInstances(lights, EXT_LIGHT);
      for (ZUtils::ZethPlugin* p : lights) scene.loadLight(-1, p, progress, nullptr, nullptr);
      scene.loadEnvironment(map, progress, upDirection(map), fromMax(map));

      // The shapes' meshes and the main structure, as a load builds them.
      ZE::Table<zedx::BLASWrapper*> pending;
      for (zedx::BLASWrapper* mesh : progress.pendingMeshes) pending.append(mesh);
      bool built = true;
      if (pending.count()) {
        scene.copyGeometryToGPU(pending);
        zedx::GpuMemoryUsage peak;
        built = scene.buildBLAS(pending, peak, false) &&
                scene.mainTLAS->scheduleBuildAS(&rig.threads, scene.gizmoTLAS->getHitGroupEnd());
        scene.submitAndWaitAll();
      }
      if (!built) {
        std::fprintf(stderr, "lightconv: Failed to build the light shapes\n");
        status = 1;
      }

      for (int32_t i = 0; i < scene.lights.count(); ++i) {
        const zedx::LightEx& r = *scene.lights[i];
        if (r.entry.deleted) continue;
        const zedx::Light& l = r.entry.light;
        std::printf("light %d type %d enabled %d color %s intensity %s units %d shape %d\n", i, l.type,
                    int(r.entry.enabled), rgb(l.color).c_str(), shortest(l.intensity).c_str(), l.units,
                    r.shapeInstance);
      }
      const zedx::EnvParams& env = scene.environment;
      std::printf("env mode %d color %s multiplier %s rotation %s sun %d\n", env.mode, rgb(env.color).c_str(),
                  shortest(env.multiplier).c_str(), shortest(env.rotation).c_str(), env.sunLightIndex);
    }
    // The records hold the profiles and textures: they go first.
    globalLogHandler() = saved;
    textures.waitForAll(false);
    scene.clear(0);
    scene.iesCache = nullptr;
    scene.textureManager = nullptr;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') return usage();
  // One adapter, whatever the environment says.
  setenv("SWD_ADAPTERS", "1", 1);
  return run(argv[1]);
}
