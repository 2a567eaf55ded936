#include "renderer/shaders/brdf/microfacet.h"

#include <algorithm>
#include <cmath>

#include "renderer/shaders/brdf/shading_frame.h"

namespace zedx {
namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kInvPi = 0.318309886183791f;

float sin2(swd::float3 w) {
  return w.x * w.x + w.y * w.y;
}

// The cos^n exponent a roughness stands for.
float phongExponent(float alpha) {
  return std::max(2.0f / (alpha * alpha) - 2.0f, 0.0f);
}

// A unit vector about +z from sin^2(theta) and phi.
swd::float3 fromSin2(float s2, float phi) {
  s2 = std::clamp(s2, 0.0f, 1.0f);
  const float s = std::sqrt(s2);
  return {s * std::cos(phi), s * std::sin(phi), std::sqrt(1.0f - s2)};
}

swd::float3 fromTan2(float t2, float phi) {
  const float c = 1.0f / std::sqrt(1.0f + t2);
  const float s = std::sqrt(t2) * c;
  return {s * std::cos(phi), s * std::sin(phi), c};
}

float beckmannLambda(float alpha, swd::float3 w) {
  const float s = std::sqrt(sin2(w));
  if (s <= 0.0f || w.z <= 0.0f) return 0.0f;
  const float a = w.z / (alpha * s);
  if (a > 6.0f) return 0.0f;
  return std::max(0.5f * (std::exp(-a * a) / (a * 1.7724538509f) - std::erfc(a)), 0.0f);
}

float ggxLambda(float alpha, swd::float3 w) {
  if (w.z <= 0.0f) return 0.0f;
  const float t2 = sin2(w) / (w.z * w.z);
  const float x = alpha * alpha * t2;
  return x / (2.0f * (1.0f + std::sqrt(1.0f + x)));
}

// The normalisation of the generalised Trowbridge-Reitz distribution.
float gtrNorm(float a2, float gamma) {
  if (std::fabs(a2 - 1.0f) < 1e-5f) return kInvPi;
  const double A = a2, lnA = std::log(A);
  if (std::fabs(gamma - 1.0f) < 1e-4f) return float((A - 1.0) / (kPi * lnA));
  const double g = gamma;
  return float((g - 1.0) * (A - 1.0) / (-kPi * std::expm1((1.0 - g) * lnA)));
}

// cos^2(theta_h) at the quantile u of the density D(h) cos(theta_h), and back, for the
// distributions without a closed-form Smith term.
double quantileCos2(const Lobe& lobe, double u) {
  if (lobe.type == kBlinn) return std::pow(1.0 - u, 2.0 / (phongExponent(lobe.alpha) + 2.0));
  const double A = double(lobe.alpha) * lobe.alpha, g = lobe.gamma;
  if (std::fabs(A - 1.0) < 1e-5) return 1.0 - u;
  if (std::fabs(g - 1.0) < 1e-4) return -std::expm1((1.0 - u) * std::log(A)) / (1.0 - A);
  const double t = std::exp((1.0 - g) * std::log(A)) * (1.0 - u) + u;
  return -std::expm1(std::log(t) / (1.0 - g)) / (1.0 - A);
}

double quantileOfCos2(const Lobe& lobe, double c2) {
  if (lobe.type == kBlinn) return 1.0 - std::pow(c2, 0.5 * (phongExponent(lobe.alpha) + 2.0));
  const double A = double(lobe.alpha) * lobe.alpha, g = lobe.gamma;
  if (std::fabs(A - 1.0) < 1e-5) return 1.0 - c2;
  const double x = std::log1p(-(1.0 - A) * c2);  // log(1 + (A - 1) cos^2)
  if (std::fabs(g - 1.0) < 1e-4) return 1.0 - x / std::log(A);
  const double a1 = std::exp((1.0 - g) * std::log(A));
  return (std::exp((1.0 - g) * x) - a1) / (1.0 - a1);
}

// 16-point Gauss-Legendre on [0, 1].
constexpr double kGL16x[8] = {0.0950125098376374, 0.2816035507792589, 0.4580167776572274, 0.6178762444026438,
                              0.7554044083550030, 0.8656312023878318, 0.9445750230732326, 0.9894009349916499};
constexpr double kGL16w[8] = {0.1894506104550685, 0.1826034150449236, 0.1691565193950025, 0.1495959888165767,
                              0.1246289712555339, 0.0951585116824928, 0.0622535239386479, 0.0271524594117541};

// Smith's lambda as the mean, over microfacet normals drawn with D(h) cos(theta_h), of
// the part of a facet's projected area that faces away from w: with t = tan(theta_w)
// tan(theta_h), the azimuth mean of max(0, -1 - t cos(phi)) is
// (sqrt(t^2 - 1) - acos(1 / t)) / pi for t > 1. Only the facets steeper than
// 90 degrees - theta_w count; the quantile is substituted u = 1 - (1 - u_c) s^2, which
// makes the integrand smooth at the tail.
float numericLambda(const Lobe& lobe, swd::float3 w) {
  const double s2 = double(w.x) * w.x + double(w.y) * w.y, mu = w.z;
  if (s2 <= 0.0 || mu <= 0.0) return 0.0f;
  const double tanW = std::sqrt(s2) / mu;
  const double uc = quantileOfCos2(lobe, tanW * tanW / (1.0 + tanW * tanW));
  const double span = 1.0 - uc;
  if (!(span > 0.0)) return 0.0f;
  double sum = 0;
  for (int i = 0; i < 8; ++i) {
    for (double sgn : {-1.0, 1.0}) {
      const double s = 0.5 + sgn * 0.5 * kGL16x[i];
      const double u = 1.0 - span * s * s;
      const double c2 = quantileCos2(lobe, u);
      if (!(c2 > 0.0)) continue;
      const double t = tanW * std::sqrt((1.0 - c2) / c2);
      if (t <= 1.0) continue;
      const double g = (std::sqrt(t * t - 1.0) - std::acos(1.0 / t)) / kPi;
      sum += 0.5 * kGL16w[i] * g * 2.0 * span * s;
    }
  }
  return float(sum);
}

// Whether the lobe samples the normals visible from wo (GGX: in closed form).
bool visibleNormals(const Lobe& lobe) { return lobe.type == kGTR && lobe.gamma == 2.0f; }

// A GGX microfacet normal drawn with density D(h) G1(wo) max(0, wo.h) / wo.z (Heitz,
// "Sampling the GGX distribution of visible normals", 2018): fewer samples turn away
// from wo or below the surface than with D(h) cos(theta_h), so a glossy highlight's
// BRDF samples weigh alike.
swd::float3 sampleVisibleGGXNormal(float alpha, swd::float3 wo, swd::float2 u) {
  const swd::float3 v = swd::normalize(swd::float3(alpha * wo.x, alpha * wo.y, wo.z));
  const float len2 = v.x * v.x + v.y * v.y;
  const swd::float3 t1 = len2 > 0.0f ? swd::float3(-v.y, v.x, 0.0f) * (1.0f / std::sqrt(len2)) : swd::float3(1, 0, 0);
  const swd::float3 t2 = swd::cross(v, t1);
  const float r = std::sqrt(u.x), phi = 2.0f * kPi * u.y;
  const float p1 = r * std::cos(phi);
  const float s = 0.5f * (1.0f + v.z);
  const float p2 = (1.0f - s) * std::sqrt(std::max(0.0f, 1.0f - p1 * p1)) + s * r * std::sin(phi);
  const swd::float3 n = t1 * p1 + t2 * p2 + v * std::sqrt(std::max(0.0f, 1.0f - p1 * p1 - p2 * p2));
  return swd::normalize(swd::float3(alpha * n.x, alpha * n.y, std::max(0.0f, n.z)));
}

}  // namespace

