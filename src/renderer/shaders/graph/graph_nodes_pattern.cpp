// The pattern types: ramps, simple patterns and the noise-based ones. Each pattern is
// a weight (or weights) in [0, 1] that blends the node's own colours, so its value
// stays inside the colours' hull. Definitions: node_semantics.md, "Patterns".
#include <algorithm>
#include <cmath>
#include <utility>

#include "renderer/shaders/graph/graph_color.h"
#include "renderer/shaders/graph/graph_node.h"

namespace zedx::graph {

namespace {

namespace G = GraphLayout;
constexpr float kPi = 3.14159265f;

float3 uvwOf(const Node& n, ParamWord uvwgen) {
  return n.linked(uvwgen) ? n.texV(uvwgen) : n.context().uvw;
}

GRAPH_HOT inline float4 mix(const float4& a, const float4& b, float t) {
  t = clamp01(t);
  return a + (b - a) * t;
}

inline float finite(float x) {
  return std::isfinite(x) ? x : 0.0f;
}

float fract(float x) {
  return x - std::floor(x);
}

// Hermite step from e0 to e1; a hard step at e0 when the edges meet.
float smoothStep(float e0, float e1, float x) {
  if (!(e1 > e0)) return x < e0 ? 0.0f : 1.0f;
  const float t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3.0f - 2.0f * t);
}

// Noise of type 0 (regular), 1 (fractal) or 2 (turbulence) in [0, 1].
float noise01(const GradientNoise& g, const float3& p, int32_t type, float levels) {
  switch (type) {
    case 1: return clamp01(0.5f + 0.5f * g.fbm(p, std::fmax(levels, 1.0f)));
    case 2: return clamp01(g.turbulence(p, std::fmax(levels, 1.0f)));
    default: return clamp01(0.5f + 0.5f * g.noise(p));
  }
}

// The thresholds of the ramps' and noises' low/high pair: 0 below low, 1 above high,
// linear between, softened by `smooth` on either side.
float thresholds(float v, float low, float high, float smooth) {
  if (high < low) std::swap(low, high);
  if (smooth > 0.0f) return smoothStep(low - smooth, high + smooth, v);
  if (!(high > low)) return v < low ? 0.0f : 1.0f;
  return clamp01((v - low) / (high - low));
}

// Key interpolation between two keys by the left key's code: none, linear, exponential
// up and down, smooth, bump and spike.
float keyWeight(int32_t code, float t) {
  t = clamp01(t);
  switch (code) {
    case 0: return 0.0f;
    case 2: return t * t;
    case 3: return 1.0f - (1.0f - t) * (1.0f - t);
    case 4: return t * t * (3.0f - 2.0f * t);
    case 5: return std::sin(t * kPi * 0.5f);
    case 6: return 1.0f - std::cos(t * kPi * 0.5f);
    default: return t;
  }
}

// A ramp's colour at x over its sorted keys; `code(i)` is the interpolation after key i.
template <class Pos, class Col, class Code>
float4 rampAt(float x, int32_t keys, Pos pos, Col col, Code code) {
  if (keys <= 0) return float4(0.0f);
  if (!(x > pos(0))) return col(0);
  for (int32_t i = 0; i + 1 < keys; ++i) {
    const float a = pos(i), b = pos(i + 1);
    if (x < b) {
      const float t = b > a ? (x - a) / (b - a) : 1.0f;
      return mix(col(i), col(i + 1), keyWeight(code(i), t));
    }
  }
  return col(keys - 1);
}

// Ramps -----------------------------------------------------------------------------

// The gradient's position in [0, 1] by type, from uv about the centre.
float gradRampPosition(const Node& n, int32_t type, const float3& p) {
  namespace L = G::TexGradRamp;
  const float u = fract(p.x), v = fract(p.y);
  const float du = u - 0.5f, dv = v - 0.5f;
  switch (type) {
    case 0: return 0.5f * (u + v);                                       // four corner
    case 1: return 1.0f - 2.0f * std::fmax(std::fabs(du), std::fabs(dv)); // box
    case 2: return 0.5f * (u + v);                                       // diagonal
    case 3: return clamp01(n.context().normal.z);                        // lighting
    case 5: return clamp01(intensity(n.texA(L::texture_map).xyz()));    // mapped
    case 6: return clamp01(std::fabs(swd::dot(n.context().normal, n.context().viewDir))); // normal
    case 7: return 1.0f - std::fabs(2.0f * u - 1.0f);                   // pong
    case 8: return 1.0f - 2.0f * std::sqrt(du * du + dv * dv);          // radial
    case 9: return fract(std::atan2(dv, du) / (2.0f * kPi) + 0.5f);     // spiral
    case 10: return std::atan2(dv, du) / (2.0f * kPi) + 0.5f;           // sweep
    case 11: return 0.5f * (1.0f - std::fabs(2.0f * u - 1.0f)) + 0.5f * (1.0f - std::fabs(2.0f * v - 1.0f));
    default: return u;                                                   // linear
  }
}

void texGradRamp(const Node& n) {
  namespace L = G::TexGradRamp;
  const float3 p = uvwOf(n, L::uvwgen);
  const int32_t keys = std::min(n.count(L::positions), n.count(L::colors));
  const int32_t codes = n.count(L::interpolation);
  float x = n.linked(L::gradient_position) ? n.texF(L::gradient_position)
                                           : gradRampPosition(n, n.i(L::gradient_type), p);
  const float amount = n.f(L::noise_amount);
  if (amount != 0.0f) {
    const float3 q = p * n.f(L::noise_size_final) + float3(0.0f, 0.0f, n.f(L::noise_phase));
    float v = noise01(n.noise(), q, n.i(L::noise_type), n.f(L::noise_levels));
    v = thresholds(v, n.f(L::noise_treshold_low), n.f(L::noise_treshold_high), n.f(L::noise_smooth_final));
    x += amount * (v - 0.5f);
  }
  x = clamp01(finite(x));
  n.out(rampAt(
      x, keys, [&](int32_t i) { return n.arrF(L::positions, i); }, [&](int32_t i) { return n.arrTexA(L::colors, i); },
      [&](int32_t i) { return codes > 0 ? n.arrI(L::interpolation, std::min(i, codes - 1)) : 1; }));
}

// TexRamp's types: v ramp, u ramp, diagonal, radial, circular, box, uv, four corner, tartan.
float rampPosition(int32_t type, float u, float v) {
  const float du = u - 0.5f, dv = v - 0.5f;
  switch (type) {
    case 1: return u;
    case 2: return 0.5f * (u + v);
    case 3: return std::atan2(dv, du) / (2.0f * kPi) + 0.5f;
    case 4: return 2.0f * std::sqrt(du * du + dv * dv);
    case 5: return 2.0f * std::fmax(std::fabs(du), std::fabs(dv));
    case 6: return u * v;
    case 7: return 0.5f * (u + v);
    case 8: return 0.5f * (std::fabs(2.0f * du) + std::fabs(2.0f * dv));
    default: return v;
  }
}

void texRamp(const Node& n) {
  namespace L = G::TexRamp;
  const float3 p = uvwOf(n, L::uvwgen);
  float u = fract(p.x), v = fract(p.y);
  u += n.f(L::u_wave) * std::sin(2.0f * kPi * v);
  v += n.f(L::v_wave) * std::sin(2.0f * kPi * u);
  const int32_t keys = std::min(n.count(L::positions), n.count(L::colors));
  float x = rampPosition(n.i(L::type), u, v);
  const float amount = n.f(L::noise_amount_mod);
  if (amount != 0.0f) x += 0.5f * amount * n.noise().noise(float3(u, v, 0.37f) * n.f(L::noise_frequency_mod));
  x = clamp01(finite(x));
  // Keys in the builder's order: sorted, or as given when a position is textured.
  float4 c = rampAt(
      x, keys, [&](int32_t i) { return n.arrTexF(L::positions, i); },
      [&](int32_t i) { return n.arrTexA(L::colors, i); }, [&](int32_t) { return n.i(L::interpolation); });
  if (n.b(L::do_hsv_noise)) {
    // Each of hue, saturation and value moved by its own noise field, of the same
    // half-amplitude scale as the distortion's; the hue modifier is in degrees.
    auto field = [&](ParamWord freq, float depth) {
      return 0.5f * n.noise().noise(float3(u, v, depth) * n.f(freq));
    };
    float3 hsv = rgbToHsv(c.xyz());
    const float dh = n.f(L::hue_noise_amount_mod) * (1.0f / 360.0f), ds = n.f(L::saturation_noise_amount_mod),
                dv = n.f(L::value_noise_amount_mod);
    if (dh != 0.0f) hsv.x = fract(finite(hsv.x + dh * field(L::hue_noise_frequency_mod, 1.37f)));
    if (ds != 0.0f) hsv.y = clamp01(finite(hsv.y + ds * field(L::saturation_noise_frequency_mod, 2.37f)));
    // Value kept to [0, 1], or to the colour's own value when that is brighter.
    if (dv != 0.0f)
      hsv.z = std::clamp(finite(hsv.z + dv * field(L::value_noise_frequency_mod, 3.37f)), 0.0f, std::fmax(hsv.z, 1.0f));
    // fract of a value just below 1 may round to 1: hue 1 is hue 0.
    if (!(hsv.x < 1.0f)) hsv.x = 0.0f;
    const float3 rgb = hsvToRgb(hsv);
    c = float4(finite(rgb.x), finite(rgb.y), finite(rgb.z), c.w);
  }
  n.out(c);
}

void texGradient(const Node& n) {
  namespace L = G::TexGradient;
  const float3 p = uvwOf(n, L::uvwgen);
  const float u = fract(p.x), v = fract(p.y);
  float x = n.i(L::type) == 1 ? 1.0f - 2.0f * std::sqrt((u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f)) : v;
  const float amount = n.f(L::noise_amount);
  if (amount != 0.0f) {
    const float3 q = p * n.f(L::noise_size_final) + float3(0.0f, 0.0f, n.f(L::noise_phase));
    float w = noise01(n.noise(), q, n.i(L::noise_type), n.f(L::noise_iterations));
    w = thresholds(w, n.f(L::noise_low), n.f(L::noise_high), n.f(L::noise_smooth_final));
    x += amount * (w - 0.5f);
  }
  x = clamp01(finite(x));
  const float m = clamp01(n.f(L::middle));
  const float4 c1 = n.texA(L::color1), c2 = n.texA(L::color2), c3 = n.texA(L::color3);
  if (x < m)
    n.out(mix(c1, c2, m > 0.0f ? x / m : 1.0f));
  else
    n.out(mix(c2, c3, m < 1.0f ? (x - m) / (1.0f - m) : 0.0f));
}

// Simple patterns -------------------------------------------------------------------

void texChecker(const Node& n) {
  namespace L = G::TexChecker;
  const float3 p = uvwOf(n, L::uvwgen);
  const int32_t parity = (floorToInt(2.0f * p.x) + floorToInt(2.0f * p.y) + floorToInt(2.0f * p.z)) & 1;
  const float4 w = n.texA(L::white_color), b = n.texA(L::black_color);
  // Contrast pulls both colours towards their mean.
  const float c = clamp01(n.texF(L::contrast));
  const float4 mid = (w + b) * 0.5f;
  n.out(parity == 0 ? mix(mid, w, c) : mix(mid, b, c));
}

void texGrid(const Node& n) {
  namespace L = G::TexGrid;
  const float3 p = uvwOf(n, L::uvwgen);
  // Lines centred on the integers, each its width wide.
  const float du = std::fabs(fract(p.x + 0.5f) - 0.5f), dv = std::fabs(fract(p.y + 0.5f) - 0.5f);
  const bool line = du < 0.5f * n.texF(L::u_width) || dv < 0.5f * n.texF(L::v_width);
  n.out(line ? n.texA(L::line_color) : n.texA(L::fill_color));
}

void texBulge(const Node& n) {
  namespace L = G::TexBulge;
  const float3 p = uvwOf(n, L::uvwgen);
  // Each tile rises from its edges to 1 over its width's share of the tile.
  auto rise = [](float x, float width) {
    const float d = std::fmin(fract(x), 1.0f - fract(x));
    return width > 0.0f ? smoothStep(0.0f, 0.5f * std::fmin(width, 1.0f), d) : 1.0f;
  };
  const float g = rise(p.x, n.f(L::u_width)) * rise(p.y, n.f(L::v_width));
  n.out(float4(g, g, g, 1.0f));
}

void texSwirl(const Node& n) {
  namespace L = G::TexSwirl;
  const float3 p = uvwOf(n, L::uvwgen);
  const float dx = fract(p.x) - n.f(L::center_x), dy = fract(p.y) - n.f(L::center_y);
  const float r = std::sqrt(dx * dx + dy * dy);
  const float detail = float(std::clamp(n.i(L::constant_detail), 1, 8));
  const float wobble = n.f(L::swirl_amount) *
                       n.noise().fbm(float3(dx * 4.0f, dy * 4.0f, n.f(L::random_seed) * 0.173f), detail);
  const float phi = 2.0f * kPi * (n.f(L::twist) * r + wobble) + n.f(L::swirl_intensity) * r;
  // sin(angle + phi), faded to 0 at the centre so the pattern stays continuous there.
  const float s = finite((dy * std::cos(phi) + dx * std::sin(phi)) / (r + 0.05f));
  const float t = clamp01(0.5f + 0.5f * s * std::fmax(n.f(L::color_contrast), 0.0f));
  n.out(mix(n.texA(L::color1), n.texA(L::color2), t));
}

void texTiles(const Node& n) {
  namespace L = G::TexTiles;
  const float3 p = uvwOf(n, L::uvwgen);
  const float4 mortar = n.texA(L::color_mortar), tile = n.texA(L::color_tiles);
  const float vcount = std::fmax(n.f(L::vertical_count), 0.0f);
  float hcount = std::fmax(n.f(L::horizontal_count), 0.0f);
  if (!(vcount > 0.0f) || !(hcount > 0.0f)) {
    n.out(mortar);
    return;
  }
  const float fv = fract(p.y) * vcount;
  int32_t row = floorToInt(fv);
  // A modified row holds count / change tiles, as the builder sizes its hole bitmap.
  if (n.b(L::row_modify) && n.i(L::per_row) > 0 && row % n.i(L::per_row) == 0 && n.f(L::row_change) > 1e-6f)
    hcount = std::fmin(hcount / n.f(L::row_change), 16777216.0f);
  float shift = n.f(L::line_shift) * float(row);
  const int32_t shifts = n.count(L::randomLineShifts);
  if (shifts > 0) shift += n.arrF(L::randomLineShifts, std::min(row, shifts - 1));
  const float fu = fract(p.x) * hcount + fract(shift);
  const int32_t col = floorToInt(fu);
  float x = fu - float(col), y = fv - float(row);
  // A modified column splits into vertical count / change tiles of its own rows (the
  // columns themselves stay those of the unmodified row).
  if (n.b(L::column_modify) && n.i(L::per_column) > 0 && col % n.i(L::per_column) == 0 &&
      n.f(L::column_change) > 1e-6f) {
    const float fv2 = fract(p.y) * std::fmin(vcount / n.f(L::column_change), 16777216.0f);
    row = floorToInt(fv2);
    y = fv2 - float(row);
  }
  const float rough = n.f(L::edge_roughness_final);
  if (rough != 0.0f) {
    x += rough * n.noise().noise(p * 37.0f);
    y += rough * n.noise().noise(p * 37.0f + float3(0.0f, 0.0f, 11.5f));
  }
  // Gaps as fractions of a tile, half on each side.
  const float hg = 0.5f * n.f(L::horizontal_gap_final), vg = 0.5f * n.f(L::vertical_gap_final);
  if (x < hg || x > 1.0f - hg || y < vg || y > 1.0f - vg) {
    n.out(mortar);
    return;
  }
  // A hole: bit r x maxU + c of the bitmap, the builder's stride.
  const int32_t maxU = n.i(L::max_uindex), maxV = n.i(L::max_vindex);
  const int32_t words = n.count(L::holesBitmap);
  if (words > 0 && maxU >= 0 && maxV >= 0) {
    const int64_t c = std::clamp(col, 0, maxU), r = std::clamp(row, 0, maxV);
    const int64_t bit = r * maxU + c;
    if (bit >= 0 && bit / 32 < words && ((uint32_t(n.arrI(L::holesBitmap, int32_t(bit / 32))) >> (bit % 32)) & 1u)) {
      n.out(mortar);
      return;
    }
  }
  // Per-tile variation: the tile's colour drawn towards the mortar's.
  const float var = n.f(L::color_variance) + n.f(L::fade_variance);
  if (var > 0.0f) {
    const uint32_t id = cellPointId(col, row, n.i(L::random_seed), 0);
    n.out(mix(tile, mortar, var * float(id >> 8) * (1.0f / 16777216.0f)));
    return;
  }
  n.out(tile);
}

// Noise-based patterns --------------------------------------------------------------

template <class N>
GRAPH_HOT inline void texNoise(const N& n) {
  namespace L = G::TexNoise;
  float3 p = n.linked(L::uvwgen) ? n.texV(L::uvwgen) : n.context().uvw;
  if (n.given(L::scale)) p = p * n.texA(L::scale).xyz();
  if (n.given(L::origin)) p = p - n.texA(L::origin).xyz();
  const float implode = n.texF(L::implode);
  if (implode != 0.0f) {
    const float3 d = p - n.texA(L::implode_center).xyz();
    const float len = std::sqrt(swd::dot(d, d));
    if (len > 0.0f) p = n.texA(L::implode_center).xyz() + d * std::pow(len, -implode * 0.5f);
  }
  if (n.i(L::dimensions) == 2) p.z = 0.0f;
  p.z += n.f(L::time);
  const int32_t octaves = std::clamp(n.i(L::octaves), 1, 16);
  const GradientNoise::Octaves o =
      n.noise().weightedOctaves(p.x, p.y, p.z, octaves, n.f(L::frequency1), n.f(L::frequency_ratio),
                                n.f(L::amplitude1), n.f(L::amplitude_ratio_final), n.i(L::inflection) != 0);
  const float sum = o.sum, norm = o.norm;
  float t = norm > 0.0f ? 0.5f + 0.5f * sum / norm : 0.5f;
  if (n.given(L::threshold)) t = t < n.texF(L::threshold) ? 0.0f : t;
  t = clamp01(finite(t));
  const float4 c1 = n.given(L::color1_tex) ? n.texA(L::color1_tex) * n.f(L::color1_tex_mult)
                                           : float4(n.vec(L::color1), 1.0f);
  const float4 c2 = n.given(L::color2_tex) ? n.texA(L::color2_tex) * n.f(L::color2_tex_mult)
                                           : float4(n.vec(L::color2), 1.0f);
  n.out(mix(c1, c2, t));
}

void texNoiseMax(const Node& n) {
  namespace L = G::TexNoiseMax;
  const float3 p = uvwOf(n, L::uvwgen);
  const float size = n.texF(L::size);
  const float3 q = (size != 0.0f ? p * (1.0f / size) : p) + float3(0.0f, 0.0f, n.texF(L::phase));
  const float v = noise01(n.noise(), q, n.i(L::type), n.texF(L::iterations));
  n.out(mix(n.texA(L::color1), n.texA(L::color2), thresholds(v, n.texF(L::low), n.texF(L::high), 0.0f)));
}

void texSimplexNoise(const Node& n) {
  namespace L = G::TexSimplexNoise;
  float3 p = uvwOf(n, L::uvwgen) * n.texF(L::scale);
  // Domain distortion by a noise of its own.
  const float dr = n.texF(L::distortion_ratio);
  if (dr != 0.0f) {
    p.x += dr * n.texF(L::distortion_u) * n.noise().simplex(p + float3(17.3f, 0.0f, 0.0f));
    p.y += dr * n.texF(L::distortion_v) * n.noise().simplex(p + float3(0.0f, 31.7f, 0.0f));
  }
  const int32_t octaves = std::clamp(n.i(L::octaves), 1, 16);
  float freq = n.texF(L::frequency), amp = 1.0f, sum = 0.0f, norm = 0.0f;
  const bool turbulent = n.i(L::noise_type) == 1;
  for (int32_t k = 0; k < octaves; ++k) {
    const float v = n.noise().simplex(p * freq);
    sum += amp * (turbulent ? 2.0f * std::fabs(v) - 1.0f : v);
    norm += amp;
    amp *= n.texF(L::ratio);
    freq *= n.texF(L::frequency_ratio);
  }
  float t = norm > 0.0f ? clamp01(0.5f + 0.5f * sum / norm) : 0.5f;
  const float g = n.f(L::gamma);
  if (g > 0.0f && g != 1.0f) t = std::pow(t, 1.0f / g);
  t = clamp01(finite(t * n.texF(L::amplitude)));
  if (t < n.texF(L::threshold)) t = 0.0f;
  n.out(float4(t, t, t, 1.0f));
}

void texCellular(const Node& n) {
  namespace L = G::TexCellular;
  const float3 p = uvwOf(n, L::uvwgen) * n.f(L::size_rcp);
  const int32_t probs = std::min(n.count(L::probabilities), 11);
  float pr[11];
  for (int32_t k = 0; k < probs; ++k) pr[k] = n.arrF(L::probabilities, k);
  // Octaves of cellular noise at scale steps, each weighted by the roughness.
  const int32_t octaves = n.b(L::fractal) ? std::clamp(floorToInt(n.f(L::fractal_iterations)), 1, 8) : 1;
  const bool components = n.outputId() == 1;
  float f1 = 0.0f, f2 = 0.0f, f3 = 0.0f, weight = 1.0f, total = 0.0f, scale = 1.0f;
  CellularHit first;
  for (int32_t k = 0; k < octaves; ++k) {
    const CellularHit h = components ? cellular3(p * scale, pr, probs, n.neighbourCubes())
                                     : cellular(p * scale, pr, probs, n.neighbourCubes());
    if (k == 0) first = h;
    f1 += weight * h.f1;
    f2 += weight * h.f2;
    f3 += weight * h.f3;
    total += weight;
    weight *= clamp01(n.f(L::fractal_roughness));
    scale *= std::fmax(n.f(L::scale_step), 1.0f);
  }
  f1 /= total;
  f2 /= total;
  f3 /= total;
  if (components) {
    n.out(float3(f1, f2, f3));
    return;
  }
  // The value v in [0, 1] by type, 1 where the centre colour goes: dots 1 - F1 (the
  // points' centres), chips the nearest point's own draw, cells 2(F2 - F1) (1 inside a
  // cell, 0 on its borders), chess cells the cells' value in cells of an even draw and
  // its complement in the others, plasma 1 - (F1 + F2) / 2; distances x `spread_rcp`.
  const float spread = n.f(L::spread_rcp);
  const float cells = clamp01(finite(2.0f * (f2 - f1) * spread));
  float v;
  switch (n.i(L::type)) {
    case 1: v = float(first.id >> 8) * (1.0f / 16777216.0f); break;
    case 2: v = cells; break;
    case 3: v = (first.id >> 8) & 1u ? 1.0f - cells : cells; break;
    case 4: v = 1.0f - clamp01(finite(0.5f * (f1 + f2) * spread)); break;
    default: v = 1.0f - clamp01(finite(f1 * spread)); break;
  }
  // Background up to `low`, edge colour at `middle`, centre colour from `high`.
  const float lo = n.f(L::low), mid = n.f(L::middle), hi = n.f(L::high);
  const float4 cc = n.texA(L::center_color), ec = n.texA(L::edge_color), bg = n.texA(L::bg_color);
  if (v < mid)
    n.out(mix(bg, ec, thresholds(v, lo, mid, 0.0f)));
  else
    n.out(mix(ec, cc, thresholds(v, mid, hi, 0.0f)));
}

// One point per cell for the speckle and granite families: the search without a
// probability table.
constexpr float* kOnePoint = nullptr;

void texSpeckle(const Node& n) {
  namespace L = G::TexSpeckle;
  const float size = n.f(L::size);
  const float3 p = uvwOf(n, L::uvwgen) * (size != 0.0f ? 4.0f / size : 4.0f);
  const CellularHit h = cellular(p, kOnePoint, 0, n.neighbourCubes());
  n.out(mix(n.texA(L::color2), n.texA(L::color1), smoothStep(0.25f, 0.45f, h.f1)));
}

void texSplat(const Node& n) {
  namespace L = G::TexSplat;
  const float size = n.f(L::size);
  const float3 p = uvwOf(n, L::uvwgen) * (size != 0.0f ? 1.0f / size : 1.0f);
  const float v = clamp01(0.5f + 0.5f * n.noise().fbm(p, float(std::clamp(n.i(L::iterations), 1, 16))));
  const float th = n.f(L::threshold), s = std::fmax(n.f(L::smoothing), 0.0f);
  n.out(mix(n.texA(L::color1), n.texA(L::color2), smoothStep(th - s, th + s, v)));
}

void texSmoke(const Node& n) {
  namespace L = G::TexSmoke;
  const float size = n.f(L::size);
  const float3 p = uvwOf(n, L::uvwgen) * (size != 0.0f ? 1.0f / size : 1.0f);
  // Octaves of absolute noise, octave i drifting along its velocity by the phase.
  const int32_t octaves = std::clamp(n.i(L::iterations), 1, std::max(n.count(L::vel), 1));
  float sum = 0.0f, amp = 0.5f, freq = 1.0f;
  for (int32_t k = 0; k < octaves; ++k) {
    const float3 v = k < n.count(L::vel) ? n.arrV(L::vel, k) : float3(0.0f);
    sum += amp * std::fabs(n.noise().noise(p * freq + v * n.f(L::phase)));
    amp *= 0.5f;
    freq *= 2.0f;
  }
  float t = clamp01(finite(2.0f * sum));
  const float e = n.f(L::exponent);
  if (e > 0.0f) t = std::pow(t, e);
  n.out(mix(n.texA(L::color1), n.texA(L::color2), t));
}

void texMarble(const Node& n) {
  namespace L = G::TexMarble;
  const float3 p = uvwOf(n, L::uvwgen) * n.texA(L::ripples).xyz();
  const float levels = std::clamp(n.texF(L::depth_max) - n.texF(L::depth_min) + 1.0f, 1.0f, 16.0f);
  const float distortion = n.texF(L::amplitude) * n.noise().fbm(p * std::fmax(n.texF(L::ratio), 0.0f), levels);
  const float s = std::fabs(std::sin(kPi * (p.x + distortion)));
  // Veins where the band's sine is near 0; diffusion softens their edge.
  const float w = clamp01(n.texF(L::vein_width)), d = std::fmax(n.texF(L::diffusion), 0.0f) * 0.5f;
  float t = 1.0f - smoothStep(w - d, w + d, s);
  t = clamp01(0.5f + (t - 0.5f) * std::fmax(n.texF(L::contrast), 0.0f) * 2.0f);
  n.out(mix(n.texA(L::filler_color_tex), n.texA(L::vein_color_tex), t));
}

void texMarbleMax(const Node& n) {
  namespace L = G::TexMarbleMax;
  const float size = n.f(L::size);
  const float3 p = uvwOf(n, L::uvwgen) * (size != 0.0f ? 1.0f / size : 1.0f);
  const float s = std::fabs(std::sin(kPi * (p.x + 2.0f * n.noise().turbulence(p, 4.0f))));
  const float w = clamp01(n.f(L::vein_width));
  n.out(mix(n.texA(L::color2), n.texA(L::color1), smoothStep(0.0f, std::fmax(w, 1e-3f), s)));
}

void texGranite(const Node& n) {
  namespace L = G::TexGranite;
  const float cs = n.texF(L::cell_size);
  const float3 p = uvwOf(n, L::uvwgen) * (cs != 0.0f ? 1.0f / cs : 1.0f);
  const float3 q = p + float3(n.texF(L::randomness) * n.noise().noise(p * 3.1f));
  const CellularHit h = cellular(q, kOnePoint, 0, n.neighbourCubes());
  // Each grain is one of the three colours by its own draw and the mix ratio; the
  // filler shows between grains by density and threshold.
  const float r = float(h.id >> 8) * (1.0f / 16777216.0f);
  const float mr = clamp01(n.texF(L::mix_ratio));
  const float4 grain = r < mr * 0.5f ? n.texA(L::color1_tex) : r < mr ? n.texA(L::color2_tex) : n.texA(L::color3_tex);
  const float edge = (h.f2 - h.f1) * clamp01(n.texF(L::density) + 0.5f);
  const float spot = 1.0f - clamp01(n.texF(L::spottyness)) * clamp01(0.5f + 0.5f * n.noise().noise(p * 7.0f));
  n.out(mix(n.texA(L::filler_color_tex), grain, smoothStep(n.texF(L::threshold), n.texF(L::threshold) + 0.05f, edge) * spot));
}

void texLeather(const Node& n) {
  namespace L = G::TexLeather;
  const float sz = n.texF(L::size);
  const float3 p = uvwOf(n, L::uvwgen) * (sz != 0.0f ? 1.0f / sz : 1.0f);
  const float3 q = p + float3(n.texF(L::randomness) * 0.3f * n.noise().noise(p * 2.3f));
  const CellularHit h = cellular(q, kOnePoint, 0, n.neighbourCubes());
  const float4 cell = n.given(L::cell_color_tex) ? n.texA(L::cell_color_tex) * n.f(L::cell_color_tex_mult)
                                                 : float4(n.vec(L::cell_color), 1.0f);
  const float4 crease = n.given(L::crease_color_tex) ? n.texA(L::crease_color_tex) * n.f(L::crease_color_tex_mult)
                                                     : float4(n.vec(L::crease_color), 1.0f);
  // Creases along the cell borders (F2 - F1 small), spots of crease colour inside.
  float t = smoothStep(0.0f, std::fmax(n.texF(L::threshold), 1e-3f), (h.f2 - h.f1) * clamp01(n.texF(L::density) + 0.5f));
  if (!n.b(L::creases)) t = std::fmax(t, 0.5f);
  t *= 1.0f - clamp01(n.texF(L::spottyness)) * clamp01(n.noise().noise(p * 5.0f));
  n.out(mix(crease, cell, t));
}

void texRock(const Node& n) {
  namespace L = G::TexRock;
  const float g = n.f(L::grain_size_mod);
  const float3 p = uvwOf(n, L::uvwgen) * (g > 0.0f ? 1.0f / g : 1.0f);
  const float v = clamp01(0.5f + 0.5f * n.noise().fbm(p, 4.0f));
  const float th = n.f(L::threshold), d = std::fmax(n.f(L::diffusion), 0.0f) * 0.5f;
  n.out(mix(n.texA(L::color1_tex), n.texA(L::color2_tex), smoothStep(th - d, th + d, v)));
}

void texStucco(const Node& n) {
  namespace L = G::TexStucco;
  const float size = n.f(L::size);
  const float3 p = uvwOf(n, L::uvwgen) * (size != 0.0f ? 1.0f / size : 1.0f);
  const float v = clamp01(n.noise().turbulence(p, 3.0f));
  const float th = n.f(L::threshold), d = std::fmax(n.f(L::thickness), 0.0f) * 0.5f;
  n.out(mix(n.texA(L::color1), n.texA(L::color2), smoothStep(th - d, th + d, v)));
}

void texSnow(const Node& n) {
  namespace L = G::TexSnow;
  // Snow on the faces that look up (+z), from the threshold over the thickness.
  const float up = n.context().normal.z;
  const float th = n.texF(L::threshold), th2 = th + std::fmax(n.texF(L::thickness), 0.0f);
  float t = smoothStep(th, th2, up);
  const float decay = n.texF(L::depth_decay);
  if (decay > 0.0f) t = std::pow(t, decay);
  n.out(mix(n.texA(L::surface_tex), n.texA(L::snow_tex), t));
}

void texCloth(const Node& n) {
  namespace L = G::TexCloth;
  const float3 p = uvwOf(n, L::uvwgen);
  const int32_t cu = floorToInt(p.x), cv = floorToInt(p.y);
  float x = p.x - float(cu), y = p.y - float(cv);
  x += n.texF(L::u_wave) * 0.1f * std::sin(2.0f * kPi * p.y);
  y += n.texF(L::v_wave) * 0.1f * std::sin(2.0f * kPi * p.x);
  // Threads along u and v of their widths; the thread on top alternates per cell.
  const uint32_t id = cellPointId(cu, cv, 0, 0);
  const float jitter = n.texF(L::randomness) * (float(id >> 8) * (1.0f / 16777216.0f) - 0.5f) * 0.2f;
  const float uw = clamp01(n.texF(L::u_width) * (1.0f + n.texF(L::width_spread) * jitter));
  const float vw = clamp01(n.texF(L::v_width) * (1.0f + n.texF(L::width_spread) * jitter));
  const bool onU = std::fabs(fract(y) - 0.5f) < 0.5f * uw, onV = std::fabs(fract(x) - 0.5f) < 0.5f * vw;
  const bool uTop = ((cu + cv) & 1) == 0;
  float4 c = n.texA(L::gap_color);
  if (onU && (uTop || !onV)) c = n.texA(L::u_color);
  else if (onV) c = n.texA(L::v_color);
  // Brightness spread darkens threads towards the gap colour.
  if (onU || onV) c = mix(c, n.texA(L::gap_color), clamp01(n.texF(L::bright_spread)) * std::fabs(jitter) * 5.0f);
  n.out(c);
}

}  // namespace

