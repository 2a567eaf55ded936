#pragma once
// The parts of the scene's camera record that a scene's camera plug-ins set besides the
// view camera (`Scene::view`, whose physical block, field of view and frame they write).

#include <cstdint>

#include "zeth/math_types.h"

namespace zedx {

struct AnimatedTransformTrack;

struct SceneCameraRecord {
  uint8_t changed = 0;
  uint8_t settingsOverride = 0;
  ZUtils::Transform viewTransform;  // camera to world
  uint8_t useFov = 0;
  float fNumber = 8.0f;
  float shutterSpeed = 200.0f;
  float ISO = 200.0f;
  int32_t exposureMode = 0;
  float exposureValue = 8.0f;
  uint8_t apertureOverride = 0;
  ZUtils::Color whiteBalance{1, 1, 1};
  // The animated view of the last camera import (none when it was not animated).
  void* track = nullptr;
};

}  // namespace zedx