float microfacetD(const Lobe& lobe, swd::float3 h) {
  if (h.z <= 0.0f) return 0.0f;
  const float s2 = sin2(h), c2 = h.z * h.z;
  const float a2 = lobe.alpha * lobe.alpha;
  switch (lobe.type) {
    case kPhong:
    case kBlinn: {
      const float n = phongExponent(lobe.alpha);
      return (n + 2.0f) * (0.5f * kInvPi) * std::exp(0.5f * n * std::log1p(-std::min(s2, 1.0f)));
    }
    case kWard:
    case kBeckmann:
      return std::exp(-s2 / (c2 * a2)) / (kPi * a2 * c2 * c2);
    default: {
      const float denom = s2 + a2 * c2;  // 1 + (a^2 - 1) cos^2, without the cancellation
      return gtrNorm(a2, lobe.gamma) / std::pow(denom, lobe.gamma);
    }
  }
}

float smithLambda(const Lobe& lobe, swd::float3 w) {
  switch (lobe.type) {
    case kBlinn:
      return numericLambda(lobe, w);
    case kGTR:
      return lobe.gamma == 2.0f ? ggxLambda(lobe.alpha, w) : numericLambda(lobe, w);
    default:
      return beckmannLambda(lobe.alpha, w);
  }
}

swd::float3 sampleMicrofacetNormal(const Lobe& lobe, swd::float2 u) {
  const float phi = 2.0f * kPi * u.y;
  const float v = 1.0f - u.x;  // in (0, 1] for u.x in [0, 1)
  const float a2 = lobe.alpha * lobe.alpha;
  switch (lobe.type) {
    case kPhong:
    case kBlinn: {
      const float n = phongExponent(lobe.alpha);
      return fromSin2(-std::expm1(2.0f * std::log(v) / (n + 2.0f)), phi);
    }
    case kWard:
    case kBeckmann:
      return fromTan2(-a2 * std::log(v), phi);
    default: {
      if (std::fabs(a2 - 1.0f) < 1e-5f) return fromSin2(u.x, phi);
      if (lobe.gamma == 2.0f) return fromTan2(a2 * u.x / v, phi);
      const double A = a2, lnA = std::log(A), x = u.x;
      double s2;
      if (std::fabs(lobe.gamma - 1.0f) < 1e-4f) {
        s2 = (std::exp((1.0 - x) * lnA) - A) / (1.0 - A);
      } else {
        const double g = lobe.gamma;
        const double t = std::exp((1.0 - g) * lnA) * (1.0 - x) + x;
        s2 = (std::pow(t, 1.0 / (1.0 - g)) - A) / (1.0 - A);
      }
      return fromSin2(float(s2), phi);
    }
  }
}

