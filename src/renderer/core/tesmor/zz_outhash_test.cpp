// Local check (not committed): hashes of every output of a few renders.
#include "renderer/core/tesmor/core_test_rig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "renderer/core/testing/gpu_readback.h"

namespace zedx {
namespace {

// Takes the bytes in order, xor first and then multiply, with the unsigned product wrapping at 64
// bits. Swapped bytes therefore change the result, and empty input gives the start value.
uint64_t fnv(const std::vector<uint8_t>& b) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t c : b) h = (h ^ c) * 1099511628211ull;
  return h;
}

// A null set leaves the plain settings as they are. With two software adapters configured, devices
// = 0 gives a core on both, as in primitives_two.
struct Case {
  const char* name;
  const char* scene;
  int w, h, frames;
  size_t devices;
  std::function<void(CoreSettings&)> set;
};

// Asserts nothing: it prints one line per case, meant for comparing the text of two runs.
TEST(OutHash, Print) {
  // Has to precede the first rig, since the variable is read when the adapters are made.
  setenv("SWD_ADAPTERS", "2", 1);
  const Case cases[] = {
      {"bench", "bench", 320, 180, 3, 1, [](CoreSettings& s) { s.gi = 1; s.giBounces = 3; s.totalBounces = 4; }},
      {"bench_odd", "bench", 333, 97, 3, 1, [](CoreSettings& s) { s.gi = 1; s.giBounces = 3; s.totalBounces = 4; }},
      {"bench_tent", "bench", 200, 120, 2, 1, [](CoreSettings& s) { s.gi = 1; s.aaFilter = 1; }},
      {"bench_dof", "bench", 200, 120, 2, 1, [](CoreSettings& s) { s.gi = 1; s.camera.dof = 1; s.camera.apertureOverride = 1; s.camera.aperture = 0.2f; s.camera.apertureSizeMM = 200; s.camera.focusDistance = 12; s.camera.polygonal = 1; s.camera.bladeCount = 6; }},
      {"primitives", "primitives", 160, 90, 4, 1, [](CoreSettings& s) { s.gi = 1; s.giBounces = 2; }},
      {"primitives_two", "primitives", 97, 61, 5, 0, [](CoreSettings& s) { s.gi = 1; }},
      {"primitives_bg", "primitives", 64, 64, 3, 1, [](CoreSettings& s) { s.backgroundMode = 1; s.backgroundColor[0] = 0.2f; }},
      {"primitives_adaptive", "primitives", 64, 40, 12, 1, [](CoreSettings& s) { s.gi = 1; s.noiseThreshold = 0.2f; }},
      {"lights", "lights", 96, 64, 3, 1, [](CoreSettings& s) { s.gi = 1; }},
      {"bench_materials", "bench-materials", 128, 72, 3, 1, [](CoreSettings& s) { s.gi = 1; }},
      {"furnace_glass", "furnace-glass", 64, 36, 3, 1, nullptr},
      {"opacity", "opacity", 64, 36, 3, 1, nullptr},
      {"textured", "textured-plane", 64, 36, 3, 1, nullptr},
      {"fog", "fog-slab", 64, 36, 3, 1, nullptr},
      {"walk", "walk", 64, 36, 3, 1, [](CoreSettings& s) { s.lightCache = 1; s.gi = 1; }},
  };
  for (const Case& c : cases) {
    // A rig per case, so no accumulated samples or settings carry over from the one before.
    testing::CoreRig rig(c.w, c.h, c.devices);
    rig.plainSettings();
    if (c.set) {
      // The settings are edited in place through the pointer; applySettings() then has to follow
      // for the core to take them up.
      c.set(*rig.core->readSettings());
      rig.core->applySettings();
    }
    // A failed case is printed and passed over, so the remaining ones still run.
    if (!rig.load(c.scene) || !rig.frames(c.frames)) {
      printf("%s: failed\n", c.name);
      continue;
    }
    printf("%s beauty %016llx", c.name, (unsigned long long)fnv(rig.beauty()));
    // Outputs that do not exist are left out of the line, and just the low 32 bits of each hash
    // are printed.
    for (int set = 0; set < 2; ++set) {
      const OutputSet& o = rig.core->outputSet(set);
      for (int k = 0; k < kOutputKinds; ++k)
        if (o[k]) printf(" %d.%d:%08llx", set, k, (unsigned long long)(fnv(testing::readTextureBack(*rig.core->devices()[0], o[k].get())) & 0xFFFFFFFF));
    }
    printf("\n");
  }
}

}  // namespace
}  // namespace zedx
