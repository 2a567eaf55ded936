/*
 * Answers which object lies under one pixel. The arguments are parsed and checked in full before a
 * core is made, then withBuiltinCore loads the scene and hands the core to a lambda that renders,
 * picks and prints. The answer goes to stdout, complaints go to stderr, and the returned number is
 * the exit code.
 */
#include "coretool_pick.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/log.h"
#include "renderer/core/tesmor_core.h"
#include "renderer/scene/testing/builtin_importer.h"

#include "coretool_render.h"

namespace {

void quiet(void*, const char*, int, int) {}

// The whole text must be a number: "12x" leaves end at the x and fails, and empty text fails on
// its first character. out is written on success alone.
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

// The name of an object-tree node, else "".
std::string nodeName(zedx::Scene& scene, int32_t node) {
  const zedx::ObjectTree& tree = scene.objectTree;
  if (node < 0 || node >= tree.nodes.count()) return "";
  const int32_t name = tree.nodes[node].nameIndex;
  return name >= 0 && tree.names[name].c_str() ? tree.names[name].c_str() : "";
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
      // 8191 is the last pixel of the largest view. The check against the real size waits until
      // after the loop, as X and Y may come before --width.
      if (!parseCount(argv[i], 0, 8191, positional == 0 ? &x : &y)) return usage();
      ++positional;
    } else {
      return usage();
    }
  }
  // Zero still means "not given" here, because parseCount refuses a width or height below 1.
  if (positional != 2 || !width || !height || zedx::testing::builtinObjects(scene).empty()) return usage();
  if (x >= width || y >= height) {
    std::fprintf(stderr, "coretool: pixel (%ld, %ld) is outside the %ldx%ld view\n", x, y, width, height);
    return 2;
  }
  // Set before the core is made, since the core's log sink is copied from this handler.
  globalLogHandler() = {&quiet, nullptr};
  return withBuiltinCore(scene, int(width), int(height), {}, [&](zedx::TesmorCore& core) {
    // One frame first: the query reads the frame's blocks.
    if (!core.renderFrame(nullptr, nullptr)) {
      std::fprintf(stderr, "coretool: the core rendered no frame\n");
      return 1;
    }
    float position[3], direction[3], depth = 0;
    bool miss = true;
    const int32_t node = core.pickAtPixel(int32_t(x), int32_t(y), position, direction, &depth, &miss);
    // Hitting nothing is a valid answer and also exits with 0.
    if (miss || node < 0) {
      std::printf("pick %ld %ld: nothing\n", x, y);
    } else {
      std::printf("pick %ld %ld: node %d \"%s\" depth %.4f position %.3f %.3f %.3f direction %.3f %.3f %.3f\n", x,
                  y, node, nodeName(core.scene(), node).c_str(), double(depth), double(position[0]),
                  double(position[1]), double(position[2]), double(direction[0]), double(direction[1]),
                  double(direction[2]));
    }
    std::fflush(stdout);
    return 0;
  });
}
