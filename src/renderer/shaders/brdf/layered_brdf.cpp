/*
 * Reduces a hit's surface inputs to per-hit constants, then evaluates and samples directions with
 * them. makeLayeredBRDF comes first; the other functions only read its result. chooseLobes turns
 * the cosine of wo into lobe probabilities, and sampleBRDF and evalBRDF both take them from there,
 * which keeps the reported pdf equal to the one drawn with. sampleBRDF picks one lobe and draws a
 * direction, then calls evalBRDF for the weight over all rough lobes; delta lobes return their own
 * weight directly.
 */
#include "renderer/shaders/brdf/layered_brdf.h"

#include <algorithm>
#include <cmath>

namespace zedx {
namespace {

constexpr float kInvPi = 0.318309886183791f;

float mean(swd::float3 c) {
  return (c.x + c.y + c.z) * (1.0f / 3.0f);
}

// 16-point Gauss-Legendre nodes and weights on [-1, 1], positive half.
constexpr double kGLNodes[8] = {0.0950125098376374, 0.2816035507792589, 0.4580167776572274, 0.6178762444026438,
                                0.7554044083550030, 0.8656312023878318, 0.9445750230732326, 0.9894009349916499};
constexpr double kGLWeights[8] = {0.1894506104550685, 0.1826034150449236, 0.1691565193950025,
                                  0.1495959888165767, 0.1246289712555339, 0.0951585116824928,
                                  0.0622535239386479, 0.0271524594117541};

// 2 * integral of F(mu) mu over [0, 1]: the cosine-weighted mean reflectance. Past the
// critical cosine F is 1, so only the smooth part goes to the quadrature.
float fresnelAverage(float eta) {
  double lo = 0, sum = 0;
  if (eta < 1.0f) {
    // Below the critical cosine F is 1 and 2 * integral of mu is lo * lo. For eta = 1 / 1.5, lo is
    // about 0.745 and the sum starts at 0.556.
    lo = std::sqrt(std::max(0.0, 1.0 - double(eta) * eta));
    sum = lo * lo;
  }
  // Maps the nodes from [-1, 1] to [lo, 1]; half is also the factor by which the weights shrink.
  const double half = 0.5 * (1.0 - lo), mid = 0.5 * (1.0 + lo);
  for (int i = 0; i < 8; ++i) {
    for (double sgn : {-1.0, 1.0}) {
      const double mu = mid + sgn * half * kGLNodes[i];
      sum += 2.0 * half * kGLWeights[i] * fresnelDielectric(float(mu), eta) * mu;
    }
  }
  return float(std::min(sum, 1.0));
}

swd::float3 mirror(swd::float3 w) {
  return {-w.x, -w.y, w.z};
}

float diffuseCoupling(const LayeredBRDF& b, float lo, float li) {
  if (!b.reflection) return 1.0f;
  const float rest = 1.0f - b.layerAverage;
  return rest > 1e-6f ? (1.0f - lo) * (1.0f - li) / rest : 0.0f;
}

// The rough refraction's f * |cos_i| and pdf for wi below the surface.
LobeValue evalTransmission(const LayeredBRDF& b, swd::float3 wo, swd::float3 wi) {
  const float eta = b.refrEta;
  swd::float3 h = -(wo + wi * eta);
  const float len2 = swd::dot(h, h);
  // With eta = 1 and wi = -wo the ray goes straight on and no half vector exists.
  if (!(len2 > 0.0f)) return {};
  h = h * (1.0f / std::sqrt(len2));
  // The vector points to the wo side for eta above 1 and away from it below 1, so it is flipped to
  // the upper side, where D is defined.
  if (h.z < 0.0f) h = -h;
  const float woh = swd::dot(wo, h), wih = swd::dot(wi, h);
  // A facet refracts only between its two sides, so wo and wi must lie on opposite ones.
  if (woh <= 0.0f || wih >= 0.0f) return {};
  const float denom = woh + eta * wih;
  // Converts a density over facet normals into one over wi. The pdf returned below needs it
  // because sampleMicrofacetNormal draws h, not wi.
  const float jacobian = eta * eta * -wih / (denom * denom);
  const float D = microfacetD(b.refrLobe, h);
  const float G = 1.0f / (1.0f + smithLambda(b.refrLobe, wo) + smithLambda(b.refrLobe, -wi));
  return {woh * D * G * jacobian / wo.z, D * h.z * jacobian};
}

}  // namespace

float fresnelDielectric(float cosTheta, float eta) {
  const float c = std::clamp(cosTheta, 0.0f, 1.0f);
  const float s2t = (1.0f - c * c) / (eta * eta);
  // By Snell's law this is the squared sine of the transmitted angle; at 1 or above no ray is
  // transmitted and all light reflects.
  if (s2t >= 1.0f) return 1.0f;
  const float ct = std::sqrt(1.0f - s2t);
  const float rs = (c - eta * ct) / (c + eta * ct);
  const float rp = (eta * c - ct) / (eta * c + ct);
  // Unpolarised light averages both polarisations. At normal incidence with eta = 1.5, rs = -0.2
  // and rp = 0.2, giving 0.04.
  return 0.5f * (rs * rs + rp * rp);
}

LayeredBRDF makeLayeredBRDF(const SurfaceInputs& s, bool inside) {
  LayeredBRDF b;
  b.emission = s.emission;
  const bool flipIOR = inside && s.refraction;
  b.reflection = s.reflection && s.reflAmount > 0.0f;
  // Without a reflection layer the metalness is dropped, otherwise it would darken the diffuse
  // below with nothing reflecting in its place.
  b.metalness = b.reflection ? s.metalness : 0.0f;
  if (b.reflection) {
    b.reflTint = swd::lerp(s.reflTint, s.diffuse, b.metalness);
    b.reflAmount = s.reflAmount;
    b.reflDelta = s.roughness < kDeltaRoughness;
    // The roughness is floored so that the lobe's parameters stay usable even when reflDelta keeps
    // it from being evaluated.
    b.reflLobe = {s.brdfType, std::max(s.roughness, kDeltaRoughness), s.gtrGamma};
    b.fresnel = s.fresnel;
    b.fresnelEta = flipIOR ? 1.0f / s.fresnelIOR : s.fresnelIOR;
    // The weight is linear in F, so its mean needs only the mean of F. fresnelEta must be set
    // before this line.
    b.layerAverage = b.reflAmount * (b.fresnel ? b.metalness + (1.0f - b.metalness) * fresnelAverage(b.fresnelEta) : 1.0f);
  }
  b.refraction = s.refraction;
  if (b.refraction) {
    b.refrColor = s.refrColor;
    b.refrEta = flipIOR ? 1.0f / s.refrIOR : s.refrIOR;
    b.refrDelta = s.refrRoughness < kDeltaRoughness;
    b.refrLobe = {kGTR, std::max(s.refrRoughness, kDeltaRoughness), 2.0f};
  }
  b.diffuse = s.diffuse * (1.0f - b.metalness);
  // Per component, the share that refracts is lost to the diffuse: 0.2 under a refraction colour
  // of 0.9 leaves 0.02.
  if (b.refraction) b.diffuse = b.diffuse * (swd::float3(1.0f) - b.refrColor);
  return b;
}

float layerWeight(const LayeredBRDF& b, float mu) {
  if (!b.reflection) return 0.0f;
  if (!b.fresnel) return b.reflAmount;
  return b.reflAmount * (b.metalness + (1.0f - b.metalness) * fresnelDielectric(mu, b.fresnelEta));
}

// Probabilities follow each lobe's share of the light. With lo = 0.04, a white tint and diffuse
// 0.5 the shares are 0.04 and 0.48, hence about 0.077 and 0.923. If every share is 0, all stay 0
// and sampleBRDF returns an invalid sample.
LobeChoice chooseLobes(const LayeredBRDF& b, float muO) {
  const float lo = layerWeight(b, muO);
  LobeChoice c;
  if (b.reflection) c.refl = lo * mean(b.reflTint);
  if (b.refraction) c.refr = (1.0f - lo) * mean(b.refrColor);
  if (diffuseCoupling(b, lo, 0.0f) > 0.0f) c.diff = (1.0f - lo) * mean(b.diffuse);
  const float sum = c.refl + c.refr + c.diff;
  if (!(sum > 0.0f)) return {};
  c.refl /= sum;
  c.refr /= sum;
  c.diff /= sum;
  return c;
}

bool refusesLobe(const LayeredBRDF& b, float muO, LobeSet lobes) {
  if (lobes.all()) return false;
  const LobeChoice p = chooseLobes(b, muO);
  return (p.refl > 0.0f && !lobes.reflection) || (p.refr > 0.0f && !lobes.refraction) ||
         (p.diff > 0.0f && !lobes.diffuse);
}

BRDFEval evalBRDF(const LayeredBRDF& b, swd::float3 wo, swd::float3 wi, LobeSet pdfLobes) {
  BRDFEval e;
  if (wo.z <= 0.0f) return e;
  const LobeChoice p = chooseLobes(b, wo.z);
  const float lo = layerWeight(b, wo.z);
  if (wi.z > 0.0f) {
    if (p.refl > 0.0f && !b.reflDelta) {
      const LobeValue v = evalLobe(b.reflLobe, wo, wi);
      // Taking the smaller of the two layer weights keeps the value the same when wo and wi are
      // swapped.
      e.fcos = e.fcos + b.reflTint * (std::min(lo, layerWeight(b, wi.z)) * v.fcos);
      // The pdf adds up over the lobes, each times its probability, since any of them could have
      // drawn this wi.
      if (pdfLobes.reflection) e.pdf += p.refl * v.pdf;
    }
    if (p.diff > 0.0f) {
      const float base = wi.z * kInvPi;
      e.fcos = e.fcos + b.diffuse * (diffuseCoupling(b, lo, layerWeight(b, wi.z)) * base);
      if (pdfLobes.diffuse) e.pdf += p.diff * base;
    }
  } else if (wi.z < 0.0f && p.refr > 0.0f && !b.refrDelta) {
    const LobeValue v = evalTransmission(b, wo, wi);
    e.fcos = b.refrColor * ((1.0f - lo) * v.fcos);
    if (pdfLobes.refraction) e.pdf = p.refr * v.pdf;
  }
  return e;
}

BRDFSample sampleBRDF(const LayeredBRDF& b, swd::float3 wo, swd::float3 u) {
  BRDFSample s;
  if (wo.z <= 0.0f) return s;
  const LobeChoice p = chooseLobes(b, wo.z);
  const float lo = layerWeight(b, wo.z);
  const swd::float2 uv = {u.y, u.z};
  // u.x is cut into the ranges [0, refl), [refl, refl + refr) and the rest; u.y and u.z stay
  // unused for the direction.
  if (u.x < p.refl) {
    if (b.reflDelta) {
      s.wi = mirror(wo);
      s.weight = b.reflTint * (lo / p.refl);
      s.pdf = p.refl;
      s.delta = s.valid = true;
      return s;
    }
    if (!sampleLobe(b.reflLobe, wo, uv, s.wi)) return s;
  } else if (u.x < p.refl + p.refr) {
    if (b.refrDelta) {
      // refract expects the incident over the transmitted index, the inverse of refrEta, and
      // returns a zero vector on total internal reflection.
      s.wi = swd::refract(-wo, swd::float3(0, 0, 1), 1.0f / b.refrEta);
      if (s.wi.z == 0.0f && s.wi.x == 0.0f && s.wi.y == 0.0f) s.wi = mirror(wo);  // total internal reflection
      s.weight = b.refrColor * ((1.0f - lo) / p.refr);
      s.pdf = p.refr;
      s.delta = s.valid = true;
      return s;
    }
    const swd::float3 h = sampleMicrofacetNormal(b.refrLobe, uv);
    if (swd::dot(wo, h) <= 0.0f) return s;
    s.wi = swd::refract(-wo, h, 1.0f / b.refrEta);
    // A facet that reflects totally yields the zero vector, which fails this test as well, so the
    // sample is lost.
    if (!(s.wi.z < 0.0f)) return s;
    s.wi = swd::normalize(s.wi);
  } else if (p.diff > 0.0f) {
    s.wi = sampleCosineHemisphere(uv);
  } else {
    return s;
  }
  // Evaluates every rough lobe, not just the one drawn, so that the weight divides the full value
  // by the full density.
  const BRDFEval e = evalBRDF(b, wo, s.wi);
  // A direction drawn to where no lobe has density is dropped before the division.
  if (!(e.pdf > 0.0f)) return s;
  s.weight = {e.fcos.x / e.pdf, e.fcos.y / e.pdf, e.fcos.z / e.pdf};
  s.pdf = e.pdf;
  s.valid = true;
  return s;
}

}  // namespace zedx
