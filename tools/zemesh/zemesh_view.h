#pragma once
// The refinement options of zemesh: a stored level to print multi-level voxels at, or a
// viewer to refine them for.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "import/meshfile/def_mesh_file.h"
#include "import/meshfile/mesh_view_provider.h"

namespace zemesh {

// A viewer at a point; a pixel covers the angle tan(a / b), so a is a field of view and b
// the pixels across it.
class PointViewer final : public ZUtils::MeshViewProvider {
 public:
  float position[3] = {0, 0, 0};
  float a = 1.0f, b = 1000.0f;

  void getViewParameters(float* outA, float* outB, float viewer[4], const ZUtils::MeshViewContext&) override {
    *outA = a;
    *outB = b;
    for (int i = 0; i < 3; ++i) viewer[i] = position[i];
    viewer[3] = 1.0f;
  }
};

// Exactly n finite numbers separated by commas.
inline bool parseFloats(const char* text, float* out, int n) {
  for (int i = 0; i < n; ++i) {
    char* end = nullptr;
    errno = 0;
    double value = strtod(text, &end);
    if (errno || end == text || !std::isfinite(value) || std::fabs(value) > 3.4e38) return false;
    out[i] = static_cast<float>(value);
    if (*end != (i + 1 < n ? ',' : '\0')) return false;
    text = end + 1;
  }
  return true;
}

inline bool parseLevel(const char* text, int* out) {
  char* end = nullptr;
  errno = 0;
  long value = strtol(text, &end, 10);
  if (errno || end == text || *end || value < 0 || value > 1000) return false;
  *out = static_cast<int>(value);
  return true;
}

struct ViewOptions {
  int level = 0;
  float pixelScale = 1.0f;
  bool hasViewer = false;
  PointViewer viewer;

  // Takes argv[*i] (and its value) when it is one of the options: 1 taken, 0 not one of
  // them, -1 a bad value.
  int take(int argc, char** argv, int* i) {
    const char* arg = argv[*i];
    bool known = !strcmp(arg, "--level") || !strcmp(arg, "--viewer") || !strcmp(arg, "--fov") ||
                 !strcmp(arg, "--pixel-scale");
    if (!known) return 0;
    if (*i + 1 >= argc) return -1;
    const char* value = argv[++*i];
    if (!strcmp(arg, "--level")) return parseLevel(value, &level) ? 1 : -1;
    if (!strcmp(arg, "--viewer")) return (hasViewer = parseFloats(value, viewer.position, 3)) ? 1 : -1;
    if (!strcmp(arg, "--fov")) {
      float ab[2];
      if (!parseFloats(value, ab, 2) || ab[1] == 0.0f) return -1;
      viewer.a = ab[0], viewer.b = ab[1];
      return 1;
    }
    return parseFloats(value, &pixelScale, 1) && pixelScale > 0.0f ? 1 : -1;
  }

  void apply(ZUtils::MeshFile& file) {
    file.setRequestedLevel(&level);
    file.setPixelScale(&pixelScale);
  }
  ZUtils::MeshViewProvider* provider() { return hasViewer ? &viewer : nullptr; }
};

}  // namespace zemesh
