// What the application reports of a light's loaded photometric profile: its emitter
// shape and sizes, the power stated in the file, the power integrated over its intensity
// web and the largest intensity. All zero for a light without a profile.
#pragma once

#include <cstdint>

struct LightProfileInfo {
  int32_t shape = 0;
  float width = 0.0f;   // metres
  float length = 0.0f;  // metres
  float height = 0.0f;  // metres
  float diameter = 0.0f;
  float prescribedPower = 0.0f;  // lm
  float integratedPower = 0.0f;  // lm
  float maxIntensity = 0.0f;     // cd
};
