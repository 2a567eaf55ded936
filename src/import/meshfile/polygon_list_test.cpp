#include "import/meshfile/polygon_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/meshfile/subdiv_test_util.h"

namespace ZUtils {
namespace {

using namespace subdiv_test;

struct Triangle {
  int32_t a, b, c;
  uint32_t visible;  // bit e: edge e visible
};

struct PolygonCase {
  std::string name;
  int vertexCount;
  std::vector<Triangle> triangles;
  std::vector<int32_t> startVertices;
  std::vector<Polygon> polygons;
  std::vector<std::vector<int32_t>> triangleLists;
};

MeshChannelList channelsOf(const PolygonCase& c, bool withFaceInfo) {
  std::vector<float> positions(3 * size_t(c.vertexCount), 0.0f);
  std::vector<int32_t> faces, info;
  for (const Triangle& t : c.triangles) {
    faces.insert(faces.end(), {t.a, t.b, t.c});
    info.insert(info.end(), {0, static_cast<int32_t>(t.visible), 0});
  }
  MeshChannelList channels;
  channels.push_back(channelFromValues(kChannelVertices, kChannelFaces, kChannelPerVertex, positions, 12));
  channels.push_back(channelFromValues(kChannelFaces, 0, kChannelIndices, faces, 12));
  if (withFaceInfo) channels.push_back(channelFromValues(kChannelFaceInfo, 0, kChannelFaceRecords, info, 12));
  if (!c.startVertices.empty())
    channels.push_back(channelFromValues(kChannelPolygons, 0, 0, c.startVertices, 4));
  return channels;
}

std::vector<std::vector<int32_t>> triangleListsOf(MeshInfoSubdiv& mesh) {
  std::vector<std::vector<int32_t>> out;
  const PolygonRecord* p = mesh.getPolygons();
  for (int i = 0; i < mesh.getNumPolygons(); ++i)
    out.emplace_back(p[i].triangles, p[i].triangles + p[i].vertexCount - 2);
  return out;
}

class PolygonsFromTriangles : public ::testing::TestWithParam<PolygonCase> {};

TEST_P(PolygonsFromTriangles, RebuildsTheSourcePolygons) {
  const PolygonCase& c = GetParam();
  MeshFixture f(channelsOf(c, true));
  EXPECT_EQ(polygonsOf(f.mesh), c.polygons);
  EXPECT_EQ(triangleListsOf(f.mesh), c.triangleLists);
}

// Edge e of (a, b, c) runs from its corner e to corner e + 1; `visible` has bit e set
// when edge e is visible.
INSTANTIATE_TEST_SUITE_P(
    Cases, PolygonsFromTriangles,
    ::testing::Values(
        PolygonCase{"Quad", 4, {{0, 1, 2, 3}, {0, 2, 3, 6}}, {}, {{0, 1, 2, 3}}, {{0, 1}}},
        PolygonCase{
            "Pentagon", 5, {{0, 1, 2, 3}, {0, 2, 3, 2}, {0, 3, 4, 6}}, {}, {{0, 1, 2, 3, 4}}, {{0, 1, 2}}},
        PolygonCase{"PentagonFromVertexTwo",
                    5,
                    {{0, 1, 2, 3}, {0, 2, 3, 2}, {0, 3, 4, 6}},
                    {2},
                    {{2, 3, 4, 0, 1}},
                    {{0, 1, 2}}},
        // A start vertex the polygon lacks leaves it as it is, and is used up all the same.
        PolygonCase{"StartVerticesConsumedInOrder",
                    10,
                    {{0, 1, 2, 3}, {0, 2, 3, 2}, {0, 3, 4, 6}, {5, 6, 7, 3}, {5, 7, 8, 2}, {5, 8, 9, 6}},
                    {7, 8},
                    {{0, 1, 2, 3, 4}, {8, 9, 5, 6, 7}},
                    {{0, 1, 2}, {3, 4, 5}}},
        // The second triangle's own vertex goes on the shared edge: (0, 1, 2) and (1, 3, 2)
        // share 1-2, edge 1 of the first.
        PolygonCase{
            "PairJoinedOnTheMiddleEdge", 4, {{0, 1, 2, 5}, {1, 3, 2, 3}}, {}, {{0, 1, 3, 2}}, {{0, 1}}},
        PolygonCase{
            "PairJoinedOnTheFirstEdge", 4, {{0, 1, 2, 6}, {1, 0, 3, 6}}, {}, {{0, 3, 1, 2}}, {{0, 1}}},
        // Groups in the order of their smallest triangles, members in increasing order.
        PolygonCase{"PolygonOrder",
                    8,
                    {{4, 5, 6, 3}, {0, 1, 2, 3}, {4, 6, 7, 6}, {0, 2, 3, 6}, {7, 6, 0, 7}},
                    {},
                    {{4, 5, 6, 7}, {0, 1, 2, 3}, {7, 6, 0}},
                    {{0, 2}, {1, 3}, {4}}},
        // A third triangle on a hidden edge opens it again rather than joining the first two.
        PolygonCase{"HiddenEdgeOnThreeTriangles",
                    5,
                    {{0, 1, 2, 3}, {0, 2, 3, 6}, {2, 0, 4, 6}},
                    {},
                    {{0, 1, 2, 3}, {2, 0, 4}},
                    {{0, 1}, {2}}},
        // A fan around an interior vertex: its outline is a loop of four edges, not six.
        PolygonCase{"InteriorVertexFallsBackToTriangles",
                    5,
                    {{4, 0, 1, 2}, {4, 1, 2, 2}, {4, 2, 3, 2}, {4, 3, 0, 2}},
                    {},
                    {{4, 0, 1}, {4, 1, 2}, {4, 2, 3}, {4, 3, 0}},
                    {{0}, {1}, {2}, {3}}},
        // Visible edges that do not close into one loop.
        PolygonCase{"OpenOutlineFallsBackToTriangles",
                    5,
                    {{0, 1, 2, 1}, {0, 2, 3, 0}, {0, 3, 4, 0}},
                    {},
                    {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}},
                    {{0}, {1}, {2}}},
        // Two joined triangles with no vertex of their own: each stays a triangle.
        PolygonCase{
            "DuplicateTriangles", 3, {{0, 1, 2, 6}, {0, 1, 2, 6}}, {}, {{0, 1, 2}, {0, 1, 2}}, {{0}, {1}}}),
    [](const ::testing::TestParamInfo<PolygonCase>& info) { return info.param.name; });

TEST(PolygonList, WithoutVisibilityEveryTriangleIsAPolygon) {
  PolygonCase c{"", 4, {{0, 1, 2, 0}, {0, 2, 3, 0}}, {}, {}, {}};
  MeshFixture f(channelsOf(c, false));
  EXPECT_EQ(polygonsOf(f.mesh), (std::vector<Polygon>{{0, 1, 2}, {0, 2, 3}}));
}

TEST(PolygonList, ClearEmptiesTheList) {
  PolygonCase c{"", 4, {{0, 1, 2, 3}, {0, 2, 3, 6}}, {}, {}, {}};
  MeshFixture f(channelsOf(c, true));
  ASSERT_EQ(f.mesh.getNumPolygons(), 1);
  f.mesh.clearPolygons();
  EXPECT_EQ(f.mesh.getNumPolygons(), 0);
  EXPECT_EQ(f.mesh.getPolygons(), nullptr);
}

// A long strip of triangles joined into one polygon: the grouping stays near linear.
TEST(PolygonList, LongJoinedStripIsOnePolygon) {
  const int n = 20000;
  PolygonMesh mesh;
  mesh.positions.resize(n + 2);
  Polygon big;
  for (int i = 0; i < n + 2; ++i) big.push_back(i);
  mesh.polygons.push_back(big);
  MeshFixture f(meshChannels(mesh));
  ASSERT_EQ(f.mesh.getNumPolygons(), 1);
  EXPECT_EQ(f.mesh.getPolygons()[0].vertexCount, n + 2);
  EXPECT_EQ(polygonsOf(f.mesh)[0], big);
}

}  // namespace
}  // namespace ZUtils
