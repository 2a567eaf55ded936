#pragma once

#include "foundation/vector_math.h"

namespace ZUtils {

// The rotation matrix of a unit quaternion, with the stored vectors
// (1 − 2(y² + z²), 2(xy − wz), 2(xz + wy)), (2(xy + wz), 1 − 2(x² + z²), 2(yz − wx)),
// (2(xz − wy), 2(wx + yz), 1 − 2(x² + y²)).
Matrix3f quaternionToMatrix(const Quaternion& q);

// Its inverse for a rotation matrix.
Quaternion matrixToQuaternion(const Matrix3f& m);

// Spherical blend along the shorter arc; t ≤ 0 gives q0, t ≥ 1 gives q1.
Quaternion slerpQuaternion(const Quaternion& q0, const Quaternion& q1, float t);

// Blends the rotations spherically and the remaining stretch and shear linearly;
// a matrix that cannot be split (a zero or degenerate vector) is blended entry by
// entry instead. t below 1e-6 gives a, above 0.999999 gives b.
Matrix3f interpolateMatrix(const Matrix3f& a, const Matrix3f& b, double t);

// The matrix as interpolateMatrix, the offset always linearly in double precision.
TransformD interpolateTransform(const TransformD& a, const TransformD& b, double t);
inline void interpolateTransform(TransformD* out, const TransformD& a, const TransformD& b, double t) {
  *out = interpolateTransform(a, b, t);
}

}  // namespace ZUtils
