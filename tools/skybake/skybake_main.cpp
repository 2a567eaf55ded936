// skybake: bakes one sun sky on the worker pool and prints the sun's colour, the cosine
// of its angular radius and the bake time; --check-data prints the first values of the
// X datasets.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/stopwatch.h"
#include "foundation/thread_manager.h"
#include "renderer/lights/sky_model.h"
#include "renderer/lights/sun_cached_data.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: skybake --model M [--turbidity T] [--elevation DEG] [--check-data]\n");
  return 2;
}

// Accepts the text only if all of it is one finite number: "3x", an empty text, "inf" and "nan"
// fail. The output is overwritten even on failure, so callers must not go on using it.
bool parseNumber(const char* text, double* out) {
  char* end = nullptr;
  *out = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(*out);
}

}  // namespace

int main(int argc, char** argv) {
  // A model of -1 stands for not given, which lets --check-data run alone.
  double model = -1, turbidity = 3, elevation = 45;
  bool checkData = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strcmp(a, "--check-data")) {
      checkData = true;
    } else if (i + 1 < argc && !std::strcmp(a, "--model")) {
      if (!parseNumber(argv[++i], &model)) return usage();
    } else if (i + 1 < argc && !std::strcmp(a, "--turbidity")) {
      if (!parseNumber(argv[++i], &turbidity)) return usage();
    } else if (i + 1 < argc && !std::strcmp(a, "--elevation")) {
      if (!parseNumber(argv[++i], &elevation)) return usage();
    } else {
      return usage();
    }
  }
  if (checkData) {
    const double* x = zedx::hosekConfigDataset(0);
    const double* r = zedx::hosekRadianceDataset(0);
    std::printf("X config %.7g %.7g %.7g %.7g\n", x[0], x[1], x[2], x[3]);
    std::printf("X radiance %.7g %.7g %.7g\n", r[0], r[1], r[2]);
    if (model < 0) return 0;
  }
  // The floor comparison refuses fractions such as 2.5, which the later conversion to int would
  // quietly cut to 2.
  if (model < 0 || model > 4 || model != std::floor(model)) return usage();

  // The sun lies in the xz plane with z up: an elevation of 45 degrees gives about (0.707, 0,
  // 0.707), and 90 points straight up.
  const double e = elevation * 3.14159265358979323846 / 180.0;
  zedx::SunSkyParams p;
  p.skyModel = int(model);
  p.turbidity = float(turbidity);
  p.sunDirection = {float(std::cos(e)), 0.0f, float(std::sin(e))};
  zedx::SunSkyModel sky;
  sky.init(p);
  ZUtils::ThreadManager* pool = ZUtils::createThreadManager();
  // Three floats for each texel of a square texture. The size_t cast makes the product wide before
  // it is multiplied out.
  std::vector<float> texels(size_t(zedx::kSkyTextureSize) * zedx::kSkyTextureSize * 3);
  ZUtils::Stopwatch clock;
  zedx::bakeSkyTexels(pool, 0, texels.data(), sky, nullptr);
  // Read before the pool is deleted, so that its shutdown is not part of the printed time.
  const int ms = int(clock.elapsed(ZUtils::kMilliseconds));
  ZUtils::deleteThreadManager(pool);
  std::printf("sun color %g %g %g cos %.9g\n", sky.sunColor.x, sky.sunColor.y, sky.sunColor.z, sky.cosSunRadius);
  std::printf("%s took %d milliseconds to execute.\n", "Baking sky texture", ms);
  return 0;
}
