#pragma once
// The transform arithmetic of the object tree: a 3x4 transform split into rotation,
// stretch and translation and put back together, affine products and inverses, and the
// small geometric helpers of the gizmo code.

#include <cstdint>

#include "zeth/math_types.h"

namespace zedx {

// The transform with matrix R*S and offset t; R's columns are orthonormal with
// determinant +1. From a decomposition S is upper triangular; local moves make it general.
struct DecomposedTransform {
  ZUtils::Vector r[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  ZUtils::Vector s[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  ZUtils::Vector t;
};

DecomposedTransform decomposeTransform(const ZUtils::Transform& transform);
ZUtils::Transform composeTransform(const DecomposedTransform& decomposed);
// R*S without the translation.
ZUtils::Matrix linearPart(const DecomposedTransform& decomposed);
// Within 1e-6 of the identity entry by entry: set to exactly the identity, true.
bool snapToIdentity(ZUtils::Matrix& m);

// (a*b)(p) = a(b(p)).
ZUtils::Transform multiplyTransforms(const ZUtils::Transform& a, const ZUtils::Transform& b);
// The inverse through cofactors in double precision; false (out untouched) when the
// determinant is 0 or not finite.
bool invertMatrix(const ZUtils::Matrix& m, ZUtils::Matrix& out);
bool invertTransform(const ZUtils::Transform& m, ZUtils::Transform& out);
bool isFiniteTransform(const ZUtils::Transform& m);

// Gizmo helpers. The unit quaternion (w, x, y, z) turning a towards b.
struct QuaternionWXYZ {
  float w = 1, x = 0, y = 0, z = 0;
};
QuaternionWXYZ rotationBetween(const ZUtils::Vector& a, const ZUtils::Vector& b);
ZUtils::Matrix rotationAboutY(float angle);

struct PickRect {
  int32_t width = 0;
  int32_t height = 0;
  int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  // Orders the corners and clamps them into the image; false when the rectangle lies
  // wholly outside it (the clamped corners are stored either way).
  bool clamp(int32_t xa, int32_t xb, int32_t ya, int32_t yb);
};

}  // namespace zedx