void evalTexNoise(const Node& n) {
  if (n.holds(G::TexNoise::kSize))
    texNoise(n.whole());
  else
    texNoise(n);
}

void evalTexNoise(const WholeNode& n) {
  texNoise(n);
}

void evalPatternNode(const Node& n) {
  switch (n.typeId()) {
    case G::TexNoiseMax::kTypeId: texNoiseMax(n); return;
    case G::TexGradient::kTypeId: texGradient(n); return;
    case G::TexGradRamp::kTypeId: texGradRamp(n); return;
    case G::TexCellular::kTypeId: texCellular(n); return;
    case G::TexChecker::kTypeId: texChecker(n); return;
    case G::TexSpeckle::kTypeId: texSpeckle(n); return;
    case G::TexSplat::kTypeId: texSplat(n); return;
    case G::TexTiles::kTypeId: texTiles(n); return;
    case G::TexSmoke::kTypeId: texSmoke(n); return;
    case G::TexBulge::kTypeId: texBulge(n); return;
    case G::TexCloth::kTypeId: texCloth(n); return;
    case G::TexGranite::kTypeId: texGranite(n); return;
    case G::TexGrid::kTypeId: texGrid(n); return;
    case G::TexLeather::kTypeId: texLeather(n); return;
    case G::TexMarble::kTypeId: texMarble(n); return;
    case G::TexMarbleMax::kTypeId: texMarbleMax(n); return;
    case G::TexNoise::kTypeId: evalTexNoise(n); return;
    case G::TexRamp::kTypeId: texRamp(n); return;
    case G::TexRock::kTypeId: texRock(n); return;
    case G::TexSimplexNoise::kTypeId: texSimplexNoise(n); return;
    case G::TexSnow::kTypeId: texSnow(n); return;
    case G::TexStucco::kTypeId: texStucco(n); return;
    case G::TexSwirl::kTypeId: texSwirl(n); return;
    default: return;
  }
}

}  // namespace zedx::graph
