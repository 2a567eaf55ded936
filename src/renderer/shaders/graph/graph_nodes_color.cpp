// Combine, maths and colour nodes. Semantics: node_semantics.md.
#include <algorithm>
#include <cmath>

#include "renderer/shaders/graph/graph_color.h"
#include "renderer/shaders/graph/graph_node.h"

namespace zedx::graph {

// Hue is a fraction of a full turn, not degrees: the largest channel picks the base sector and the
// other two the offset within it. Pure blue gives (4 + 0) / 6 = 0.667. A grey has no hue, so hue
// and saturation are both 0.
float3 rgbToHsv(const float3& c) {
  float mx = std::max({c.x, c.y, c.z}), mn = std::min({c.x, c.y, c.z});
  float d = mx - mn, h = 0.0f;
  if (d > 0.0f) {
    if (mx == c.x) h = (c.y - c.z) / d;
    else if (mx == c.y) h = 2.0f + (c.z - c.x) / d;
    else h = 4.0f + (c.x - c.y) / d;
    h /= 6.0f;
    // Reds leaning to blue come out negative and wrap: (1, 0, 0.5) gives -0.5 / 6 = -0.083, hence
    // 0.917.
    if (h < 0.0f) h += 1.0f;
  }
  return {h, mx > 0.0f ? d / mx : 0.0f, mx};
}

// Only the fraction of the hue counts, so callers may pass 1.3 for 0.3. It is split into six
// sectors: hue 0.5 gives h = 3 and f = 0, so q equals v and the result is (p, v, v), a cyan.
float3 hsvToRgb(const float3& hsv) {
  float h = (hsv.x - std::floor(hsv.x)) * 6.0f, s = hsv.y, v = hsv.z;
  // An infinite or NaN hue leaves h as NaN, and converting that to int is undefined; it is treated
  // as hue 0.
  if (!std::isfinite(h)) h = 0.0f;
  // A tiny negative hue can round up to a whole turn and make h exactly 6. The cap gives sector 5
  // with f = 1, where q equals p, which is the same red as hue 0.
  int i = std::min(std::max(int(h), 0), 5);
  float f = h - float(i), p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  switch (i) {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    default: return {v, p, q};
  }
}

// Hue is the same as in HSV, so it is taken from there; only saturation and lightness differ.
// (0.8, 0.4, 0.4) has l = 0.6 and d = 0.4, so s = 0.4 / (1 - 0.2) = 0.5.
float3 rgbToHsl(const float3& c) {
  float3 hsv = rgbToHsv(c);
  float mx = std::max({c.x, c.y, c.z}), mn = std::min({c.x, c.y, c.z});
  float l = 0.5f * (mx + mn);
  float d = mx - mn;
  // The small constant keeps the divisor from being zero; equal channels skip the division
  // altogether.
  float s = d > 0.0f ? d / (1.0f - std::fabs(2.0f * l - 1.0f) + 1e-20f) : 0.0f;
  return {hsv.x, s, l};
}

// Goes through HSV: c is the spread between the largest and smallest channel and v the largest.
// Lightness 0.6 with saturation 0.5 gives c = 0.4, v = 0.8 and an HSV saturation of 0.5, which
// undoes the example at rgbToHsl.
float3 hslToRgb(const float3& hsl) {
  float c = (1.0f - std::fabs(2.0f * hsl.z - 1.0f)) * hsl.y;
  float v = hsl.z + 0.5f * c;
  float s = v > 0.0f ? c / v : 0.0f;
  return hsvToRgb({hsl.x, s, v});
}

namespace {

float4 rgb1(const float3& c) {
  return float4(c, 1.0f);
}
float4 grey(float v, float a = 1.0f) {
  return {v, v, v, a};
}
GRAPH_HOT inline float4 lerp4(const float4& a, const float4& b, float t) {
  return a + (b - a) * t;
}
// Equality is exact, with no tolerance. An unknown operator is false, so the condition nodes then
// take their false input.
bool compare(int32_t op, float a, float b) {
  switch (op) {
    case 0: return a == b;
    case 1: return a != b;
    case 2: return a > b;
    case 3: return a >= b;
    case 4: return a < b;
    case 5: return a <= b;
    default: return false;
  }
}

// The texture multiplier also fades alpha, from 1 towards the texture's own: alpha 0.2 at
// multiplier 0.25 gives 0.8. Inversion comes before the result multiplier, and neither touches
// alpha.
void combineColor(const Node& n) {
  namespace L = GraphLayout::TexCombineColor;
  float4 t = n.texA(L::texture);
  float m = n.f(L::texture_multiplier);
  float3 c = swd::lerp(n.vec(L::color), t.xyz(), m);
  if (n.b(L::result_invert)) c = float3(1.0f) - c;
  n.out(float4(c * n.f(L::result_multiplier), swd::lerp(1.0f, t.w, m)));
}

void combineFloat(const Node& n) {
  namespace L = GraphLayout::TexCombineFloat;
  float v = n.f(L::value);
  if (n.given(L::texture)) {
    // Negative intensity is always raised to 0, while the upper limit of 1 applies only with
    // texture_clamp. Without a texture the plain value goes on to the result multiplier.
    float t = std::fmax(intensity(n.texA(L::texture).xyz()), 0.0f);
    if (n.b(L::texture_clamp)) t = std::fmin(t, 1.0f);
    v = swd::lerp(v, t, n.f(L::texture_multiplier));
  }
  n.out(v * n.f(L::result_multiplier));
}

// Selectors 4 to 7 are the inverted channels, so 5 gives one minus green. A selector outside 0 to
// 9 yields 0.
float rewire(const float4& c, int32_t k) {
  if (k >= 0 && k <= 3) return c[k];
  if (k >= 4 && k <= 7) return 1.0f - c[k - 4];
  if (k == 8) return intensity(c.xyz());
  if (k == 9) return 1.0f;
  return 0.0f;
}

// Runs in a fixed order: channel rewiring, then the optional HSL step, then lightness. Rewiring
// reads all four results from the untouched source, so channels can be swapped; the later steps
// leave alpha alone.
void colorCorrection(const Node& n) {
  namespace L = GraphLayout::ColorCorrection;
  float4 s = n.given(L::texture_map) ? n.texA(L::texture_map) : n.acolor(L::source_color);
  float4 c{rewire(s, n.i(L::rewire_red)), rewire(s, n.i(L::rewire_green)), rewire(s, n.i(L::rewire_blue)),
           rewire(s, n.i(L::rewire_alpha))};
  if (n.b(L::have_hsl_correction)) {
    float3 hsl = rgbToHsl(c.xyz());
    hsl.x += n.f(L::hue_shift) / 360.0f;
    hsl.y = clamp01(hsl.y + n.f(L::saturation));
    float t = clamp01(n.f(L::tint_strength));
    if (t != 0.0f) {
      // The hue moves the short way round towards the tint's.
      float d = n.f(L::hue_tint_value) / 360.0f - hsl.x;
      // Wraps the difference to at most half a turn either way. From hue 0.9 to a tint of 0.1, d
      // is -0.8 and becomes 0.2, so a strength of 0.5 lands on 1.0, which wraps to 0.
      d -= std::floor(d + 0.5f);
      hsl.x += d * t;
    }
    hsl.x -= std::floor(hsl.x);
    c = float4(hslToRgb(hsl), c.w);
  }
  float3 rgb = c.xyz();
  // Mode 0 scales about mid grey and then adds brightness: 0.7 with contrast 2 and brightness 0.1
  // gives 0.4 + 0.5 + 0.1 = 1.0. Results are not clamped.
  if (n.i(L::lightness_mode) == 0) {
    rgb = (rgb - float3(0.5f)) * n.f(L::contrast) + float3(0.5f) + float3(n.f(L::brightness));
  } else {
    float gain = n.f(L::precomputed_base);
    // A negative gain means that none is applied, whereas a gain of 0 turns the colour black.
    if (gain >= 0.0f) rgb = rgb * gain;
    // The contrast is a power curve 1 / adv_contrast about the base.
    float base = n.f(L::adv_base), k = n.f(L::adv_contrast);
    // A base or contrast of 0 would divide by zero, and contrast 1 changes nothing but negative
    // channels. Base 0.5 and contrast 0.5 take 0.25 to 0.5 * 0.5^2 = 0.125, while the base itself
    // stays fixed.
    if (base > 0.0f && k != 0.0f && k != 1.0f)
      for (int i = 0; i < 3; ++i) rgb[i] = base * std::pow(std::fmax(rgb[i], 0.0f) / base, 1.0f / k);
    rgb = rgb + float3(n.f(L::adv_offset));
  }
  n.out(float4(rgb, c.w));
}

// The multipliers scale the colours; the colour outputs take their alpha from
// result_alpha when it is given, else from color_a (result_b keeps color_b's).
void aColorOp(const Node& n) {
  namespace L = GraphLayout::TexAColorOp;
  const float4 ca = n.texA(L::color_a), cb = n.texA(L::color_b);
  const float3 a = ca.xyz() * n.texF(L::mult_a), b = cb.xyz() * n.texF(L::mult_b);
  const float alpha = n.given(L::result_alpha) ? n.texF(L::result_alpha) : ca.w;
  // A specific output ignores the mode; only output 0 is translated through the table. Negative
  // codes stand for modes that can be reached through output 0 alone.
  int32_t out = n.outputId();
  if (out == 0) {
    // The default output by mode: result_a, result_b, product, sum, difference, power,
    // division, minimum, maximum, absolute difference, lower and greater intensity.
    static constexpr int32_t kByMode[] = {7, 8, 1, 5, 6, 14, 2, 3, 4, -1, -2, -3};
    const int32_t mode = n.i(L::mode);
    // An unknown mode becomes 7, which has no case of its own and so falls to the default, the
    // scaled color_a.
    out = mode >= 0 && mode < 12 ? kByMode[mode] : 7;
  }
  float3 r;
  switch (out) {
    case 1: r = a * b; break;
    case 2: r = {safeDiv(a.x, b.x), safeDiv(a.y, b.y), safeDiv(a.z, b.z)}; break;
    case 3: r = swd::min(a, b); break;
    case 4: r = swd::max(a, b); break;
    case 5: r = a + b; break;
    case 6: r = a - b; break;
    // This case and the scalar ones return at once, so result_alpha does not affect them; output
    // 12 is color_a's own alpha even when result_alpha is given.
    case 8: n.out(float4(b, cb.w)); return;
    case 9: n.out(a.x); return;
    case 10: n.out(a.y); return;
    case 11: n.out(a.z); return;
    case 12: n.out(ca.w); return;
    case 13: n.out(intensity(a)); return;
    case 14: r = {std::pow(a.x, b.x), std::pow(a.y, b.y), std::pow(a.z, b.z)}; break;
    case -1: r = swd::abs(a - b); break;
    case -2: r = intensity(a) <= intensity(b) ? a : b; break;
    case -3: r = intensity(a) >= intensity(b) ? a : b; break;
    default: r = a; break;
  }
  n.out(float4(r, alpha));
}

void float3ToAColor(const Node& n) {
  namespace L = GraphLayout::Float3ToAColor;
  float3 c{n.texF(L::float1), n.texF(L::float2), n.texF(L::float3)};
  if (n.b(L::invert)) c = float3(1.0f) - c;
  n.out(float4(c, n.texF(L::alpha)));
}

// A mix map replaces mix_amount rather than scaling it. Without the curve the weight is not
// clamped, so a value outside 0 to 1 extrapolates beyond the two colours.
void texMix(const Node& n) {
  namespace L = GraphLayout::TexMix;
  float m = n.given(L::mix_map) ? intensity(n.texA(L::mix_map).xyz()) : n.f(L::mix_amount);
  if (n.i(L::use_curve)) {
    float lo = n.f(L::transition_lower), hi = n.f(L::transition_upper);
    // When the limits meet or cross, the ramp turns into a hard step at the upper limit, which
    // also avoids dividing by zero.
    m = hi > lo ? clamp01((m - lo) / (hi - lo)) : (m >= hi ? 1.0f : 0.0f);
    // Eases both ends of the ramp: with limits 0.2 and 0.6, a mix of 0.3 gives 0.25 and then
    // 0.0625 * 2.5 = 0.156.
    m = m * m * (3.0f - 2.0f * m);
  }
  n.out(lerp4(n.texA(L::color1), n.texA(L::color2), m));
}

void combineLightMtl(const Node& n) {
  namespace L = GraphLayout::TexCombineColorLightMtl;
  float4 c = n.given(L::texture) ? n.texA(L::texture) : rgb1(n.vec(L::color));
  n.out(float4(c.xyz() * n.f(L::result_multiplier), c.w));
}

void texInvert(const Node& n) {
  namespace L = GraphLayout::TexInvert;
  // With no texture the input counts as opaque black, so the result is white, with alpha 0 if
  // alpha is inverted too.
  float4 c = n.given(L::texture) ? n.texA(L::texture) : float4(0.0f, 0.0f, 0.0f, 1.0f);
  n.out(float4(float3(1.0f) - c.xyz(), n.b(L::invert_alpha) ? 1.0f - c.w : c.w));
}

// Gamma 0 cannot be inverted, so that case only removes negatives. Spaces other than 1 and 2 pass
// the value through, negatives included.
float decode(int32_t space, float gamma, float c) {
  if (space == 1) return gamma != 0.0f ? std::pow(std::fmax(c, 0.0f), 1.0f / gamma) : std::fmax(c, 0.0f);
  if (space == 2) return srgbToLinear(std::fmax(c, 0.0f));
  return c;
}

void maxGamma(const Node& n) {
  namespace L = GraphLayout::TexMaxGamma;
  float4 c = n.given(L::input) ? n.texA(L::input) : float4(0.0f);
  const int32_t space = n.i(L::color_space);
  const float g = n.f(L::gamma), m = n.f(L::multiplier);
  // The multiplier acts on the encoded value, before the curve: 0.5 times 2 is 1, which a power
  // curve leaves at 1. Multiplying afterwards would give another result. Alpha gets neither step.
  n.out(float4(decode(space, g, c.x * m), decode(space, g, c.y * m), decode(space, g, c.z * m), c.w));
}

// These operator codes are its own and not those of compMax, where 2 is the absolute difference
// and 3 the product. An unknown code returns a unchanged.
float4 combine(int32_t op, const float4& a, const float4& b) {
  switch (op) {
    case 0: return a + b;
    case 1: return a - b;
    case 2: return a * b;
    case 3: return {safeDiv(a.x, b.x), safeDiv(a.y, b.y), safeDiv(a.z, b.z), safeDiv(a.w, b.w)};
    case 4: return swd::min(a, b);
    case 5: return swd::max(a, b);
    case 6: return swd::abs(a - b);
    default: return a;
  }
}

void compMax(const Node& n) {
  namespace L = GraphLayout::TexCompMax;
  float4 a = n.texA(L::sourceA), b = n.texA(L::sourceB);
  switch (n.i(L::operator_)) {
    case 0: n.out(a + b); return;
    case 1: n.out(a - b); return;
    case 2: n.out(swd::abs(a - b)); return;
    case 3: n.out(a * b); return;
    // Division is code 4 here but code 3 in combine, which divides alpha as well.
    case 4: n.out(combine(3, a, b)); return;
    case 5: n.out(swd::min(a, b)); return;
    case 6: n.out(swd::max(a, b)); return;
    case 7: {  // colorize shift: a's hue moved by b's hue
      float3 ha = rgbToHsv(a.xyz()), hb = rgbToHsv(b.xyz());
      // Hues add as fractions of a turn: 0.8 and 0.5 make 1.3, which wraps to 0.3.
      ha.x += hb.x;
      ha.x -= std::floor(ha.x);
      n.out(float4(hsvToRgb(ha), a.w));
      return;
    }
    case 8: {  // colorize tint: a's value in b's hue and saturation
      float3 ha = rgbToHsv(a.xyz()), hb = rgbToHsv(b.xyz());
      n.out(float4(hsvToRgb({hb.x, hb.y, ha.z}), a.w));
      return;
    }
    // Lays b over a, taking b's colour as not yet multiplied by its alpha: a = 0.2, b = 0.8 and
    // b's alpha 0.5 give 0.1 + 0.4 = 0.5.
    case 9: n.out(float4(a.xyz() * (1.0f - b.w) + b.xyz() * b.w, a.w + b.w * (1.0f - a.w))); return;
    // The same layering for a b already multiplied by its alpha: there b = 0.4 at alpha 0.5 over a
    // = 0.2 gives the same 0.5.
    case 10: n.out(float4(a.xyz() * (1.0f - b.w) + b.xyz(), a.w + b.w * (1.0f - a.w))); return;
    default: n.out(a); return;
  }
}

// Each enabled stage works on the result of the one before, in the order preprocess, HSL, HSV,
// channel rewiring, postprocess. With all stages off the source passes unchanged.
void colorCorrect(const Node& n) {
  namespace L = GraphLayout::ColorCorrect;
  float4 c = n.given(L::texture_map) ? n.texA(L::texture_map) : n.acolor(L::source_color);
  // Kept because the rewiring stage can still select channels as they were before any correction.
  const float4 in = c;
  // Shared by the first and last stage; it changes c in place through the reference capture. Order
  // matters: the clamp limits apply to the value after the grey conversion and the inversion.
  auto prePost = [&](bool mono, bool invert, bool clamp, float lo, float hi, bool normalize) {
    if (mono) c = grey(luminance(c.xyz()), c.w);
    if (invert) c = float4(float3(1.0f) - c.xyz(), c.w);
    if (clamp) {
      for (int k = 0; k < 3; ++k) {
        float v = std::fmin(std::fmax(c[k], lo), hi);
        // Normalizing stretches the clamped range to 0 to 1: limits 0.2 and 0.7 turn 0.45 into
        // 0.5. If the limits are equal or reversed the clamped value is kept, so there is no
        // division by zero.
        c[k] = normalize && hi > lo ? (v - lo) / (hi - lo) : v;
      }
    }
  };
  if (n.b(L::preprocess)) {
    // Alpha of 0 or less is left alone, since the colour cannot be recovered by dividing.
    if (n.b(L::pre_unmult_alpha) && c.w > 0.0f) c = float4(c.xyz() / c.w, c.w);
    float3 rgb = (c.xyz() - float3(0.5f)) * n.f(L::pre_contrast) + float3(0.5f) + float3(n.f(L::pre_brightness));
    float g = n.f(L::pre_gamma);
    // Gamma 2 takes 0.25 to 0.5. With gamma 1, 0 or below the curve is skipped, and negative
    // channels from the contrast step survive.
    if (g > 0.0f && g != 1.0f)
      for (int k = 0; k < 3; ++k) rgb[k] = std::pow(std::fmax(rgb[k], 0.0f), 1.0f / g);
    c = float4(rgb, c.w);
    prePost(n.b(L::pre_mono), n.b(L::pre_invert), n.b(L::pre_clamp), n.f(L::pre_clamp_min), n.f(L::pre_clamp_max),
            n.b(L::pre_clamp_normalize));
  }
  if (n.b(L::hsl_on)) {
    float3 h = rgbToHsl(c.xyz());
    // Hue gain and offset work on a fraction of a turn, so an offset of 0.5 is half the circle,
    // unlike hue_shift in the other correction nodes, which is in degrees.
    h.x = h.x * n.texF(L::hsl_hue_gain) + n.texF(L::hsl_hue_offset);
    h.y = h.y * n.texF(L::hsl_saturation_gain) + n.texF(L::hsl_saturation_offset);
    h.z = h.z * n.texF(L::hsl_lightness_gain) + n.texF(L::hsl_lightness_offset);
    // Gain and offset can push the hue outside one turn, so it wraps; saturation and lightness are
    // left unclamped.
    h.x -= std::floor(h.x);
    c = float4(hslToRgb(h), c.w);
  }
  if (n.b(L::hsv_on)) {
    float3 h = rgbToHsv(c.xyz());
    h.x = h.x * n.texF(L::hsv_hue_gain) + n.texF(L::hsv_hue_offset);
    h.y = h.y * n.texF(L::hsv_saturation_gain) + n.texF(L::hsv_saturation_offset);
    h.z = h.z * n.texF(L::hsv_value_gain) + n.texF(L::hsv_value_offset);
    h.x -= std::floor(h.x);
    c = float4(hsvToRgb(h), c.w);
  }
  if (n.b(L::rgba_on)) {
    // The copy lets all four channels read the same state. Without it, swapping red and green
    // would make green read the red just written.
    const float4 cur = c;
    auto channel = [&](int32_t k) {
      if (k >= 0 && k <= 3) return cur[k];
      if (k == 4) return intensity(cur.xyz());
      // Selectors 5 to 9 reach back to the uncorrected source, the others below 16 use the current
      // colour, and anything else gives 0.
      if (k >= 5 && k <= 8) return in[k - 5];
      if (k == 9) return intensity(in.xyz());
      if (k >= 10 && k <= 12) return rgbToHsl(cur.xyz())[k - 10];
      if (k >= 13 && k <= 15) return rgbToHsv(cur.xyz())[k - 13];
      return 0.0f;
    };
    c.x = channel(n.i(L::red_channel)) * n.texF(L::red_gain) + n.texF(L::red_offset);
    c.y = channel(n.i(L::green_channel)) * n.texF(L::green_gain) + n.texF(L::green_offset);
    c.z = channel(n.i(L::blue_channel)) * n.texF(L::blue_gain) + n.texF(L::blue_offset);
    c.w = channel(n.i(L::alpha_channel)) * n.texF(L::alpha_gain) + n.texF(L::alpha_offset);
    // Must follow the alpha assignment, as it multiplies by the new alpha and not the one that
    // came in.
    if (n.b(L::premultiply_new_alpha)) c = float4(c.xyz() * c.w, c.w);
  }
  if (n.b(L::postprocess))
    prePost(n.b(L::post_mono), n.b(L::post_invert), n.b(L::post_clamp), n.f(L::post_clamp_min),
            n.f(L::post_clamp_max), n.b(L::post_clamp_normalize));
  n.out(c);
}

// The colour is first divided by the incoming alpha, then corrected in HSV, then by gain, offset,
// gamma and clamp; alpha is corrected separately, and only then multiplied back in. The switches
// that are float inputs count as on above 0.5.
void texColorCorrect(const Node& n) {
  namespace L = GraphLayout::TexColorCorrect;
  float3 c = n.texA(L::in_color).xyz();
  float a = n.texF(L::in_alpha);
  if (n.texF(L::unpremultiply_input) > 0.5f && a > 0.0f) c = c / a;
  // The trip through HSV is made even when no shift or gain is set.
  float3 hsv = rgbToHsv(c);
  hsv.x += n.texF(L::hue_shift) / 360.0f;
  hsv.x -= std::floor(hsv.x);
  // A gain that is not given counts as 1, so it is tested first and not simply read.
  if (n.given(L::sat_gain)) hsv.y *= n.texF(L::sat_gain);
  if (n.given(L::val_gain)) hsv.z *= n.texF(L::val_gain);
  c = hsvToRgb(hsv);
  if (n.given(L::col_gain)) c = c * n.texA(L::col_gain).xyz();
  c = c + n.texA(L::col_offset).xyz();
  if (n.given(L::col_gamma)) {
    float3 g = n.texA(L::col_gamma).xyz();
    // Each channel has its own gamma; where it is 0 or below, that channel keeps its value,
    // negative or not.
    for (int k = 0; k < 3; ++k)
      if (g[k] > 0.0f) c[k] = std::pow(std::fmax(c[k], 0.0f), 1.0f / g[k]);
  }
  if (n.texF(L::col_clamp) > 0.5f) {
    float3 lo = n.texA(L::col_clamp_min).xyz();
    // Only the upper limit has a default here, 1 in each channel.
    float3 hi = n.given(L::col_clamp_max) ? n.texA(L::col_clamp_max).xyz() : float3(1.0f);
    c = swd::clamp(c, lo, hi);
  }
  if (n.given(L::alpha_gain)) a *= n.texF(L::alpha_gain);
  if (n.given(L::alpha_offset)) a += n.texF(L::alpha_offset);
  // The base is raised to 0 first, because an offset can make alpha negative and a fractional
  // power of that is NaN.
  if (n.given(L::alpha_gamma) && n.texF(L::alpha_gamma) > 0.0f) a = std::pow(std::fmax(a, 0.0f), 1.0f / n.texF(L::alpha_gamma));
  if (n.texF(L::alpha_clamp) > 0.5f)
    a = std::fmin(std::fmax(a, n.texF(L::alpha_clamp_min)), n.given(L::alpha_clamp_max) ? n.texF(L::alpha_clamp_max) : 1.0f);
  // Uses the corrected alpha, whereas the division at the start used the incoming one, so the two
  // cancel only if alpha has not changed.
  if (n.texF(L::premultiply_result) > 0.5f) c = c * a;
  n.out(float4(c, a));
}

// The exponents come from b's colour channels, while alpha is taken from a.
float4 powColor(const float4& a, const float4& b) {
  return {std::pow(a.x, b.x), std::pow(a.y, b.y), std::pow(a.z, b.z), a.w};
}

void mayaGamma(const Node& n) {
  namespace L = GraphLayout::MayaGamma;
  float4 c = n.texA(L::input), g = n.texA(L::gamma);
  float4 r = c;
  // A gamma of 0 gives 0 in that channel, where decode would keep the value. Gamma 2 takes 0.25 to
  // 0.5, and alpha passes through from the input.
  for (int k = 0; k < 3; ++k) r[k] = g[k] != 0.0f ? std::pow(std::fmax(c[k], 0.0f), 1.0f / g[k]) : 0.0f;
  n.out(r);
}

void mayaMultiplyDivide(const Node& n) {
  namespace L = GraphLayout::MayaMultiplyDivide;
  float4 a = n.texA(L::color1), b = n.texA(L::color2);
  switch (n.i(L::operation)) {
    case 1: n.out(float4(a.xyz() * b.xyz(), a.w)); return;
    case 2: n.out(float4(safeDiv(a.x, b.x), safeDiv(a.y, b.y), safeDiv(a.z, b.z), a.w)); return;
    case 3: n.out(powColor(a, b)); return;
    default: n.out(a); return;
  }
}

void texBlend(const Node& n) {
  namespace L = GraphLayout::TexBlend;
  float4 a = n.texA(L::color_a), b = n.texA(L::color_b);
  float t = n.texF(L::blend_amount);
  // Compositing weakens the blend by b's alpha: amount 0.5 with alpha 0.5 moves a quarter of the
  // way to b. The weight is not clamped.
  if (n.b(L::composite)) t *= b.w;
  n.out(lerp4(a, b, t));
}

// Without given limits the range is 0 to 1 in all four channels, alpha included.
void texClamp(const Node& n) {
  namespace L = GraphLayout::TexClamp;
  float4 lo = n.given(L::min_color) ? n.texA(L::min_color) : float4(0.0f);
  float4 hi = n.given(L::max_color) ? n.texA(L::max_color) : float4(1.0f);
  n.out(swd::clamp(n.texA(L::texture), lo, hi));
}

// The mask weight comes from the mask's luminance or from mask_alpha. preserve_color spares only
// the colour: alpha is scaled by the weight either way.
void colorMask(const Node& n) {
  namespace L = GraphLayout::TexColorMask;
  float4 in = n.texA(L::in_color);
  float m = n.f(L::mask_alpha_is_luminance) != 0.0f ? luminance(n.texA(L::mask).xyz()) : n.texF(L::mask_alpha);
  float3 rgb = n.texF(L::preserve_color) > 0.5f ? in.xyz() : in.xyz() * m;
  n.out(float4(rgb, n.texF(L::in_alpha) * m));
}

void texComposite(const Node& n) {
  namespace L = GraphLayout::TexComposite;
  // The separate alpha inputs replace whatever alpha the two colours carry, and the arithmetic
  // operators then treat alpha like any other channel.
  float4 a(n.texA(L::color_a).xyz(), n.texF(L::alpha_a));
  float4 b(n.texA(L::color_b).xyz(), n.texF(L::alpha_b));
  float f = n.texF(L::factor);
  float4 r;
  switch (n.i(L::operation)) {
    case 0: r = float4(a.xyz() * a.w + b.xyz() * (1.0f - a.w), a.w + b.w * (1.0f - a.w)); break;  // a over b
    case 1: r = a + b; break;
    case 2: r = a - b; break;
    case 3: r = a * b; break;
    case 4: r = combine(3, a, b); break;
    case 5: r = swd::min(a, b); break;
    case 6: r = swd::max(a, b); break;
    case 7: r = swd::abs(a - b); break;
    default: r = lerp4(a, b, f); break;
  }
  // The factor fades the operator's effect: 0 returns a, 1 the full result.
  n.out(lerp4(a, r, f));
}

// Scalar counterpart of combine with the same operator codes, so the two should be changed
// together.
float floatOp(int32_t op, float a, float b) {
  switch (op) {
    case 0: return a + b;
    case 1: return a - b;
    case 2: return a * b;
    case 3: return safeDiv(a, b);
    case 4: return std::fmin(a, b);
    case 5: return std::fmax(a, b);
    case 6: return std::fabs(a - b);
    default: return a;
  }
}

void texFloatOp(const Node& n) {
  namespace L = GraphLayout::TexFloatOp;
  // As in aColorOp, a specific output picks the operation directly and only output 0 consults the
  // mode. A mode outside the table becomes 3, the sum.
  int32_t out = n.outputId();
  if (out == 0) {
    // The default output by mode: product, ratio, sum, difference, power, sin, cos, min,
    // max, abs, ceil, exp, floor, log, log10, sqrt, fmod, average, tan, asin, acos,
    // atan, atan2.
    static constexpr int32_t kByMode[] = {1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 8, 9, 10, 11};
    const int32_t mode = n.i(L::mode);
    out = mode >= 0 && mode < 23 ? kByMode[mode] : 3;
  }
  float a = n.given(L::float_a) ? n.texF(L::float_a) : 0.0f;
  // A divisor that was not given is 1.
  float b = n.given(L::float_b) ? n.texF(L::float_b) : (out == 2 || out == 21) ? 1.0f : 0.0f;
  float r;
  switch (out) {
    case 1: r = a * b; break;
    case 2: r = safeDiv(a, b); break;
    case 3: r = a + b; break;
    case 4: r = a - b; break;
    case 5: r = std::pow(a, b); break;
    case 6: r = std::sin(a); break;
    case 7: r = std::cos(a); break;
    // Rounding can leave a computed sine just above 1, where asin would return NaN, so the input
    // is held to -1 to 1; acos needs the same.
    case 8: r = std::asin(std::fmin(std::fmax(a, -1.0f), 1.0f)); break;
    case 9: r = std::acos(std::fmin(std::fmax(a, -1.0f), 1.0f)); break;
    case 10: r = std::atan(a); break;
    case 11: r = std::atan2(a, b); break;
    case 12: r = std::fmin(a, b); break;
    case 13: r = std::fmax(a, b); break;
    case 14: r = std::fabs(a); break;
    case 15: r = std::ceil(a); break;
    case 16: r = std::exp(a); break;
    case 17: r = std::floor(a); break;
    case 18: r = a > 0.0f ? std::log(a) : 0.0f; break;
    case 19: r = a > 0.0f ? std::log10(a) : 0.0f; break;
    // At 0 or below a logarithm has no finite value, so 0 stands in; the square root is handled
    // likewise.
    case 20: r = a > 0.0f ? std::sqrt(a) : 0.0f; break;
    // Same rule for log10: an input of 0 gives 0 and not minus infinity.
    case 21: r = b != 0.0f ? std::fmod(a, b) : 0.0f; break;
    case 22: r = 0.5f * (a + b); break;
    // The remainder takes the sign of a, so -1.5 by 1 gives -0.5; the zero test stops a NaN.
    case 23: r = std::tan(a); break;
    default: r = 0.0f; break;
  }
  n.out(r);
}

// Gain, offset, gamma and clamp apply in that order: 0.5 with gain 0.4, offset 0.05 and gamma 2
// gives 0.25, then 0.5. A value or gamma of 0 or below skips the curve.
void floatCorrect(const Node& n) {
  namespace L = GraphLayout::TexFloatCorrect;
  float x = n.texF(L::in_float);
  if (n.given(L::gain)) x *= n.texF(L::gain);
  if (n.given(L::offset)) x += n.texF(L::offset);
  if (n.given(L::gamma)) {
    float g = n.texF(L::gamma);
    if (g > 0.0f && x > 0.0f) x = std::pow(x, 1.0f / g);
  }
  if (n.i(L::clamp)) x = std::fmin(std::fmax(x, n.f(L::clamp_min)), n.f(L::clamp_max));
  n.out(x);
}

void plusMinusAverage(const Node& n) {
  namespace L = GraphLayout::TexPlusMinusAverage;
  const int32_t op = n.i(L::operation);
  const int32_t out = n.outputId();
  // Output 1 works on the scalar list, output 2 on the 2D list and the rest on the 3D list, all by
  // the same rules. An empty list gives zero.
  if (out == 1) {
    const int32_t count = n.count(L::input1D);
    float r = 0.0f;
    for (int32_t e = 0; e < count; ++e) {
      float v = n.arrTexF(L::input1D, e);
      // The first entry is loaded, not combined with the starting zero, so subtraction gives 10 -
      // 3 - 2 = 5 and not -15.
      r = e == 0 ? v : op == 2 ? r - v : r + v;
    }
    // Operation 0 passes the first entry on and discards the sum the loop has built.
    if (op == 0 && count > 0) r = n.arrTexF(L::input1D, 0);
    // The average is the sum over the count; the count test avoids dividing by zero on an empty
    // list.
    if (op == 3 && count > 0) r /= float(count);
    n.out(r);
    return;
  }
  ParamWord list = out == 2 ? L::input2D : L::input3D;
  const int32_t count = n.count(list);
  float4 r(0.0f);
  for (int32_t e = 0; e < count; ++e) {
    float4 v = n.arrTexA(list, e);
    r = e == 0 ? v : op == 2 ? r - v : r + v;
  }
  if (op == 0 && count > 0) r = n.arrTexA(list, 0);
  if (op == 3 && count > 0) r = r / float(count);
  // Alpha is set to 1, whatever the summed alphas came to.
  n.out(float4(r.xyz(), 1.0f));
}

void setRange(const Node& n) {
  namespace L = GraphLayout::TexSetRange;
  float4 v = n.texA(L::value), o0 = n.texA(L::oldMin), o1 = n.texA(L::oldMax), n0 = n.texA(L::newMin),
         n1 = n.texA(L::newMax);
  float4 r = v;
  for (int k = 0; k < 3; ++k) {
    // Sorting the limits for the clamp lets the old range run backwards: from 1..0 to 0..10, a
    // value of 0.25 gives (0.25 - 1) / -1 = 0.75 and so 7.5.
    float lo = std::fmin(o0[k], o1[k]), hi = std::fmax(o0[k], o1[k]);
    float x = std::fmin(std::fmax(v[k], lo), hi);
    // An old range of zero width would divide by zero, so it maps to the new minimum.
    r[k] = o1[k] != o0[k] ? n0[k] + (x - o0[k]) / (o1[k] - o0[k]) * (n1[k] - n0[k]) : n0[k];
  }
  n.out(r);
}

void vectorOp(const Node& n) {
  namespace L = GraphLayout::TexVectorOp;
  // Both vectors are scaled before the output is chosen, so the products, sums and single
  // components carry the multipliers.
  float3 a = n.texV(L::vector_a) * n.texF(L::mult_a);
  float3 b = n.texV(L::vector_b) * n.texF(L::mult_b);
  switch (n.outputId()) {
    case 1: n.out(swd::dot(a, b)); return;
    case 2: n.out(swd::cross(a, b)); return;
    case 3: n.out(a + b); return;
    case 4: n.out(a - b); return;
    case 6: n.out(b); return;
    case 7: n.out(a.x); return;
    case 8: n.out(a.y); return;
    case 9: n.out(a.z); return;
    default: n.out(a); return;
  }
}

void vectorProduct(const Node& n) {
  namespace L = GraphLayout::TexVectorProduct;
  float3 a = n.texA(L::input1).xyz(), b = n.texA(L::input2).xyz();
  const int32_t op = n.i(L::operation);
  // A zero vector is returned as it is, which makes the dot product 0 and not NaN.
  auto unit = [](const float3& v) {
    float l = std::sqrt(swd::dot(v, v));
    return l > 0.0f ? v / l : v;
  };
  float3 r;
  switch (op) {
    case 1: r = n.b(L::normalize) ? float3(swd::dot(unit(a), unit(b))) : float3(swd::dot(a, b)); break;
    case 2: r = swd::cross(a, b); break;
    case 3: r = n.xform(L::transform).dir(a); break;
    case 4: r = n.xform(L::transform).point(a); break;
    default: r = a; break;
  }
  // The dot product is left out because its value fills all three components, and normalizing
  // those would turn any positive result into 0.577; its inputs were normalized above.
  if (op != 1 && n.b(L::normalize)) {
    float l = std::sqrt(swd::dot(r, r));
    if (l > 0.0f) r = r / l;
  }
  n.out(rgb1(r));
}

float mayaContrast(float v, float c, float b) {
  if (b <= 0.0f || b >= 1.0f) return v;
  v = clamp01(v);
  return v < b ? 0.5f * std::pow(v / b, c) : 1.0f - 0.5f * std::pow((1.0f - v) / (1.0f - b), c);
}

// Unoccluded where no tracer lends its occlusion rays.
void texDirt(const Node& n) {
  const float4 white = n.texA(GraphLayout::TexDirt::white_color);
  const ShadingContext& c = n.context();
  n.out(c.occlusion ? c.occlusion->dirtColor(c, white) : white);
}

// Short nodes are evaluated in place, longer ones by their own function; each case writes its
// output through n.out.
void evalColor(const Node& n) {
  namespace G = GraphLayout;
  switch (n.typeId()) {
    case G::TexCombineColor::kTypeId: combineColor(n); return;
    case G::TexCombineFloat::kTypeId: combineFloat(n); return;
    case G::TexFloatToColor::kTypeId: {
      float v = n.texF(G::TexFloatToColor::input);
      n.out(grey(n.b(G::TexFloatToColor::invert) ? 1.0f - v : v));
      return;
    }
    case G::ColorCorrection::kTypeId: colorCorrection(n); return;
    case G::TexAColorOp::kTypeId: aColorOp(n); return;
    case G::Float3ToAColor::kTypeId: float3ToAColor(n); return;
    case G::TexAColor::kTypeId: n.out(n.texA(G::TexAColor::texture)); return;
    case G::TexDirt::kTypeId: texDirt(n); return;
    case G::TexMix::kTypeId: texMix(n); return;
    case G::TexCombineColorLightMtl::kTypeId: combineLightMtl(n); return;
    case G::TexInvert::kTypeId: texInvert(n); return;
    case G::TexMaxGamma::kTypeId: maxGamma(n); return;
    case G::TexCompMax::kTypeId: compMax(n); return;
    case G::ColorCorrect::kTypeId: colorCorrect(n); return;
    case G::ColorTextureToMono::kTypeId: {
      n.out(intensity(n.texA(G::ColorTextureToMono::color_texture).xyz()));
      return;
    }
    case G::FloatToTex::kTypeId: n.out(n.texF(G::FloatToTex::input)); return;
    case G::MayaGamma::kTypeId: mayaGamma(n); return;
    case G::MayaMultiplyDivide::kTypeId: mayaMultiplyDivide(n); return;
    case G::TexBlend::kTypeId: texBlend(n); return;
    case G::TexClamp::kTypeId: texClamp(n); return;
    case G::TexColorAndAlpha::kTypeId:
      n.out(float4(n.texA(G::TexColorAndAlpha::color_input).xyz(), n.texF(G::TexColorAndAlpha::alpha_input)));
      return;
    case G::TexColorCondition::kTypeId: {
      namespace L = G::TexColorCondition;
      bool t = n.texF(L::condition) >= 0.5f;
      // Alpha comes from the alpha input of the chosen side and not from the colour's own fourth
      // channel. Only the chosen side's inputs are read.
      n.out(t ? float4(n.texA(L::color_a).xyz(), n.texF(L::alpha_a)) : float4(n.texA(L::color_b).xyz(), n.texF(L::alpha_b)));
      return;
    }
    case G::TexColorConstant::kTypeId:
      n.out(float4(n.texA(G::TexColorConstant::color).xyz(), n.texF(G::TexColorConstant::alpha)));
      return;
    case G::TexColorCorrect::kTypeId: texColorCorrect(n); return;
    case G::TexColorLogic::kTypeId: {
      namespace L = G::TexColorLogic;
      float3 a = n.texA(L::color_a).xyz(), b = n.texA(L::color_b).xyz();
      int32_t op = n.i(L::operation);
      // Equality and inequality look at each channel, while the ordering operators compare
      // intensities. Two different colours of equal intensity are therefore unequal, yet both >=
      // and <= hold.
      bool r = op == 0 ? swd::all(a == b) : op == 1 ? swd::any(a != b) : compare(op, intensity(a), intensity(b));
      n.out(r ? 1.0f : 0.0f);
      return;
    }
    case G::TexColorMask::kTypeId: colorMask(n); return;
    case G::TexColorToFloat::kTypeId: n.out(intensity(n.texA(G::TexColorToFloat::input).xyz())); return;
    case G::TexComposite::kTypeId: texComposite(n); return;
    case G::TexCondition::kTypeId: {
      namespace L = G::TexCondition;
      // Both terms are read, but only the selected result input is evaluated.
      n.out(compare(n.i(L::operation), n.texF(L::op_a), n.texF(L::op_b)) ? n.texA(L::result_true)
                                                                         : n.texA(L::result_false));
      return;
    }
    case G::TexCondition2::kTypeId: {
      namespace L = G::TexCondition2;
      n.out(compare(n.i(L::operation), n.texF(L::first_term), n.texF(L::second_term)) ? n.texA(L::color_if_true)
                                                                                      : n.texA(L::color_if_false));
      return;
    }
    case G::TexFloat::kTypeId: n.out(n.texF(G::TexFloat::input)); return;
    case G::TexFloatComposite::kTypeId: {
      namespace L = G::TexFloatComposite;
      float a = n.texF(L::float_a), b = n.texF(L::float_b);
      // A factor of 0 returns a and 1 the full result of floatOp.
      n.out(swd::lerp(a, floatOp(n.i(L::operation), a, b), n.texF(L::factor)));
      return;
    }
    case G::TexFloatCondition::kTypeId: {
      namespace L = G::TexFloatCondition;
      n.out(n.texF(L::condition) >= 0.5f ? n.texF(L::float_a) : n.texF(L::float_b));
      return;
    }
    case G::TexFloatConstant::kTypeId: n.out(n.texF(G::TexFloatConstant::in_float)); return;
    case G::TexFloatCorrect::kTypeId: floatCorrect(n); return;
    case G::TexFloatLogic::kTypeId: {
      namespace L = G::TexFloatLogic;
      // Any nonzero value is true here, so 0.1 counts as true, although the condition nodes need
      // 0.5.
      bool a = n.texF(L::float_a) != 0.0f, b = n.texF(L::float_b) != 0.0f;
      int32_t op = n.i(L::operation);
      // Operations past 2, and negative ones, negate a and ignore b.
      bool r = op == 0 ? (a && b) : op == 1 ? (a || b) : op == 2 ? (a != b) : !a;
      n.out(r ? 1.0f : 0.0f);
      return;
    }
    case G::TexFloatMask::kTypeId: n.out(n.texF(G::TexFloatMask::in_float) * n.texF(G::TexFloatMask::mask)); return;
    case G::TexFloatOp::kTypeId: texFloatOp(n); return;
    case G::TexHSVToRGB::kTypeId: {
      float4 c = n.texA(G::TexHSVToRGB::inHsv);
      n.out(float4(hsvToRgb(c.xyz()), c.w));
      return;
    }
    case G::TexInvertFloat::kTypeId: n.out(1.0f - n.texF(G::TexInvertFloat::texture)); return;
    case G::TexLuminance::kTypeId: n.out(luminance(n.texA(G::TexLuminance::input).xyz())); return;
    case G::TexMaskMax::kTypeId: {
      namespace L = G::TexMaskMax;
      // A missing mask leaves the texture unchanged, and invert_mask has no effect then.
      float m = 1.0f;
      if (n.given(L::mask)) {
        m = intensity(n.texA(L::mask).xyz());
        if (n.b(L::invert_mask)) m = 1.0f - m;
      }
      // The weight scales alpha along with the colour.
      n.out(n.texA(L::texture) * m);
      return;
    }
    case G::TexMayaContrast::kTypeId: {
      namespace L = G::TexMayaContrast;
      float4 v = n.texA(L::value), c = n.texA(L::contrast), b = n.texA(L::bias);
      n.out(float4(mayaContrast(v.x, c.x, b.x), mayaContrast(v.y, c.y, b.y), mayaContrast(v.z, c.z, b.z), v.w));
      return;
    }
    case G::TexMayaConversion::kTypeId:
      n.out(n.texF(G::TexMayaConversion::input) * n.f(G::TexMayaConversion::conversion_factor));
      return;
    case G::TexNormalMapFlip::kTypeId: {
      namespace L = G::TexNormalMapFlip;
      float4 c = n.texA(L::texmap);
      // Flips come before the swap, so flip_red applies to the incoming red: with both set, red
      // 0.2 becomes 0.8 and ends up in green.
      if (n.b(L::flip_red)) c.x = 1.0f - c.x;
      if (n.b(L::flip_green)) c.y = 1.0f - c.y;
      if (n.b(L::swap_redgreen)) std::swap(c.x, c.y);
      n.out(c);
      return;
    }
    case G::TexPlusMinusAverage::kTypeId: plusMinusAverage(n); return;
    case G::TexRGBMultiplyMax::kTypeId: {
      namespace L = G::TexRGBMultiplyMax;
      float4 a = n.texA(L::color_a), b = n.texA(L::color_b);
      int32_t m = n.i(L::alpha_mode);
      n.out(float4(a.xyz() * b.xyz(), m == 0 ? a.w : m == 1 ? b.w : a.w * b.w));
      return;
    }
    case G::TexRGBTintMax::kTypeId: {
      namespace L = G::TexRGBTintMax;
      float4 c = n.texA(L::texture);
      // Each channel weights its own tint, so a pure red texel gives exactly the red tint and a
      // white one the sum of all three.
      n.out(float4(n.vec(L::red) * c.x + n.vec(L::green) * c.y + n.vec(L::blue) * c.z, c.w));
      return;
    }
    case G::TexRGBToHSV::kTypeId: {
      // Without an input the node works on opaque black, which gives zero hue, saturation and
      // value with alpha 1.
      float4 c = n.given(G::TexRGBToHSV::inRgb) ? n.texA(G::TexRGBToHSV::inRgb) : float4(0.0f, 0.0f, 0.0f, 1.0f);
      n.out(float4(rgbToHsv(c.xyz()), c.w));
      return;
    }
    case G::TexSetRange::kTypeId: setRange(n); return;
    case G::TexVectorOp::kTypeId: vectorOp(n); return;
    case G::TexVectorProduct::kTypeId: vectorProduct(n); return;
    case G::TexVectorToColor::kTypeId: n.out(rgb1(n.texV(G::TexVectorToColor::input))); return;
    // An unhandled type still writes an output, 0, whereas evalBitmapNode writes none.
    default: n.out(0.0f); return;
  }
}

}  // namespace

// The ids are listed apart from the evalColor switch, so adding or removing a node type means
// changing both places. The search is linear and the order of the ids does not matter.
bool isColorNodeType(int32_t id) {
  static constexpr int32_t kIds[] = {2,  5,  6,  8,  11, 12, 13, 14, 15, 20, 23, 26, 27, 33, 34, 35, 36, 37,
                                     38, 40, 42, 43, 44, 45, 46, 47, 48, 50, 51, 52, 53, 54, 55, 56, 57, 58,
                                     59, 60, 64, 65, 68, 71, 72, 73, 75, 76, 79, 80, 81, 84, 92, 93, 94};
  for (int32_t k : kIds)
    if (k == id) return true;
  return false;
}

// Gives code outside the unnamed namespace access to the switch. It does not check the type first,
// so a node that is not a colour node gets 0 as its output.
void evalColorNode(const Node& n) {
  evalColor(n);
}

}  // namespace zedx::graph
