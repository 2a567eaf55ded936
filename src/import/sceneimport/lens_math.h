#pragma once
// The two lens functions the camera import needs of the physical camera: the focal length
// that gives a wanted horizontal field of view, and the view direction through a
// normalised screen point. A thin lens without tilt or shift until the camera's own lens
// model takes their place.

#include "renderer/shaders/hlsl_records.h"
#include "zeth/math_types.h"

namespace zedx {

// Focal length (scene units) giving the horizontal field of view (radians) for the lens.
float focalLengthForFov(const HLSLPhysicalCameraData& lens, float fovRadians);
// The direction through the screen point (x, y), each from -0.5 to 0.5 across the film;
// the camera looks along +z here.
ZUtils::Vector lensRayDirection(const HLSLPhysicalCameraData& lens, float x, float y);

}  // namespace zedx
