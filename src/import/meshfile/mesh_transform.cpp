/*
 * Converts transform keys to and from their stored bytes and blends two keys. Blending splits each
 * matrix into column lengths and unit columns, turns the unit columns into quaternions,
 * interpolates those and multiplies the blended lengths back in. Matrices are indexed column first
 * throughout, and fromMatrix() and toMatrix() share one sign convention, so they have to change
 * together.
 */
#include "import/meshfile/mesh_transform.h"

#include <cmath>
#include <cstring>

namespace ZUtils {

void MeshTransformKey::decode(const uint8_t bytes[kStoredSize]) {
  memcpy(columns, bytes, 36);
  // Bytes 36 to 39 are the unused gap, so the offset starts at 40 and not right behind the matrix.
  memcpy(offset, bytes + 40, 24);
}

void MeshTransformKey::encode(uint8_t bytes[kStoredSize]) const {
  // Clearing first gives the gap a fixed value, so equal keys encode to equal bytes.
  memset(bytes, 0, kStoredSize);
  memcpy(bytes, columns, 36);
  memcpy(bytes + 40, offset, 24);
}

namespace {

struct Quat {
  double w, x, y, z;
};

// r[c][row]: column c of a rotation matrix.
Quat fromMatrix(const double r[3][3]) {
  double trace = r[0][0] + r[1][1] + r[2][2];
  Quat q;
  // Each branch divides by a root that stays well away from zero for a rotation: the trace if
  // positive, otherwise the largest diagonal element. The identity has trace 3, so s is 4 and w is
  // 1.
  if (trace > 0) {
    double s = std::sqrt(trace + 1.0) * 2;
    q = {0.25 * s, (r[1][2] - r[2][1]) / s, (r[2][0] - r[0][2]) / s, (r[0][1] - r[1][0]) / s};
  } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
    double s = std::sqrt(1.0 + r[0][0] - r[1][1] - r[2][2]) * 2;
    q = {(r[1][2] - r[2][1]) / s, 0.25 * s, (r[1][0] + r[0][1]) / s, (r[2][0] + r[0][2]) / s};
  } else if (r[1][1] > r[2][2]) {
    double s = std::sqrt(1.0 + r[1][1] - r[0][0] - r[2][2]) * 2;
    q = {(r[2][0] - r[0][2]) / s, (r[1][0] + r[0][1]) / s, 0.25 * s, (r[2][1] + r[1][2]) / s};
  } else {
    double s = std::sqrt(1.0 + r[2][2] - r[0][0] - r[1][1]) * 2;
    q = {(r[0][1] - r[1][0]) / s, (r[2][0] + r[0][2]) / s, (r[2][1] + r[1][2]) / s, 0.25 * s};
  }
  return q;
}

void toMatrix(const Quat& q, double r[3][3]) {
  double w = q.w, x = q.x, y = q.y, z = q.z;
  r[0][0] = 1 - 2 * (y * y + z * z);
  r[0][1] = 2 * (x * y + w * z);
  r[0][2] = 2 * (x * z - w * y);
  r[1][0] = 2 * (x * y - w * z);
  r[1][1] = 1 - 2 * (x * x + z * z);
  r[1][2] = 2 * (y * z + w * x);
  r[2][0] = 2 * (x * z + w * y);
  r[2][1] = 2 * (y * z - w * x);
  r[2][2] = 1 - 2 * (x * x + y * y);
}

Quat slerp(Quat a, Quat b, double w) {
  double dot = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
  // q and -q are the same rotation; flipping one takes the shorter way round.
  if (dot < 0) {
    b = {-b.w, -b.x, -b.y, -b.z};
    dot = -dot;
  }
  double ka = 1 - w, kb = w;
  // Nearly equal rotations keep the linear weights, because sin(angle) goes to zero and rounding
  // could push dot above 1, where acos has no result.
  if (dot < 0.9995) {
    double angle = std::acos(dot);
    double s = std::sin(angle);
    ka = std::sin((1 - w) * angle) / s;
    kb = std::sin(w * angle) / s;
  }
  Quat q{ka * a.w + kb * b.w, ka * a.x + kb * b.x, ka * a.y + kb * b.y, ka * a.z + kb * b.z};
  double len = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  if (len > 0) q = {q.w / len, q.x / len, q.y / len, q.z / len};
  return q;
}

void split(const MeshTransformKey& key, double rotation[3][3], double scale[3]) {
  for (int c = 0; c < 3; ++c) {
    const float* v = key.columns[c];
    scale[c] = std::sqrt(double{v[0]} * v[0] + double{v[1]} * v[1] + double{v[2]} * v[2]);
    // A column of zero length takes the identity's axis in place of a division by zero.
    for (int r = 0; r < 3; ++r) rotation[c][r] = scale[c] > 0 ? v[r] / scale[c] : (r == c ? 1 : 0);
  }
}

}  // namespace

MeshTransformKey interpolateTransform(const MeshTransformKey& a, const MeshTransformKey& b, double w) {
  // Near the ends the key itself is returned, free of the rounding that splitting and rebuilding
  // would add.
  if (w < 1e-6) return a;
  if (w > 0.999999) return b;
  double ra[3][3], rb[3][3], sa[3], sb[3];
  split(a, ra, sa);
  split(b, rb, sb);
  double r[3][3];
  toMatrix(slerp(fromMatrix(ra), fromMatrix(rb), w), r);
  MeshTransformKey out;
  for (int c = 0; c < 3; ++c) {
    // Lengths 1 and 3 at w = 0.25 give 1.5.
    double s = (1 - w) * sa[c] + w * sb[c];
    for (int row = 0; row < 3; ++row) out.columns[c][row] = static_cast<float>(r[c][row] * s);
    out.offset[c] = (1 - w) * a.offset[c] + w * b.offset[c];
  }
  return out;
}

}  // namespace ZUtils
