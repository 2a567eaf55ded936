// UVW generators and the nodes that read the shading context. Semantics:
// node_semantics.md.
#include <cmath>

#include "renderer/shaders/graph/graph_color.h"
#include "renderer/shaders/graph/graph_node.h"

namespace zedx::graph {

namespace {

float frac(float x) {
  return x - std::floor(x);
}
// A triangle wave of period 2: 1.25 folds to 0.75, and -0.25 first becomes 1.75, then 0.25.
float mirror(float x) {
  float t = x - 2.0f * std::floor(x * 0.5f);
  return t > 1.0f ? 2.0f - t : t;
}
// A cropped axis stays at its edge outside [0, 1]; otherwise it tiles (1) or mirrors (2).
GRAPH_HOT inline float wrapAxis(float x, int32_t wrap, int32_t crop) {
  // Crop is tested first, so an axis with both set is clamped rather than wrapped.
  if (crop == 1) return clamp01(x);
  if (wrap == 1) return frac(x);
  if (wrap == 2) return mirror(x);
  return x;
}

// One body serves Node and WholeNode, so both evalUVWGenChannel overloads take the same steps.
// With fast_mode set, the point leaves right after the uvw transform, without coverage, wrap or
// texture transform.
template <class N>
GRAPH_HOT inline void uvwGenChannel(const N& n) {
  namespace L = GraphLayout::UVWGenChannel;
  const ShadingContext& c = n.context();
  float3 p = n.b(L::is_UVWGenPlanarWorld) ? c.worldPos : c.uvw;
  const int32_t bump = n.i(L::bump_flags__);
  // The offset goes in before the transforms, so it is scaled and rotated along with the point.
  if (bump == 1) p.x += n.f(L::bump_sampling_offset__);
  else if (bump == 2) p.y += n.f(L::bump_sampling_offset__);
  if (n.b(L::fast_uvw_transform)) {
    const float3 m = n.vec(L::fast_uvw_mult), o = n.vec(L::fast_uvw_offs);
    p = {p.x * m.x + o.x, p.y * m.y + o.y, p.z};
  } else {
    p = n.transformPoint(L::uvw_transform, p);
  }
  // The usual record: no wrap nor crop and a coverage of 1, so that only the texture
  // transform applies.
  static_assert(L::wrap_v.at == L::wrap_u.at + 1 && L::wrap_w.at == L::wrap_u.at + 2 &&
                L::crop_u.at == L::wrap_u.at + 3 && L::crop_v.at == L::wrap_u.at + 4 &&
                L::crop_w.at == L::wrap_u.at + 5 && L::coverage.at == L::wrap_u.at + 6);
  // Eight words from wrap_u on: three wraps, three crops, coverage x and y. Coverage z is the
  // ninth, hence the separate test at coverage.at + 2. The compare relies on the field order
  // asserted above.
  static constexpr int32_t kPlain[8] = {0, 0, 0, 0, 0, 0, kOneWord, kOneWord};
  if (!n.b(L::fast_mode) && n.wordsAre(L::wrap_u.at, kPlain) &&
      n.i(ParamWord{L::coverage.at + 2, 0, 0, 0, 0}) == kOneWord) {
    p = n.transformPoint(L::tex_transform, p);
  } else if (!n.b(L::fast_mode)) {
    const float3 cov = n.vec(L::coverage);
    // A whole coverage divides by nothing: no division waits on the point.
    auto whole = [](float c) { return c == 0.0f || c == 1.0f; };
    // Dividing stretches the coordinate: with a coverage of 0.5, 0.25 becomes 0.5. A coverage of 0
    // counts as whole, which keeps the division off zero.
    if (!(whole(cov.x) && whole(cov.y) && whole(cov.z))) {
      auto cover = [&](float x, float c) { return whole(c) ? x : x / c; };
      p = {cover(p.x, cov.x), cover(p.y, cov.y), cover(p.z, cov.z)};
    }
    const int32_t wu = n.i(L::wrap_u), wv = n.i(L::wrap_v), ww = n.i(L::wrap_w);
    const int32_t cu = n.i(L::crop_u), cv = n.i(L::crop_v), cw = n.i(L::crop_w);
    const bool wraps = (wu | wv | ww | cu | cv | cw) != 0;
    auto wrap = [&](float3& q) {
      if (wraps) q = {wrapAxis(q.x, wu, cu), wrapAxis(q.y, wv, cv), wrapAxis(q.z, ww, cw)};
    };
    // With tiling and a texture shift of 0.5, u = 1.75 becomes 0.75 and then 1.25 in mode 0, but
    // 2.25 and then 0.25 otherwise; the second order is the one that ends inside the tile.
    if (n.i(L::wrap_mode) == 0) {
      wrap(p);
      p = n.transformPoint(L::tex_transform, p);
    } else {
      p = n.transformPoint(L::tex_transform, p);
      wrap(p);
    }
  }
  n.out(p);
}

// A value of [0, 1) drawn from an integer, the same on every device.
float hash01(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  // Dropping 8 bits leaves 24, which a float holds exactly, so the largest result is 16777215 /
  // 16777216; vary() needs a draw below 1.
  return float(x >> 8) * (1.0f / 16777216.0f);
}

// A value between lo and hi in `steps` steps (0: any), from a draw in [0, 1).
float vary(float lo, float hi, float step, float draw) {
  if (step > 0.0f) {
    float range = hi - lo;
    // Rounding lets a quotient such as 3.9999 still count as 4. For 0 to 1 in steps of 0.25 the
    // draw picks one of five values, both ends included; a draw of 1 would overshoot to 1.25.
    float count = std::floor(range / step + 0.5f);
    return lo + step * std::floor(draw * (count + 1.0f));
  }
  return lo + (hi - lo) * draw;
}

void uvwGenRandomizer(const Node& n) {
  namespace L = GraphLayout::UVWGenRandomizer;
  float3 p = n.texV(L::input);
  const int32_t mode = n.i(L::mode);
  if (mode == 0) {
    n.out(p);
    return;
  }
  // The mode's bits name what the draw follows: of those, the context knows the
  // instance (render id, instance, object id, node handle and name) and the UV tile;
  // face, particle and mesh element draw as 0.
  uint32_t key = uint32_t(n.i(L::seed)) * 0x9e3779b9u;
  if (mode & (2 | 8 | 16 | 32 | 64)) key ^= uint32_t(n.context().instanceId) * 0x85ebca6bu;
  const bool byTile = (mode & 256) != 0;
  if (byTile)
    key ^= uint32_t(floorToInt(p.x)) * 0x27d4eb2fu ^ uint32_t(floorToInt(p.y)) * 0xc2b2ae35u;
  // Each quantity hashes the key plus its own number, 1 to 5, so the draws differ yet stay
  // repeatable; renumbering them would change the look of a scene.
  float du = vary(n.f(L::variance_u_min), n.f(L::variance_u_max), n.f(L::variance_u_step_size), hash01(key + 1));
  float dv = vary(n.f(L::variance_v_min), n.f(L::variance_v_max), n.f(L::variance_v_step_size), hash01(key + 2));
  float rot = vary(n.f(L::variance_rot_min), n.f(L::variance_rot_max), n.f(L::variance_rot_step_size),
                   hash01(key + 3)) * 0.017453292f;
  float su = vary(n.f(L::variance_uscale_min), n.f(L::variance_uscale_max), n.f(L::variance_uscale_step_size),
                  hash01(key + 4)) * 0.01f;
  // Unless unlocked, v reuses the scale drawn for u, which keeps the proportions.
  float sv = n.i(L::variance_vscale_unlocked)
                 ? vary(n.f(L::variance_vscale_min), n.f(L::variance_vscale_max),
                        n.f(L::variance_vscale_step_size), hash01(key + 5)) * 0.01f
                 : su;
  // The pivot is the centre of the point's own tile when drawing by tile, so p.x = 2.3 turns about
  // 2.5.
  float cx = byTile ? std::floor(p.x) + 0.5f : 0.5f, cy = byTile ? std::floor(p.y) + 0.5f : 0.5f;
  float x = p.x - cx, y = p.y - cy;
  float cr = std::cos(rot), sr = std::sin(rot);
  float rx = cr * x - sr * y, ry = sr * x + cr * y;
  // Dividing makes a larger scale enlarge the texture. The shifts are added afterwards, so
  // rotation and scale do not alter them.
  if (su != 0.0f) rx /= su;
  if (sv != 0.0f) ry /= sv;
  n.out(float3(rx + cx + du, ry + cy + dv, p.z));
}

void uvwGenObject(const Node& n) {
  namespace L = GraphLayout::UVWGenObject;
  float3 p = n.context().objectPos;
  if (n.b(L::apply_uvw_tm)) p = n.xform(L::uvw_transform).point(p);
  n.out(p);
}

void mappedTexture(const Node& n) {
  namespace L = GraphLayout::MappedTexture;
  float3 p = n.texV(L::uvwgen);
  if (n.b(L::uv_noise_on)) {
    float size = n.f(L::uv_noise_size);
    float inv = size != 0.0f ? 1.0f / size : 1.0f;
    // Phase is the third noise coordinate, so time changes the pattern in place instead of sliding
    // it across u and v.
    float phase = n.f(L::un_noise_phase) + (n.b(L::uv_noise_animate) ? n.context().frameTime : 0.0f);
    float levels = n.f(L::uv_noise_levels), amount = n.f(L::uv_noise_amount);
    float3 q{p.x * inv, p.y * inv, phase};
    // The constant shift reads another region of the same noise, so u and v are not displaced
    // alike.
    float nu = n.noise().fbm(q, levels), nv = n.noise().fbm(q + float3(17.31f, 41.17f, 0.0f), levels);
    p.x += amount * nu;
    p.y += amount * nv;
  }
  const int32_t placement = n.i(L::placement_type);
  if (placement == 2 && n.count(L::jitter_cache) >= 128) {
    // The cell of the point picks its entry of the 8 x 8 jitter table.
    int32_t i = ((floorToInt(p.x) % 8) + 8) % 8;
    int32_t j = ((floorToInt(p.y) % 8) + 8) % 8;
    int32_t k = i * 8 + j;
    // Pairs lie u then v: cell (1, 2) gives k = 10 and reads elements 20 and 21; the 128 required
    // above covers all 64 pairs.
    p.x -= n.arrF(L::jitter_cache, 2 * k);
    p.y -= n.arrF(L::jitter_cache, 2 * k + 1);
  }
  if (placement == 1 || placement == 2) {
    float w = n.f(L::w), h = n.f(L::h);
    float x = p.x - std::floor(p.x), y = p.y - std::floor(p.y);
    // The whole part is set aside and added back, so the rectangle repeats per tile. With u = 0.25
    // and w = 0.5, p.x = 2.375 gives 2 + 0.125 / 0.5 = 2.25.
    float bx = p.x - x, by = p.y - y;
    x = w != 0.0f ? (x - n.f(L::u)) / w : 0.0f;
    y = h != 0.0f ? (y - n.f(L::v)) / h : 0.0f;
    p.x = bx + x;
    p.y = by + y;
  }
  if (!n.b(L::wrap)) {
    p.x = std::fmin(std::fmax(p.x, 0.0f), 1.0f);
    p.y = std::fmin(std::fmax(p.y, 0.0f), 1.0f);
  }
  n.out(p);
}

void mayaPlace2d(const Node& n) {
  namespace L = GraphLayout::UVWGenMayaPlace2dTexture;
  const bool constant = n.b(L::no_textures);
  // A map that is given replaces the plain number, unless no_textures turns maps off.
  auto value = [&](ParamWord v, ParamWord t) { return !constant && n.given(t) ? n.texF(t) : n.f(v); };
  float3 uvw = n.context().uvw;
  float u = uvw.x, v = uvw.y;
  float cu = value(L::coverage_u, L::coverage_u_tex), cv = value(L::coverage_v, L::coverage_v_tex);
  float tu = value(L::translate_frame_u, L::translate_frame_u_tex);
  float tv = value(L::translate_frame_v, L::translate_frame_v_tex);
  float sf = n.f(L::sin_rotate_frame), cf = n.f(L::cos_rotate_frame);
  float su = n.f(L::sin_rotate_uv), cu2 = n.f(L::cos_rotate_uv);
  if (!constant && n.given(L::rotate_frame_tex)) {
    float a = n.texF(L::rotate_frame_tex);
    sf = std::sin(a);
    cf = std::cos(a);
  }
  if (!constant && n.given(L::rotate_uv_tex)) {
    float a = n.texF(L::rotate_uv_tex);
    su = std::sin(a);
    cu2 = std::cos(a);
  }
  float nu = value(L::noise_u, L::noise_u_tex), nv = value(L::noise_v, L::noise_v_tex);
  if (nu != 0.0f || nv != 0.0f) {
    float3 q{u * 16.0f, v * 16.0f, 0.0f};
    u += nu * n.noise().noise(q);
    v += nv * n.noise().noise(q + float3(31.7f, 11.3f, 0.0f));
  }
  // The frame: rotated about its centre, moved, then covering cu x cv of the surface.
  float x = u - 0.5f, y = v - 0.5f;
  u = cf * x + sf * y + 0.5f - tu;
  v = -sf * x + cf * y + 0.5f - tv;
  if (cu != 0.0f) u /= cu;
  if (cv != 0.0f) v /= cv;
  // This test has to precede the repeats: with repeat_u = 4, a point at 0.5 becomes 2 though it
  // lies inside the frame.
  bool outside = (!n.b(L::wrap_u) && (u < 0.0f || u > 1.0f)) || (!n.b(L::wrap_v) && (v < 0.0f || v > 1.0f));
  float ru = value(L::repeat_u, L::repeat_u_tex), rv = value(L::repeat_v, L::repeat_v_tex);
  u *= ru;
  v *= rv;
  // Rows are counted after the repeat. Comparing with != 0 also catches negative odd rows, where %
  // 2 gives -1.
  if (n.b(L::stagger) && floorToInt(v) % 2 != 0) u += 0.5f;
  // Odd tiles run backwards within their own bounds: 1.25 becomes 1.75.
  if (n.b(L::mirror_u) && floorToInt(u) % 2 != 0) u = std::floor(u) + 1.0f - (u - std::floor(u));
  if (n.b(L::mirror_v) && floorToInt(v) % 2 != 0) v = std::floor(v) + 1.0f - (v - std::floor(v));
  u += value(L::offset_u, L::offset_u_tex);
  v += value(L::offset_v, L::offset_v_tex);
  x = u - 0.5f;
  y = v - 0.5f;
  // This rotation turns the repeated texture; the earlier one turned the frame.
  u = cu2 * x + su * y + 0.5f;
  v = -su * x + cu2 * y + 0.5f;
  if (n.b(L::clamp_u)) u = std::fmin(std::fmax(u, 0.0f), 1.0f);
  if (n.b(L::clamp_v)) v = std::fmin(std::fmax(v, 0.0f), 1.0f);
  // Outside an unwrapped frame the texture shows nothing: w = -1 marks it.
  n.out(float3(u, v, outside ? -1.0f : uvw.z));
}

// A zero vector comes back as zero instead of NaN, which covers a normal along Z in texSampler.
float3 safeNormalize(const float3& v) {
  float l = std::sqrt(swd::dot(v, v));
  return l > 0.0f ? v / l : float3(0.0f);
}

void texSampler(const Node& n) {
  namespace L = GraphLayout::TexSampler;
  const ShadingContext& c = n.context();
  Xform t = n.xform(L::transform);  // world to camera
  float3 camPos = t.point(c.worldPos);
  float3 v = c.viewDir;
  float3 nrm = c.normal;
  float3 refl = v - nrm * (2.0f * swd::dot(v, nrm));
  float facing = swd::dot(v, nrm);
  float eta = n.f(L::refraction_ior);
  // A negative facing means the ray meets the front side; into is the normal turned against the
  // ray.
  float3 into = facing < 0 ? nrm : -nrm;
  float ratio = facing < 0 ? (eta != 0.0f ? 1.0f / eta : 1.0f) : eta;
  float cosi = -swd::dot(v, into);
  float k = 1.0f - ratio * ratio * (1.0f - cosi * cosi);
  // A negative k is total internal reflection, and the mirrored ray stands in. Leaving with ratio
  // 1.5 and cosi 0.5 gives k = 1 - 2.25 * 0.75 = -0.6875.
  float3 refr = k < 0 ? refl : v * ratio + into * (ratio * cosi - std::sqrt(k));
  auto obj = [&](const float3& d) { return worldToObjectDir(c, d); };
  float3 uv = c.uvw;
  float3 tu = safeNormalize(swd::cross(nrm, float3(0, 0, 1)));
  float3 tv = swd::cross(tu, nrm);
  // An unknown id writes zero, so a value goes out on every path.
  switch (n.outputId()) {
    case 0: n.out(0.0f); return;
    case 1: case 2: n.out(c.worldPos); return;
    case 3: n.out(c.objectPos); return;
    case 4: n.out(camPos); return;
    case 5: n.out(c.worldPos); return;
    case 6: case 7: n.out(nrm); return;
    case 8: n.out(t.dir(nrm)); return;
    case 9: n.out(obj(nrm)); return;
    case 10: n.out(nrm); return;
    case 11: n.out(refl); return;
    case 12: n.out(obj(refl)); return;
    case 13: n.out(t.dir(refl)); return;
    case 14: n.out(refl); return;
    case 15: n.out(refr); return;
    case 16: n.out(obj(refr)); return;
    case 17: n.out(t.dir(refr)); return;
    case 18: n.out(refr); return;
    case 19: n.out(nrm); return;
    case 20: n.out(t.dir(nrm)); return;
    case 21: n.out(obj(nrm)); return;
    case 22: n.out(nrm); return;
    case 23: n.out(c.gnormal); return;
    case 24: n.out(v); return;
    case 25: case 26: n.out(c.frameTime); return;
    case 27: n.out(0.0f); return;
    case 28: n.out(std::fabs(facing)); return;
    case 29: n.out(swd::dot(c.normal, c.gnormal) < 0 ? 1.0f : 0.0f); return;
    case 30: case 31: n.out(0.0f); return;
    case 32: n.out(uv); return;
    case 33: n.out(float3(std::fmin(std::fmax(uv.x, 0.f), 1.f), std::fmin(std::fmax(uv.y, 0.f), 1.f),
                          std::fmin(std::fmax(uv.z, 0.f), 1.f))); return;
    case 34: n.out(float3(frac(uv.x), frac(uv.y), frac(uv.z))); return;
    case 35: n.out(v); return;
    case 36: n.out(float3(0.0f)); return;
    case 37: n.out(t.dir(tu)); return;
    case 38: n.out(t.dir(tv)); return;
    case 39: n.out(obj(tu)); return;
    case 40: n.out(obj(tv)); return;
    case 41: n.out(float(c.rayDepth)); return;
    case 42: n.out(float(c.pathLength)); return;
    case 43: n.out(float3(0.0f)); return;  // no velocity in the context
    case 44: case 45: case 46: case 47: n.out(0.0f); return;
    case 48: n.out(float3(0.0f)); return;
    case 49: n.out(c.barycentrics); return;
    default: n.out(0.0f); return;
  }
}

void texUVW(const Node& n) {
  namespace L = GraphLayout::TexUVW;
  float3 p = n.given(L::uvwgen) ? n.texV(L::uvwgen) : n.context().uvw;
  int32_t comp = n.i(L::component);
  if (comp >= 1 && comp <= 3) {
    float s = p[comp - 1];
    n.out(float4(s, s, s, 1.0f));
  } else {
    n.out(float4(p, 1.0f));
  }
}

void uvwToTexture(const Node& n) {
  namespace L = GraphLayout::TexUVWGenToTexture;
  float3 p = n.given(L::input) ? n.texV(L::input) : n.context().uvw;
  n.out(float4(p, 1.0f));
}

// Tri-planar projection: each axis's texture is evaluated with the point's coordinates
// across that axis as its uvw, and the three blend by the normal.
void texTriPlanar(const Node& n) {
  namespace L = GraphLayout::TexTriPlanar;
  const ShadingContext& c = n.context();
  const int32_t space = n.i(L::ref_space);
  Xform inv = n.xform(L::node_ref_transform_inv);
  float3 p = space == 0 ? c.objectPos : inv.point(c.worldPos);
  // The normal has to be in the same space as the point, or the weights would belong to other axes
  // than the coordinates.
  float3 nrm = space == 0 ? safeNormalize(worldToObjectDir(c, c.normal)) : safeNormalize(inv.dir(c.normal));
  // Larger sizes and scales repeat the texture more; the scale counts while the size is 0.
  float size = n.given(L::size) ? n.texF(L::size) : 0.0f;
  float scale = n.given(L::scale) ? n.texF(L::scale) : 1.0f;
  p = (p + n.vec(L::frame_offset)) * (size != 0.0f ? size : scale);
  float3 rot = n.vec(L::texture_rotation_rad);
  auto rotate = [](float x, float y, float a) {
    float s = std::sin(a), cs = std::cos(a);
    return float2(cs * x - s * y, s * x + cs * y);
  };
  float3 w = swd::abs(nrm);
  float blend = std::fmin(std::fmax(n.f(L::blend), 0.0f), 1.0f);
  // blend 0: the dominant axis only; 1: weights by the normal's components.
  float top = std::fmax(w.x, std::fmax(w.y, w.z));
  // The factor 0.999 keeps the largest component just above lo even at blend 0, so the sum does
  // not vanish. A normal of (0.8, 0.6, 0) then keeps X alone; at blend 0.5, lo is 0.3996 and the
  // weights, unsquared, come to about 0.667 and 0.333.
  float lo = top * (1.0f - blend) * 0.999f;
  w = swd::max(w - float3(lo), float3(0.0f));
  if (n.i(L::blend_method) == 1) w = w * w;
  float sum = w.x + w.y + w.z;
  // A zero normal has no weights, so Z is used alone.
  w = sum > 0.0f ? w / sum : float3(0.0f, 0.0f, 1.0f);
  const ParamWord tex[3] = {L::texture_x, L::texture_y, L::texture_z};
  float4 r(0.0f);
  for (int a = 0; a < 3; ++a) {
    if (w[a] <= 0.0f) continue;
    float2 uv = a == 0 ? float2(p.y, p.z) : a == 1 ? float2(p.x, p.z) : float2(p.x, p.y);
    uv = rotate(uv.x, uv.y, rot[a]);
    // A copy with its own uvw leaves the caller's context intact for the next axis.
    ShadingContext sub = c;
    sub.uvw = float3(uv, 0.0f);
    r = r + n.callSubGraph(n.i(tex[a]), sub) * w[a];
  }
  if (n.outputId() == 1)
    n.out((r.x + r.y + r.z) / 3.0f);
  else
    n.out(r);
}

}  // namespace

// These are literal ids, while evalUVWNode switches on kTypeId; adding a type means changing both.
bool isUVWNodeType(int32_t id) {
  return id == 0 || id == 9 || id == 10 || id == 17 || id == 32 || id == 83 || id == 90 || id == 91 || id == 95;
}

void evalUVWGenChannel(const Node& n) {
  // whole() is taken only once holds() has accepted kSize.
  if (n.holds(GraphLayout::UVWGenChannel::kSize))
    uvwGenChannel(n.whole());
  else
    uvwGenChannel(n);
}

void evalUVWGenChannel(const WholeNode& n) {
  uvwGenChannel(n);
}

// An unknown type writes no output.
void evalUVWNode(const Node& n) {
  switch (n.typeId()) {
    case GraphLayout::UVWGenChannel::kTypeId: evalUVWGenChannel(n); return;
    case GraphLayout::TexTriPlanar::kTypeId: texTriPlanar(n); return;
    case GraphLayout::UVWGenRandomizer::kTypeId: uvwGenRandomizer(n); return;
    case GraphLayout::UVWGenObject::kTypeId: uvwGenObject(n); return;
    case GraphLayout::MappedTexture::kTypeId: mappedTexture(n); return;
    case GraphLayout::TexSampler::kTypeId: texSampler(n); return;
    case GraphLayout::TexUVW::kTypeId: texUVW(n); return;
    case GraphLayout::TexUVWGenToTexture::kTypeId: uvwToTexture(n); return;
    case GraphLayout::UVWGenMayaPlace2dTexture::kTypeId: mayaPlace2d(n); return;
    default: return;
  }
}

float3 objectToWorldDir(const ShadingContext& c, const float3& d) {
  // Rows of four with the fourth element skipped: a direction takes no translation.
  const float* m = c.objectToWorld;
  return {m[0] * d.x + m[1] * d.y + m[2] * d.z, m[4] * d.x + m[5] * d.y + m[6] * d.z,
          m[8] * d.x + m[9] * d.y + m[10] * d.z};
}

// This applies the inverse of the 3 x 3 part, as cofactors over the determinant, so scale is
// undone: a uniform scale of 2 gives det = 8 and halves d.
float3 worldToObjectDir(const ShadingContext& c, const float3& d) {
  const float* m = c.objectToWorld;
  float a = m[0], b = m[1], cc = m[2], e = m[4], f = m[5], g = m[6], h = m[8], i = m[9], j = m[10];
  float det = a * (f * j - g * i) - b * (e * j - g * h) + cc * (e * i - f * h);
  // A singular or non-finite matrix has no usable inverse; the direction passes unchanged.
  if (det == 0.0f || !std::isfinite(det)) return d;
  float r = 1.0f / det;
  return {((f * j - g * i) * d.x + (cc * i - b * j) * d.y + (b * g - cc * f) * d.z) * r,
          ((g * h - e * j) * d.x + (a * j - cc * h) * d.y + (cc * e - a * g) * d.z) * r,
          ((e * i - f * h) * d.x + (b * h - a * i) * d.y + (a * f - b * e) * d.z) * r};
}

}  // namespace zedx::graph
