/*
 * Fixes the corner order of the triangle fans, the inputs that stop or fail triangulateFaces, and
 * the contents of the normal channels. A table of small face lists covers the fans, and two
 * further checks use extreme face and corner counts. The last test takes one
 * MeshVoxelSmoothMeshCreator through per-vertex normals and then split normals on the same two
 * channels.
 */
#include "import/alembic/triangulate_faces.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using ZUtils::Triangle;
using ZUtils::triangulateFaces;

TEST(TriangulateFaces, FansRunAroundTheLastCornerBackwards) {
  struct Case {
    const char* what;
    std::vector<int32_t> counts;
    std::vector<int32_t> indices;  // empty: no index list
    bool ok;
    std::vector<Triangle> triangles;
  } cases[] = {
      {"quad", {4}, {10, 11, 12, 13}, true, {{{13, 12, 11}}, {{13, 11, 10}}}},
      {"triangle", {3}, {4, 5, 6}, true, {{{6, 5, 4}}}},
      {"two corners still advance", {2, 3}, {}, true, {{{4, 3, 2}}}},
      {"index list too short stops", {3, 3}, {0, 1, 2, 3}, true, {{{2, 1, 0}}}},
      {"negative count", {3, -3, 3}, {}, false, {}},
      {"corner past the vertices", {3}, {0, 1, 40}, false, {}},
      {"negative corner", {3}, {0, -1, 2}, false, {}},
      {"no faces", {}, {}, false, {}},
  };
  for (const Case& c : cases) {
    // Starts with a marker triangle, so that a failed call that clears or fills the output shows
    // up.
    std::vector<Triangle> out{{{9, 9, 9}}};
    // An empty list is passed as null, which makes the corners number themselves. Each case has 20
    // vertices, so corner 40 is out of range.
    const bool ok = triangulateFaces(c.indices.empty() ? nullptr : c.indices.data(), c.indices.size(),
                                     c.counts.data(), c.counts.size(), 20, out);
    EXPECT_EQ(ok, c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(out, c.triangles) << c.what;
    } else {
      EXPECT_EQ(out.size(), 1u) << c.what << ": the output is left alone";
    }
  }
  std::vector<Triangle> out;
  const int32_t one = 3;
  // The face count is rejected before a count is read, so a single int can stand for the array.
  EXPECT_FALSE(triangulateFaces(nullptr, 0, &one, 0x7FFFFFFF, 20, out));
}

TEST(TriangulateFaces, CornerSumsDoNotWrapAt32Bits) {
  // Two faces whose counts add up past 2^31: the second runs past the index list and stops.
  const std::vector<int32_t> counts = {0x7FFFFFF0, 0x7FFFFFF0, 3};
  const std::vector<int32_t> indices = {0, 1, 2};
  std::vector<Triangle> out;
  // The first face already ends beyond the three indices, so nothing is counted or written and the
  // call still succeeds. Without that limit the buffer would be sized for about 4 billion
  // triangles.
  EXPECT_TRUE(triangulateFaces(indices.data(), indices.size(), counts.data(), counts.size(), 3, out));
  EXPECT_TRUE(out.empty());
}

TEST(MeshVoxelSmoothMeshCreator, ZeroNormalsStayZero) {
  ZUtils::MeshChannel normals, faces;
  ZUtils::MeshVoxelSmoothMeshCreator creator(&normals, &faces);
  creator.beginNormals(2);
  const float up[3] = {0, 0, 3};
  // Vertex 1 sums to (0, 0, 3) and is scaled to (0, 0, 1), whose z is n[5]; vertex 0 receives
  // nothing.
  creator.addNormal(1, up);
  creator.addNormal(7, up);  // past the vertices: ignored
  creator.finishNormals();
  EXPECT_EQ(normals.id, ZUtils::kChannelNormals);
  EXPECT_EQ(normals.dependentId, ZUtils::kChannelFaces);  // per vertex
  const float* n = normals.as<float>();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(n[i], 0.0f);
  EXPECT_FLOAT_EQ(n[5], 1.0f);

  std::vector<float> split = {0, 0, 0, 0, 4, 0};
  creator.setSplitNormals(split, {0, 1, 1});
  // Fetched again because setSplitNormals freed the memory n pointed to.
  n = normals.as<float>();
  EXPECT_EQ(normals.dependentId, ZUtils::kChannelNormalFaces);
  EXPECT_EQ(n[0], 0.0f);
  // Dividing the first normal by its zero length would have given NaN.
  EXPECT_FALSE(std::isnan(n[1]));
  EXPECT_FLOAT_EQ(n[4], 1.0f);
  EXPECT_EQ(faces.elementCount, 1u);
  EXPECT_EQ(faces.as<uint32_t>()[2], 1u);
  // The creator just borrows the two channels, so the test frees them.
  normals.freeData();
  faces.freeData();
}

}  // namespace
