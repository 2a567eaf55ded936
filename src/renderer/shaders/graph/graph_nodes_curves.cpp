// Curves and layers. Semantics: node_semantics.md.
#include <cmath>

#include "renderer/shaders/graph/graph_color.h"
#include "renderer/shaders/graph/graph_curves.h"
#include "renderer/shaders/graph/graph_node.h"

namespace zedx::graph {

// Evaluates the curve and layer nodes of the shading graph: a tabulated curve, two kinds of layer
// stack and a remap through keyed curves. evalCurveNode picks the evaluator by the node's type id,
// and the evaluator reads its parameters from the node and hands its result back through out().
// The layer stacks fold their entries into a running colour from bottom to top with blendLayer or
// blendMaxLayer, whose mode numbers do not agree. The remap normalises its input first, then looks
// it up among the keys, easing between them with curveSegment.
float4 blendLayer(int32_t mode, const float4& b, const float4& f) {
  const float a = f.w;
  // The layer's alpha weights the move from b's colour to c, while coverage accumulates: 0.5 over
  // 0.5 gives 0.5 + 0.5 * 0.5 = 0.75.
  auto mix = [&](const float3& c) { return float4(b.xyz() + (c - b.xyz()) * a, b.w + (1.0f - b.w) * a); };
  switch (mode) {
    case 0: return b;
    // Modes 2 and 3 drop b's colour and scale all four components of f by b's alpha or its
    // complement.
    case 2: return f * b.w;
    case 3: return f * (1.0f - b.w);
    case 4: return float4(b.xyz() + f.xyz() * a, b.w + (1.0f - b.w) * a);
    case 5: return float4(b.xyz() - f.xyz() * a, b.w + (1.0f - b.w) * a);
    case 6: return mix(b.xyz() * f.xyz());
    case 7: return mix(swd::abs(b.xyz() - f.xyz()));
    case 8: return mix(swd::max(b.xyz(), f.xyz()));
    case 9: return mix(swd::min(b.xyz(), f.xyz()));
    default: return mix(f.xyz());  // 1, over, and the modes without a meaning of their own
  }
}

// Computes the full-strength blend c first, then fades it in by the layer's alpha. Nothing is
// clamped, so sums may exceed 1 and differences may go negative.
float4 blendMaxLayer(int32_t mode, const float4& b, const float4& f) {
  const float3 B = b.xyz(), F = f.xyz();
  float3 c;
  switch (mode) {
    case 1: c = (B + F) * 0.5f; break;
    case 2: c = B + F; break;
    case 3: c = B - F; break;
    case 4: c = swd::min(B, F); break;
    case 5: c = B * F; break;
    // Per channel, a zero F yields 0 instead of a division by zero. B = 0.5 under F = 0.8 gives 1
    // - 0.5 / 0.8 = 0.375.
    case 6: c = {F.x > 0 ? 1 - (1 - B.x) / F.x : 0, F.y > 0 ? 1 - (1 - B.y) / F.y : 0, F.z > 0 ? 1 - (1 - B.z) / F.z : 0}; break;
    case 7: c = B + F - float3(1.0f); break;
    case 8: c = swd::max(B, F); break;
    case 9: c = float3(1.0f) - (float3(1.0f) - B) * (float3(1.0f) - F); break;
    case 10: c = {F.x < 1 ? B.x / (1 - F.x) : 1, F.y < 1 ? B.y / (1 - F.y) : 1, F.z < 1 ? B.z / (1 - F.z) : 1}; break;
    case 11: c = B + F; break;
    case 19: c = swd::abs(B - F); break;
    case 20: c = B + F - B * F * 2.0f; break;
    default: c = F; break;  // 0, normal, and the modes without a meaning of their own
  }
  const float a = f.w;
  return float4(B + (c - B) * a, b.w + (1.0f - b.w) * a);
}

// Maps the fraction t between two keys to a blend weight: 0 holds the left key, 1 is linear, other
// codes ease at both ends (t = 0.25 gives 0.15625).
float curveSegment(int32_t type, float t) {
  switch (type) {
    case 0: return 0.0f;
    case 1: return t;
    default: return t * t * (3.0f - 2.0f * t);
  }
}

namespace {

void bezierCurve(const Node& n) {
  namespace L = GraphLayout::TexBezierCurve;
  float x = n.texF(L::input_float);
  const int32_t count = n.count(L::precomputed);
  // Without a table or with fewer than two points the input passes through unchanged.
  if (count < 1 || n.i(L::numPoints) < 2) {
    n.out(x);
    return;
  }
  const int64_t data = n.word(L::precomputed.at + 1);
  // The table lies inside the record; read it word by word.
  float minX = n.f(L::minx), maxX = n.f(L::maxx);
  const float d = maxX - minX;
  // Beyond the points: the end value, or with end tangents the end step's slope (0),
  // the slope of the whole table (1) or the end value (2).
  const int32_t mode = n.b(L::use_end_tangents) ? n.i(L::out_of_range_type) : 2;
  // The table's floats are stored as raw bits in the record's words, hence the bit cast.
  auto entry = [&](int32_t i) { return std::bit_cast<float>(n.word(data + i)); };
  // Needs two entries and a positive range, because both slopes divide by a width; otherwise the
  // clamped lookup below takes over.
  if ((mode == 0 || mode == 1) && count >= 2 && d > 0.0f && (x < minX || x > maxX)) {
    const float step = d / float(count - 1);
    if (mode == 1) {
      // Table 1 to 5 over the range 0 to 2 has slope 2, so x = 3 gives 5 + 2 * 1 = 7.
      float slope = (entry(count - 1) - entry(0)) / d;
      n.out(x < minX ? entry(0) + slope * (x - minX) : entry(count - 1) + slope * (x - maxX));
    } else {
      n.out(x < minX ? entry(0) + (entry(1) - entry(0)) / step * (x - minX)
                     : entry(count - 1) + (entry(count - 1) - entry(count - 2)) / step * (x - maxX));
    }
    return;
  }
  float pos = d > 0.0f ? (x - minX) / d * float(count - 1) : 0.0f;
  // Clamp before the integer conversion. fmax also turns a NaN into 0, so such an input reads the
  // first entry.
  pos = std::fmin(std::fmax(pos, 0.0f), float(count - 1));
  int32_t i = std::min(int32_t(pos), count - 1);
  // At the last entry j equals i, which keeps the read inside the table and makes the difference
  // 0.
  int32_t j = std::min(i + 1, count - 1);
  n.out(entry(i) + (entry(j) - entry(i)) * (pos - float(i)));
}

// Entry 0 is the bottom layer here, the reverse of layered(). Missing opacities count as 1,
// missing masks as no mask, and missing modes as 0.
void layeredMax(const Node& n) {
  namespace L = GraphLayout::TexLayeredMax;
  const int32_t count = n.count(L::textures);
  const int32_t masks = n.count(L::masks);
  // The stack starts from transparent black, so in mode 0 a bottom layer of colour 0.8 and alpha
  // 0.5 comes out as 0.4 with alpha 0.5.
  float4 r(0.0f);
  for (int32_t e = 0; e < count; ++e) {
    float4 f = n.arrTexA(L::textures, e);
    float w = e < n.count(L::opacities) ? n.arrF(L::opacities, e) : 1.0f;
    if (e < masks) w *= intensity(n.arrTexA(L::masks, e).xyz());
    f.w *= w;
    r = blendMaxLayer(e < n.count(L::blend_modes) ? n.arrI(L::blend_modes, e) : 0, r, f);
  }
  if (n.given(L::alpha)) r.w *= n.texF(L::alpha);
  n.out(r);
}

// The first texture is the top layer.
void layered(const Node& n) {
  namespace L = GraphLayout::TexLayered;
  const int32_t count = n.count(L::textures);
  float4 r(0.0f);
  for (int32_t e = count - 1; e >= 0; --e) {
    float4 f = n.arrTexA(L::textures, e);
    int32_t mode = e < n.count(L::blend_modes) ? n.arrI(L::blend_modes, e) : 1;
    // The bottom layer is taken as it is, so its own blend mode has no effect.
    r = e == count - 1 ? f : blendLayer(mode, r, f);
  }
  if (n.given(L::alpha)) r.w *= n.texF(L::alpha);
  n.out(r);
}

// A remap curve: keys (position, value) with per-key interpolation types.
struct CurveRef {
  ParamWord positions, values, types;
};

// Expects keys in ascending position. Unequal arrays are cut to the shorter one, and without keys
// x is returned unchanged.
float curveF(const Node& n, const CurveRef& c, float x) {
  const int32_t count = std::min(n.count(c.positions), n.count(c.values));
  if (count < 1) return x;
  float p0 = n.arrTexF(c.positions, 0);
  if (x <= p0) return n.arrTexF(c.values, 0);
  for (int32_t k = 0; k + 1 < count; ++k) {
    float a = n.arrTexF(c.positions, k), b = n.arrTexF(c.positions, k + 1);
    // The test is strict, so where two later keys share a position, x exactly there takes the
    // second key's side of the jump.
    if (x < b) {
      float t = b > a ? (x - a) / (b - a) : 0.0f;
      // The left key's type shapes the segment; a key without one is linear.
      int32_t type = k < n.count(c.types) ? n.arrI(c.types, k) : 1;
      float va = n.arrTexF(c.values, k), vb = n.arrTexF(c.values, k + 1);
      return va + (vb - va) * curveSegment(type, t);
    }
  }
  // Reached at or past the last key, and also with a single key once x is above it.
  return n.arrTexF(c.values, count - 1);
}

// Same search as curveF with colour values; without keys, x becomes an opaque grey.
float4 curveA(const Node& n, ParamWord positions, ParamWord values, ParamWord types, float x) {
  const int32_t count = std::min(n.count(positions), n.count(values));
  if (count < 1) return float4(x, x, x, 1.0f);
  if (x <= n.arrTexF(positions, 0)) return n.arrTexA(values, 0);
  for (int32_t k = 0; k + 1 < count; ++k) {
    float a = n.arrTexF(positions, k), b = n.arrTexF(positions, k + 1);
    if (x < b) {
      float t = b > a ? (x - a) / (b - a) : 0.0f;
      int32_t type = k < n.count(types) ? n.arrI(types, k) : 1;
      float4 va = n.arrTexA(values, k), vb = n.arrTexA(values, k + 1);
      return va + (vb - va) * curveSegment(type, t);
    }
  }
  return n.arrTexA(values, count - 1);
}

// A linked texture overrides each constant. The result is not clamped; the curves hold their end
// values outside the keys.
float remapInput(const Node& n, float x) {
  namespace L = GraphLayout::TexRemap;
  float lo = n.given(L::input_min_tex) ? n.texF(L::input_min_tex) : n.f(L::input_min);
  float hi = n.given(L::input_max_tex) ? n.texF(L::input_max_tex) : n.f(L::input_max);
  float bias = n.given(L::input_bias_tex) ? n.texF(L::input_bias_tex) : n.f(L::input_bias);
  // An empty range gives 0. A reversed one flips the input: lo = 1, hi = 0, x = 0.25 gives 0.75.
  float t = hi != lo ? (x - lo) / (hi - lo) : 0.0f;
  // The exponent (1 - bias) / (1 + bias); a bias at or below -1 leaves the input.
  if (bias != 0.0f && bias > -1.0f && t > 0.0f) t = std::pow(t, (1.0f - bias) / (1.0f + bias));
  return t;
}

void texRemap(const Node& n) {
  namespace L = GraphLayout::TexRemap;
  const float outLo = n.f(L::output_min), outHi = n.f(L::output_max);
  auto rescale = [&](float v) { return outLo + (outHi - outLo) * v; };
  const float4 in = n.texA(L::input_color);
  float value;
  float4 c;
  switch (n.i(L::type)) {
    case 0: {  // the float curve and the colour curve over the input value
      float t = remapInput(n, n.texF(L::input_value));
      value = rescale(curveF(n, {L::float_positions, L::float_values, L::float_types}, t));
      // The colour curve shares t with the float curve; its alpha skips the output rescale.
      float4 k = curveA(n, L::color_positions, L::color_colors, L::color_types, t);
      c = float4(rescale(k.x), rescale(k.y), rescale(k.z), k.w);
      break;
    }
    case 1: {  // a curve per colour channel
      c = float4(rescale(curveF(n, {L::red_positions, L::red_values, L::red_types}, remapInput(n, in.x))),
                 rescale(curveF(n, {L::green_positions, L::green_values, L::green_types}, remapInput(n, in.y))),
                 rescale(curveF(n, {L::blue_positions, L::blue_values, L::blue_types}, remapInput(n, in.z))), in.w);
      value = intensity(c.xyz());
      break;
    }
    default: {  // a curve per HSV component
      float3 hsv = rgbToHsv(in.xyz());
      // The components stay unscaled here, since the output range applies to the RGB result.
      hsv = {curveF(n, {L::hue_positions, L::hue_values, L::hue_types}, remapInput(n, hsv.x)),
             curveF(n, {L::saturation_positions, L::saturation_values, L::saturation_types}, remapInput(n, hsv.y)),
             curveF(n, {L::value_positions, L::value_values, L::value_types}, remapInput(n, hsv.z))};
      float3 rgb = hsvToRgb(hsv);
      c = float4(rescale(rgb.x), rescale(rgb.y), rescale(rgb.z), in.w);
      value = intensity(c.xyz());
      break;
    }
  }
  // Runs after value is set, so it changes only the colour output's alpha.
  if (n.b(L::alpha_from_intensity)) c.w = intensity(c.xyz());
  const int32_t out = n.outputId();
  if (out == 1 || out == 2)
    n.out(value);
  else
    n.out(c);
}

}  // namespace

void evalCurveNode(const Node& n) {
  switch (n.typeId()) {
    case GraphLayout::TexBezierCurve::kTypeId: bezierCurve(n); return;
    case GraphLayout::TexLayeredMax::kTypeId: layeredMax(n); return;
    case GraphLayout::TexLayered::kTypeId: layered(n); return;
    case GraphLayout::TexRemap::kTypeId: texRemap(n); return;
    // An unknown type returns without writing an output.
    default: return;
  }
}

}  // namespace zedx::graph
