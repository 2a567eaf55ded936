#pragma once
// The energy-conserving layered model a hit shades with, in the shading frame (normal
// +z, the side wo is on).
//
// From the top: the reflection layer takes L(mu) = amount * (m + (1 - m) F(mu)) of the
// light (F the dielectric Fresnel term at the IOR, 1 with `fresnelType` 0, m the
// metalness), tinted by lerp(reflColor, diffuse, m); the refraction takes
// refractionColor of what is left; Lambert (diffuse * (1 - m)) the rest.
// Choices that keep it reciprocal and its albedo at most 1:
// - the reflection lobe is weighted by min(L(mu_o), L(mu_i)), macro-normal cosines, so
//   it never hands out more than the layer takes (a mirror coat gets L(mu_o) exactly);
// - the diffuse below is weighted (1 - L(mu_o)) (1 - L(mu_i)) / (1 - Lavg), Lavg the
//   cosine-weighted mean of L, so its albedo is (1 - L(mu_o)) * diffuse exactly;
// - the refraction is weighted (1 - L(mu_o)) * refractionColor; its lobe is GGX at
//   the refraction roughness (delta below kDeltaRoughness) and radiance is not scaled
//   by the IOR ratio, so a closed glass object in a uniform light stays at 1. Total
//   internal reflection sends a smooth refraction's share back as a mirror; a rough
//   one loses the facets that reflect totally (a small, bounded loss);
// - with refraction, a back-side hit is inside the medium: both IORs are inverted.
//   Without refraction the material is two-sided.
#include <swd/hlsl.h>

#include "renderer/shaders/brdf/microfacet.h"
#include "renderer/shaders/brdf/shading_frame.h"
#include "renderer/shaders/brdf/surface_inputs.h"

namespace zedx {

// Dielectric Fresnel reflectance for cos(theta) on the incident side and the IOR ratio
// eta = n_transmitted / n_incident (1 past the critical angle).
float fresnelDielectric(float cosTheta, float eta);

// The per-hit constants of the model (independent of the directions).
struct LayeredBRDF {
  swd::float3 emission{0};
  swd::float3 diffuse{0};  // what the Lambert layer reflects, after metalness and refraction
  bool reflection = false;
  bool reflDelta = false;
  Lobe reflLobe;
  swd::float3 reflTint{0};
  float reflAmount = 0;
  float metalness = 0;
  bool fresnel = false;
  float fresnelEta = 1;  // the Fresnel IOR ratio seen from the wo side
  float layerAverage = 0;
  bool refraction = false;
  bool refrDelta = false;
  Lobe refrLobe;
  swd::float3 refrColor{0};
  float refrEta = 1;  // n_t / n_i for a ray leaving the wo side
};

// `inside`: the hit is on the back side of the surface (wo below the geometric normal).
LayeredBRDF makeLayeredBRDF(const SurfaceInputs& s, bool inside);

// The reflection layer's weight L(mu).
float layerWeight(const LayeredBRDF& b, float mu);

struct BRDFSample {
  swd::float3 wi{0};
  swd::float3 weight{0};  // f * |cos| / pdf; for a delta lobe its value / pdf
  float pdf = 0;          // per solid angle; for a delta lobe the probability of choosing it
  bool delta = false;
  bool valid = false;
};

struct BRDFEval {
  swd::float3 fcos{0};  // f * |cos(theta_i)| of the lobes that are not delta
  float pdf = 0;        // the density sampleBRDF draws wi with (by the lobes asked for)
};

// Which lobes count: those a path may still go on by.
struct LobeSet {
  bool reflection = true, refraction = true, diffuse = true;
  bool all() const { return reflection && refraction && diffuse; }
};

// Three uniform numbers: the first picks the lobe, the other two the direction.
BRDFSample sampleBRDF(const LayeredBRDF& b, swd::float3 wo, swd::float3 u);
// `pdfLobes`: the pdf only of drawing wi by those lobes (fcos is every lobe's).
BRDFEval evalBRDF(const LayeredBRDF& b, swd::float3 wo, swd::float3 wi, LobeSet pdfLobes = {});

// The probabilities sampleBRDF picks reflection, refraction and diffuse with.
struct LobeChoice {
  float refl = 0, refr = 0, diff = 0;
};
LobeChoice chooseLobes(const LayeredBRDF& b, float muO);

// World-space forms: `n` is the shading normal, turned here to the side wo is on.
// (callableGGXDir and callableGGXBRDF are sampleLobe and evalLobe of the kGTR lobe at
// gamma 2 in such a frame.)
inline ShadingFrame facingFrame(swd::float3 n, swd::float3 wo) {
  return ShadingFrame(swd::dot(n, wo) < 0.0f ? -n : n);
}

inline BRDFSample sampleBRDF(const LayeredBRDF& b, const ShadingFrame& f, swd::float3 wo, swd::float3 u) {
  BRDFSample s = sampleBRDF(b, f.toLocal(wo), u);
  s.wi = f.toWorld(s.wi);
  return s;
}

inline BRDFEval evalBRDF(const LayeredBRDF& b, const ShadingFrame& f, swd::float3 wo, swd::float3 wi,
                         LobeSet pdfLobes = {}) {
  return evalBRDF(b, f.toLocal(wo), f.toLocal(wi), pdfLobes);
}

// Whether a lobe sampleBRDF may pick is missing from `lobes`.
bool refusesLobe(const LayeredBRDF& b, float muO, LobeSet lobes);

}  // namespace zedx
