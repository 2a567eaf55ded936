#pragma once
// The path tracer's sampling maths, free of any binding so that tests check it alone:
// the per-pixel random numbers, the scrambled Halton positions, the pixel filters, the
// camera's lens and blades, the cosine-weighted hemisphere, the previous-frame projection.

#include <swd/hlsl.h>

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "renderer/shaders/hlsl_records.h"
#include "renderer/shaders/pixel_ray.h"

namespace zedx::tracer {

using swd::float2;
using swd::float3;

inline constexpr float kPi = 3.14159265358979f;

// a mod d by two multiplications, for a divisor that stays over many calls (a table's
// capacity, a dispatch's slot stride): the remainder `%` gives, without its division.
struct Modulo {
  uint32_t d = 1;
  uint64_t m = 0;
  Modulo() = default;
  explicit Modulo(uint32_t divisor) : d(divisor ? divisor : 1u), m(~uint64_t(0) / d + 1) {}
  uint32_t of(uint32_t a) const { return uint32_t((static_cast<unsigned __int128>(m * a) * d) >> 64); }
};

// Whether the processor converts floats to halves itself (F16C).
inline bool hardwareHalves() { return swd::processorHasF16C(); }

// Four floats stored as the texel of an R16G16B16A16_FLOAT target by the processor's
// converter, only where hardwareHalves(): the bits swd::floatToHalf gives for every value
// but NaN (both round to nearest even). False, with nothing written, when a lane is NaN
// (the payloads differ): the caller stores it the plain way.
[[gnu::target("f16c")]] inline bool storeHalf4Hardware(uint8_t* texel, const swd::float4& v) {
  float lanes[4];
  std::memcpy(lanes, &v, sizeof lanes);
  const __m128 x = _mm_loadu_ps(lanes);
  if (_mm_movemask_ps(_mm_cmpunord_ps(x, x))) return false;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(texel), _mm_cvtps_ph(x, _MM_FROUND_TO_NEAREST_INT));
  return true;
}

// A 32-bit hash of pixel, sample and dimension: the same numbers whatever slot, worker or
// device traces the pixel.
inline uint32_t hashWords(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}
// In [0, 1).
inline float randomFloat(uint32_t pixel, uint32_t sample, uint32_t dimension) {
  return float(hashWords(pixel, sample, dimension) >> 8) * (1.0f / 16777216.0f);
}

// The radical inverse of i in `base`, each digit through the permutation (null: none).
template <uint32_t kBase = 0>
inline float scrambledRadicalInverseIn(uint32_t i, uint32_t base, const uint32_t* perm, uint32_t permCount) {
  if constexpr (kBase != 0) base = kBase;  // the digits by constant division
  if (base < 2) return 0.0f;
  const double inv = 1.0 / double(base);
  double f = inv, r = 0.0;
  while (i > 0) {
    uint32_t digit = i % base;
    if (perm && digit < permCount) digit = perm[digit] % base;
    r += double(digit) * f;
    i /= base;
    f *= inv;
  }
  return float(r);
}
inline float scrambledRadicalInverse(uint32_t i, uint32_t base, const uint32_t* perm, uint32_t permCount) {
  if (base == 2) return scrambledRadicalInverseIn<2>(i, base, perm, permCount);
  if (base == 3) return scrambledRadicalInverseIn<3>(i, base, perm, permCount);
  return scrambledRadicalInverseIn(i, base, perm, permCount);
}

// Fraction in [0, 1).
inline float wrap01(float v) {
  v -= std::floor(v);
  return v >= 1.0f ? 0.0f : v;
}

// Pixel filters over a unit square sample: 0 box (the pixel), else tent (two pixels wide).
inline float tentOffset(float u) {
  return u < 0.5f ? std::sqrt(2.0f * u) - 1.0f : 1.0f - std::sqrt(2.0f - 2.0f * u);
}
inline float2 filterOffset(int32_t aaFilter, float2 u) {
  if (aaFilter == 0) return {u.x - 0.5f, u.y - 0.5f};
  return {tentOffset(u.x), tentOffset(u.y)};
}

