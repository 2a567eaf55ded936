/*
 * Splits affine transforms into rotation and stretch, recombines and inverts them, and supplies
 * the gizmo's rotation and rectangle arithmetic. Matrices are stored as three columns, so v[c] is
 * the image of axis c. decomposeTransform orthogonalises those columns and falls back to a pure
 * stretch when they are dependent, while composeTransform goes back through linearPart. The
 * functions share no state, and those that can fail report it through a bool.
 */
#include "renderer/scene/object_transform.h"

#include <algorithm>
#include <cmath>

namespace zedx {
namespace {

using ZUtils::Matrix;
using ZUtils::Transform;
using ZUtils::Vector;

float dotV(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector scaleV(const Vector& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Vector subV(const Vector& a, const Vector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// Normalises v when its length times 1e18 exceeds its largest component (false otherwise,
// which also catches zero and NaN columns). What is left of a column that depends on the
// earlier ones is rounding noise, not a direction: a residue below 1e-5 of the column's
// own length fails too.
bool normalise(Vector& v, const Vector& column) {
  const float length = std::sqrt(dotV(v, v));
  const float largest = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
  if (!(length * 1e18f > largest)) return false;
  // For a column of length 2 the residue must be longer than 2e-5 to count as a direction.
  if (!(length > 1e-5f * std::sqrt(dotV(column, column)))) return false;
  v = scaleV(v, 1.0f / length);
  return true;
}

double det3(const Matrix& m) {
  const double a = m.v[0].x, b = m.v[1].x, c = m.v[2].x;
  const double d = m.v[0].y, e = m.v[1].y, f = m.v[2].y;
  const double g = m.v[0].z, h = m.v[1].z, i = m.v[2].z;
  return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

}  // namespace

// The comparison is written so that a NaN entry fails it, and m is left unchanged on failure.
bool snapToIdentity(Matrix& m) {
  for (int c = 0; c < 3; ++c) {
    const float want[3] = {c == 0 ? 1.0f : 0.0f, c == 1 ? 1.0f : 0.0f, c == 2 ? 1.0f : 0.0f};
    const float have[3] = {m.v[c].x, m.v[c].y, m.v[c].z};
    for (int k = 0; k < 3; ++k)
      if (!(std::fabs(have[k] - want[k]) <= 1e-6f)) return false;
  }
  m = Matrix{};
  return true;
}

// Gram-Schmidt on the columns: each one loses its projections on the earlier directions and is
// normalised into R, and S collects the dot products. Columns (2,0,0), (1,3,0), (0,0,4) give R as
// the identity and S with those same columns, the 1 being the shear of y along x.
DecomposedTransform decomposeTransform(const Transform& M) {
  DecomposedTransform out;
  out.t = M.offs;
  const Vector* m = M.m.v;
  Vector r0 = m[0];
  Vector r1, r2;
  bool ok = normalise(r0, m[0]);
  if (ok) {
    r1 = subV(m[1], scaleV(r0, dotV(r0, m[1])));
    ok = normalise(r1, m[1]);
  }
  if (ok) {
    r2 = subV(m[2], scaleV(r0, dotV(r0, m[2])));
    r2 = subV(r2, scaleV(r1, dotV(r1, m[2])));
    ok = normalise(r2, m[2]);
  }
  if (!ok) {
    // A zero or dependent column has no rotation of its own: the whole matrix is stretch,
    // which composes back exactly.
    out.r[0] = {1, 0, 0};
    out.r[1] = {0, 1, 0};
    out.r[2] = {0, 0, 1};
    for (int c = 0; c < 3; ++c) out.s[c] = m[c];
    return out;
  }
  out.r[0] = r0;
  out.r[1] = r1;
  out.r[2] = r2;
  out.s[0] = {dotV(r0, m[0]), 0, 0};
  out.s[1] = {dotV(r0, m[1]), dotV(r1, m[1]), 0};
  out.s[2] = {dotV(r0, m[2]), dotV(r1, m[2]), dotV(r2, m[2])};
  // The diagonal of S is positive up to here, so a negative determinant means that R is a
  // reflection. Negating both the third column of R and s[2].z makes R a proper rotation and
  // leaves the product unchanged, because s[2].z is the only entry of S that multiplies that
  // column.
  if (det3(M.m) < 0) {
    out.r[2] = scaleV(out.r[2], -1.0f);
    out.s[2].z = -out.s[2].z;
  }
  Matrix s{{out.s[0], out.s[1], out.s[2]}};
  // With no stretch the input is itself the rotation, so its columns are copied and composing adds
  // no rounding error.
  if (snapToIdentity(s)) {
    for (int c = 0; c < 3; ++c) {
      out.s[c] = s.v[c];
      out.r[c] = m[c];
    }
    return out;
  }
  Matrix r{{out.r[0], out.r[1], out.r[2]}};
  // The mirror image of the case above: with no rotation the input is all stretch and is copied
  // exactly.
  if (snapToIdentity(r)) {
    for (int c = 0; c < 3; ++c) {
      out.r[c] = r.v[c];
      out.s[c] = m[c];
    }
  }
  return out;
}

Matrix linearPart(const DecomposedTransform& d) {
  const Matrix r{{d.r[0], d.r[1], d.r[2]}};
  Matrix out;
  // Column c of a product R*S is R applied to column c of S.
  for (int c = 0; c < 3; ++c) out.v[c] = r * d.s[c];
  return out;
}

Transform composeTransform(const DecomposedTransform& d) {
  Transform out;
  out.m = linearPart(d);
  out.offs = d.t;
  return out;
}

Transform multiplyTransforms(const Transform& a, const Transform& b) {
  Transform out;
  out.m = a.m * b.m;
  out.offs = a.m * b.offs + a.offs;
  return out;
}

bool invertMatrix(const Matrix& m, Matrix& out) {
  // All nine entries are read before out is written, so m and out may be the same matrix.
  const double a = m.v[0].x, b = m.v[1].x, c = m.v[2].x;
  const double d = m.v[0].y, e = m.v[1].y, f = m.v[2].y;
  const double g = m.v[0].z, h = m.v[1].z, i = m.v[2].z;
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  if (det == 0.0 || !std::isfinite(det)) return false;
  const double k = 1.0 / det;
  // Row-major inverse entries, stored back as columns.
  const double inv[3][3] = {{(e * i - f * h) * k, (c * h - b * i) * k, (b * f - c * e) * k},
                            {(f * g - d * i) * k, (a * i - c * g) * k, (c * d - a * f) * k},
                            {(d * h - e * g) * k, (b * g - a * h) * k, (a * e - b * d) * k}};
  for (int col = 0; col < 3; ++col)
    out.v[col] = {float(inv[0][col]), float(inv[1][col]), float(inv[2][col])};
  return true;
}

bool invertTransform(const Transform& m, Transform& out) {
  Matrix inv;
  if (!invertMatrix(m.m, inv)) return false;
  out.m = inv;
  // Solving q = M*p + t for p gives inv*q - inv*t, hence the negated offset.
  const Vector o = inv * m.offs;
  out.offs = {-o.x, -o.y, -o.z};
  return true;
}

bool isFiniteTransform(const Transform& m) {
  // Reads the nine matrix entries and the three offsets as one run of 12 floats, so it depends on
  // Transform having no padding or other members between them.
  const float* f = &m.m.v[0].x;
  for (int k = 0; k < 12; ++k)
    if (!std::isfinite(f[k])) return false;
  return true;
}

QuaternionWXYZ rotationBetween(const Vector& a, const Vector& b) {
  const double ab = double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
  const double g = std::sqrt(double(dotV(a, a)) * double(dotV(b, b))) + ab;
  // Opposite vectors bring both g and the cross product close to 0, which leaves nothing to
  // normalise, so they are handled apart as a half turn with w = 0.
  if (g < 1e-4) {
    const float length = std::sqrt(dotV(a, a));
    return {0.0f, -a.z / length, a.y / length, a.x / length};
  }
  // The unnormalised quaternion is (|a||b| + a.b, a x b), which already describes half the angle
  // between the vectors, so neither input needs unit length.
  const Vector c = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  const double n = std::sqrt(g * g + double(dotV(c, c)));
  return {float(g / n), float(c.x / n), float(c.y / n), float(c.z / n)};
}

Matrix rotationAboutY(float angle) {
  // With the negated angle, a quarter turn takes +x to -z and +z to +x.
  const float c = std::cos(-angle), s = std::sin(-angle);
  return Matrix{{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
}

bool PickRect::clamp(int32_t xa, int32_t xb, int32_t ya, int32_t yb) {
  if (xa > xb) std::swap(xa, xb);
  if (ya > yb) std::swap(ya, yb);
  // Decided before clamping, since afterwards a rectangle outside the image looks like one on its
  // border.
  const bool inside = !(xa >= width || xb < 0 || ya >= height || yb < 0);
  // The lower bound is applied last, so an image of size 0 gives corner 0 and not -1.
  auto clampTo = [](int32_t v, int32_t hi) { return std::max(0, std::min(v, hi)); };
  x0 = clampTo(xa, width - 1);
  x1 = clampTo(xb, width - 1);
  y0 = clampTo(ya, height - 1);
  y1 = clampTo(yb, height - 1);
  return inside;
}

}  // namespace zedx
