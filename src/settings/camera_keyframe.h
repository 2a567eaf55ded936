// One camera view: the camera transform as the GPU scene keeps its view camera (the
// x, y and z axes, then the position; the camera looks along -z), the roll angle in
// degrees, the focal length in millimetres and a time in milliseconds from the start
// of a recorded motion. Camera slots keep their pose and walkthroughs as keyframes, and
// smooth camera moves and transitions blend them with interpolateCamera.
#pragma once

#include <type_traits>

#include "zeth/math_types.h"

struct CameraKeyframe {
  float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float position[3] = {0, 0, 0};
  float roll = 0.0f;
  float focalLength = 35.0f;
  float time = 0.0f;
};
static_assert(sizeof(CameraKeyframe) == 60, "a camera keyframe is 15 floats");
static_assert(std::is_trivially_copyable_v<CameraKeyframe> && std::is_standard_layout_v<CameraKeyframe>);

// The 12 floats of the keyframe as a transform, and back.
ZUtils::Transform transformOf(const CameraKeyframe& keyframe);
CameraKeyframe makeCameraKeyframe(const ZUtils::Transform& transform, float roll, float focalLength,
                                  float time);

// The view a fraction t of the way from `from` to `to`: the orientation along the
// shorter arc (linearly where the two are nearly equal), position, roll and focal length
// linearly. The result's time is 0; callers that need one set it.
CameraKeyframe interpolateCamera(const CameraKeyframe& from, const CameraKeyframe& to, double t);
