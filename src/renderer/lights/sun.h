#pragma once

// Where the sun stands: the frame of an up direction, the sun's elevation and azimuth
// from its transform, and the direction and frame of given angles (for the sky bake).

#include "zeth/math_types.h"

namespace zedx {

struct SunFrame {
  ZUtils::Vector u, v, up;
};

// A zero or non-finite up vector reads as (0, 0, 1).
ZUtils::Vector sanitizeUpVector(const ZUtils::Vector& up);
SunFrame sunFrameFromUp(const ZUtils::Vector& up);
// Degrees; a sun whose third axis is zero (or not finite) stands at elevation 90, azimuth 0.
void computeSunAngles(float* elevation, float* azimuth, const ZUtils::Transform& transform,
                      const ZUtils::Vector& up);
// The frame (u', d x u', d) of the direction d at the angles in degrees.
SunFrame sunDirectionFromAngles(float elevation, float azimuth, const ZUtils::Vector& up);

}  // namespace zedx
