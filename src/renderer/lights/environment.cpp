/*
 * Resets environment settings to neutral values and corrects colours by way of hue, saturation and
 * lightness. ColorCorrector::apply converts with rgbToHsl, changes hue and saturation, pulls the
 * hue towards the tint, returns through hslToRgb and applies contrast and brightness last, in RGB.
 * The two conversions belong together: the 1e-4 offset and the scale that the first puts in are
 * taken out by the second. The corrector holds its EnvParams by reference, so these have to
 * outlive it.
 */
#include "renderer/lights/environment.h"

#include <algorithm>
#include <cmath>

namespace zedx {

void EnvParams::reset() {
  mode = 0;
  sunLightIndex = -1;
  color[0] = color[1] = color[2] = 0.0f;
  multiplier = 1.0f;
  imagePath = ZUtils::RefString("");
  rotation = 0.0f;
  flipped = false;
  hueTint[0] = hueTint[1] = hueTint[2] = 0.0f;
  tintStrength = 0.0f;
  hueShift = 0.0f;
  saturation = 0.0f;
  brightness = 0.0f;
  contrast = 1.0f;
}

namespace {

// n / d when d is large enough against n, else 0.
float guardedQuotient(float n, float d) {
  // The comparison is strict, so 0 / 0 takes the zero branch.
  return std::fabs(d) * 1e6f > std::fabs(n) ? n / d : 0.0f;
}

float hueOf(float r, float g, float b) {
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
  if (mx == mn) return 0.0f;
  const float d = mx - mn;
  float h;
  if (r == mx)
    h = guardedQuotient(g - b, d);
  else if (g == mx)
    h = guardedQuotient(b - r, d) + 2.0f;
  else
    h = guardedQuotient(r - g, d) + 4.0f;
  h *= 60.0f;
  if (h < 0.0f) h += 360.0f;
  if (h >= 360.0f) h -= 360.0f;
  return h;
}

}  // namespace

HslColor rgbToHsl(const float rgb[3]) {
  HslColor out;
  float r = rgb[0], g = rgb[1], b = rgb[2];
  // For {4, 2, 0.5} the scale is about 4.0004; dividing and adding the offset below brings the
  // largest component to 1.
  out.scale = std::max({r, g, b}) / 0.9999f;
  if (out.scale > 1.0f) r /= out.scale, g /= out.scale, b /= out.scale;
  r += 1e-4f, g += 1e-4f, b += 1e-4f;
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
  out.lightness = std::max(0.0f, (mx + mn) * 0.5f);
  float s = 0.0f;
  if (mx != mn && out.lightness != 0.0f && 2.0f - mx - mn != 0.0f) {
    const float d = mx - mn;
    if (out.lightness <= 0.5f)
      s = guardedQuotient(d, mx + mn);
    else if (out.lightness <= 1.0f)
      s = guardedQuotient(d, 2.0f - mx - mn);
    else
      s = guardedQuotient(mn - mx, 2.0f - mx - mn);
    s = std::max(0.0f, s);
  }
  out.saturation = s;
  out.hue = hueOf(r, g, b);
  return out;
}

void hslToRgb(const HslColor& c, float rgb[3]) {
  const float s = c.saturation, l = c.lightness;
  float q;
  if (l < 0.5f)
    q = (1.0f + s) * l;
  else if (l < 1.0f)
    q = s + l - s * l;
  else
    q = l - s + s * l;
  const float p = 2.0f * l - q;
  const float h = c.hue / 360.0f;
  const float ts[3] = {h + 0.33333334f, h, h - 0.33333334f};
  for (int i = 0; i < 3; ++i) {
    float t = ts[i];
    if (t < 0.0f) t += 1.0f;
    if (t > 1.0f) t -= 1.0f;
    float v;
    if (t < 0.16666667f)
      v = p + (q - p) * 6.0f * t;
    else if (t < 0.5f)
      v = q;
    else if (t < 0.6666667f)
      v = p + (q - p) * 6.0f * (0.6666667f - t);
    else
      v = p;
    // Reverses rgbToHsl in opposite order: first the offset comes off, then the scale goes back
    // on.
    v = std::max(0.0f, v) - 1e-4f;
    if (c.scale > 1.0f) v *= c.scale;
    rgb[i] = v;
  }
}

ColorCorrector::ColorCorrector(const EnvParams& env) : env_(env) {
  // The tint's hue and the identity flag are fixed here, while apply reads the other settings
  // afresh, so a changed hueTint needs a new corrector.
  tintHue_ = hueOf(env.hueTint[0], env.hueTint[1], env.hueTint[2]);
  identity_ = env.tintStrength == 0.0f && env.hueShift == 0.0f && env.saturation == 0.0f &&
              env.brightness == 0.0f && env.contrast == 1.0f;
}

void ColorCorrector::apply(const float in[3], float out[3]) const {
  HslColor h = rgbToHsl(in);
  if (h.saturation > 0.0f) {
    h.hue += env_.hueShift;
    if (h.hue >= 360.0f)
      h.hue -= 360.0f;
    else if (h.hue < 0.0f)
      h.hue += 360.0f;
    h.saturation = std::max(0.0f, (env_.saturation + 1.0f) * h.saturation);
  }
  if (tintHue_ >= 0.0f && tintHue_ <= 360.0f) h.hue = h.hue + (tintHue_ - h.hue) * env_.tintStrength;
  hslToRgb(h, out);
  // Contrast pivots on 0.5: contrast 0 with brightness 0.25 gives 0.75 for every input.
  for (int i = 0; i < 3; ++i) out[i] = (out[i] - 0.5f) * env_.contrast + 0.5f + env_.brightness;
}

}  // namespace zedx
