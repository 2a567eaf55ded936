// Vector and matrix types with the names, packing and operators of HLSL, for C++ shaders
// and for records that the CPU side and the shaders share.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "swd/hlsl_swizzles.h"

namespace swd {

// Half-precision conversion (round to nearest even), as the texture formats use it;
// inline, as texture loads and stores of half formats convert every channel.
inline float halfToFloat(uint16_t h) {
  uint32_t sign = uint32_t(h & 0x8000) << 16, e = (h >> 10) & 0x1F, m = h & 0x3FF, bits;
  if (e - 1 < 30) [[likely]] {
    bits = sign | (e + 127 - 15) << 23 | m << 13;
  } else if (e == 0) {
    if (m == 0) {
      bits = sign;
    } else {  // subnormal: normalise
      int shift = 0;
      while (!(m & 0x400)) {
        m <<= 1;
        ++shift;
      }
      bits = sign | uint32_t(127 - 15 - shift + 1) << 23 | (m & 0x3FF) << 13;
    }
  } else {
    bits = sign | 0x7F800000u | m << 13;
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Whether the processor converts floats to halves itself (F16C, its VEX encoding needing
// the AVX state the system saves). Asked through cpuid: not every compiler's
// __builtin_cpu_supports knows the feature.
inline bool processorHasF16C() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __builtin_cpu_supports("avx") && __get_cpuid(1, &a, &b, &c, &d) && (c & bit_F16C) != 0;
  }();
  return has;
#else
  return false;
#endif
}

inline uint16_t floatToHalf(float value) {
  uint32_t x;
  std::memcpy(&x, &value, 4);
  uint32_t sign = (x >> 16) & 0x8000;
  uint32_t absx = x & 0x7FFFFFFF;
  if (absx - 0x38800000u < 0x477FF000u - 0x38800000u) [[likely]] {  // a normal half
    uint32_t e = (absx >> 23) - 127 + 15, m = absx & 0x7FFFFF;
    uint32_t result = e << 10 | m >> 13;
    uint32_t rest = m & 0x1FFF;
    if (rest > 0x1000 || (rest == 0x1000 && (result & 1))) ++result;
    return uint16_t(sign | result);
  }
  if (absx >= 0x7F800000) return uint16_t(sign | 0x7C00 | (absx > 0x7F800000 ? 0x200 : 0));
  if (absx >= 0x477FF000) return uint16_t(sign | 0x7C00);  // rounds past the largest half
  // Subnormal half: a multiple of 2^-24, rounded to nearest even.
  float a;
  std::memcpy(&a, &absx, 4);
  return uint16_t(sign | uint32_t(std::nearbyint(a * 16777216.0f)));
}

template <class T, int N>
struct vec;

// Component-wise operators are always inlined: out of line, a float3 product goes
// through memory in a loop, and shaders do little else.
#define SWD_VEC_INLINE __attribute__((always_inline))

// The contiguous write swizzles hand out a narrower vector over the same components,
// so the vector types may alias one another.
template <class T>
struct __attribute__((__may_alias__)) vec<T, 2> {
  T x{}, y{};
  constexpr vec() = default;
  constexpr explicit vec(T s) : x(s), y(s) {}
  constexpr vec(T x_, T y_) : x(x_), y(y_) {}
  template <class U>
  constexpr explicit vec(const vec<U, 2>& v) : x(T(v.x)), y(T(v.y)) {}
  constexpr T& operator[](int i) { return (&x)[i]; }
  constexpr const T& operator[](int i) const { return (&x)[i]; }
  SWD_SWIZZLES_2
};

template <class T>
struct __attribute__((__may_alias__)) vec<T, 3> {
  T x{}, y{}, z{};
  constexpr vec() = default;
  constexpr explicit vec(T s) : x(s), y(s), z(s) {}
  constexpr vec(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}
  constexpr vec(const vec<T, 2>& v, T z_) : x(v.x), y(v.y), z(z_) {}
  constexpr vec(T x_, const vec<T, 2>& v) : x(x_), y(v.x), z(v.y) {}
  template <class U>
  constexpr explicit vec(const vec<U, 3>& v) : x(T(v.x)), y(T(v.y)), z(T(v.z)) {}
  constexpr T& operator[](int i) { return (&x)[i]; }
  constexpr const T& operator[](int i) const { return (&x)[i]; }
  SWD_SWIZZLES_3
};

template <class T>
struct __attribute__((__may_alias__)) vec<T, 4> {
  T x{}, y{}, z{}, w{};
  constexpr vec() = default;
  constexpr explicit vec(T s) : x(s), y(s), z(s), w(s) {}
  constexpr vec(T x_, T y_, T z_, T w_) : x(x_), y(y_), z(z_), w(w_) {}
  constexpr vec(const vec<T, 3>& v, T w_) : x(v.x), y(v.y), z(v.z), w(w_) {}
  constexpr vec(T x_, const vec<T, 3>& v) : x(x_), y(v.x), z(v.y), w(v.z) {}
  constexpr vec(const vec<T, 2>& a, const vec<T, 2>& b) : x(a.x), y(a.y), z(b.x), w(b.y) {}
  constexpr vec(const vec<T, 2>& a, T z_, T w_) : x(a.x), y(a.y), z(z_), w(w_) {}
  template <class U>
  constexpr explicit vec(const vec<U, 4>& v) : x(T(v.x)), y(T(v.y)), z(T(v.z)), w(T(v.w)) {}
  constexpr T& operator[](int i) { return (&x)[i]; }
  constexpr const T& operator[](int i) const { return (&x)[i]; }
  SWD_SWIZZLES_4
};

using float2 = vec<float, 2>;
using float3 = vec<float, 3>;
using float4 = vec<float, 4>;
using int2 = vec<int32_t, 2>;
using int3 = vec<int32_t, 3>;
using int4 = vec<int32_t, 4>;
using uint2 = vec<uint32_t, 2>;
using uint3 = vec<uint32_t, 3>;
using uint4 = vec<uint32_t, 4>;
using bool2 = vec<bool, 2>;
using bool3 = vec<bool, 3>;
using bool4 = vec<bool, 4>;
using uint = uint32_t;

static_assert(sizeof(float3) == 12 && sizeof(float4) == 16 && sizeof(uint2) == 8);

namespace detail {
template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// Integer division and remainder as the GPU defines them: no trap on a zero divisor
// (every bit set) or on the one signed quotient that overflows.
template <class T>
constexpr T divide(T a, T b) {
  if constexpr (Integer<T>) {
    if (b == 0) return T(~T(0));
    if constexpr (std::is_signed_v<T>)
      if (b == T(-1)) return T(std::make_unsigned_t<T>(0) - std::make_unsigned_t<T>(a));
  }
  return a / b;
}
template <class T>
constexpr T remainder(T a, T b) {
  if (b == 0) return T(~T(0));
  if constexpr (std::is_signed_v<T>)
    if (b == T(-1)) return 0;
  return a % b;
}
// Shift counts use their low five bits, as in HLSL.
template <class T>
constexpr T shiftLeft(T a, T b) {
  return T(std::make_unsigned_t<T>(a) << (uint32_t(b) & 31));
}
template <class T>
constexpr T shiftRight(T a, T b) {
  return T(a >> (uint32_t(b) & 31));
}
}  // namespace detail

namespace detail {
// One value per component, each component named: a loop over the components would keep
// them in memory (and stall on reading a vector just written piecewise).
template <class R, class T, int N, class F>
SWD_VEC_INLINE constexpr vec<R, N> map(const vec<T, N>& a, F f) {
  if constexpr (N == 2)
    return vec<R, N>(f(a.x), f(a.y));
  else if constexpr (N == 3)
    return vec<R, N>(f(a.x), f(a.y), f(a.z));
  else
    return vec<R, N>(f(a.x), f(a.y), f(a.z), f(a.w));
}
template <class R, class T, int N, class F>
SWD_VEC_INLINE constexpr vec<R, N> zip(const vec<T, N>& a, const vec<T, N>& b, F f) {
  if constexpr (N == 2)
    return vec<R, N>(f(a.x, b.x), f(a.y, b.y));
  else if constexpr (N == 3)
    return vec<R, N>(f(a.x, b.x), f(a.y, b.y), f(a.z, b.z));
  else
    return vec<R, N>(f(a.x, b.x), f(a.y, b.y), f(a.z, b.z), f(a.w, b.w));
}
}  // namespace detail

#define SWD_VEC_BINARY(op, expr, constraint)                                                    \
  template <class T, int N>                                                                     \
  requires constraint SWD_VEC_INLINE constexpr vec<T, N> operator op(const vec<T, N>& a, const vec<T, N>& b) { \
    return detail::zip<T>(a, b, [](T l, T m) SWD_VEC_INLINE { return T(expr); });              \
  }                                                                                             \
  template <class T, int N>                                                                     \
  requires constraint SWD_VEC_INLINE constexpr vec<T, N> operator op(const vec<T, N>& a, T b) {                \
    return a op vec<T, N>(b);                                                                   \
  }                                                                                             \
  template <class T, int N>                                                                     \
  requires constraint SWD_VEC_INLINE constexpr vec<T, N> operator op(T a, const vec<T, N>& b) {                \
    return vec<T, N>(a) op b;                                                                   \
  }                                                                                             \
  template <class T, int N>                                                                     \
  requires constraint SWD_VEC_INLINE constexpr vec<T, N>& operator op##=(vec<T, N>& a, const vec<T, N>& b) {   \
    return a = a op b;                                                                          \
  }                                                                                             \
  template <class T, int N>                                                                     \
  requires constraint SWD_VEC_INLINE constexpr vec<T, N>& operator op##=(vec<T, N>& a, T b) {                  \
    return a = a op vec<T, N>(b);                                                               \
  }