// A point on the unit disc (concentric map), or on a regular polygon of `sides` blades
// turned by `rotation` radians.
inline float2 sampleDisc(float2 u) {
  const float a = 2.0f * u.x - 1.0f, b = 2.0f * u.y - 1.0f;
  if (a == 0.0f && b == 0.0f) return {0, 0};
  float r, phi;
  if (std::fabs(a) > std::fabs(b)) {
    r = a;
    phi = (kPi / 4.0f) * (b / a);
  } else {
    r = b;
    phi = (kPi / 2.0f) - (kPi / 4.0f) * (a / b);
  }
  return {r * std::cos(phi), r * std::sin(phi)};
}
inline float2 samplePolygon(float2 u, int32_t sides, float rotation) {
  if (sides < 3) return sampleDisc(u);
  // Pick a blade triangle, then a uniform point in it.
  const float pick = u.x * float(sides);
  const int32_t k = std::min(int32_t(pick), sides - 1);
  float s = pick - float(k), t = u.y;
  if (s + t > 1.0f) {
    s = 1.0f - s;
    t = 1.0f - t;
  }
  const float a0 = rotation + 2.0f * kPi * float(k) / float(sides);
  const float a1 = rotation + 2.0f * kPi * float(k + 1) / float(sides);
  return {s * std::cos(a0) + t * std::cos(a1), s * std::sin(a0) + t * std::sin(a1)};
}

// A cosine-weighted direction about the unit normal n.
inline float3 cosineDirection(float3 n, float2 u) {
  const float r = std::sqrt(u.x), phi = 2.0f * kPi * u.y;
  const float x = r * std::cos(phi), y = r * std::sin(phi), z = std::sqrt(std::max(0.0f, 1.0f - u.x));
  const float3 a = std::fabs(n.x) > 0.9f ? float3{0, 1, 0} : float3{1, 0, 0};
  const float3 t = swd::normalize(swd::cross(a, n));
  const float3 b = swd::cross(n, t);
  return swd::normalize(t * x + b * y + n * z);
}

struct CameraRay {
  float3 origin;
  float3 direction;  // unit
};

// What the camera rays of one camera share, taken once for many of them.
struct CameraRaySetup {
  float width = 1, height = 1, scale = 1;
  float3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, origin{0, 0, 0};
  bool lens = false;
  explicit CameraRaySetup(const HLSLCameraData& cam)
      : width(float(cam.pxWidth > 0 ? cam.pxWidth : 1)),
        height(float(cam.pxHeight > 0 ? cam.pxHeight : 1)),
        scale(shaders::lastPixelRayScale(cam)),  // tan(hfov / 2), kept per thread
        x(cam.c2w_x.xyz()),
        y(cam.c2w_y.xyz()),
        z(cam.c2w_z.xyz()),
        origin(cam.c2w_offs.xyz()) {
    const HLSLPhysicalCameraData& p = cam.physProp;
    lens = (p.cameraTypeAndFlags & 0x10) && p.apertureSize > 0.0f && p.focusDist > 0.0f;
  }
};

// The camera ray through image position (px, py) in pixels (0, 0 the top left corner).
// Depth of field (bit 0x10 of the flags) moves the origin over the aperture (polygonal
// with bit 0x20) and aims at the focus plane.
inline CameraRay cameraRay(const HLSLCameraData& cam, const CameraRaySetup& s, float px, float py, float2 lens) {
  const float u = (px / s.width * 2.0f - 1.0f) * s.scale;
  const float v = (1.0f - py / s.height * 2.0f) * s.scale * s.height / s.width;
  float3 d = s.z + s.x * u + s.y * v;
  float3 o = s.origin;
  if (s.lens) [[unlikely]] {
    const HLSLPhysicalCameraData& p = cam.physProp;
    const float2 a = (p.cameraTypeAndFlags & 0x20) ? samplePolygon(lens, p.numSides, p.sidesRotationRad)
                                                   : sampleDisc(lens);
    const float radius = 0.5f * p.apertureSize;
    const float3 focus = o + d * p.focusDist;  // d has unit length along the view axis
    o = o + s.x * (a.x * radius) + s.y * (a.y * radius * (p.aniso != 0.0f ? 1.0f + p.aniso : 1.0f));
    d = focus - o;
  }
  return {o, swd::normalize(d)};
}
inline CameraRay cameraRay(const HLSLCameraData& cam, float px, float py, float2 lens) {
  return cameraRay(cam, CameraRaySetup(cam), px, py, lens);
}

// Where the world point p lies in the camera's image, in pixels; false behind it.
inline bool projectToPixel(const HLSLCameraData& cam, float3 p, float2& out) {
  const float3 rel = p - cam.c2w_offs.xyz();
  const float fz = swd::dot(rel, cam.c2w_z.xyz());
  if (!(fz > 0.0f)) return false;
  const float width = float(cam.pxWidth > 0 ? cam.pxWidth : 1), height = float(cam.pxHeight > 0 ? cam.pxHeight : 1);
  const float scale = shaders::lastPixelRayScale(cam);
  const float u = swd::dot(rel, cam.c2w_x.xyz()) / fz / scale;
  const float v = swd::dot(rel, cam.c2w_y.xyz()) / fz / (scale * height / width);
  out = {(u + 1.0f) * 0.5f * width, (1.0f - v) * 0.5f * height};
  return true;
}

inline float luminance(float3 c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

}  // namespace zedx::tracer
