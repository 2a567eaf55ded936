#pragma once
// Small vector and matrix arithmetic of the gizmo code on the parameter model's types
// (matrices are three columns).

#include <cmath>

#include "zeth/math_types.h"

namespace zedx::gizmo_maths {

using ZUtils::Matrix;
using ZUtils::Transform;
using ZUtils::Vector;

inline Vector sub(const Vector& a, const Vector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vector add(const Vector& a, const Vector& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vector mul(const Vector& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vector neg(const Vector& a) { return {-a.x, -a.y, -a.z}; }
inline float dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector cross(const Vector& a, const Vector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(const Vector& a) { return std::sqrt(dot(a, a)); }
inline float at(const Vector& v, int i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }

// Too short to normalise: the length times 1e18 does not exceed the largest component.
inline bool degenerate(const Vector& v) {
  const float big = std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
  return length(v) * 1e18f <= big;
}
// Unit length, or unchanged when degenerate.
inline Vector normalize(const Vector& v) {
  if (degenerate(v)) return v;
  return mul(v, 1.0f / length(v));
}

inline Matrix scaled(float s) { return Matrix{{{s, 0, 0}, {0, s, 0}, {0, 0, s}}}; }
inline Matrix diagonal(float a, float b, float c) { return Matrix{{{a, 0, 0}, {0, b, 0}, {0, 0, c}}}; }
inline Matrix transpose(const Matrix& m) {
  return Matrix{{{m.v[0].x, m.v[1].x, m.v[2].x}, {m.v[0].y, m.v[1].y, m.v[2].y}, {m.v[0].z, m.v[1].z, m.v[2].z}}};
}
inline float determinant(const Matrix& m) { return dot(m.v[0], cross(m.v[1], m.v[2])); }

// Right-handed rotations about the axes.
inline Matrix rotationX(float a) {
  const float c = std::cos(a), s = std::sin(a);
  return Matrix{{{1, 0, 0}, {0, c, s}, {0, -s, c}}};
}
inline Matrix rotationY(float a) {
  const float c = std::cos(a), s = std::sin(a);
  return Matrix{{{c, 0, -s}, {0, 1, 0}, {s, 0, c}}};
}
inline Matrix rotationZ(float a) {
  const float c = std::cos(a), s = std::sin(a);
  return Matrix{{{c, s, 0}, {-s, c, 0}, {0, 0, 1}}};
}

// The rotation by the inverse of the unit quaternion, in the column convention.
inline Matrix quaternionToMatrix(float w, float x, float y, float z) {
  return Matrix{{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                 {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                 {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}};
}

inline Transform identityTransform() { return Transform{}; }

inline float wrapAngle(float a) {
  constexpr float kTwoPi = 6.28318530717958647692f;
  while (a > kTwoPi) a -= kTwoPi;
  while (a < 0) a += kTwoPi;
  return a;
}

}  // namespace zedx::gizmo_maths