SWD_VEC_BINARY(+, l + m, true)
SWD_VEC_BINARY(-, l - m, true)
SWD_VEC_BINARY(*, l* m, true)
SWD_VEC_BINARY(/, detail::divide(l, m), true)
SWD_VEC_BINARY(%, detail::remainder(l, m), detail::Integer<T>)
SWD_VEC_BINARY(&, l& m, std::is_integral_v<T>)
SWD_VEC_BINARY(|, l | m, std::is_integral_v<T>)
SWD_VEC_BINARY(^, l ^ m, std::is_integral_v<T>)
SWD_VEC_BINARY(<<, detail::shiftLeft(l, m), detail::Integer<T>)
SWD_VEC_BINARY(>>, detail::shiftRight(l, m), detail::Integer<T>)
#undef SWD_VEC_BINARY

template <class T, int N>
SWD_VEC_INLINE constexpr vec<T, N> operator-(const vec<T, N>& a) {
  return detail::map<T>(a, [](T v) SWD_VEC_INLINE { return T(-v); });
}
template <class T, int N>
requires detail::Integer<T>
constexpr vec<T, N> operator~(const vec<T, N>& a) {
  vec<T, N> r;
  for (int i = 0; i < N; ++i) r[i] = T(~a[i]);
  return r;
}
template <int N>
constexpr vec<bool, N> operator!(const vec<bool, N>& a) {
  vec<bool, N> r;
  for (int i = 0; i < N; ++i) r[i] = !a[i];
  return r;
}

