/*
 * Computes how one source pixel is laid over one backdrop pixel, and converts colours between RGB,
 * HSL, Lab, XYZ and CMYK. A caller looks up a function by its four-byte key and calls it per
 * pixel. The function first derives a blended colour, per channel, by picking one of the two
 * colours, or through HSL, and then weighs it with both alphas. Colours go in and come out without
 * being multiplied by alpha, and blend results are four floats with alpha last. No state is kept
 * between calls.
 */
#include "renderer/images/psd_blend.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ZUtils {

namespace {

// The weights add up to 1, so a grey keeps its own value. For (0.2, 0.9, 0.2) the result is about
// 0.61, mostly from green.
float lum(const float* c) {
  return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
}

using Separable = float (*)(float b, float s);

float normal(float, float s) {
  return s;
}
float darken(float b, float s) {
  return std::min(b, s);
}
float multiply(float b, float s) {
  return b * s;
}
// A zero source would divide by zero, so it is decided apart: only a full backdrop stays 1.
// Otherwise b = 0.6 and s = 0.5 give 1 - 0.4 / 0.5 = 0.2.
float colourBurn(float b, float s) {
  if (s != 0.0f) return std::max(0.0f, 1.0f - (1.0f - b) / s);
  return b == 1.0f ? 1.0f : 0.0f;
}
float linearBurn(float b, float s) {
  return std::max(0.0f, b + s - 1.0f);
}
float lighten(float b, float s) {
  return std::max(b, s);
}
float screen(float b, float s) {
  return 1.0f - (1.0f - s) * (1.0f - b);
}
float colourDodge(float b, float s) {
  // The order of these two tests matters: a black backdrop stays 0 even under a full source. The
  // second test then keeps the division away from zero.
  if (b == 0.0f) return 0.0f;
  if (s == 1.0f) return 1.0f;
  return std::min(1.0f, b / (1.0f - s));
}
float linearDodge(float b, float s) {
  return std::min(1.0f, b + s);
}
// This is hardLight with the two arguments exchanged, so the backdrop chooses the branch.
float overlay(float b, float s) {
  return b >= 0.5f ? 1.0f - 2.0f * (1.0f - b) * (1.0f - s) : 2.0f * b * s;
}
// Both branches give b at s = 0.5, so there is no jump between them. For b = 0.25 and s = 0.75 the
// sum is 0.125 + 0.25 = 0.375.
float softLight(float b, float s) {
  if (s >= 0.5f) return 2.0f * b * (1.0f - s) + std::sqrt(b) * (2.0f * s - 1.0f);
  return 2.0f * b * s + b * b * (1.0f - 2.0f * s);
}
float hardLight(float b, float s) {
  return s >= 0.5f ? 1.0f - 2.0f * (1.0f - s) * (1.0f - b) : 2.0f * s * b;
}
// A colour burn with 2s in the lower half and a colour dodge with 2s - 1 in the upper half, which
// turns the divisor 1 - (2s - 1) into 2 - 2s. The zero and one tests guard the divisions as in
// those two modes.
float vividLight(float b, float s) {
  if (s < 0.5f) return s == 0.0f ? 0.0f : std::max(0.0f, 1.0f - (1.0f - b) / (2.0f * s));
  if (b == 0.0f) return 0.0f;
  if (s == 1.0f) return 1.0f;
  return std::min(1.0f, b / (2.0f - 2.0f * s));
}
float linearLight(float b, float s) {
  return s >= 0.5f ? std::min(1.0f, b + 2.0f * s - 1.0f) : std::max(0.0f, b + 2.0f * s - 1.0f);
}
float pinLight(float b, float s) {
  return s >= 0.5f ? std::max(b, 2.0f * s - 1.0f) : std::min(b, 2.0f * s);
}
// Uses the two vividLight formulas, but the backdrop picks between them, and then cuts the value
// to 0 or 1. With b = 0.6, s = 0.5 gives 0.6 and so 1, while s = 0.3 gives about 0.43 and so 0.
float hardMix(float b, float s) {
  float v;
  if (b >= 0.5f)
    v = s == 1.0f ? 1.0f : std::min(1.0f, b / (2.0f - 2.0f * s));
  else
    v = (s == 0.0f || b == 0.0f) ? 0.0f : std::max(0.0f, 1.0f - (1.0f - b) / (2.0f * s));
  return v >= 0.5f ? 1.0f : 0.0f;
}
float difference(float b, float s) {
  return std::fabs(b - s);
}
float exclusion(float b, float s) {
  return std::max(0.0f, b + s - 2.0f * b * s);
}

float outAlpha(float ab, float as) {
  return as + ab - as * ab;
}
// The combined alpha is zero only if both alphas are. Returning 0 then yields transparent black
// instead of a division by zero.
float inverse(float ab, float as, float ao) {
  return (ab == 0.0f && as == 0.0f) ? 0.0f : 1.0f / ao;
}

// B counts only where both pixels cover; elsewhere each colour shows by its own alpha, and k
// divides the combined alpha out again. Multiplying grey 0.5 onto itself at alphas 0.5 gives B =
// 0.25 and (0.25 + 0.25 - 0.25 * 0.75) / 0.75, about 0.417.
void combine(const float* cb, float ab, const float* cs, float as, const float* B, float* out) {
  float ao = outAlpha(ab, as), k = inverse(ab, as, ao);
  for (int i = 0; i < 3; ++i) out[i] = (as * cs[i] + ab * cb[i] - as * ab * (cs[i] + cb[i] - B[i])) * k;
  out[3] = ao;
}

// The channel formula is a template argument, so each mode becomes a plain function that fits the
// table's pointer type.
template <Separable F>
void separable(const float* cb, float ab, const float* cs, float as, float* out) {
  float B[3] = {F(cb[0], cs[0]), F(cb[1], cs[1]), F(cb[2], cs[2])};
  combine(cb, ab, cs, as, B, out);
}

// Takes one of the colours whole instead of mixing channels. On equal luminance the source wins,
// here and in lighterColour.
void darkerColour(const float* cb, float ab, const float* cs, float as, float* out) {
  combine(cb, ab, cs, as, lum(cb) >= lum(cs) ? cs : cb, out);
}
void lighterColour(const float* cb, float ab, const float* cs, float as, float* out) {
  combine(cb, ab, cs, as, lum(cb) > lum(cs) ? cb : cs, out);
}

// The HSL modes take the source only through the blended colour.
template <int Mode>
void hslMode(const float* cb, float ab, const float* cs, float as, float* out) {
  float hb[3], hs[3], B[3];
  rgbToHSL(cb[0], cb[1], cb[2], hb);
  rgbToHSL(cs[0], cs[1], cs[2], hs);
  // Mode 0 takes the hue from the source, 1 the saturation, 2 both, and 3 the lightness; the
  // remaining components come from the backdrop.
  switch (Mode) {
    case 0:
      hslToRGB(hs[0], hb[1], hb[2], B);
      break;
    case 1:
      hslToRGB(hb[0], hs[1], hb[2], B);
      break;
    case 2:
      hslToRGB(hs[0], hs[1], hb[2], B);
      break;
    default:
      hslToRGB(hb[0], hb[1], hs[2], B);
      break;
  }
  float ao = outAlpha(ab, as), k = inverse(ab, as, ao);
  // Over a fully transparent backdrop this gives B, which still depends on the backdrop's stored
  // colour, whereas combine would give the plain source colour.
  for (int i = 0; i < 3; ++i) out[i] = (as * B[i] + ab * cb[i] - as * ab * cb[i]) * k;
  out[3] = ao;
}

struct BlendEntry {
  PSDBlendFunction function;
  // Four characters plus the terminator of the string literal; the lookup compares only the first
  // four.
  char key[5];
};

// Normal must stay the first entry, because unknown keys fall back to index 0. Shorter keys are
// padded with a space that is part of the key.
const BlendEntry psdBlendModeTable[24] = {
    {separable<normal>, "norm"},
    {separable<darken>, "dark"},
    {separable<multiply>, "mul "},
    {separable<colourBurn>, "idiv"},
    {separable<linearBurn>, "lbrn"},
    {darkerColour, "dkCl"},
    {separable<lighten>, "lite"},
    {separable<screen>, "scrn"},
    {separable<colourDodge>, "div "},
    {separable<linearDodge>, "lddg"},
    {lighterColour, "lgCl"},
    {separable<overlay>, "over"},
    {separable<softLight>, "sLit"},
    {separable<hardLight>, "hLit"},
    {separable<vividLight>, "vLit"},
    {separable<linearLight>, "lLit"},
    {separable<pinLight>, "pLit"},
    {separable<hardMix>, "hMix"},
    {separable<difference>, "diff"},
    {separable<exclusion>, "smud"},
    {hslMode<0>, "hue "},
    {hslMode<1>, "sat "},
    {hslMode<2>, "colr"},
    {hslMode<3>, "lum "},
};

// Rises from p to q over the first sixth of the turn, holds q up to one half, falls back to p by
// two thirds and stays there. Callers shift a hue within 0 to 1 by at most a third, so a single
// wrap is enough.
float hueToChannel(float p, float q, float t) {
  if (t < 0.0f) t += 1.0f;
  if (t > 1.0f) t -= 1.0f;
  if (t < 0.166667f) return p + (q - p) * 6.0f * t;
  if (t < 0.5f) return q;
  if (t < 0.666666f) return p + (q - p) * (0.666666f - t) * 6.0f;
  return p;
}

float clamp01(float v) {
  return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

}  // namespace

// The key needs no terminator, but four bytes must be readable.
PSDBlendFunction psdBlendFunction(const char key[4]) {
  for (const BlendEntry& entry : psdBlendModeTable)
    if (std::memcmp(entry.key, key, 4) == 0) return entry.function;
  return psdBlendModeTable[0].function;
}

// The inputs count as the absence of ink, so 1 means none and black simply scales the others: c =
// 1 with k = 0.5 gives red 0.5.
void cmykToRGB(float c, float m, float y, float k, float* rgb) {
  rgb[0] = clamp01(c * k);
  rgb[1] = clamp01(m * k);
  rgb[2] = clamp01(y * k);
}

void xyzToSRGB(float X, float Y, float Z, float* rgb) {
  float v[3] = {3.24079f * X - 1.53715f * Y - 0.498535f * Z, -0.969256f * X + 1.875992f * Y + 0.041556f * Z,
                0.055648f * X - 0.204043f * Y + 1.057311f * Z};
  for (int i = 0; i < 3; ++i) {
    // Negative values from the matrix take the linear branch, so pow never receives one, and the
    // clamp then makes them 0.
    float c = v[i] > 0.0031308f ? 1.055f * std::pow(v[i], 0.416667f) - 0.055f : 12.92f * v[i];
    rgb[i] = clamp01(c);
  }
}

void labToRGB(float L, float a, float b, float* rgb) {
  // The factors are 1/116, 16/116, 1/500 and 1/200, so L = 100 gives fy = 1 and L = 0 gives
  // 16/116, which the lambda maps to about 0.
  float fy = L * 0.00862069f + 0.13793103f, fx = fy + a * 0.002f, fz = fy - b * 0.005f;
  auto inverse = [](float t) {
    float t3 = t * t * t;
    return t3 > 0.008856f ? t3 : (t - 0.137931f) * 0.12841916f;
  };
  xyzToSRGB(0.95047f * inverse(fx), inverse(fy), 1.08883f * inverse(fz), rgb);
}

void rgbToHSL(float r, float g, float b, float* hsl) {
  float max = std::max({r, g, b}), min = std::min({r, g, b});
  float l = (max + min) / 2.0f;
  // Greys have no hue, and leaving here keeps d and the saturation divisor below from being zero.
  if (max == min) {
    hsl[0] = hsl[1] = 0.0f;
    hsl[2] = l;
    return;
  }
  float d = max - min;
  float s = d / (l >= 0.5f ? 2.0f - max - min : max + min);
  // Each term is 0.5 for the largest channel and grows to 2/3 for the smallest. Their differences
  // place the hue, as a fraction of a turn, around red at 0, green at 1/3 or blue at 2/3. For (1,
  // 0, 0.5) this gives -0.083, wrapped to 0.917.
  float dr = ((max - r) * 0.16666667f + d / 2.0f) / d;
  float dg = ((max - g) * 0.16666667f + d / 2.0f) / d;
  float db = ((max - b) * 0.16666667f + d / 2.0f) / d;
  float h = r == max ? db - dg : g == max ? dr + 0.3333333f - db : dg + 0.666666f - dr;
  if (h < 0.0f) h += 1.0f;
  if (h > 1.0f) h -= 1.0f;
  hsl[0] = h;
  hsl[1] = s;
  hsl[2] = l;
}

void hslToRGB(float h, float s, float l, float* rgb) {
  if (s == 0.0f) {
    rgb[0] = rgb[1] = rgb[2] = l;
    return;
  }
  // q is the largest and p the smallest channel value, with l midway between them. Pure red, with
  // l = 0.5 and s = 1, gives q = 1 and p = 0.
  float q = l < 0.5f ? l * (1.0f + s) : l + s - l * s, p = 2.0f * l - q;
  rgb[0] = hueToChannel(p, q, h + 0.333333f);
  rgb[1] = hueToChannel(p, q, h);
  rgb[2] = hueToChannel(p, q, h - 0.333333f);
}

}  // namespace ZUtils
