// View-dependent nodes and the pattern types. Semantics: node_semantics.md.
#include <cmath>

#include "renderer/shaders/graph/graph_color.h"
#include "renderer/shaders/graph/graph_node.h"

namespace zedx::graph {

namespace {

// t is not clamped here: falloff can pass a value beyond 0 to 1, and the colours then extrapolate.
float4 lerp4(const float4& a, const float4& b, float t) {
  return a + (b - a) * t;
}

// Unpolarised reflectance of a dielectric boundary of relative index eta.
float dielectricFresnel(float cosi, float eta) {
  cosi = clamp01(cosi);
  // Written as a negation so that a NaN index also returns 0.
  if (!(eta > 0.0f)) return 0.0f;
  float sint2 = (1.0f - cosi * cosi) / (eta * eta);
  // Total internal reflection, possible for eta below 1. Returning here also keeps cost above 0,
  // so the denominators below cannot vanish.
  if (sint2 >= 1.0f) return 1.0f;
  float cost = std::sqrt(1.0f - sint2);
  float rs = (cosi - eta * cost) / (cosi + eta * cost);
  float rp = (eta * cosi - cost) / (eta * cosi + cost);
  // Head on with eta 1.5, rs = -0.2 and rp = 0.2, so the mean of the squares is 0.04.
  return 0.5f * (rs * rs + rp * rp);
}

// Reflectance of a conductor of complex index n + ik.
float conductorFresnel(float cosi, float n, float k) {
  // rs and rp are reflectances here, already squared, unlike in dielectricFresnel. Head on with n
  // = 0.2 and k = 3 both equal 9.64 / 10.44, about 0.92.
  cosi = clamp01(cosi);
  float c2 = cosi * cosi, s2 = 1.0f - c2;
  float n2 = n * n, k2 = k * k;
  float t0 = n2 - k2 - s2;
  float a2b2 = std::sqrt(std::fmax(t0 * t0 + 4.0f * n2 * k2, 0.0f));
  float a = std::sqrt(std::fmax(0.5f * (a2b2 + t0), 0.0f));
  float t1 = a2b2 + c2, t2 = 2.0f * a * cosi;
  float rs = (t1 - t2) / std::fmax(t1 + t2, 1e-20f);
  float t3 = c2 * a2b2 + s2 * s2, t4 = t2 * s2;
  float rp = rs * (t3 - t4) / std::fmax(t3 + t4, 1e-20f);
  return clamp01(0.5f * (rs + rp));
}

float3 adjust(float3 c, float gamma, float hue, float sat) {
  // Negative channels go to 0 first, since pow of a negative base with a fractional exponent is
  // NaN. A gamma of 0 or less is ignored.
  if (gamma > 0.0f && gamma != 1.0f)
    for (int k = 0; k < 3; ++k) c[k] = std::pow(std::fmax(c[k], 0.0f), 1.0f / gamma);
  if (hue != 0.0f || sat != 1.0f) {
    float3 hsv = rgbToHsv(c);
    // The shift is in degrees and wraps around: from a hue of 0, -90 gives -0.25, then 0.75.
    hsv.x += hue / 360.0f;
    hsv.x -= std::floor(hsv.x);
    hsv.y = clamp01(hsv.y * sat);
    c = hsvToRgb(hsv);
  }
  return c;
}

void falloff(const Node& n) {
  namespace L = GraphLayout::TexFalloff;
  const ShadingContext& c = n.context();
  // The view frame: Z towards the eye, X level with the world's XY plane.
  const float3 z = -c.viewDir;
  float3 x = swd::cross(float3(0, 0, 1), z);
  float lx = std::sqrt(swd::dot(x, x));
  // Looking straight up or down, the cross product nearly vanishes and gives no direction, so
  // world X is used.
  x = lx > 1e-6f ? x / lx : float3(1, 0, 0);
  const float3 y = swd::cross(z, x);
  float3 dir;
  switch (n.i(L::direction_type)) {
    case 1: dir = x; break;
    case 2: dir = y; break;
    case 3: dir = n.vec(L::explicit_dir_norm); break;
    case 4: dir = objectToWorldDir(c, {1, 0, 0}); break;
    case 5: dir = objectToWorldDir(c, {0, 1, 0}); break;
    case 6: dir = objectToWorldDir(c, {0, 0, 1}); break;
    case 7: dir = {1, 0, 0}; break;
    case 8: dir = {0, 1, 0}; break;
    case 9: dir = {0, 0, 1}; break;
    case 10: dir = n.vec(L::node_ref_offset) - c.worldPos; break;
    default: dir = z; break;
  }
  float ld = std::sqrt(swd::dot(dir, dir));
  // A zero direction, such as a node reference at the shaded point, falls back to the view axis.
  dir = ld > 0.0f ? dir / ld : z;
  float cs = swd::dot(c.normal, dir);
  float t;
  switch (n.i(L::type)) {
    case 0: t = 0.5f * (1.0f - cs); break;                                      // towards / away
    case 1: t = 1.0f - std::fabs(cs); break;                                    // perpendicular / parallel
    case 2: t = dielectricFresnel(std::fabs(cs), n.f(L::fresnel_ior)); break;   // Fresnel
    case 3: t = clamp01(cs); break;                                             // shadow / light
    default: {                                                                  // distance blend
      float d = std::sqrt(swd::dot(c.worldPos - n.vec(L::node_ref_offset), c.worldPos - n.vec(L::node_ref_offset)));
      float nr = n.f(L::dist_near), fr = n.f(L::dist_far);
      // With near 10 and far 20, a distance of 25 gives 1.5, cut to 1 unless extrapolation is on;
      // equal near and far give 0 instead of a division by zero.
      t = fr != nr ? (d - nr) / (fr - nr) : 0.0f;
      if (!n.b(L::dist_extrapolate)) t = clamp01(t);
      break;
    }
  }
  // A blend map replaces the computed weight and is not clamped.
  if (n.b(L::use_blend_input) && n.given(L::blend_input)) t = n.texF(L::blend_input);
  if (n.outputId() == 1)
    n.out(t);
  else
    n.out(lerp4(n.texA(L::color1), n.texA(L::color2), t));
}

void fresnel(const Node& n) {
  namespace L = GraphLayout::TexFresnel;
  const ShadingContext& c = n.context();
  float ior = n.given(L::fresnel_ior_tex) ? n.texF(L::fresnel_ior_tex) : n.f(L::fresnel_ior);
  // The absolute value makes both sides of the surface react alike.
  float cs = std::fabs(swd::dot(c.normal, c.viewDir));
  float f = dielectricFresnel(cs, ior);
  n.out(lerp4(n.texA(L::white_color), n.texA(L::black_color), f));
}

void complexFresnel(const Node& n) {
  namespace L = GraphLayout::TexComplexFresnel;
  const ShadingContext& c = n.context();
  float cs = std::fabs(swd::dot(c.normal, c.viewDir));
  float3 r{conductorFresnel(cs, n.f(L::n_red), n.f(L::k_red)), conductorFresnel(cs, n.f(L::n_green), n.f(L::k_green)),
           conductorFresnel(cs, n.f(L::n_blue), n.f(L::k_blue))};
  n.out(float4(adjust(r, n.f(L::gamma), n.f(L::hue), n.f(L::sat)), 1.0f));
}

// Reflectance of a film of `thickness` nanometres between the outside and the inside,
// at normal incidence, for a wavelength in nanometres.
float thinFilm(float thickness, float lambda, float n0, float n1, float n2) {
  if (!(n0 > 0.0f && n1 > 0.0f && n2 > 0.0f)) return 0.0f;
  float r01 = (n0 - n1) / (n0 + n1), r12 = (n1 - n2) / (n1 + n2);
  // The phase gained on the way through the film and back. For n0 = n2 = 1, n1 = 1.5, a thickness
  // of 85 and lambda 510, phi is pi and the result 0.16 / 1.0816, about 0.148; at thickness 0 the
  // two reflections cancel.
  float phi = 4.0f * 3.14159265f * n1 * thickness / lambda;
  float cp = std::cos(phi);
  float num = r01 * r01 + r12 * r12 + 2.0f * r01 * r12 * cp;
  float den = 1.0f + r01 * r01 * r12 * r12 + 2.0f * r01 * r12 * cp;
  return den > 0.0f ? clamp01(num / den) : 0.0f;
}

void texThinFilm(const Node& n) {
  namespace L = GraphLayout::TexThinFilm;
  float m = intensity(n.texA(L::thickness_map).xyz());
  float t = n.f(L::thickness_min) + (n.f(L::thickness_max) - n.f(L::thickness_min)) * clamp01(m);
  float e = n.f(L::ior_ext), f = n.f(L::ior_film), i = n.f(L::ior_int);
  // One wavelength stands for each of red, green and blue; the differing phases give the film its
  // colour.
  float3 r{thinFilm(t, 650.0f, e, f, i), thinFilm(t, 510.0f, e, f, i), thinFilm(t, 475.0f, e, f, i)};
  n.out(float4(adjust(r, n.f(L::gamma), n.f(L::hue), n.f(L::sat)), 1.0f));
}

}  // namespace

void evalViewNode(const Node& n) {
  switch (n.typeId()) {
    case GraphLayout::TexFalloff::kTypeId: falloff(n); return;
    case GraphLayout::TexComplexFresnel::kTypeId: complexFresnel(n); return;
    case GraphLayout::TexFresnel::kTypeId: fresnel(n); return;
    case GraphLayout::TexThinFilm::kTypeId: texThinFilm(n); return;
    default: return;
  }
}

}  // namespace zedx::graph
