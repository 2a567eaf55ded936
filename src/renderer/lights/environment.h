#pragma once

// What surrounds the scene (`zedx::EnvParams`) and the colour correction the baked sky
// gets: the corrector and its HSL conversions.

#include <cstdint>

#include "foundation/ref_string.h"

namespace zedx {

struct EnvParams {
  int32_t mode;           // 0 constant colour, 1 image file, 2 sun and sky
  int32_t sunLightIndex;  // -1 none
  float color[3];
  float multiplier;
  ZUtils::RefString imagePath;
  float rotation;  // degrees, [0, 360)
  bool flipped;
  float hueTint[3];
  float tintStrength;
  float hueShift;  // degrees
  float saturation;
  float brightness;
  float contrast;

  EnvParams() { reset(); }
  // The values every load starts from.
  void reset();
  void assign(const EnvParams& other) { *this = other; }
  void releaseName() { imagePath = ZUtils::RefString(""); }
};

struct HslColor {
  float hue;  // degrees
  float saturation;
  float lightness;
  float scale;  // the input's largest component / 0.9999
};

HslColor rgbToHsl(const float rgb[3]);
void hslToRgb(const HslColor& hsl, float rgb[3]);

class ColorCorrector {
 public:
  explicit ColorCorrector(const EnvParams& env);
  void apply(const float in[3], float out[3]) const;
  bool identity() const { return identity_; }
  float tintHue() const { return tintHue_; }

 private:
  const EnvParams& env_;
  float tintHue_ = 0;
  bool identity_ = false;
};

}  // namespace zedx
