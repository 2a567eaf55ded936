#pragma once
// The sun record's values from the sun-and-sky model a sun light keeps (its
// `SunCachedData`): the model's sun colour, the colour after the environment's correction,
// the disc's angular radius and the sun frame, recomputed when the light changed.
#include "renderer/lights/gpu_lights.h"

namespace zedx {

class SkySunLightSource final : public SunLightSource {
 public:
  // colorSpace: the scene's RGB colour space, as the sky model takes it.
  explicit SkySunLightSource(int colorSpace = 1) : colorSpace_(colorSpace) {}
  void setColorSpace(int colorSpace) { colorSpace_ = colorSpace; }
  void sunLightValues(LightEx& light, const EnvParams& env, float photometricScale, SunLightValues& out) override;

 private:
  int colorSpace_;
};

}  // namespace zedx
