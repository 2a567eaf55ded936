/*
 * Converts a camera's millimetre lens to scene units, asks the physical lens for the focal length
 * matching a field of view, and converts the answer back.
 */
#include "settings/lens_model.h"

namespace {
constexpr float kPi = 3.1415927f;
}

float PhysicalLensModel::focalLengthForFov(float radians, PhysicalLensParams& lens) const {
  // The leading :: picks the free function; without it the call would find this method again.
  return ::focalLengthForFov(radians, lens);
}

double PhysicalLensModel::cameraLensAt(const CameraLensSettings& camera, double metersScale) const {
  PhysicalLensParams lens = lensParamsOf(camera, metersScale);
  return double(::focalLengthForFov(camera.fov * kPi / 180.0f, lens)) * metersScale * 1000.0;
}

PhysicalLensParams lensParamsOf(const CameraLensSettings& c, double metersScale) {
  // With metersScale 0.01 the factor is 0.1, so a 36 mm gate becomes 3.6 units; cameraLensAt
  // reverses this.
  const float s = float(0.001 / metersScale);
  PhysicalLensParams lens;
  lens.filmGate = c.filmGateMM * s;
  lens.focalLength = c.focalLengthMM * s;
  lens.zoomFactor = c.zoom;
  lens.focusDistance = c.focusDistance;
  lens.vertTilt = c.vertTilt;
  lens.horTilt = c.horTilt;
  lens.horShift = c.horShift;
  lens.vertShift = c.vertShift;
  return lens;
}
