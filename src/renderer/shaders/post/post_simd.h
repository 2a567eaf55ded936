#pragma once
// Float lanes for the row-run forms of the post kernels (GCC/Clang vector extensions):
// four in an SSE register, or eight where a function is built for AVX2. Lane arithmetic
// is IEEE as the scalar kernels', except `exp`, a polynomial within a few ulp of
// std::exp; the same code gives the same bits at either width.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

// The lanes are passed among inline functions of the post kernels only, never across an
// interface built for another target.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#define POST_LANES_INLINE [[gnu::always_inline]] inline

namespace post::simd {

typedef float vf4 __attribute__((vector_size(16)));
typedef int32_t vi4 __attribute__((vector_size(16)));
typedef float vf8 __attribute__((vector_size(32)));
typedef int32_t vi8 __attribute__((vector_size(32)));

// The lanes of a width: float and mask vectors.
template <int N>
struct Lanes;
typedef uint16_t vh4 __attribute__((vector_size(8)));
typedef uint16_t vh8 __attribute__((vector_size(16)));
typedef uint16_t vh16 __attribute__((vector_size(32)));
typedef uint16_t vh32 __attribute__((vector_size(64)));
typedef uint32_t vu4 __attribute__((vector_size(16)));
typedef uint32_t vu8 __attribute__((vector_size(32)));
// F and I: float and mask lanes; H: the halves of as many four-channel texels; Hn: one
// half per lane; U: unsigned lanes.
template <>
struct Lanes<4> {
  using F = vf4;
  using I = vi4;
  using H = vh16;
  using Hn = vh4;
  using U = vu4;
};
template <>
struct Lanes<8> {
  using F = vf8;
  using I = vi8;
  using H = vh32;
  using Hn = vh8;
  using U = vu8;
};

// Four lanes, the baseline width: what the tests and scalar callers use.
inline constexpr int kLanes = 4;
using vf = vf4;
using vi = vi4;

template <class F>
POST_LANES_INLINE F splat(float v) {
  return F{} + v;
}
template <class F>
POST_LANES_INLINE F loadu(const float* p) {
  F v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
POST_LANES_INLINE vf loadu(const float* p) {
  return loadu<vf>(p);
}
template <class F>
POST_LANES_INLINE void storeu(float* p, const F& v) {
  std::memcpy(p, &v, sizeof v);
}
template <class F>
POST_LANES_INLINE auto bits(const F& v) {
  using I = typename Lanes<int(sizeof(F) / 4)>::I;
  I i;
  std::memcpy(&i, &v, sizeof v);
  return i;
}
template <class I>
POST_LANES_INLINE auto fromBits(const I& v) {
  using F = typename Lanes<int(sizeof(I) / 4)>::F;
  F f;
  std::memcpy(&f, &v, sizeof v);
  return f;
}
// m ? a : b, lane by lane (m all ones or all zeros); keep(m, a) is m ? a : 0.
template <class F, class I>
POST_LANES_INLINE F select(const I& m, const F& a, const F& b) {
  return m ? a : b;
}
template <class F, class I>
POST_LANES_INLINE F keep(const I& m, const F& a) {
  I ai;
  std::memcpy(&ai, &a, sizeof a);
  const I r = m & ai;
  F f;
  std::memcpy(&f, &r, sizeof f);
  return f;
}
// std::max(a, b) and std::min(a, b) lane by lane, NaN kept as they keep it.
template <class F>
POST_LANES_INLINE F max(const F& a, const F& b) {
  return select(a < b, b, a);
}
template <class F>
POST_LANES_INLINE F min(const F& a, const F& b) {
  return select(b < a, b, a);
}
template <class F>
POST_LANES_INLINE F abs(const F& v) {
  return fromBits(bits(v) & 0x7FFFFFFF);
}
POST_LANES_INLINE bool any(const vi4& m) {
  return _mm_movemask_ps(__m128(fromBits(m))) != 0;
}
POST_LANES_INLINE bool any(const vi8& m) {
  return any(vi4(__builtin_shufflevector(m, m, 0, 1, 2, 3) | __builtin_shufflevector(m, m, 4, 5, 6, 7)));
}
POST_LANES_INLINE vf4 sqrt(const vf4& v) {
  return vf4(_mm_sqrt_ps(__m128(v)));
}
POST_LANES_INLINE vf8 sqrt(const vf8& v) {
  const vf4 lo = sqrt(vf4(__builtin_shufflevector(v, v, 0, 1, 2, 3)));
  const vf4 hi = sqrt(vf4(__builtin_shufflevector(v, v, 4, 5, 6, 7)));
  return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
}

// int(std::floor(v)) lane by lane as x86 converts it: out of range and NaN give INT_MIN.
template <class F>
POST_LANES_INLINE auto floorToInt(const F& v) {
  using I = decltype(bits(v));
  const I t = __builtin_convertvector(v, I);
  const F back = __builtin_convertvector(t, F);
  // Truncation rounded a negative fraction up; INT_MIN (out of range) stays.
  return t - I((back > v) & (t != I{} + INT32_MIN) & 1);
}

// e^x for x <= 0 (the edge-stopping weights): 0 below -87.3 where std::exp goes
// subnormal, NaN kept. Range reduction by ln 2 in two parts, a degree-6 polynomial.
template <class F>
POST_LANES_INLINE F expNonPositive(const F& x) {
  using I = decltype(bits(x));
  const I tiny = x < -87.3f;
  const F c = max(x, splat<F>(-87.3f));
  // Nearest integer of c / ln 2 by the 1.5 * 2^23 shift (|c / ln 2| < 2^22).
  const F shifted = c * 1.44269504088896341f + 12582912.0f;
  const F n = shifted - 12582912.0f;
  const F r = (c - n * 0.693359375f) - n * -2.12194440e-4f;
  F p = splat<F>(1.9875691500e-4f);
  p = p * r + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  p = (p * r) * r + r + 1.0f;
  const I e = (__builtin_convertvector(n, I) + 127) << 23;
  return keep(~tiny, p * fromBits(e));
}

// Half floats (in the low 16 bits of each lane) to floats, as swd::halfToFloat.
template <class I>
POST_LANES_INLINE auto halfToFloat(const I& h) {
  const I sign = (h & 0x8000) << 16, em = h & 0x7FFF, shifted = em << 13;
  const I exponent = em & 0x7C00;
  const I normal = shifted + ((127 - 15) << 23);
  const I special = shifted + ((255 - 31) << 23);
  // Zero and subnormals: 2^-14 (1 + m / 1024) - 2^-14, exact.
  const auto small = fromBits(shifted + 0x38800000) - fromBits(I{} + 0x38800000);
  const I r = select(exponent == 0, bits(small), select(exponent == 0x7C00, special, normal));
  return fromBits(r | sign);
}

// N consecutive RGBA32F texels from `f` as four channel vectors.
template <int N, class F>
POST_LANES_INLINE void texelsRGBA32F(const float* f, F (&c)[4]) {
  const F q0 = loadu<F>(f), q1 = loadu<F>(f + N), q2 = loadu<F>(f + 2 * N), q3 = loadu<F>(f + 3 * N);
  if constexpr (N == 8) {
    const F xyA = __builtin_shufflevector(q0, q1, 0, 4, 8, 12, 1, 5, 9, 13);
    const F zwA = __builtin_shufflevector(q0, q1, 2, 6, 10, 14, 3, 7, 11, 15);
    const F xyB = __builtin_shufflevector(q2, q3, 0, 4, 8, 12, 1, 5, 9, 13);
    const F zwB = __builtin_shufflevector(q2, q3, 2, 6, 10, 14, 3, 7, 11, 15);
    c[0] = __builtin_shufflevector(xyA, xyB, 0, 1, 2, 3, 8, 9, 10, 11);
    c[1] = __builtin_shufflevector(xyA, xyB, 4, 5, 6, 7, 12, 13, 14, 15);
    c[2] = __builtin_shufflevector(zwA, zwB, 0, 1, 2, 3, 8, 9, 10, 11);
    c[3] = __builtin_shufflevector(zwA, zwB, 4, 5, 6, 7, 12, 13, 14, 15);
  } else {
    const F xyA = __builtin_shufflevector(q0, q1, 0, 4, 1, 5);
    const F zwA = __builtin_shufflevector(q0, q1, 2, 6, 3, 7);
    const F xyB = __builtin_shufflevector(q2, q3, 0, 4, 1, 5);
    const F zwB = __builtin_shufflevector(q2, q3, 2, 6, 3, 7);
    c[0] = __builtin_shufflevector(xyA, xyB, 0, 1, 4, 5);
    c[1] = __builtin_shufflevector(xyA, xyB, 2, 3, 6, 7);
    c[2] = __builtin_shufflevector(zwA, zwB, 0, 1, 4, 5);
    c[3] = __builtin_shufflevector(zwA, zwB, 2, 3, 6, 7);
  }
}

// The even and odd elements of the N-lane vectors a then b, as two vectors.
template <int N, class V>
POST_LANES_INLINE void splitEvenOdd(V a, V b, V (&out)[2]) {
  if constexpr (N == 8) {
    out[0] = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
    out[1] = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
  } else {
    out[0] = __builtin_shufflevector(a, b, 0, 2, 4, 6);
    out[1] = __builtin_shufflevector(a, b, 1, 3, 5, 7);
  }
}

// Four channel vectors of N lanes as N consecutive four-channel texels at `f`, the inverse
// of texelsRGBA32F.
template <int N, class F>
POST_LANES_INLINE void texelsOfChannels(const F (&c)[4], float* f) {
  if constexpr (N == 8) {
    const F rg0 = __builtin_shufflevector(c[0], c[1], 0, 8, 1, 9, 4, 12, 5, 13);
    const F rg1 = __builtin_shufflevector(c[0], c[1], 2, 10, 3, 11, 6, 14, 7, 15);
    const F ba0 = __builtin_shufflevector(c[2], c[3], 0, 8, 1, 9, 4, 12, 5, 13);
    const F ba1 = __builtin_shufflevector(c[2], c[3], 2, 10, 3, 11, 6, 14, 7, 15);
    // Texels 0 and 4, 1 and 5, 2 and 6, 3 and 7 in the halves of four vectors.
    const F t04 = __builtin_shufflevector(rg0, ba0, 0, 1, 8, 9, 4, 5, 12, 13);
    const F t15 = __builtin_shufflevector(rg0, ba0, 2, 3, 10, 11, 6, 7, 14, 15);
    const F t26 = __builtin_shufflevector(rg1, ba1, 0, 1, 8, 9, 4, 5, 12, 13);
    const F t37 = __builtin_shufflevector(rg1, ba1, 2, 3, 10, 11, 6, 7, 14, 15);
    storeu(f, F(__builtin_shufflevector(t04, t15, 0, 1, 2, 3, 8, 9, 10, 11)));
    storeu(f + 8, F(__builtin_shufflevector(t26, t37, 0, 1, 2, 3, 8, 9, 10, 11)));
    storeu(f + 16, F(__builtin_shufflevector(t04, t15, 4, 5, 6, 7, 12, 13, 14, 15)));
    storeu(f + 24, F(__builtin_shufflevector(t26, t37, 4, 5, 6, 7, 12, 13, 14, 15)));
  } else {
    const F rg0 = __builtin_shufflevector(c[0], c[1], 0, 4, 1, 5),
            rg1 = __builtin_shufflevector(c[0], c[1], 2, 6, 3, 7);
    const F ba0 = __builtin_shufflevector(c[2], c[3], 0, 4, 1, 5),
            ba1 = __builtin_shufflevector(c[2], c[3], 2, 6, 3, 7);
    storeu(f, F(__builtin_shufflevector(rg0, ba0, 0, 1, 4, 5)));
    storeu(f + 4, F(__builtin_shufflevector(rg0, ba0, 2, 3, 6, 7)));
    storeu(f + 8, F(__builtin_shufflevector(rg1, ba1, 0, 1, 4, 5)));
    storeu(f + 12, F(__builtin_shufflevector(rg1, ba1, 2, 3, 6, 7)));
  }
}

// N consecutive RG32F texels from `f` as two channel vectors.
template <int N, class F>
POST_LANES_INLINE void texelsRG32F(const float* f, F (&c)[2]) {
  splitEvenOdd<N>(loadu<F>(f), loadu<F>(f + N), c);
}

// N consecutive RGBA16F texels from `p` as four channel vectors: the red-green and
// blue-alpha pairs of halves split by one shuffle, then converted as halfToFloat.
template <int N, class F>
POST_LANES_INLINE void texelsRGBA16F(const uint8_t* p, F (&c)[4]) {
  using I = typename Lanes<N>::I;
  using U = typename Lanes<N>::U;
  U a, b;
  std::memcpy(&a, p, sizeof a);
  std::memcpy(&b, p + sizeof a, sizeof b);
  U pairs[2];
  splitEvenOdd<N>(a, b, pairs);
  for (int h = 0; h < 2; ++h) {
    c[2 * h] = halfToFloat(I(pairs[h] & 0xFFFFu));
    c[2 * h + 1] = halfToFloat(I(pairs[h] >> 16));
  }
}

}  // namespace post::simd
