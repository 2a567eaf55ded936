/*
 * Keeps one fixed table of property names behind both the list and the membership test, so the two
 * cannot disagree.
 */
#include "settings/camera_stack_properties.h"

namespace {

constexpr const char* kCameraStack[] = {
    "camFov",           "camUseFov",        "camFilmGateMM",  "camFocalLengthMM", "camZoomFactor",
    "camVertTilt",      "camHorTilt",       "camVertShift",   "camHorShift",      "camVertTiltCorrection",
    "camFNumber",       "camISO",           "camShutterSpeed", "camExposureValue", "camDof",
    "camFocusDistance", "camApertureSizeMM", "camApertureSizeOverride", "camDofCenterBias", "camDofAniso",
    "camDofPolygonal",  "camDofNumSides",   "camDofRotation", "camMoveSpeed",     "camAvatarHeight",
    "camGravity",       "camHeightTolerance",
};

}  // namespace

// The span refers to static storage and stays valid for the whole run.
std::span<const char* const> cameraStackProperties() {
  return kCameraStack;
}

bool isCameraStackProperty(std::string_view key) {
  for (const char* name : kCameraStack)
    if (key == name) return true;
  return false;
}
