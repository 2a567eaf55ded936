/*
 * Exercises the transform arithmetic with random and hand-picked matrices. Decompositions are
 * judged mainly by composing them again and taking the largest entry difference from the input,
 * with a tolerance for general matrices and exact equality where the code copies columns. Inverses
 * are judged by their product with the original, and the gizmo helpers by values worked out by
 * hand.
 */
#include "renderer/scene/object_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace zedx {
namespace {

using ZUtils::Matrix;
using ZUtils::Transform;
using ZUtils::Vector;

// Compares all 12 floats, matrix first and offset last. std::max keeps worst when the difference
// is NaN, so a result of 0 does not by itself prove that the entries are finite.
float maxDifference(const Transform& a, const Transform& b) {
  const float* x = &a.m.v[0].x;
  const float* y = &b.m.v[0].x;
  float worst = 0;
  for (int k = 0; k < 12; ++k) worst = std::max(worst, std::fabs(x[k] - y[k]));
  return worst;
}

Matrix rotation(float ax, float ay, float az) {
  const Matrix rx{{{1, 0, 0}, {0, std::cos(ax), std::sin(ax)}, {0, -std::sin(ax), std::cos(ax)}}};
  const Matrix ry{{{std::cos(ay), 0, -std::sin(ay)}, {0, 1, 0}, {std::sin(ay), 0, std::cos(ay)}}};
  const Matrix rz{{{std::cos(az), std::sin(az), 0}, {-std::sin(az), std::cos(az), 0}, {0, 0, 1}}};
  // Applied to a vector, this turns about x first, then y, then z.
  return rz * ry * rx;
}

double determinant(const Matrix& m) {
  const Vector& a = m.v[0];
  const Vector& b = m.v[1];
  const Vector& c = m.v[2];
  return double(a.x) * (b.y * c.z - c.y * b.z) - double(b.x) * (a.y * c.z - c.y * a.z) +
         double(c.x) * (a.y * b.z - b.y * a.z);
}

TEST(DecomposeTransform, RandomMirroredAndShearedTransformsComposeBack) {
  // The fixed seed makes a failing case come back on the next run, where the kind and case numbers
  // in the message identify it.
  std::mt19937 random(20);
  std::uniform_real_distribution<float> angle(-3.1f, 3.1f), scale(0.2f, 4.0f), shear(-1.0f, 1.0f),
      offset(-50.0f, 50.0f);
  // Kind 0 is rotation with positive scales, kind 1 negates one axis, and kind 2 adds shear above
  // the diagonal.
  for (int kind = 0; kind < 3; ++kind) {
    for (int i = 0; i < 300; ++i) {
      Matrix stretch{{{scale(random), 0, 0}, {0, scale(random), 0}, {0, 0, scale(random)}}};
      if (kind == 1) {
        // The negated axis cycles through x, y and z with i, so the mirror has to reach the last
        // stretch entry whichever axis it came from.
        stretch.v[i % 3] = {-stretch.v[i % 3].x, -stretch.v[i % 3].y, -stretch.v[i % 3].z};
      }
      if (kind == 2) {
        stretch.v[1].x = shear(random);
        stretch.v[2].x = shear(random);
        stretch.v[2].y = shear(random);
      }
      Transform m;
      m.m = rotation(angle(random), angle(random), angle(random)) * stretch;
      m.offs = {offset(random), offset(random), offset(random)};
      const DecomposedTransform d = decomposeTransform(m);
      EXPECT_LE(maxDifference(composeTransform(d), m), 1e-5f) << "kind " << kind << " case " << i;
      const Matrix r{{d.r[0], d.r[1], d.r[2]}};
      EXPECT_NEAR(determinant(r), 1.0, 1e-5) << "a proper rotation";
      if (kind == 1) {
        EXPECT_LT(d.s[2].z, 0.0f) << "a mirror ends up in the last stretch entry";
      }
      // Exact zeros, because the decomposition writes these entries as constants and does not
      // compute them.
      EXPECT_EQ(d.s[0].y, 0.0f);
      EXPECT_EQ(d.s[0].z, 0.0f);
      EXPECT_EQ(d.s[1].z, 0.0f);
    }
  }
}

TEST(DecomposeTransform, PureRotationsAndScalesSplitExactly) {
  Transform turn;
  turn.m = rotation(0.3f, -1.2f, 2.0f);
  DecomposedTransform d = decomposeTransform(turn);
  for (int c = 0; c < 3; ++c) {
    // Exact equality holds because S snaps to the identity, after which R is copied from the input
    // columns.
    EXPECT_EQ(d.r[c], turn.m.v[c]) << "R is the input exactly";
    EXPECT_EQ(d.s[c], Matrix{}.v[c]) << "S is exactly the identity";
  }
  Transform scale;
  // The third column first normalises to (0,0,-1). The negative determinant then flips it to
  // (0,0,1) and turns the stretch entry 0.5 into -0.5, so R snaps to the identity and S is copied
  // from the input.
  scale.m = Matrix{{{2, 0, 0}, {0, 3, 0}, {0, 0, -0.5f}}};
  d = decomposeTransform(scale);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(d.s[c], scale.m.v[c]);
    EXPECT_EQ(d.r[c], Matrix{}.v[c]);
  }
}

