#pragma once
// The render options the shading functions read, with the core's defaults. The tracer
// copies them from its option record each frame.
#include <cstdint>

namespace zedx {

struct ShadingOptions {
  int32_t useShadingGraphs = 0;
  int32_t useShadingGraphsForGlossyAndGI = 1;
  int32_t useShadingGraphsForBumpAndNormalMaps = 0;
  int32_t enableRefl = 1;
  float minRefGlossiness = 0;
  int32_t enableRefr = 0;
  int32_t enableBumpMapping = 0;
  int32_t enableTranspShadows = 0;
  int32_t enableClipOpacityMaps = 0;
  float globalBumpMult = 1;
};

// What reached a hit: the camera ray or a chain of specular bounces from it, or a
// diffuse or glossy bounce (global illumination).
enum class HitKind { kCameraOrSpecular, kGlossyOrGI };

}  // namespace zedx