// Comparisons are per component, giving bool vectors for any, all and select.
#define SWD_VEC_COMPARE(op)                                                           \
  template <class T, int N>                                                           \
  SWD_VEC_INLINE constexpr vec<bool, N> operator op(const vec<T, N>& a, const vec<T, N>& b) { \
    return detail::zip<bool>(a, b, [](T l, T m) SWD_VEC_INLINE { return l op m; });   \
  }                                                                                   \
  template <class T, int N>                                                           \
  constexpr vec<bool, N> operator op(const vec<T, N>& a, std::type_identity_t<T> b) { \
    return a op vec<T, N>(b);                                                         \
  }                                                                                   \
  template <class T, int N>                                                           \
  constexpr vec<bool, N> operator op(std::type_identity_t<T> a, const vec<T, N>& b) { \
    return vec<T, N>(a) op b;                                                         \
  }
SWD_VEC_COMPARE(==)
SWD_VEC_COMPARE(!=)
SWD_VEC_COMPARE(<)
SWD_VEC_COMPARE(<=)
SWD_VEC_COMPARE(>)
SWD_VEC_COMPARE(>=)
#undef SWD_VEC_COMPARE

template <class T, int N>
constexpr bool any(const vec<T, N>& a) {
  for (int i = 0; i < N; ++i)
    if (a[i] != T(0)) return true;
  return false;
}
template <class T, int N>
constexpr bool all(const vec<T, N>& a) {
  for (int i = 0; i < N; ++i)
    if (a[i] == T(0)) return false;
  return true;
}
constexpr bool any(bool b) {
  return b;
}
constexpr bool all(bool b) {
  return b;
}
// Per component: `a` where `condition` holds, else `b`.
template <class T, int N>
constexpr vec<T, N> select(const vec<bool, N>& condition, const vec<T, N>& a, const vec<T, N>& b) {
  vec<T, N> r;
  for (int i = 0; i < N; ++i) r[i] = condition[i] ? a[i] : b[i];
  return r;
}
template <class T>
constexpr T select(bool condition, T a, T b) {
  return condition ? a : b;
}

