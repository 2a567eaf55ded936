#pragma once
// Four float lanes for the row-run forms of the post kernels (GCC/Clang vector
// extensions, one SSE register on the baseline target). Lane arithmetic is IEEE as the
// scalar kernels', except `exp`, a polynomial within a few ulp of std::exp.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

// The lanes are passed among inline functions of the post kernels only, never across an
// interface built for another target.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace post::simd {

inline constexpr int kLanes = 4;
typedef float vf __attribute__((vector_size(16)));
typedef int32_t vi __attribute__((vector_size(16)));

inline vf splat(float v) { return vf{} + v; }
inline vf loadu(const float* p) {
  vf v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void storeu(float* p, const vf& v) { std::memcpy(p, &v, sizeof v); }
inline vi bits(const vf& v) { return reinterpret_cast<const vi&>(v); }
inline vf fromBits(const vi& v) { return reinterpret_cast<const vf&>(v); }
// m ? a : b, lane by lane (m all ones or all zeros).
inline vf select(const vi& m, const vf& a, const vf& b) { return fromBits((m & bits(a)) | (~m & bits(b))); }
// std::max(a, b) and std::min(a, b) lane by lane, NaN kept as they keep it.
inline vf max(const vf& a, const vf& b) { return select(a < b, b, a); }
inline vf min(const vf& a, const vf& b) { return select(b < a, b, a); }
inline vf abs(const vf& v) { return fromBits(bits(v) & 0x7FFFFFFF); }
inline bool any(const vi& m) { return _mm_movemask_ps(__m128(fromBits(m))) != 0; }
inline bool all(const vi& m) { return !any(~m); }
inline vf sqrt(const vf& v) { return vf(_mm_sqrt_ps(__m128(v))); }

// e^x for x <= 0 (the edge-stopping weights): 0 below -87.3 where std::exp goes
// subnormal, NaN kept. Range reduction by ln 2 in two parts, a degree-6 polynomial.
inline vf expNonPositive(const vf& x) {
  const vi tiny = x < -87.3f;
  const vf c = max(x, splat(-87.3f));
  // Nearest integer of c / ln 2 by the 1.5 * 2^23 shift (|c / ln 2| < 2^22).
  const vf shifted = c * 1.44269504088896341f + 12582912.0f;
  const vf n = shifted - 12582912.0f;
  const vf r = (c - n * 0.693359375f) - n * -2.12194440e-4f;
  vf p = splat(1.9875691500e-4f);
  p = p * r + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  p = (p * r) * r + r + 1.0f;
  const vi e = (__builtin_convertvector(n, vi) + 127) << 23;
  return select(tiny, splat(0.0f), p * fromBits(e));
}

}  // namespace post::simd
