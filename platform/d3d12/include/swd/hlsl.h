// Vector and matrix types with the names, packing and operators of HLSL, for C++ shaders
// and for records that the CPU side and the shaders share.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace swd {

template <class T, int N>
struct vec;

template <class T>
struct vec<T, 2> {
  T x{}, y{};
  constexpr vec() = default;
  constexpr explicit vec(T s) : x(s), y(s) {}
  constexpr vec(T x_, T y_) : x(x_), y(y_) {}
  template <class U>
  constexpr explicit vec(const vec<U, 2>& v) : x(T(v.x)), y(T(v.y)) {}
  constexpr T& operator[](int i) { return (&x)[i]; }
  constexpr const T& operator[](int i) const { return (&x)[i]; }
};

template <class T>
struct vec<T, 3> {
  T x{}, y{}, z{};
  constexpr vec() = default;
  constexpr explicit vec(T s) : x(s), y(s), z(s) {}
  constexpr vec(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}
  constexpr vec(const vec<T, 2>& v, T z_) : x(v.x), y(v.y), z(z_) {}
  template <class U>
  constexpr explicit vec(const vec<U, 3>& v) : x(T(v.x)), y(T(v.y)), z(T(v.z)) {}
  constexpr T& operator[](int i) { return (&x)[i]; }
  constexpr const T& operator[](int i) const { return (&x)[i]; }
  constexpr vec<T, 2> xy() const { return {x, y}; }
};

template <class T>
struct vec<T, 4> {
  T x{}, y{}, z{}, w{};
  constexpr vec() = default;
  constexpr explicit vec(T s) : x(s), y(s), z(s), w(s) {}
  constexpr vec(T x_, T y_, T z_, T w_) : x(x_), y(y_), z(z_), w(w_) {}
  constexpr vec(const vec<T, 3>& v, T w_) : x(v.x), y(v.y), z(v.z), w(w_) {}
  constexpr vec(const vec<T, 2>& a, const vec<T, 2>& b) : x(a.x), y(a.y), z(b.x), w(b.y) {}
  template <class U>
  constexpr explicit vec(const vec<U, 4>& v) : x(T(v.x)), y(T(v.y)), z(T(v.z)), w(T(v.w)) {}
  constexpr T& operator[](int i) { return (&x)[i]; }
  constexpr const T& operator[](int i) const { return (&x)[i]; }
  constexpr vec<T, 2> xy() const { return {x, y}; }
  constexpr vec<T, 3> xyz() const { return {x, y, z}; }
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
using uint = uint32_t;

static_assert(sizeof(float3) == 12 && sizeof(float4) == 16 && sizeof(uint2) == 8);

#define SWD_VEC_BINARY(op)                                                  \
  template <class T, int N>                                                 \
  constexpr vec<T, N> operator op(const vec<T, N>& a, const vec<T, N>& b) { \
    vec<T, N> r;                                                            \
    for (int i = 0; i < N; ++i) r[i] = a[i] op b[i];                        \
    return r;                                                               \
  }                                                                         \
  template <class T, int N>                                                 \
  constexpr vec<T, N> operator op(const vec<T, N>& a, T b) {                \
    vec<T, N> r;                                                            \
    for (int i = 0; i < N; ++i) r[i] = a[i] op b;                           \
    return r;                                                               \
  }                                                                         \
  template <class T, int N>                                                 \
  constexpr vec<T, N> operator op(T a, const vec<T, N>& b) {                \
    vec<T, N> r;                                                            \
    for (int i = 0; i < N; ++i) r[i] = a op b[i];                           \
    return r;                                                               \
  }                                                                         \
  template <class T, int N>                                                 \
  constexpr vec<T, N>& operator op##=(vec<T, N>& a, const vec<T, N>& b) {   \
    for (int i = 0; i < N; ++i) a[i] = a[i] op b[i];                        \
    return a;                                                               \
  }                                                                         \
  template <class T, int N>                                                 \
  constexpr vec<T, N>& operator op##=(vec<T, N>& a, T b) {                  \
    for (int i = 0; i < N; ++i) a[i] = a[i] op b;                           \
    return a;                                                               \
  }
SWD_VEC_BINARY(+)
SWD_VEC_BINARY(-)
SWD_VEC_BINARY(*)
SWD_VEC_BINARY(/)
#undef SWD_VEC_BINARY

template <class T, int N>
constexpr vec<T, N> operator-(const vec<T, N>& a) {
  vec<T, N> r;
  for (int i = 0; i < N; ++i) r[i] = -a[i];
  return r;
}
template <class T, int N>
constexpr bool operator==(const vec<T, N>& a, const vec<T, N>& b) {
  for (int i = 0; i < N; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

template <class T, int N>
constexpr T dot(const vec<T, N>& a, const vec<T, N>& b) {
  T r{};
  for (int i = 0; i < N; ++i) r += a[i] * b[i];
  return r;
}
inline float3 cross(const float3& a, const float3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
template <int N>
inline float length(const vec<float, N>& a) {
  return std::sqrt(dot(a, a));
}
template <int N>
inline vec<float, N> normalize(const vec<float, N>& a) {
  return a * (1.0f / length(a));
}

#define SWD_VEC_UNARY(name, expr)                     \
  inline float name(float v) {                        \
    return expr;                                      \
  }                                                   \
  template <int N>                                    \
  inline vec<float, N> name(const vec<float, N>& a) { \
    vec<float, N> r;                                  \
    for (int i = 0; i < N; ++i) r[i] = name(a[i]);    \
    return r;                                         \
  }
SWD_VEC_UNARY(saturate, std::clamp(v, 0.0f, 1.0f))
SWD_VEC_UNARY(frac, v - std::floor(v))
SWD_VEC_UNARY(rcp, 1.0f / v)
SWD_VEC_UNARY(rsqrt, 1.0f / std::sqrt(v))
#undef SWD_VEC_UNARY

template <class T, int N>
constexpr vec<T, N> min(const vec<T, N>& a, const vec<T, N>& b) {
  vec<T, N> r;
  for (int i = 0; i < N; ++i) r[i] = a[i] < b[i] ? a[i] : b[i];
  return r;
}
template <class T, int N>
constexpr vec<T, N> max(const vec<T, N>& a, const vec<T, N>& b) {
  vec<T, N> r;
  for (int i = 0; i < N; ++i) r[i] = a[i] > b[i] ? a[i] : b[i];
  return r;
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

// Row-major matrices as HLSL packs them in records: float3x4 is three rows of float4.
struct float3x4 {
  float4 r[3];
  float3 mul(const float4& v) const { return {dot(r[0], v), dot(r[1], v), dot(r[2], v)}; }
};
struct float4x4 {
  float4 r[4];
  float4 mul(const float4& v) const { return {dot(r[0], v), dot(r[1], v), dot(r[2], v), dot(r[3], v)}; }
};
static_assert(sizeof(float3x4) == 48 && sizeof(float4x4) == 64);
inline float3 mul(const float3x4& m, const float4& v) {
  return m.mul(v);
}
inline float4 mul(const float4x4& m, const float4& v) {
  return m.mul(v);
}

}  // namespace swd
