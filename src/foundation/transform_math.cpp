/*
 * Interpolates between two transforms so that rotation turns at an even rate instead of collapsing
 * as blended matrix entries would. Each matrix is split into a rotation and an upper triangular
 * rest holding scale and shear. The rotations are blended as quaternions, the rests entry by
 * entry, and the product of both is the result. Matrices that can't be split are blended entry by
 * entry, and offsets move along a straight line.
 */
#include "foundation/transform_math.h"

#include <algorithm>
#include <cmath>

namespace ZUtils {
namespace {

// Normalises v in place; false when v is too short for a direction.
bool normalize(Vector3f* v) {
  const float length = std::sqrt(dot(*v, *v));
  const float largest = std::max({std::fabs(v->x), std::fabs(v->y), std::fabs(v->z)});
  // The comparison is negated so that NaN fails too. A zero vector fails as 0 < 0, and so does one
  // with components near 1e-25, whose squares underflow to a length of 0.
  if (!(largest < 1e18f * length)) return false;
  *v = *v * (1.0f / length);
  return true;
}

// Gram-Schmidt split M = Q·R with Q a rotation (a reflection moves into R's last
// entry) and R upper triangular.
bool splitRotation(const Matrix3f& m, Matrix3f* q, float r[3][3]) {
  const Vector3f& c0 = m.v[0];
  const Vector3f& c1 = m.v[1];
  const Vector3f& c2 = m.v[2];
  Vector3f q0 = c0;
  if (!normalize(&q0)) return false;
  // Removes the part along q0; if nothing usable remains, the columns are parallel and the split
  // fails.
  Vector3f q1 = c1 - q0 * dot(q0, c1);
  if (!normalize(&q1)) return false;
  Vector3f q2 = c2 - q0 * dot(q0, c2) - q1 * dot(q1, c2);
  if (!normalize(&q2)) return false;
  r[0][0] = dot(q0, c0);
  r[0][1] = dot(q0, c1);
  r[0][2] = dot(q0, c2);
  r[1][0] = 0.0f;
  r[1][1] = dot(q1, c1);
  r[1][2] = dot(q1, c2);
  r[2][0] = 0.0f;
  r[2][1] = 0.0f;
  r[2][2] = dot(q2, c2);
  // A negative determinant means a reflection. Negating both q2 and its factor keeps the product:
  // a third column (0,0,-1) beside unit x and y gives q2 = (0,0,1) and an entry of -1.
  if (dot(cross(c0, c1), c2) < 0.0f) {
    q2 = q2 * -1.0f;
    r[2][2] = -r[2][2];
  }
  q->v[0] = q0;
  q->v[1] = q1;
  q->v[2] = q2;
  return true;
}

Matrix3f blendEntries(const Matrix3f& a, const Matrix3f& b, double t) {
  Matrix3f out;
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < 3; ++k) out.v[j][k] = float((1.0 - t) * a.v[j][k] + t * b.v[j][k]);
  }
  return out;
}

}  // namespace

Matrix3f quaternionToMatrix(const Quaternion& q) {
  const float w = q.w, x = q.x, y = q.y, z = q.z;
  Matrix3f m;
  m.v[0] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)};
  m.v[1] = {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)};
  m.v[2] = {2 * (x * z - w * y), 2 * (w * x + y * z), 1 - 2 * (x * x + y * y)};
  return m;
}