template <class T, int N>
SWD_VEC_INLINE constexpr T dot(const vec<T, N>& a, const vec<T, N>& b) {
  T r{};
  r += a.x * b.x;
  r += a.y * b.y;
  if constexpr (N > 2) r += a.z * b.z;
  if constexpr (N > 3) r += a.w * b.w;
  return r;
}
inline float3 cross(const float3& a, const float3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
template <int N>
SWD_VEC_INLINE inline float length(const vec<float, N>& a) {
  return std::sqrt(dot(a, a));
}
template <int N>
inline float distance(const vec<float, N>& a, const vec<float, N>& b) {
  return length(a - b);
}
template <int N>
SWD_VEC_INLINE inline vec<float, N> normalize(const vec<float, N>& a) {
  return a * (1.0f / length(a));
}

#define SWD_VEC_UNARY(name, expr)                     \
  inline float name(float v) {                        \
    return expr;                                      \
  }                                                   \
  template <int N>                                    \
  inline vec<float, N> name(const vec<float, N>& a) { \
    return detail::map<float>(a, [](float v) { return name(v); }); \
  }
SWD_VEC_UNARY(saturate, std::clamp(v, 0.0f, 1.0f))
SWD_VEC_UNARY(frac, v - std::floor(v))
SWD_VEC_UNARY(rcp, 1.0f / v)
SWD_VEC_UNARY(rsqrt, 1.0f / std::sqrt(v))
SWD_VEC_UNARY(floor, std::floor(v))
SWD_VEC_UNARY(ceil, std::ceil(v))
SWD_VEC_UNARY(round, std::nearbyint(v))
SWD_VEC_UNARY(trunc, std::trunc(v))
SWD_VEC_UNARY(sqrt, std::sqrt(v))
SWD_VEC_UNARY(exp, std::exp(v))
SWD_VEC_UNARY(exp2, std::exp2(v))
SWD_VEC_UNARY(log, std::log(v))
SWD_VEC_UNARY(log2, std::log2(v))
SWD_VEC_UNARY(sin, std::sin(v))
SWD_VEC_UNARY(cos, std::cos(v))
SWD_VEC_UNARY(tan, std::tan(v))
#undef SWD_VEC_UNARY

inline float abs(float v) {
  return std::fabs(v);
}
inline int32_t abs(int32_t v) {
  return v < 0 ? int32_t(0u - uint32_t(v)) : v;  // INT_MIN stays INT_MIN, as on the GPU
}
template <class T, int N>
inline vec<T, N> abs(const vec<T, N>& a) {
  return detail::map<T>(a, [](T v) { return abs(v); });
}
// HLSL's sign answers an int: -1, 0 or 1.
inline int32_t sign(float v) {
  return (v > 0.0f) - (v < 0.0f);
}
inline int32_t sign(int32_t v) {
  return (v > 0) - (v < 0);
}
template <class T, int N>
inline vec<int32_t, N> sign(const vec<T, N>& a) {
  vec<int32_t, N> r;
  for (int i = 0; i < N; ++i) r[i] = sign(a[i]);
  return r;
}
inline float pow(float a, float b) {
  return std::pow(a, b);
}
template <int N>
inline vec<float, N> pow(const vec<float, N>& a, const vec<float, N>& b) {
  vec<float, N> r;
  for (int i = 0; i < N; ++i) r[i] = std::pow(a[i], b[i]);
  return r;
}
// 1 where x >= edge, else 0.
inline float step(float edge, float x) {
  return x >= edge ? 1.0f : 0.0f;
}
template <int N>
inline vec<float, N> step(const vec<float, N>& edge, const vec<float, N>& x) {
  vec<float, N> r;
  for (int i = 0; i < N; ++i) r[i] = step(edge[i], x[i]);
  return r;
}
inline float smoothstep(float lo, float hi, float x) {
  float t = saturate((x - lo) / (hi - lo));
  return t * t * (3.0f - 2.0f * t);
}
template <int N>
inline vec<float, N> smoothstep(const vec<float, N>& lo, const vec<float, N>& hi, const vec<float, N>& x) {
  vec<float, N> r;
  for (int i = 0; i < N; ++i) r[i] = smoothstep(lo[i], hi[i], x[i]);
  return r;
}
// The incident direction `i` mirrored about the normal `n`.
template <int N>
inline vec<float, N> reflect(const vec<float, N>& i, const vec<float, N>& n) {
  return i - n * (2.0f * dot(n, i));
}
// The refracted direction for the index ratio `eta`, or zero on total internal reflection.
template <int N>
inline vec<float, N> refract(const vec<float, N>& i, const vec<float, N>& n, float eta) {
  float c = dot(n, i);
  float k = 1.0f - eta * eta * (1.0f - c * c);
  if (k < 0.0f) return vec<float, N>(0.0f);
  return i * eta - n * (eta * c + std::sqrt(k));
}

template <class T, int N>
SWD_VEC_INLINE constexpr vec<T, N> min(const vec<T, N>& a, const vec<T, N>& b) {
  return detail::zip<T>(a, b, [](T l, T m) SWD_VEC_INLINE { return l < m ? l : m; });
}
template <class T, int N>
SWD_VEC_INLINE constexpr vec<T, N> max(const vec<T, N>& a, const vec<T, N>& b) {
  return detail::zip<T>(a, b, [](T l, T m) SWD_VEC_INLINE { return l > m ? l : m; });
}
template <class T, int N>
constexpr vec<T, N> clamp(const vec<T, N>& a, const vec<T, N>& lo, const vec<T, N>& hi) {
  return min(max(a, lo), hi);
}
template <class T, int N>
constexpr vec<T, N> lerp(const vec<T, N>& a, const vec<T, N>& b, T t) {
  return a + (b - a) * t;
}
inline float lerp(float a, float b, float t) {
  return a + (b - a) * t;
}

// Bit casts and bit counts.
namespace detail {
template <class To, class From>
constexpr To bitsAs(From v) {
  static_assert(sizeof(To) == sizeof(From));
  return std::bit_cast<To>(v);
}
template <class To, class From, int N>
constexpr vec<To, N> bitsAs(const vec<From, N>& v) {
  vec<To, N> r;
  for (int i = 0; i < N; ++i) r[i] = std::bit_cast<To>(v[i]);
  return r;
}
}  // namespace detail
template <class V>
constexpr auto asuint(const V& v) {
  return detail::bitsAs<uint32_t>(v);
}
template <class V>
constexpr auto asint(const V& v) {
  return detail::bitsAs<int32_t>(v);
}
template <class V>
constexpr auto asfloat(const V& v) {
  return detail::bitsAs<float>(v);
}
// The half of `f` in the low 16 bits, and back.
inline uint32_t f32tof16(float f) {
  return floatToHalf(f);
}
inline float f16tof32(uint32_t h) {
  return halfToFloat(uint16_t(h & 0xFFFF));
}
template <int N>
inline vec<uint32_t, N> f32tof16(const vec<float, N>& v) {
  vec<uint32_t, N> r;
  for (int i = 0; i < N; ++i) r[i] = f32tof16(v[i]);
  return r;
}
template <int N>
inline vec<float, N> f16tof32(const vec<uint32_t, N>& v) {
  vec<float, N> r;
  for (int i = 0; i < N; ++i) r[i] = f16tof32(v[i]);
  return r;
}
constexpr uint32_t countbits(uint32_t v) {
  return uint32_t(std::popcount(v));
}
// The highest set bit counted from bit 0, or ~0 when none; a negative int looks for the
// highest clear bit.
constexpr uint32_t firstbithigh(uint32_t v) {
  return v ? 31u - uint32_t(std::countl_zero(v)) : ~0u;
}
constexpr uint32_t firstbithigh(int32_t v) {
  return firstbithigh(v < 0 ? ~uint32_t(v) : uint32_t(v));
}
constexpr uint32_t firstbitlow(uint32_t v) {
  return v ? uint32_t(std::countr_zero(v)) : ~0u;
}
template <class T, int N>
constexpr vec<uint32_t, N> countbits(const vec<T, N>& v) {
  vec<uint32_t, N> r;
  for (int i = 0; i < N; ++i) r[i] = countbits(uint32_t(v[i]));
  return r;
}
template <class T, int N>
constexpr vec<uint32_t, N> firstbithigh(const vec<T, N>& v) {
  vec<uint32_t, N> r;
  for (int i = 0; i < N; ++i) r[i] = firstbithigh(v[i]);
  return r;
}

// Matrices of R rows and C columns, stored row after row as HLSL row_major packs them;
// m[row][col] reads an element.
template <class T, int R, int C>
struct mat {
  vec<T, C> r[R];
  constexpr vec<T, C>& operator[](int row) { return r[row]; }
  constexpr const vec<T, C>& operator[](int row) const { return r[row]; }
  vec<T, R> mul(const vec<T, C>& v) const;
};

using float3x3 = mat<float, 3, 3>;
using float3x4 = mat<float, 3, 4>;
using float4x3 = mat<float, 4, 3>;
using float4x4 = mat<float, 4, 4>;
static_assert(sizeof(float3x3) == 36 && sizeof(float3x4) == 48 && sizeof(float4x3) == 48 &&
              sizeof(float4x4) == 64);

// The matrix times a column vector.
template <class T, int R, int C>
constexpr vec<T, R> mul(const mat<T, R, C>& m, const vec<T, C>& v) {
  vec<T, R> out;
  for (int i = 0; i < R; ++i) out[i] = dot(m.r[i], v);
  return out;
}
// A row vector times the matrix.
template <class T, int R, int C>
constexpr vec<T, C> mul(const vec<T, R>& v, const mat<T, R, C>& m) {
  vec<T, C> out;
  for (int j = 0; j < C; ++j) {
    T s{};
    for (int i = 0; i < R; ++i) s += v[i] * m.r[i][j];
    out[j] = s;
  }
  return out;
}
template <class T, int R, int K, int C>
constexpr mat<T, R, C> mul(const mat<T, R, K>& a, const mat<T, K, C>& b) {
  mat<T, R, C> out{};
  for (int i = 0; i < R; ++i)
    for (int j = 0; j < C; ++j) {
      T s{};
      for (int k = 0; k < K; ++k) s += a.r[i][k] * b.r[k][j];
      out.r[i][j] = s;
    }
  return out;
}
template <class T, int R, int C>
constexpr mat<T, C, R> transpose(const mat<T, R, C>& m) {
  mat<T, C, R> out{};
  for (int i = 0; i < R; ++i)
    for (int j = 0; j < C; ++j) out.r[j][i] = m.r[i][j];
  return out;
}
template <class T, int R, int C>
vec<T, R> mat<T, R, C>::mul(const vec<T, C>& v) const {
  return swd::mul(*this, v);
}

// A matrix in HLSL's default column_major packing: column i at byte i * R * sizeof(T),
// as in records read from structured buffers (a float3x3 is 36 bytes, column i at 12 i).
template <class M>
struct column_major;
template <class T, int R, int C>
struct column_major<mat<T, R, C>> {
  vec<T, R> c[C];
  constexpr column_major() = default;
  constexpr column_major(const mat<T, R, C>& m) {
    for (int i = 0; i < R; ++i)
      for (int j = 0; j < C; ++j) c[j][i] = m.r[i][j];
  }
  constexpr mat<T, R, C> matrix() const {
    mat<T, R, C> m{};
    for (int i = 0; i < R; ++i)
      for (int j = 0; j < C; ++j) m.r[i][j] = c[j][i];
    return m;
  }
  constexpr operator mat<T, R, C>() const { return matrix(); }
  // Row `row` of the matrix, as m[row][col] reads it.
  constexpr vec<T, C> operator[](int row) const {
    vec<T, C> v;
    for (int j = 0; j < C; ++j) v[j] = c[j][row];
    return v;
  }
};
static_assert(sizeof(column_major<float3x3>) == 36);
template <class T, int R, int C>
constexpr vec<T, R> mul(const column_major<mat<T, R, C>>& m, const vec<T, C>& v) {
  return mul(m.matrix(), v);
}
template <class T, int R, int C>
constexpr vec<T, C> mul(const vec<T, R>& v, const column_major<mat<T, R, C>>& m) {
  return mul(v, m.matrix());
}
template <class T, int R, int C>
constexpr mat<T, C, R> transpose(const column_major<mat<T, R, C>>& m) {
  return transpose(m.matrix());
}

// Constant-buffer packing: a field may not cross a 16-byte row; fields larger than a row
// and array elements start on one. `SWD_CBUFFER_LAYOUT(Record, field...)` checks a record
// the CPU fills for a cbuffer at compile time.
template <class Field>
constexpr bool cbufferFieldFits(size_t offset) {
  if constexpr (std::is_array_v<Field>) {
    using Element = std::remove_all_extents_t<Field>;
    return offset % 16 == 0 && (std::extent_v<Field> <= 1 || sizeof(Element) % 16 == 0);
  } else if constexpr (sizeof(Field) > 16) {
    return offset % 16 == 0;
  } else {
    return offset / 16 == (offset + sizeof(Field) - 1) / 16;
  }
}

}  // namespace swd

