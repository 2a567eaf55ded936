// Smoothed normals: plain area-weighted sums against a double-precision computation, and
// the angle-limited split around shared edges, fans and cubes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "import/alembic/triangulate_faces.h"

namespace {

using ZUtils::MeshChannel;

// Flat arrays: three floats per point and three point indices per triangle.
struct Mesh {
  std::vector<float> points;
  std::vector<uint32_t> triangles;
};

// Without a split, normal i belongs to vertex i; with one, corners holds three indices into
// normals for each triangle.
struct Result {
  std::vector<float> normals;      // channel 4
  std::vector<uint32_t> corners;   // channel 5, empty without a split
  uint16_t dependent = 0;
};

// Runs the whole path from raw arrays through channels to normals. The results are copied into
// vectors before the four channels are freed, so a Result stays valid on its own.
Result smooth(const Mesh& mesh, float angle) {
  MeshChannel p, t, n, f;
  p.initCopy(12, static_cast<uint32_t>(mesh.points.size() / 3), ZUtils::kChannelVertices, 1, 1, mesh.points.data());
  t.initCopy(12, static_cast<uint32_t>(mesh.triangles.size() / 3), ZUtils::kChannelFaces, 0, 2,
             mesh.triangles.empty() ? nullptr : mesh.triangles.data());
  const ZUtils::SmoothMeshInfoBuffer info(p, t, angle);
  ZUtils::MeshVoxelSmoothMeshCreator creator(&n, &f);
  ZUtils::computeSmoothNormals(creator, info);
  Result r;
  if (n.data) r.normals.assign(n.as<float>(), n.as<float>() + 3 * n.elementCount);
  if (f.data) r.corners.assign(f.as<uint32_t>(), f.as<uint32_t>() + 3 * f.elementCount);
  r.dependent = n.dependentId;
  for (MeshChannel* c : {&p, &t, &n, &f}) c->freeData();
  return r;
}

// Two triangles sharing the edge (0, 1) along x, the second tilted by `degrees`.
Mesh hinge(double degrees) {
  const double a = degrees * M_PI / 180;
  // The second triangle walks the shared edge backwards (1, 0), which keeps both windings
  // consistent: its normal is (0, sin a, cos a), equal to the first one's (0, 0, 1) at 0 degrees.
  return {{0, 0, 0, 1, 0, 0, 0.5f, 1, 0, 0.5f, static_cast<float>(-std::cos(a)), static_cast<float>(std::sin(a))},
          {0, 1, 2, 1, 0, 3}};
}

// Unit cube whose vertex number holds its coordinates as bits: x is bit 0, y bit 1, z bit 2, so
// vertex 5 is (1, 0, 1). The quads are wound to face outwards, and each is cut along its
// first-to-third diagonal into two triangles.
Mesh cube() {
  Mesh m;
  for (int i = 0; i < 8; ++i) m.points.insert(m.points.end(), {float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
  const uint32_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& q : quads) m.triangles.insert(m.triangles.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
  return m;
}

// Here i counts whole normals, not floats.
std::array<float, 3> at(const std::vector<float>& v, uint32_t i) { return {v[3 * i], v[3 * i + 1], v[3 * i + 2]}; }

TEST(SmoothNormals, AHingeIsSmoothedOnlyWithinTheAngle) {
  const Mesh m = hinge(30);
  const Result wide = smooth(m, 45);
  ASSERT_EQ(wide.corners.size(), 6u);
  // The shared vertices 0 and 1: one split normal for both triangles.
  EXPECT_EQ(wide.corners[0], wide.corners[4]);
  // Corners are numbered 3 x triangle + position: the second triangle is (1, 0, 3), so its corner
  // 3 is vertex 1 and its corner 4 is vertex 0.
  EXPECT_EQ(wide.corners[1], wide.corners[3]);
  EXPECT_NE(wide.corners[2], wide.corners[5]);
  const auto n = at(wide.normals, wide.corners[0]);
  // The normalised sum of (0, 0, 1) and (0, sin 30, cos 30): halfway, 15 degrees over.
  EXPECT_NEAR(n[0], 0, 1e-6);
  EXPECT_NEAR(std::hypot(n[1], n[2]), 1, 1e-6);
  EXPECT_NEAR(std::atan2(n[1], n[2]) * 180 / M_PI, 15, 1e-3);

  // 30 degrees exceeds the limit of 20, so the shared edge is not crossed and each of the six
  // corners starts a normal of its own.
  const Result narrow = smooth(m, 20);
  ASSERT_EQ(narrow.corners.size(), 6u);
  EXPECT_NE(narrow.corners[0], narrow.corners[4]);
  EXPECT_NE(narrow.corners[1], narrow.corners[3]);
  EXPECT_EQ(narrow.normals.size(), 6u * 3);
  EXPECT_EQ(narrow.dependent, ZUtils::kChannelNormalFaces);
}

// Faces of a cube meet at 90 degrees, whose cosine 0 is below cos 45, while the two triangles of a
// face have a dot product of 1 across their diagonal. Smoothing therefore crosses the diagonals
// only.
TEST(SmoothNormals, ACubeAtFortyFiveDegreesKeepsItsFaceNormals) {
  const Result r = smooth(cube(), 45);
  ASSERT_EQ(r.corners.size(), 36u);
  // Three faces meet at each of the 8 corners; each face's two triangles share a normal.
  EXPECT_EQ(r.normals.size() / 3, 24u);
  const Mesh m = cube();
  for (std::size_t t = 0; t < 12; ++t) {
    const float* p0 = &m.points[3 * m.triangles[3 * t]];
    const float* p1 = &m.points[3 * m.triangles[3 * t + 1]];
    const float* p2 = &m.points[3 * m.triangles[3 * t + 2]];
    const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    // Already of unit length, as each triangle is half of a unit square, so it compares directly
    // with the normalised result.
    const float face[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    for (int k = 0; k < 3; ++k) {
      const auto n = at(r.normals, r.corners[3 * t + k]);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(n[c], face[c], 1e-6) << t << " " << k;
    }
  }
  // 180 is past the 179.999 threshold and takes the plain path, which makes one normal per vertex
  // and no corner indices.
  const Result round = smooth(cube(), 180);
  EXPECT_TRUE(round.corners.empty());
  // Floats this time, not normals: 8 vertices x 3.
  EXPECT_EQ(round.normals.size(), 24u);
  EXPECT_EQ(round.dependent, ZUtils::kChannelFaces);
}

TEST(SmoothNormals, AnEdgeOfThreeTrianglesIsNeverCrossed) {
  // Three coplanar-ish triangles on the edge (0, 1).
  const Mesh m{{0, 0, 0, 1, 0, 0, 0.5f, 1, 0, 0.5f, -1, 0, 0.5f, 1, 0.01f}, {0, 1, 2, 1, 0, 3, 0, 1, 4}};
  // 179 still takes the splitting path, with a limit so wide that the angle alone would cut
  // nothing here.
  const Result r = smooth(m, 179);
  ASSERT_EQ(r.corners.size(), 9u);
  // Corners 0, 4 and 6 are all vertex 0. The first two triangles are coplanar and had made their
  // edge smooth; the third use of the edge clears that again.
  EXPECT_NE(r.corners[0], r.corners[4]);
  EXPECT_NE(r.corners[0], r.corners[6]);
}

// The flood around the centre starts at triangle 0 and runs both ways, over 5 and 4 and over 1 and
// 2. Triangles 4 and 2 then each queue triangle 3 across a different edge, and since crossings are
// recorded per edge, not per triangle, its normal is added twice.
TEST(SmoothNormals, AClosedFanCountsItsOppositeTriangleTwice) {
  Mesh m;
  m.points = {0, 0, 0};
  for (int i = 0; i < 6; ++i) {
    const double a = i * M_PI / 3;
    // A shallow cone so that the unit normals differ.
    m.points.insert(m.points.end(), {float(std::cos(a)), float(std::sin(a)), float(-0.1 * (i + 1))});
  }
  // The modulo closes the ring: the last triangle is (0, 6, 1).
  for (uint32_t i = 0; i < 6; ++i) m.triangles.insert(m.triangles.end(), {0, 1 + i, 1 + (i + 1) % 6});
  const Result r = smooth(m, 90);
  // Every corner at the centre shares one normal.
  for (int t = 1; t < 6; ++t) EXPECT_EQ(r.corners[3 * t], r.corners[0]);
  // Its sum: every unit face normal once, the opposite (third) one twice.
  double sum[3] = {0, 0, 0};
  for (int t = 0; t < 6; ++t) {
    const float* p0 = &m.points[0];
    const float* p1 = &m.points[3 * m.triangles[3 * t + 1]];
    const float* p2 = &m.points[3 * m.triangles[3 * t + 2]];
    const double e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const double e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Unit normals are summed here because the angle-limited path weights each triangle equally,
    // unlike the plain path, which weights by area.
    for (int c = 0; c < 3; ++c) sum[c] += n[c] / l * (t == 3 ? 2 : 1);
  }
  const double l = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
  const auto n = at(r.normals, r.corners[0]);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(n[c], sum[c] / l, 1e-5);
}

TEST(SmoothNormals, WithoutTrianglesNothingIsSummed) {
  const Mesh m{{0, 0, 0, 1, 0, 0}, {}};
  const Result plain = smooth(m, 180);
  // The plain path has a normal for each vertex, used or not, and an unused one stays zero instead
  // of becoming NaN when normalised.
  EXPECT_EQ(plain.normals, std::vector<float>(6, 0.0f));
  const Result split = smooth(m, 30);
  // The splitting path makes normals from triangle corners, so without triangles there are none.
  EXPECT_TRUE(split.normals.empty());
  EXPECT_TRUE(split.corners.empty());
}

TEST(SmoothNormals, TriangleCornersNamingNoVertexAddNothing) {
  // The second triangle names vertex 9 of a mesh with three. Both paths must skip it before
  // reading its points.
  const Mesh m{{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 1, 9}};
  for (float angle : {30.0f, 180.0f}) {
    const Result r = smooth(m, angle);
    ASSERT_FALSE(r.normals.empty()) << angle;
    // The z of the first normal, which belongs to vertex 0 on either path; the valid triangle
    // alone gives it (0, 0, 1).
    EXPECT_NEAR(r.normals[2], 1.0f, 1e-6) << angle;
  }
}

// Plain smoothing against double-precision area-weighted normals of random meshes.
TEST(SmoothNormals, PlainNormalsMatchADoublePrecisionSum) {
  // A fixed seed keeps the meshes the same from run to run.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coordinate(-1, 1);
  for (int round = 0; round < 5; ++round) {
    const int n = 40 + 20 * round;
    Mesh m;
    // A height field over a grid keeps every vertex normal well away from zero.
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) m.points.insert(m.points.end(), {float(x), float(y), 0.3f * coordinate(random)});
    for (int y = 0; y + 1 < n; ++y)
      for (int x = 0; x + 1 < n; ++x) {
        // Both triangles of a cell run counter-clockwise seen from +z, so every face normal has a
        // positive z and the sums at a vertex cannot cancel.
        const uint32_t a = y * n + x, b = a + 1, c = a + n, d = c + 1;
        m.triangles.insert(m.triangles.end(), {a, b, d, a, d, c});
      }
    const Result r = smooth(m, 180);
    std::vector<double> expected(m.points.size(), 0.0);
    // t steps through indices, three per triangle, so it is not a triangle number.
    for (std::size_t t = 0; t < m.triangles.size(); t += 3) {
      const float* p[3] = {&m.points[3 * m.triangles[t]], &m.points[3 * m.triangles[t + 1]],
                           &m.points[3 * m.triangles[t + 2]]};
      // Each coordinate is widened before the subtraction, so the expected sums do not share the
      // float rounding of the code under test.
      const double e1[3] = {double(p[1][0]) - p[0][0], double(p[1][1]) - p[0][1], double(p[1][2]) - p[0][2]};
      const double e2[3] = {double(p[2][0]) - p[0][0], double(p[2][1]) - p[0][1], double(p[2][2]) - p[0][2]};
      const double f[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      // The cross product goes in unnormalised: its length is twice the triangle's area, which is
      // what weights the sum.
      for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) expected[3 * m.triangles[t + k] + c] += f[c];
    }
    ASSERT_EQ(r.normals.size(), expected.size());
    for (std::size_t v = 0; v < expected.size(); v += 3) {
      const double l = std::sqrt(expected[v] * expected[v] + expected[v + 1] * expected[v + 1] +
                                 expected[v + 2] * expected[v + 2]);
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(r.normals[v + c], expected[v + c] / l, 1e-5) << v / 3;
    }
  }
}

}  // namespace
