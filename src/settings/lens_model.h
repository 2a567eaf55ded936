// The lens mathematics the document reader needs: the focal length that gives a
// horizontal field of view, and the focal length of a camera driven by its field of view.
// The application hands PhysicalLensModel in (tests may hand a simpler one); the
// record's lengths are in scene units (metres divided by renderMetersScale).
#pragma once

#include "foundation/physical_lens.h"
#include "settings/camera_config.h"

class LensModel {
 public:
  virtual ~LensModel() = default;
  // The focal length, in the record's units, whose horizontal field of view is `radians`
  // for the other fields of `lens`; it is also left in lens.focalLength.
  virtual float focalLengthForFov(float radians, PhysicalLensParams& lens) const = 0;
  // The focal length, in millimetres, of a camera state driven by its field of view.
  virtual double cameraLensAt(const CameraLensSettings& camera, double metersScale) const = 0;
};

// The program's lens model: the physical lens of foundation/physical_lens.h, the focus
// distance, tilt and shift included.
class PhysicalLensModel : public LensModel {
 public:
  float focalLengthForFov(float radians, PhysicalLensParams& lens) const override;
  double cameraLensAt(const CameraLensSettings& camera, double metersScale) const override;
};

// A camera's lens in the record's units: millimetres times 0.001 / metersScale.
PhysicalLensParams lensParamsOf(const CameraLensSettings& camera, double metersScale);
