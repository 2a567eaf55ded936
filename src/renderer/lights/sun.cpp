/*
 * Converts between a sun direction and its elevation and azimuth, measured in a frame built around
 * an up vector. Both conversions start from sunFrameFromUp, so angles taken from a direction lead
 * back to that direction for the same up vector. The up axis keeps its given length, and for that
 * reason one side inverts the frame's matrix and the other normalises its result.
 */
#include "renderer/lights/sun.h"

#include <algorithm>
#include <cmath>

namespace zedx {
namespace {

using ZUtils::Vector;

Vector cross(const Vector& a, const Vector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

bool finite(const Vector& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Normalised unless its length is negligible against its largest component.
Vector normalizedUnlessDegenerate(const Vector& v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  const float largest = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
  // A zero vector fails this test (0 < 0), as does a NaN, and both come back unchanged instead of
  // being divided by zero.
  if (!(largest < 1e18f * length)) return v;
  return {v.x / length, v.y / length, v.z / length};
}

// The first axis of the general rule, perpendicular to w.
Vector generalFirstAxis(const Vector& w) {
  const float g = w.z * w.z + w.x * w.x;
  const float h = w.y * w.y + w.x * w.x;
  // Takes the longer of the two projections, so the divisor stays well away from zero. For w = (0,
  // 0, 1), g is 1 and h is 0, which gives (-1, 0, 0).
  if (g > h) {
    const float s = std::sqrt(g);
    return {-w.z / s, 0.0f, w.x / s};
  }
  if (h > 0.0f) {
    const float s = std::sqrt(h);
    return {w.y / s, -w.x / s, 0.0f};
  }
  return {1.0f, 0.0f, 0.0f};
}

}  // namespace

Vector sanitizeUpVector(const Vector& up) {
  if (!finite(up) || (up.x == 0.0f && up.y == 0.0f && up.z == 0.0f)) return {0.0f, 0.0f, 1.0f};
  return up;
}

// The comparison with the two axes is exact. Up (0, 0, 1) gets u = (1, 0, 0) and v = (0, 1, 0);
// the general rule would give u = (-1, 0, 0) and turn each azimuth by 180 degrees.
SunFrame sunFrameFromUp(const Vector& given) {
  const Vector up = sanitizeUpVector(given);
  SunFrame f;
  if ((up.x == 0.0f && up.y == 0.0f && up.z == 1.0f) || (up.x == 0.0f && up.y == 1.0f && up.z == 0.0f))
    f.u = {1.0f, 0.0f, 0.0f};
  else
    f.u = generalFirstAxis(up);
  f.v = normalizedUnlessDegenerate(cross(up, f.u));
  f.up = up;
  return f;
}

void computeSunAngles(float* elevation, float* azimuth, const ZUtils::Transform& transform, const Vector& up) {
  const SunFrame f = sunFrameFromUp(up);
  const Vector d = transform.m.v[2];
  // The inverse of the matrix of columns u, v, up by its adjugate.
  const Vector r0 = cross(f.v, f.up), r1 = cross(f.up, f.u), r2 = cross(f.u, f.v);
  const float det = f.u.x * r0.x + f.u.y * r0.y + f.u.z * r0.z;
  float a = 0, b = 0, c = 0, length = 0;
  // A singular frame leaves length at 0 and so ends in the overhead case below.
  if (det != 0.0f && std::isfinite(det)) {
    a = (r0.x * d.x + r0.y * d.y + r0.z * d.z) / det;
    b = (r1.x * d.x + r1.y * d.y + r1.z * d.z) / det;
    c = (r2.x * d.x + r2.y * d.y + r2.z * d.z) / det;
    length = std::sqrt(a * a + b * b + c * c);
  }
  if (!(length > 0.0f) || !std::isfinite(length)) {
    // No direction to measure: the sun stands overhead.
    *elevation = 90.0f;
    *azimuth = 0.0f;
    return;
  }
  // atan2 answers in -π to π; negative angles move up a full turn, so -90 degrees becomes 270.
  float z = std::atan2(b, a);
  if (z < 0.0f) z += 6.2831855f;
  *azimuth = z * 180.0f / 3.1415927f;
  *elevation = std::asin(std::clamp(c / length, -1.0f, 1.0f)) * 180.0f / 3.1415927f;
}

SunFrame sunDirectionFromAngles(float elevation, float azimuth, const Vector& up) {
  const SunFrame f = sunFrameFromUp(up);
  const float e = elevation / 180.0f * 3.1415927f;
  const float z = azimuth / 180.0f * 3.1415927f;
  const float ce = std::cos(e), se = std::sin(e), cz = std::cos(z), sz = std::sin(z);
  Vector d{ce * cz * f.u.x + ce * sz * f.v.x + se * f.up.x, ce * cz * f.u.y + ce * sz * f.v.y + se * f.up.y,
           ce * cz * f.u.z + ce * sz * f.v.z + se * f.up.z};
  // The sum is not of unit length when up is not.
  d = normalizedUnlessDegenerate(d);
  SunFrame out;
  // The general rule applies here without the exact-axis cases of sunFrameFromUp, so a direction
  // of (0, 0, 1) gets u = (-1, 0, 0).
  out.u = generalFirstAxis(d);
  out.v = cross(d, out.u);
  out.up = d;
  return out;
}

}  // namespace zedx