swd::float3 sampleCosineHemisphere(swd::float2 u) {
  return fromSin2(u.x, 2.0f * kPi * u.y);
}

LobeValue evalLobe(const Lobe& lobe, swd::float3 wo, swd::float3 wi) {
  if (wo.z <= 0.0f || wi.z <= 0.0f) return {};
  const float a2 = lobe.alpha * lobe.alpha;
  if (lobe.type == kPhong) {
    const swd::float3 d = swd::float3(-wo.x, -wo.y, wo.z) - wi;
    const float oneMinusC = 0.5f * swd::dot(d, d);
    if (oneMinusC >= 1.0f) return {};
    const float n = phongExponent(lobe.alpha);
    const float value = (n + 1.0f) * (0.5f * kInvPi) * std::exp(n * std::log1p(-oneMinusC));
    const float masking = 1.0f / ((1.0f + beckmannLambda(lobe.alpha, wo)) * (1.0f + beckmannLambda(lobe.alpha, wi)));
    return {value * (wi.z / std::max(wi.z, wo.z)) * masking, value};
  }
  const swd::float3 sum = wo + wi;
  const float len2 = swd::dot(sum, sum);
  if (len2 <= 0.0f) return {};
  const swd::float3 h = sum * (1.0f / std::sqrt(len2));
  const float woh = swd::dot(wo, h);
  const float D = microfacetD(lobe, h);
  const float pdf = D * h.z / (4.0f * woh);
  if (lobe.type == kWard) {
    const float c2 = h.z * h.z;
    const float e = std::exp(-sin2(h) / (c2 * a2)) / (kPi * a2);
    // (h.h) / (h.n)^4 of the unnormalised half vector
    const float hn = sum.z;
    return {e * len2 / (hn * hn * hn * hn) * wi.z, pdf};
  }
  const float lambdaO = smithLambda(lobe, wo);
  const float G = 1.0f / (1.0f + lambdaO + smithLambda(lobe, wi));
  // GGX draws the normals wo sees: D G1(wo) (wo.h) / wo.z over the reflection's 4 (wo.h).
  if (visibleNormals(lobe)) return {D * G / (4.0f * wo.z), D / ((1.0f + lambdaO) * 4.0f * wo.z)};
  return {D * G / (4.0f * wo.z), pdf};
}

bool sampleLobe(const Lobe& lobe, swd::float3 wo, swd::float2 u, swd::float3& wi) {
  if (wo.z <= 0.0f) return false;
  if (lobe.type == kPhong) {
    const float n = phongExponent(lobe.alpha);
    const swd::float3 local = fromSin2(-std::expm1(2.0f * std::log(1.0f - u.x) / (n + 1.0f)), 2.0f * kPi * u.y);
    wi = ShadingFrame(swd::float3(-wo.x, -wo.y, wo.z)).toWorld(local);
    return wi.z > 0.0f;
  }
  const swd::float3 h = visibleNormals(lobe) ? sampleVisibleGGXNormal(lobe.alpha, wo, u) : sampleMicrofacetNormal(lobe, u);
  const float woh = swd::dot(wo, h);
  if (woh <= 0.0f) return false;
  wi = h * (2.0f * woh) - wo;
  return wi.z > 0.0f;
}

}  // namespace zedx
