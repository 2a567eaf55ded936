// The primitive builders' channels and faces, and what the seven shapes become as
// interleaved geometries.
#include "renderer/scene/primitive_meshes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "renderer/gpu/testing/captured_log.h"
#include "renderer/scene/interleave.h"

namespace zedx {
namespace {

// For channels a shape must have; where texture coordinates may be missing, the test calls
// findVertexChannel itself and takes null as none.
const GeomVertexChannel& channelOf(const PrimitiveMeshData& data, int32_t kind) {
  const GeomVertexChannel* c = data.mesh.findVertexChannel(kind);
  EXPECT_NE(c, nullptr);
  return *c;
}

std::vector<int32_t> face(const GeomVertexChannel& c, int f) {
  return {c.faceIndices[3 * f], c.faceIndices[3 * f + 1], c.faceIndices[3 * f + 2]};
}

// The expected counts follow from the construction: a torus of 64 has 64 x 8 positions, 64 + 1
// texture entries and 64 x 16 faces, and a sphere of 16 has 16 x 15 + 2 positions and 2 x 16 x 15
// faces.
TEST(PrimitiveMeshes, ChannelAndFaceCounts) {
  struct Case {
    const char* what;
    void (*make)(PrimitiveMeshData&);
    const char* name;
    // A uvs of 0 also stands for a mesh without a texture channel.
    int32_t faces, positions, normals, uvs;
  } cases[] = {
      {"torus of 64", [](PrimitiveMeshData& d) { makeTorusMesh(d, 64, 1.0f, 0.2f); }, "torus", 1024, 512, 512,
       65},
      {"open cylinder", [](PrimitiveMeshData& d) { makeCylinderMesh(d, 1, 2, false, false); }, "cylinder", 64,
       64, 32, 0},
      {"capped cylinder", [](PrimitiveMeshData& d) { makeCylinderMesh(d, 1, 2, true, true); }, "cylinder",
       128, 66, 34, 0},
      {"cylinder with a top cap", [](PrimitiveMeshData& d) { makeCylinderMesh(d, 1, 2, true, false); },
       "cylinder", 96, 65, 33, 0},
      {"cone", [](PrimitiveMeshData& d) { makeConeMesh(d, 1, 2); }, "cone", 64, 34, 33, 0},
      {"circle", [](PrimitiveMeshData& d) { makeCircleMesh(d, 1); }, "circle", 64, 65, 1, 0},
      {"cube", [](PrimitiveMeshData& d) { makeCubeMesh(d, 1); }, "cube", 12, 8, 6, 0},
      {"rectangle", [](PrimitiveMeshData& d) { makeRectangleMesh(d, 2, 1, 1, 0); }, "rectangle", 2, 4, 1, 4},
      {"rectangle without texture coordinates",
       [](PrimitiveMeshData& d) { makeRectangleMesh(d, 2, 1, 0, 0); }, "rectangle", 2, 4, 1, 0},
      {"sphere of 16", [](PrimitiveMeshData& d) { makeSphereMesh(d, 1, 16); }, "sphere", 480, 242, 242, 0},
      {"sphere of 2 is the sphere of 3", [](PrimitiveMeshData& d) { makeSphereMesh(d, 1, 2); }, "sphere", 12,
       8, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrimitiveMeshData data;
    c.make(data);
    EXPECT_STREQ(data.mesh.name.text(), c.name);
    EXPECT_EQ(data.mesh.faceCount, c.faces);
    EXPECT_EQ(channelOf(data, kChannelPositions).elementCount, c.positions);
    EXPECT_EQ(channelOf(data, kChannelNormals).elementCount, c.normals);
    const GeomVertexChannel* uvs = data.mesh.findVertexChannel(kChannelUVs);
    EXPECT_EQ(uvs ? uvs->elementCount : 0, c.uvs);
    // Every face index of every channel names an element of it.
    for (const GeomVertexChannel& channel : data.mesh.vertexChannels)
      for (int i = 0; i < 3 * c.faces; ++i) {
        // ASSERT ends the test at the first bad index, instead of reporting up to three for each
        // face of each channel.
        ASSERT_GE(channel.faceIndices[i], 0);
        ASSERT_LT(channel.faceIndices[i], channel.elementCount);
      }
  }
}

// Exact indices are compared, because counts alone would miss a wrong wrap, a swapped corner or
// caps in another order.
TEST(PrimitiveMeshes, FaceOrderAndDetails) {
  PrimitiveMeshData cylinder;
  makeCylinderMesh(cylinder, 1, 2, true, true);
  const GeomVertexChannel& p = channelOf(cylinder, kChannelPositions);
  const GeomVertexChannel& n = channelOf(cylinder, kChannelNormals);
  EXPECT_EQ(face(p, 0), (std::vector<int32_t>{0, 32, 1}));
  EXPECT_EQ(face(n, 1), (std::vector<int32_t>{1, 0, 1}));
  // The 64 side faces come first, so the bottom cap starts at face 64 and the top cap at 96, whose
  // first triangle is 32 + 1, 32 and the top centre 65.
  EXPECT_EQ(face(p, 64), (std::vector<int32_t>{0, 1, 64})) << "bottom cap first";
  EXPECT_EQ(face(n, 64), (std::vector<int32_t>{32, 32, 32}));
  EXPECT_EQ(face(p, 96), (std::vector<int32_t>{33, 32, 65}));
  EXPECT_EQ(face(n, 127), (std::vector<int32_t>{33, 33, 33}));
  EXPECT_EQ(p.data[3 * 65 + 2], 2.0f);

  PrimitiveMeshData cone;
  makeConeMesh(cone, 3, 3);
  EXPECT_NEAR(channelOf(cone, kChannelNormals).data[2], 0.785398f, 1e-6f);
  // Face 31 closes the side by wrapping to vertex 0; face 32 is the first of the base.
  EXPECT_EQ(face(channelOf(cone, kChannelPositions), 31), (std::vector<int32_t>{31, 33, 0}));
  EXPECT_EQ(face(channelOf(cone, kChannelPositions), 32), (std::vector<int32_t>{0, 1, 32}));

  PrimitiveMeshData plain, reversed;
  makeRectangleMesh(plain, 2, 1, 1, 0);
  makeRectangleMesh(reversed, 2, 1, 1, 1);
  const GeomVertexChannel& a = channelOf(plain, kChannelPositions);
  const GeomVertexChannel& b = channelOf(reversed, kChannelPositions);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(a.data[i], b.data[i]);
  // Element 3 is the x of corner 1, half of width 2, and element 7 the y of corner 2, half of
  // height 1.
  EXPECT_EQ(a.data[3], 1.0f);
  EXPECT_EQ(a.data[7], 0.5f);
  for (int f = 0; f < 2; ++f) {
    EXPECT_EQ(face(b, f), (std::vector<int32_t>{face(a, f)[0], face(a, f)[2], face(a, f)[1]}));
    EXPECT_EQ(face(channelOf(reversed, kChannelUVs), f), face(b, f));
  }
  EXPECT_EQ(channelOf(reversed, kChannelNormals).data[2], -1.0f);

  PrimitiveMeshData torus;
  makeTorusMesh(torus, 4, 1, 0.5f);
  const GeomVertexChannel& uv = channelOf(torus, kChannelUVs);
  // Each ring step makes 16 faces, so face 48 opens the last step of four. Its positions go from
  // ring 3 (24, 25) back to ring 0, while its texture entry moves on to 4.
  EXPECT_EQ(face(uv, 3 * 16), (std::vector<int32_t>{3, 4, 3})) << "the last ring step uses entry a";
  EXPECT_EQ(face(channelOf(torus, kChannelPositions), 3 * 16), (std::vector<int32_t>{24, 0, 25}));
  EXPECT_EQ(uv.data[3 * 4], 6.2831855f);
  EXPECT_NEAR(channelOf(torus, kChannelPositions).data[0], 1.25f, 1e-6f);

  PrimitiveMeshData sphere;
  makeSphereMesh(sphere, 2, 4);
  const GeomVertexChannel& s = channelOf(sphere, kChannelPositions);
  EXPECT_EQ(face(s, 0), (std::vector<int32_t>{0, 2, 1}));
  // With n = 4 there are 14 vertices and 24 faces, so 13 is the north pole and 23 the last face,
  // which wraps from vertex 12 to 9.
  EXPECT_EQ(face(s, 23), (std::vector<int32_t>{12, 9, 13}));
  EXPECT_NEAR(s.data[2], -2.0f, 1e-6f);
  EXPECT_NEAR(s.data[3 * 13 + 2], 2.0f, 1e-6f);
}

// Counts below three are raised without a word; counts above 256 are lowered with a
// warning, so no scene file can ask for a sphere that takes gigabytes to build.
TEST(PrimitiveMeshes, SphereSegmentsAreClamped) {
  // The two integer extremes check that the clamp holds over the whole range of the argument.
  const struct {
    int32_t asked, segments;
    int64_t faces;
    bool warned;
  } rows[] = {
      {INT_MIN, 3, 12, false},      {2, 3, 12, false},        {3, 3, 12, false},
      {256, 256, 130560, false},    {257, 256, 130560, true}, {4096, 256, 130560, true},
      {INT_MAX, 256, 130560, true},
  };
  for (const auto& row : rows) {
    // A new log for each row keeps an earlier warning out of this row's counts.
    zedx::testing::CapturedLog log;
    const int32_t n = clampSphereSegments(row.asked);
    EXPECT_EQ(n, row.segments) << row.asked;
    EXPECT_EQ(sphereFaceCount(n), row.faces) << row.asked;
    const std::string warning =
        "Warning: sphere segment count " + std::to_string(row.asked) + " is above 256; using 256";
    EXPECT_EQ(log.count(warning), row.warned ? 1 : 0) << row.asked;
    // Together with the count above, this demands the exact warning once and no other line.
    EXPECT_EQ(log.lines().size(), row.warned ? 1u : 0u) << row.asked;
  }
  // The largest sphere built has the faces counted.
  PrimitiveMeshData sphere;
  makeSphereMesh(sphere, 1.0f, 4096);
  EXPECT_EQ(sphere.mesh.faceCount, 130560);
}

// The shapes coretool builds, as interleaved geometries.
TEST(PrimitiveMeshes, ToolMeshesInterleave) {
  struct Case {
    const char* what;
    void (*make)(PrimitiveMeshData&);
    // A vertex is a distinct combination of position and normal, and of texture entry where there
    // is one. The capped cylinder has 64 side vertices, 32 more for each cap's rim and 2 centres,
    // 130 in all; the cube has 8 corners times 3 sides, 24.
    int32_t vertices, triangles, floats;
  } cases[] = {
      {"torus", [](PrimitiveMeshData& d) { makeTorusMesh(d, 64, 1.0f, 0.25f); }, 520, 1024, 9},
      {"cylinder", [](PrimitiveMeshData& d) { makeCylinderMesh(d, 0.5f, 2, true, true); }, 130, 128, 6},
      {"cone", [](PrimitiveMeshData& d) { makeConeMesh(d, 0.5f, 1); }, 97, 64, 6},
      {"circle", [](PrimitiveMeshData& d) { makeCircleMesh(d, 1); }, 65, 64, 6},
      {"cube", [](PrimitiveMeshData& d) { makeCubeMesh(d, 1); }, 24, 12, 6},
      {"rectangle", [](PrimitiveMeshData& d) { makeRectangleMesh(d, 2, 1, 1, 0); }, 4, 2, 8},
      {"sphere", [](PrimitiveMeshData& d) { makeSphereMesh(d, 1, 16); }, 242, 480, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrimitiveMeshData data;
    c.make(data);
    InterleavedMesh out;
    ASSERT_TRUE(interleaveMesh(data.mesh, &out));
    EXPECT_EQ(out.vertexCount, c.vertices);
    EXPECT_EQ(out.triangleCount, c.triangles);
    EXPECT_EQ(out.numFloatsPerVertex, c.floats);
    EXPECT_FALSE(out.invalidNormals || out.invalidUVs);
  }
  // The torus's first ring appears twice: with texture-coordinate entries 0 and 64.
  PrimitiveMeshData torus;
  makeTorusMesh(torus, 64, 1.0f, 0.25f);
  InterleavedMesh out;
  ASSERT_TRUE(interleaveMesh(torus.mesh, &out));
  // The first eight positions are ring 0. The exact float comparison below works only if
  // interleaving copies the values unchanged.
  const float* ring0 = torus.mesh.findVertexChannel(kChannelPositions)->data;
  int withFirst = 0, withLast = 0;
  for (int v = 0; v < out.vertexCount; ++v) {
    // Each vertex takes nine floats, with the position at 0 and the texture coordinates from 6.
    const float* x = &out.vertices[9 * v];
    bool onRing0 = false;
    for (int k = 0; k < 8; ++k)
      onRing0 |= x[0] == ring0[3 * k] && x[1] == ring0[3 * k + 1] && x[2] == ring0[3 * k + 2];
    if (!onRing0) continue;
    withFirst += x[6] == 0.0f && x[8] == 0.0f;
    withLast += x[6] == 6.2831855f && x[7] == 6.2831855f && x[8] == 6.2831855f;
  }
  // One copy of the eight ring vertices serves the first ring step with angle 0, the other the
  // last step with a full turn.
  EXPECT_EQ(withFirst, 8);
  EXPECT_EQ(withLast, 8);
}

}  // namespace
}  // namespace zedx
