// The lens mathematics the document reader needs from the interface layer: the focal
// length that gives a horizontal field of view, and the focal length of a camera driven
// by its field of view. The application hands the main window's lens model in; the
// record's lengths are in scene units (metres divided by renderMetersScale).
#pragma once

#include "settings/camera_config.h"

struct PhysicalLensParams {
  float filmGate = 0;
  float focalLength = 0;
  float zoomFactor = 1;
  float focusDistance = 0;
  float vertTilt = 0;
  float horTilt = 0;
  float horShift = 0;
  float vertShift = 0;
};

class LensModel {
 public:
  virtual ~LensModel() = default;
  // The focal length, in the record's units, whose horizontal field of view is `radians`
  // for the other fields of `lens`; it is also left in lens.focalLength.
  virtual float focalLengthForFov(float radians, PhysicalLensParams& lens) const = 0;
  // The focal length, in millimetres, of a camera state driven by its field of view.
  virtual double cameraLensAt(const CameraLensSettings& camera, double metersScale) const = 0;
};
