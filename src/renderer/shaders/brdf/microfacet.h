#pragma once
// The reflection layer's five distributions, in the shading frame (normal +z). Each
// lobe has unit albedo at most and is sampled in proportion to its microfacet normal
// distribution (Phong: to its lobe about the mirror direction), so the sample weight
// f * cos / pdf stays near 1.
//
// Choices, by `brdfType` (alpha = roughness, not squared, so glossiness 0.99 is
// still a lobe a float can resolve):
// 0 Phong: lobe cos^n about the mirror direction, n = 2 / alpha^2 - 2, normalised
//   (n + 1) / (2 pi), divided by max(cos_i, cos_o) and masked by the separable Smith
//   term of Beckmann at alpha (symmetric, so reciprocal);
// 1 Blinn: microfacet, D = (n + 2) / (2 pi) cos^n(theta_h), the same n, Smith of
//   Beckmann at alpha (the usual match of the two);
// 2 Ward: the bounded-albedo form f = exp(-tan^2 / alpha^2) / (pi alpha^2) *
//   (h.h) / (h.n)^4 with h = wi + wo unnormalised; it carries its own geometry term,
//   so no Smith term; sampled as Beckmann;
// 3 Beckmann: microfacet, exact Smith (erf form);
// 4 generalised Trowbridge-Reitz, D = c / (1 + (alpha^2 - 1) cos^2)^gamma; Smith of
//   GGX at alpha (exact at gamma 2, which is GGX). GGX itself (gamma 2) samples the
//   normals visible from wo, so its weight is G / G1(wo), at most 1.
// The microfacet lobes use the height-correlated Smith term 1 / (1 + L(wo) + L(wi)).
// Fresnel is not part of a lobe (the layering weighs it).
#include <swd/hlsl.h>

namespace zedx {

enum BRDFType : int { kPhong = 0, kBlinn = 1, kWard = 2, kBeckmann = 3, kGTR = 4 };

// Roughness below this is a mirror (a delta lobe).
inline constexpr float kDeltaRoughness = 1e-3f;

struct Lobe {
  int type = kGTR;
  float alpha = 0.5f;
  float gamma = 2.0f;
};

struct LobeValue {
  float fcos = 0;  // f * cos(theta_i)
  float pdf = 0;   // per solid angle
};

// Both directions in the upper hemisphere, unit length; zero otherwise.
LobeValue evalLobe(const Lobe& lobe, swd::float3 wo, swd::float3 wi);

// A direction for wo from two uniform numbers; false when it falls below the surface.
bool sampleLobe(const Lobe& lobe, swd::float3 wo, swd::float2 u, swd::float3& wi);

// The distribution's D(h) and its Smith lambda, for the refraction lobe and tests.
float microfacetD(const Lobe& lobe, swd::float3 h);
float smithLambda(const Lobe& lobe, swd::float3 w);
// A microfacet normal drawn with density D(h) cos(theta_h) (Phong: its Blinn twin).
swd::float3 sampleMicrofacetNormal(const Lobe& lobe, swd::float2 u);
// A cosine-distributed direction about +z (density cos / pi).
swd::float3 sampleCosineHemisphere(swd::float2 u);

}  // namespace zedx
