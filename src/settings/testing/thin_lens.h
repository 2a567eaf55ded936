// A lens model for tests and tools: a thin lens focused at infinity, whose horizontal
// field of view is 2 atan(film gate / (2 focal length zoom)).
#pragma once

#include <cmath>

#include "settings/lens_model.h"

class ThinLensModel : public LensModel {
 public:
  float focalLengthForFov(float radians, PhysicalLensParams& lens) const override {
    lens.focalLength = lens.filmGate / (2.0f * std::tan(radians * 0.5f) * lens.zoomFactor);
    return lens.focalLength;
  }
  double cameraLensAt(const CameraLensSettings& camera, double metersScale) const override {
    PhysicalLensParams lens;
    lens.filmGate = float(camera.filmGateMM * 0.001 / metersScale);
    lens.zoomFactor = camera.zoom;
    return double(focalLengthForFov(camera.fov * 3.1415927f / 180.0f, lens)) * metersScale * 1000.0;
  }
};