#define SWD_CBUFFER_FIELD(Record, field)                                                   \
  static_assert(::swd::cbufferFieldFits<decltype(Record::field)>(offsetof(Record, field)), \
                #Record "::" #field " crosses a 16-byte constant-buffer row");
#define SWD_CBUFFER_PARENS ()
#define SWD_CBUFFER_EXPAND(...) SWD_CBUFFER_EXPAND3(SWD_CBUFFER_EXPAND3(SWD_CBUFFER_EXPAND3(__VA_ARGS__)))
#define SWD_CBUFFER_EXPAND3(...) SWD_CBUFFER_EXPAND2(SWD_CBUFFER_EXPAND2(SWD_CBUFFER_EXPAND2(__VA_ARGS__)))
#define SWD_CBUFFER_EXPAND2(...) SWD_CBUFFER_EXPAND1(SWD_CBUFFER_EXPAND1(SWD_CBUFFER_EXPAND1(__VA_ARGS__)))
#define SWD_CBUFFER_EXPAND1(...) __VA_ARGS__
#define SWD_CBUFFER_EACH(Record, field, ...) \
  SWD_CBUFFER_FIELD(Record, field)           \
  __VA_OPT__(SWD_CBUFFER_AGAIN SWD_CBUFFER_PARENS(Record, __VA_ARGS__))
#define SWD_CBUFFER_AGAIN() SWD_CBUFFER_EACH
// Every listed field of `Record` packs as HLSL lays out a cbuffer (up to 81 fields).
#define SWD_CBUFFER_LAYOUT(Record, ...) SWD_CBUFFER_EXPAND(SWD_CBUFFER_EACH(Record, __VA_ARGS__))
