/*
 * Fills a LightTable with N omni lights, has GpuLights turn them into records on the software
 * devices, and prints the counts and then the records. The whole command line is parsed into
 * Options before a device is made. The settings reach the update through the context, while
 * intensity and units are written into each light. A failed update or shadow-ray buffer sets the
 * exit code to 1, but the printing still goes on.
 */
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include "coretool_lights.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "foundation/log.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/lights/gpu_lights.h"
#include "renderer/lights/shadow_rays.h"

namespace {

void printLine(void*, const char* text, int, int) { std::fputs(text, stdout); }

int usage() {
  std::fprintf(stderr,
               "usage: coretool lights --omni N [--coincident] [--set P=V]...\n"
               "       P: lights (0/1), tree (0/1), samples, global (multiplier), intensity, units\n");
  return 2;
}

// Both bounds are inclusive. The end checks refuse empty text and trailing characters, so "12x"
// fails. A number too large for long is clamped by strtol to its limit, which lies above the upper
// bounds used here and is refused too. out is written even when the result is false.
bool parseInt(const char* text, long lo, long hi, long& out) {
  char* end = nullptr;
  out = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && out >= lo && out <= hi;
}

bool parseFloat(const char* text, float& out) {
  char* end = nullptr;
  out = std::strtof(text, &end);
  return end != text && *end == '\0';
}

struct Options {
  // -1 means --omni was not given, which is a usage error; 0 is a valid count and leaves the table
  // empty.
  long count = -1;
  bool coincident = false;
  zedx::GpuLightSettings settings;
  float intensity = 1;
  long units = 0;
};

// Splits at the first '='. A value that does not parse or is out of range makes its condition
// false, so the chain runs on to the last else: "tree=2" fails the 0 to 1 test, matches no later
// name and returns false.
bool applySetting(Options& o, const char* assignment) {
  const char* eq = std::strchr(assignment, '=');
  if (!eq) return false;
  const std::string name(assignment, eq);
  const char* value = eq + 1;
  long n = 0;
  if (name == "lights" && parseInt(value, 0, 1, n)) {
    o.settings.lightsEnabled = n != 0;
  } else if (name == "tree" && parseInt(value, 0, 1, n)) {
    o.settings.lightTree = n != 0;
  } else if (name == "samples" && parseInt(value, 0, 1 << 20, n)) {
    o.settings.lightTreeSamples = int32_t(n);
  } else if (name == "units" && parseInt(value, 0, 4, n)) {
    o.units = n;
  } else if (name == "global") {
    return parseFloat(value, o.settings.globalLightScale);
  } else if (name == "intensity") {
    return parseFloat(value, o.intensity);
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool isLightsCommand(const char* command) { return std::strcmp(command, "lights") == 0; }

int runLightsCommand(int argc, char** argv) {
  // argv[0] is "lights".
  Options o;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--omni") == 0 && i + 1 < argc) {
      if (!parseInt(argv[++i], 0, 10000000, o.count)) return usage();
    } else if (std::strcmp(argv[i], "--coincident") == 0) {
      o.coincident = true;
    } else if (std::strcmp(argv[i], "--set") == 0 && i + 1 < argc) {
      if (!applySetting(o, argv[++i])) {
        std::fprintf(stderr, "coretool lights: cannot set '%s'\n", argv[i]);
        return usage();
      }
    } else {
      return usage();
    }
  }
  if (o.count < 0) return usage();

  globalLogHandler() = {&printLine, nullptr};
  int result = 0;
  {
    // Declared before the table and gpu, so the devices are destroyed after both.
    zedx::SoftwareDevices devices;
    zedx::LightTable table;
    // The fixed seed makes repeated runs of one build place the lights at the same points.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-10.0f, 10.0f);
    for (long i = 0; i < o.count; ++i) {
      zedx::LightEx& light = *table[table.allocate()];
      light.entry.light.type = zedx::kLightOmni;
      light.entry.light.intensity = o.intensity;
      light.entry.light.units = int32_t(o.units);
      // The braces fix the order of the draws as x, y, z, which plain function arguments would
      // not. With --coincident the generator is not used and all the lights share one point.
      light.transform.offs = o.coincident ? ZUtils::Vector{1, 2, 3} : ZUtils::Vector{u(rng), u(rng), u(rng)};
    }
    zedx::EnvParams env;
    zedx::GpuLightContext ctx;
    ctx.settings = o.settings;
    ctx.env = &env;
    zedx::GpuLights gpu;
    int32_t rays = 0;
    // Handed to update as a callback instead of being called here, so it reads gpu's light counts
    // as they stand when update runs it. rays and result are captured by reference and used after
    // the update.
    auto sizeShadowRays = [&] {
      rays = zedx::shadowRaysPerIntersection(o.settings, gpu.numLights, gpu.numImportantLights);
      for (int d = 0; d < devices.count(); ++d) {
        zedx::ComRef<ID3D12Resource> buffer;
        uint32_t elements = 0, perWarp = 0;
        // The buffer lasts for one pass of the loop, as just the outcome of the allocation
        // matters. A failure on one device does not stop the others from being tried.
        if (!zedx::allocateShadowRayBuffer(devices[d], d, rays, buffer, elements, perWarp)) result = 1;
      }
    };
    if (!gpu.update(table, ctx, devices.devices(), false, sizeShadowRays)) result = 1;
    logMessage("lights %d important %d nodes %d shadow rays %d", gpu.numLights, gpu.numImportantLights,
               gpu.nodes().count(), rays);
    // The copies finish before the buffers go with `gpu`.
    for (int d = 0; d < devices.count(); ++d) devices[d].cmdWrapper->waitForGpu();
    for (int32_t i = 0; i < gpu.records().count(); ++i) {
      // typeAndFlags packs two values: the bits under kLightTypeMask are the type, the rest are
      // flags. The flags are printed where they stand, without a shift.
      const zedx::HLSLLightData& r = gpu.records()[i];
      logMessage("record %d type %d flags 0x%x leaf %d", i, r.typeAndFlags & zedx::kLightTypeMask,
                 unsigned(r.typeAndFlags & ~zedx::kLightTypeMask), r.lightTreeNodeIdx);
    }
  }
  std::fflush(stdout);
  return result;
}