Quaternion matrixToQuaternion(const Matrix3f& matrix) {
  double m[9];
  for (int k = 0; k < 9; ++k) m[k] = matrix.m(k);
  double w, x, y, z;
  // For a rotation the trace is 4w² - 1, so s below equals 1/(4w). The identity has trace 3, which
  // gives s = 0.25 and w = 1.
  const double trace = m[0] + m[4] + m[8];
  // The trace branch only while w is not small: near a half turn sqrt(trace + 1) keeps
  // few digits of a float matrix, and the quaternion came back up to a quarter too long.
  if (trace > 0.0) {
    const double s = 0.5 / std::sqrt(trace + 1.0);
    w = 0.25 / s;
    x = (m[7] - m[5]) * s;
    y = (m[2] - m[6]) * s;
    z = (m[3] - m[1]) * s;
  } else if (m[0] > m[4] && m[0] > m[8]) {
    const double r = std::sqrt(1.0 + m[0] - m[4] - m[8]);
    const double s = 0.5 / r;
    x = r / 2;
    y = (m[3] + m[1]) * s;
    z = (m[6] + m[2]) * s;
    w = (m[7] - m[5]) * s;
  } else if (m[4] > m[8]) {
    const double r = std::sqrt(1.0 + m[4] - m[0] - m[8]);
    const double s = 0.5 / r;
    y = r / 2;
    x = (m[1] + m[3]) * s;
    z = (m[5] + m[7]) * s;
    w = (m[2] - m[6]) * s;
  } else {
    const double r = std::sqrt(1.0 + m[8] - m[0] - m[4]);
    const double s = 0.5 / r;
    z = r / 2;
    x = (m[6] + m[2]) * s;
    y = (m[5] + m[7]) * s;
    w = (m[3] - m[1]) * s;
  }
  return {float(w), float(x), float(y), float(z)};
}

Quaternion slerpQuaternion(const Quaternion& q0, const Quaternion& q1in, float t) {
  if (t <= 0.0f) return q0;
  if (t >= 1.0f) return q1in;
  Quaternion q1 = q1in;
  float d = q0.w * q1.w + q0.x * q1.x + q0.y * q1.y + q0.z * q1.z;
  // q and -q are the same rotation. Flipping one end when the dot product is negative takes the
  // shorter way round and leaves an angle of at most 90 degrees.
  if (d < 0.0f) {
    q1 = {-q1.w, -q1.x, -q1.y, -q1.z};
    d = -d;
  }
  // For nearly equal rotations sin(angle) approaches 0 and the division below would lose its
  // precision. A straight blend, scaled back to unit length, is close enough here.
  if (d > 0.99999f) {
    Quaternion q{q0.w + (q1.w - q0.w) * t, q0.x + (q1.x - q0.x) * t, q0.y + (q1.y - q0.y) * t,
                 q0.z + (q1.z - q0.z) * t};
    const float length = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (length > 0.0f) q = {q.w / length, q.x / length, q.y / length, q.z / length};
    return q;
  }
  const float angle = std::acos(d);
  const float s = std::sin(angle);
  const float a = std::sin((1.0f - t) * angle) / s;
  const float b = std::sin(t * angle) / s;
  return {q0.w * a + q1.w * b, q0.x * a + q1.x * b, q0.y * a + q1.y * b, q0.z * a + q1.z * b};
}

Matrix3f interpolateMatrix(const Matrix3f& a, const Matrix3f& b, double t) {
  const float tf = float(t);
  // Near either end the input is returned unchanged, free of rounding from the split and
  // recombination. This also covers t outside 0 to 1.
  if (double(tf) < 1e-6) return a;
  if (double(tf) > 0.999999) return b;

  Matrix3f qa, qb;
  float ra[3][3], rb[3][3];
  // Happens when a matrix has a zero column or linearly dependent ones, such as a scale of 0 on
  // one axis.
  if (!splitRotation(a, &qa, ra) || !splitRotation(b, &qb, rb)) return blendEntries(a, b, t);

  const Matrix3f q = quaternionToMatrix(slerpQuaternion(matrixToQuaternion(qa), matrixToQuaternion(qb), tf));
  float r[3][3];
  for (int i = 0; i < 3; ++i) {
    // The signed last entry is blended as well, so going from a plain to a mirrored matrix passes
    // through 0, a flattened shape.
    for (int j = 0; j < 3; ++j) r[i][j] = float((1.0 - t) * ra[i][j] + t * rb[i][j]);
  }
  Matrix3f out;
  // Multiplies Q·R by columns: column j of the result is the sum of Q's columns weighted by column
  // j of R.
  for (int j = 0; j < 3; ++j) out.v[j] = q.v[0] * r[0][j] + q.v[1] * r[1][j] + q.v[2] * r[2][j];
  return out;
}

TransformD interpolateTransform(const TransformD& a, const TransformD& b, double t) {
  TransformD out;
  out.matrix = interpolateMatrix(a.matrix, b.matrix, t);
  for (int i = 0; i < 3; ++i) out.offset[i] = (1.0 - t) * a.offset[i] + t * b.offset[i];
  return out;
}

}  // namespace ZUtils
