#include "coretool_pick.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/log.h"
#include "renderer/scene/testing/builtin_importer.h"
#include "renderer/scene/testing/scene_rig.h"

namespace {

void quiet(void*, const char*, int, int) {}

bool parseCount(const char* text, long low, long high, long* out) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (!*text || *end || value < low || value > high) return false;
  *out = value;
  return true;
}

int usage() {
  std::fprintf(stderr, "usage: coretool pick --builtin primitives|bench|walk --width W --height H X Y\n");
  return 2;
}

// The name of the object-tree node that holds the instance, else "".
std::string objectName(zedx::Scene& scene, int32_t instance) {
  const zedx::ObjectTree& tree = scene.objectTree;
  for (int32_t i = 0; i < tree.nodes.count(); ++i) {
    if (tree.nodes[i].objectId != instance) continue;
    const int32_t name = tree.nodes[i].nameIndex;
    return name >= 0 && tree.names[name].c_str() ? tree.names[name].c_str() : "";
  }
  return "";
}

}  // namespace

bool isPickCommand(const char* command) { return std::strcmp(command, "pick") == 0; }

int runPickCommand(int argc, char** argv) {
  // argv[0] is "pick".
  std::string scene;
  long width = 0, height = 0, x = -1, y = -1;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--builtin") == 0 && hasValue) {
      scene = argv[++i];
    } else if (std::strcmp(argv[i], "--width") == 0 && hasValue) {
      if (!parseCount(argv[++i], 1, 8192, &width)) return usage();
    } else if (std::strcmp(argv[i], "--height") == 0 && hasValue) {
      if (!parseCount(argv[++i], 1, 8192, &height)) return usage();
    } else if (positional < 2) {
      if (!parseCount(argv[i], 0, 8191, positional == 0 ? &x : &y)) return usage();
      ++positional;
    } else {
      return usage();
    }
  }
  if (positional != 2 || !width || !height || zedx::testing::builtinObjects(scene).empty()) return usage();
  if (x >= width || y >= height) {
    std::fprintf(stderr, "coretool: pixel (%ld, %ld) is outside the %ldx%ld view\n", x, y, width, height);
    return 2;
  }
  globalLogHandler() = {&quiet, nullptr};
  int result = 0;
  {
    zedx::testing::BuiltinImporter importer;
    zedx::testing::SceneRig rig(&importer, uint32_t(width), uint32_t(height));
    zedx::Scene& s = rig.scene();
    const std::string path = scene + ".zescene";
    if (s.loadScene(path.c_str(), 255, false, nullptr, nullptr, nullptr, nullptr, false).failed()) {
      std::fprintf(stderr, "coretool: the scene did not load\n");
      return 1;
    }
    s.setViewportSize(int32_t(height), int32_t(width));
    if (!rig.dispatch->buildPipelines() || !rig.rebuild()) {
      std::fprintf(stderr, "coretool: the scene's pipelines or tables could not be made\n");
      return 1;
    }
    const zedx::HitRecord hit = s.findHitAtPixel(int32_t(x), int32_t(y), 0);
    if (hit.id < 0) {
      std::printf("pick %ld %ld: nothing\n", x, y);
    } else {
      std::printf("pick %ld %ld: instance %d \"%s\" distance %.4f normal %.3f %.3f %.3f\n", x, y, hit.id,
                  objectName(s, hit.id).c_str(), double(hit.distance), double(hit.normal[0]),
                  double(hit.normal[1]), double(hit.normal[2]));
    }
  }
  std::fflush(stdout);
  return result;
}