TEST(DecomposeTransform, ZeroOrDependentColumnsComposeBackExactly) {
  // A zero first column, a second column that is twice the first, two zero columns, an all-zero
  // matrix, and three parallel columns. In the second case the residue is (2,0,0) - 2*(1,0,0) = 0,
  // so normalising fails.
  const Transform cases[] = {
      {Matrix{{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {1, 2, 3}},
      {Matrix{{{1, 0, 0}, {2, 0, 0}, {0, 0, 1}}}, {0, 0, 0}},
      {Matrix{{{1, 2, 3}, {0, 0, 0}, {0, 0, 0}}}, {4, 5, 6}},
      {Matrix{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, {0, 0, 0}},
      {Matrix{{{1, 1, 0}, {2, 2, 0}, {3, 3, 0}}}, {-1, 0, 1}},
  };
  for (const Transform& m : cases) {
    const DecomposedTransform d = decomposeTransform(m);
    const Transform back = composeTransform(d);
    // No tolerance is needed: the fallback has R as the identity and S as the input, and that
    // product does not round.
    EXPECT_EQ(maxDifference(back, m), 0.0f);
    for (int c = 0; c < 3; ++c) {
      EXPECT_TRUE(std::isfinite(d.r[c].x) && std::isfinite(d.r[c].y) && std::isfinite(d.r[c].z));
    }
  }
}

TEST(DecomposeTransform, SnapToIdentityWithinOneMillionth) {
  // Both deviations are 5e-7, half the limit. The second matrix is off by 5e-6, which is too much,
  // and must come back unmodified.
  Matrix near{{{1 + 5e-7f, 0, 0}, {0, 1, -5e-7f}, {0, 0, 1}}};
  EXPECT_TRUE(snapToIdentity(near));
  EXPECT_EQ(near.v[0].x, 1.0f);
  EXPECT_EQ(near.v[1].z, 0.0f);
  Matrix far{{{1 + 5e-6f, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  EXPECT_FALSE(snapToIdentity(far));
  EXPECT_EQ(far.v[0].x, 1 + 5e-6f);
}

TEST(InvertTransform, SingularAndNonFiniteHaveNoInverse) {
  Transform m;
  m.m = rotation(0.5f, 0.2f, 0.1f) * Matrix{{{2, 0, 0}, {0, 1, 0}, {0, 0, 3}}};
  m.offs = {1, -2, 3};
  Transform inverse;
  ASSERT_TRUE(invertTransform(m, inverse));
  EXPECT_LE(maxDifference(multiplyTransforms(m, inverse), Transform{}), 1e-6f);
  Transform flat;
  // The other two columns keep their identity defaults, so the zero column alone makes the
  // determinant 0.
  flat.m.v[2] = {0, 0, 0};
  EXPECT_FALSE(invertTransform(flat, inverse));
  Transform broken;
  // The NaN carries into the determinant, where comparing with 0 would not catch it but the
  // finiteness test does.
  broken.m.v[0].x = NAN;
  EXPECT_FALSE(invertTransform(broken, inverse));
}

TEST(GizmoHelpers, RotationBetweenTurnsOneVectorOntoAnother) {
  const Vector a{1, 0, 0}, b{0, 2, 0};
  // Here g = sqrt(1*4) + 0 = 2 and the cross product is (0,0,2), so n = sqrt(8) and both w and z
  // are 2/sqrt(8), about 0.7071.
  const QuaternionWXYZ q = rotationBetween(a, b);
  EXPECT_NEAR(q.w, std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(q.z, std::sqrt(0.5f), 1e-6f);
  // The lengths multiply to 2 and the dot product is -2, so g is 0 and the half-turn branch runs,
  // giving x = -2/2 = -1.
  const QuaternionWXYZ opposite = rotationBetween(Vector{0, 0, 2}, Vector{0, 0, -1});
  EXPECT_EQ(opposite.w, 0.0f);
  EXPECT_FLOAT_EQ(opposite.x, -1.0f);
}

TEST(GizmoHelpers, RotationAboutYUsesTheNegatedAngle) {
  const Matrix m = rotationAboutY(0.5f);
  EXPECT_FLOAT_EQ(m.v[0].x, std::cos(-0.5f));
  EXPECT_FLOAT_EQ(m.v[0].z, std::sin(-0.5f));
  EXPECT_FLOAT_EQ(m.v[2].x, -std::sin(-0.5f));
}

TEST(GizmoHelpers, PickRectClamp) {
  struct Case {
    int xa, xb, ya, yb;
    bool inside;
    int x0, x1, y0, y1;
  } cases[] = {
      {2, 5, 3, 4, true, 2, 5, 3, 4},       {5, 2, 4, 3, true, 2, 5, 3, 4},
      {-10, -3, 2, 3, false, 0, 0, 2, 3},   {5, 20, -4, 30, true, 5, 9, 0, 7},
      {10, 12, 0, 1, false, 9, 9, 0, 1},    {0, 0, 8, 9, false, 0, 0, 7, 7},
  };
  for (const Case& c : cases) {
    PickRect rect{10, 8};
    EXPECT_EQ(rect.clamp(c.xa, c.xb, c.ya, c.yb), c.inside) << c.xa << "," << c.xb;
    EXPECT_EQ(rect.x0, c.x0);
    EXPECT_EQ(rect.x1, c.x1);
    EXPECT_EQ(rect.y0, c.y0);
    EXPECT_EQ(rect.y1, c.y1);
  }
}

}  // namespace
}  // namespace zedx
