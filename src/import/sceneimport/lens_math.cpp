/*
 * Computes the lens's focal length and view rays over a film width divided by the zoom, where a
 * zoom of 0 counts as 1 and an unusable field of view keeps the lens's own focal length.
 */
#include "import/sceneimport/lens_math.h"

#include <cmath>

namespace zedx {

float focalLengthForFov(const HLSLPhysicalCameraData& lens, float fovRadians) {
  const float zoom = lens.zoomFactor != 0.0f ? lens.zoomFactor : 1.0f;
  const float half = std::tan(fovRadians * 0.5f);
  if (!(half > 0.0f)) return lens.focalLength;
  return lens.filmWidth * 0.5f / half / zoom;
}

ZUtils::Vector lensRayDirection(const HLSLPhysicalCameraData& lens, float x, float y) {
  const float zoom = lens.zoomFactor != 0.0f ? lens.zoomFactor : 1.0f;
  const float width = lens.filmWidth / zoom;
  return {x * width, y * width, lens.focalLength};
}

}  // namespace zedx
