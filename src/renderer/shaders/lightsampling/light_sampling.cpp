#include "renderer/shaders/lightsampling/light_sampling.h"

#include <algorithm>
#include <cmath>

namespace zedx {
namespace {

using swd::float3;

constexpr float kPi = 3.14159265f;
constexpr float kFar = 1e30f;

float3 unit(const float3& v) {
  const float l = swd::length(v);
  return l > 0 ? v / l : float3{0.0f, 0.0f, 1.0f};
}

// Any two unit vectors completing n to a frame.
void frameOf(const float3& n, float3& t, float3& b) {
  const float s = n.z >= 0 ? 1.0f : -1.0f;
  const float a = -1.0f / (s + n.z);
  const float c = n.x * n.y * a;
  t = float3{1.0f + s * n.x * n.x * a, s * c, -s * n.x};
  b = float3{c, s + n.y * n.y * a, -n.y};
}

// A direction in the cone of cosine cosMax about the axis, uniform in solid angle.
float3 sampleCone(const float3& axis, float cosMax, float u, float v) {
  const float cosT = 1.0f - u * (1.0f - cosMax);
  const float sinT = std::sqrt(std::max(0.0f, 1.0f - cosT * cosT));
  const float phi = 2.0f * kPi * v;
  float3 t, b;
  frameOf(axis, t, b);
  return unit(t * (std::cos(phi) * sinT) + b * (std::sin(phi) * sinT) + axis * cosT);
}

float conePdf(float cosMax) { return cosMax < 1.0f ? 1.0f / (2.0f * kPi * (1.0f - cosMax)) : 0.0f; }

int32_t typeOf(const HLSLLightData& l) { return l.typeAndFlags & kLightTypeMask; }

float3 rectNormal(const HLSLLightData& l) { return unit(l.tmZ); }

// The rectangle's radiance towards a direction leaving it at cosine c with its normal.
float3 rectRadiance(const HLSLLightData& l, float c) {
  const bool twoSided = (l.typeAndFlags & kLightFlagDoubleSided) != 0;
  if (twoSided) c = std::fabs(c);
  if (c <= 0) return float3{0.0f, 0.0f, 0.0f};
  const float n = std::min(l.distributionCoeff, 1e6f);
  if (n <= 0) return l.color;
  return l.color * ((n + 2.0f) * 0.5f * std::pow(c, n));
}

float rectArea(const HLSLLightData& l) {
  if (l.typeAndFlags & kLightFlagDisc) return kPi * l.uSize * l.uSize;
  return swd::length(swd::cross(l.c1 - l.c0, l.c3 - l.c0));
}

float3 sunAxis(const HLSLLightData& l) { return unit(float3{l.c0.z, l.c1.z, l.c2.z}); }

// 3ds Max lights: decay from `decayStart` (c1.z) by its type (bits 24-25: none,
// inverse, inverse square), near (c0.y, 1 / width c0.z) and far (c1.x, 1 / width c1.y)
// attenuation ramps.
float maxDistanceFactor(const HLSLLightData& l, float d) {
  float f = 1.0f;
  const int32_t decay = (l.typeAndFlags >> 24) & 3;
  if (decay > 0) {
    const float start = l.c1.z > 0 ? l.c1.z : 1.0f;
    f = std::pow(start / std::max(d, start), float(decay));
  }
  if (l.typeAndFlags & kLightFlagType0) f *= std::clamp((d - l.c0.y) * l.c0.z, 0.0f, 1.0f);
  if (l.typeAndFlags & kLightFlagType1) f *= std::clamp((l.c1.x - d) * l.c1.y, 0.0f, 1.0f);
  return f;
}

}  // namespace

float maxSpotFactor(const HLSLLightData& l, float cosAngle) {
  if (l.typeAndFlags & kLightFlagType2) return 1.0f;  // overshoot: no cone
  if (cosAngle <= l.uSize) return 0.0f;
  if (l.vSize == 0) return 1.0f;
  return std::clamp((l.uSize - cosAngle) * l.vSize, 0.0f, 1.0f);
}

SphericalRect makeSphericalRect(const float3& s, const float3& ex, const float3& ey, const float3& p) {
  SphericalRect r;
  r.o = p;
  const float exl = swd::length(ex), eyl = swd::length(ey);
  r.x = ex / exl;
  r.y = ey / eyl;
  r.z = swd::cross(r.x, r.y);
  const float3 d = s - p;
  r.z0 = swd::dot(d, r.z);
  if (r.z0 > 0) {
    r.z = -r.z;
    r.z0 = -r.z0;
  }
  r.x0 = swd::dot(d, r.x);
  r.y0 = swd::dot(d, r.y);
  r.x1 = r.x0 + exl;
  r.y1 = r.y0 + eyl;
  const float3 n0 = unit(float3{0.0f, r.z0, -r.y0});
  const float3 n1 = unit(float3{-r.z0, 0.0f, r.x1});
  const float3 n2 = unit(float3{0.0f, -r.z0, r.y1});
  const float3 n3 = unit(float3{r.z0, 0.0f, -r.x0});
  auto angle = [](const float3& a, const float3& b) { return std::acos(std::clamp(-swd::dot(a, b), -1.0f, 1.0f)); };
  const float g0 = angle(n0, n1), g1 = angle(n1, n2), g2 = angle(n2, n3), g3 = angle(n3, n0);
  r.b0 = n0.z;
  r.b1 = n2.z;
  r.k = 2.0f * kPi - g2 - g3;
  r.solidAngle = g0 + g1 - r.k;
  return r;
}

float3 sampleSphericalRect(const SphericalRect& r, float u, float v) {
  const float au = u * r.solidAngle + r.k;
  const float fu = (std::cos(au) * r.b0 - r.b1) / std::sin(au);
  float cu = (fu > 0 ? 1.0f : -1.0f) / std::sqrt(fu * fu + r.b0 * r.b0);
  cu = std::clamp(cu, -1.0f, 1.0f);
  float xu = -(cu * r.z0) / std::sqrt(std::max(1e-12f, 1.0f - cu * cu));
  xu = std::clamp(xu, r.x0, r.x1);
  const float d = std::sqrt(xu * xu + r.z0 * r.z0);
  const float h0 = r.y0 / std::sqrt(d * d + r.y0 * r.y0);
  const float h1 = r.y1 / std::sqrt(d * d + r.y1 * r.y1);
  const float hv = h0 + v * (h1 - h0);
  const float hv2 = hv * hv;
  const float yv = hv2 < 1.0f - 1e-6f ? (hv * d) / std::sqrt(1.0f - hv2) : r.y1;
  return r.o + r.x * xu + r.y * std::clamp(yv, r.y0, r.y1) + r.z * r.z0;
}

float spotFactor(const HLSLLightData& l, float cosAngle) {
  float f;
  if (l.typeAndFlags & kLightFlagType0) {
    // Smooth: distribution = cos(outer), coeff = 1 / (cos(outer) - cos(inner)).
    const float t = (l.distribution - cosAngle) * l.distributionCoeff;
    if (l.distributionCoeff == 0) {
      f = cosAngle >= l.distribution ? 1.0f : 0.0f;
    } else {
      f = swd::smoothstep(0.0f, 1.0f, std::clamp(t, 0.0f, 1.0f));
    }
  } else {
    // Linear in the angle: distribution = outer angle, coeff = 1 / penumbra.
    const float angle = std::acos(std::clamp(cosAngle, -1.0f, 1.0f));
    if (l.distributionCoeff == 0) {
      f = angle <= l.distribution ? 1.0f : 0.0f;
    } else {
      f = std::clamp((l.distribution - angle) * l.distributionCoeff, 0.0f, 1.0f);
    }
  }
  if (f > 0 && l.c0.x > 0) f *= std::pow(std::max(cosAngle, 0.0f), l.c0.x);
  return f;
}

LightSample sampleLight(const HLSLLightData& l, const float3& p, float u, float v, int32_t rectStrategy) {
  LightSample s;
  const int32_t type = typeOf(l);
  const bool noDecay = (l.typeAndFlags & kLightFlagNoDecay) != 0;
  switch (type) {
    case 0:
    case 3:
    case 6:
    case 1:
    case 4: {
      const bool maxLight = type == 3 || type == 4;
      const float3 d = l.pos - p;
      const float d2 = swd::dot(d, d);
      if (d2 <= 0) return s;
      s.dist = std::sqrt(d2);
      s.dir = d / s.dist;
      float f = 1.0f;
      if (type == 1 || type == 4) {
        const float3 axis = -unit(l.tmZ);
        const float c = swd::dot(-s.dir, axis);
        f = type == 1 ? spotFactor(l, c) : maxSpotFactor(l, c);
        if (f <= 0) return s;
      }
      float fall = 1.0f / d2;
      if (type == 1) fall = 1.0f / std::pow(s.dist, l.c0.y);
      if (maxLight) fall = maxDistanceFactor(l, s.dist);
      if (noDecay) fall = 1.0f;
      s.value = l.color * (f * fall);
      s.pdf = 1.0f;
      s.delta = true;
      return s;
    }
    case 2:
    case 5: {
      const float3 axis = unit(l.tmZ);
      s.dist = kFar;
      const float radius = type == 2 ? l.uSize : 0.0f;
      if (radius > 1e-6f) {
        const float cosMax = std::cos(std::min(radius, kPi * 0.5f));
        s.dir = sampleCone(axis, cosMax, u, v);
        s.pdf = conePdf(cosMax);
        s.value = l.color * s.pdf;  // irradiance `color` spread evenly over the cone
      } else {
        s.dir = axis;
        s.value = l.color;
        s.pdf = 1.0f;
        s.delta = true;
      }
      return s;
    }
    case 7: {
      const float3 n = rectNormal(l);
      float3 q;
      float pdf;
      const bool disc = (l.typeAndFlags & kLightFlagDisc) != 0;
      if (!disc && rectStrategy != kRectByArea) {
        const SphericalRect sr = makeSphericalRect(l.c0, l.c1 - l.c0, l.c3 - l.c0, p);
        if (!(sr.solidAngle > 1e-7f)) return s;
        q = sampleSphericalRect(sr, u, v);
        pdf = 1.0f / sr.solidAngle;
      } else {
        if (disc) {
          const float r = l.uSize * std::sqrt(u), phi = 2.0f * kPi * v;
          q = l.pos + unit(l.tmX) * (r * std::cos(phi)) + unit(l.tmY) * (r * std::sin(phi));
        } else {
          q = l.c0 + (l.c1 - l.c0) * u + (l.c3 - l.c0) * v;
        }
        pdf = 0;  // per area below
      }
      const float3 d = q - p;
      const float d2 = swd::dot(d, d);
      if (d2 <= 0) return s;
      s.dist = std::sqrt(d2);
      s.dir = d / s.dist;
      const float c = -swd::dot(s.dir, n);
      if (pdf == 0) {
        const float area = rectArea(l);
        if (!(area > 0) || std::fabs(c) <= 1e-7f) return s;
        pdf = d2 / (area * std::fabs(c));
      }
      s.value = rectRadiance(l, c);
      s.pdf = pdf;
      return s;
    }
    case 8: {
      const float3 d = l.pos - p;
      const float d2 = swd::dot(d, d);
      const float r2 = l.uSize * l.uSize;
      if (d2 <= r2) return s;  // inside: the shape itself is what a ray meets
      const float dist = std::sqrt(d2);
      const float3 axis = d / dist;
      const float cosMax = std::sqrt(std::max(0.0f, 1.0f - r2 / d2));
      s.dir = sampleCone(axis, cosMax, u, v);
      s.pdf = conePdf(cosMax);
      // Distance to the near side of the sphere along the direction.
      const float b = swd::dot(s.dir, d);
      s.dist = b - std::sqrt(std::max(0.0f, b * b - (d2 - r2)));
      s.value = l.color;
      return s;
    }
    case 10: {
      const float3 axis = sunAxis(l);
      s.dist = kFar;
      if (l.vSize < 0) {
        s.dir = axis;
        s.value = l.color * (2.0f * kPi * std::max(0.0f, 1.0f - l.uSize));
        s.pdf = 1.0f;
        s.delta = true;
      } else {
        s.dir = sampleCone(axis, l.uSize, u, v);
        s.pdf = l.vSize / (2.0f * kPi);
        s.value = l.color;
      }
      return s;
    }
    default: return s;
  }
}

LightHit evalLightHit(const HLSLLightData& l, const float3& p, const float3& dir, float dist, int32_t rectStrategy) {
  LightHit h;
  const int32_t type = typeOf(l);
  if (type == 7) {
    const float3 n = rectNormal(l);
    const float c = -swd::dot(dir, n);
    h.radiance = rectRadiance(l, c);
    const bool disc = (l.typeAndFlags & kLightFlagDisc) != 0;
    if (!disc && rectStrategy != kRectByArea) {
      const SphericalRect sr = makeSphericalRect(l.c0, l.c1 - l.c0, l.c3 - l.c0, p);
      h.pdf = sr.solidAngle > 1e-7f ? 1.0f / sr.solidAngle : 0.0f;
    } else {
      const float area = rectArea(l);
      h.pdf = area > 0 && std::fabs(c) > 1e-7f ? dist * dist / (area * std::fabs(c)) : 0.0f;
    }
  } else if (type == 8) {
    const float3 d = l.pos - p;
    const float d2 = swd::dot(d, d);
    const float r2 = l.uSize * l.uSize;
    h.radiance = l.color;
    h.pdf = d2 > r2 ? conePdf(std::sqrt(1.0f - r2 / d2)) : 0.0f;
  } else if (type == 10 && l.vSize >= 0) {
    if (swd::dot(dir, sunAxis(l)) >= l.uSize) {
      h.radiance = l.color;
      h.pdf = l.vSize / (2.0f * kPi);
    }
  } else if (type == 2 && l.uSize > 1e-6f) {
    const float cosMax = std::cos(std::min(l.uSize, kPi * 0.5f));
    if (swd::dot(dir, unit(l.tmZ)) >= cosMax) {
      h.pdf = conePdf(cosMax);
      h.radiance = l.color * h.pdf;
    }
  }
  return h;
}

}  // namespace zedx
