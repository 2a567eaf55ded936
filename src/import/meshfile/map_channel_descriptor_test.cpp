/*
 * Checks how a map channel takes over polygons, corners and creases from its mesh, mainly on a
 * cylinder of four by two quads whose channel is unrolled flat. SeamFixture brings both
 * descriptors to the state the channel jobs start from: the geometry is split and has its edge
 * uses and runs, then the channel gets its polygons and its split. The tests run one or two jobs
 * on it and compare corners and creases as sets, so neither order nor repeats matter there.
 */
#include "import/meshfile/map_channel_descriptor.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "import/meshfile/subdiv_test_util.h"

namespace ZUtils {
namespace {

using namespace subdiv_test;
using Corners = std::set<std::pair<int32_t, float>>;

constexpr int kAround = 4;
constexpr int kUp = 2;

// UVs of the cylinder unrolled: (kAround + 1) columns, so that column 0 and column kAround
// meet at the seam.
int uv(int a, int y) {
  return y * (kAround + 1) + a;
}

// Quad 0 is 0, 1, 6, 5 and quad 3 is 3, 4, 9, 8. The latter ends in column 4 instead of returning
// to column 0, and this is what makes the seam.
std::vector<Polygon> unrolledPolygons() {
  std::vector<Polygon> polygons;
  for (int y = 0; y < kUp; ++y)
    for (int a = 0; a < kAround; ++a)
      polygons.push_back({uv(a, y), uv(a + 1, y), uv(a + 1, y + 1), uv(a, y + 1)});
  return polygons;
}

// Goes row by row like uv(), so the value for column a and row y lands at index uv(a, y).
std::vector<Vector3f> unrolledValues() {
  std::vector<Vector3f> values;
  for (int y = 0; y <= kUp; ++y)
    for (int a = 0; a <= kAround; ++a) values.push_back({float(a) / kAround, float(y) / kUp, 0});
  return values;
}

// A cylinder with one UV seam, a geometry descriptor ready for the channel jobs, and the
// channel's descriptor with its polygons and split done.
struct SeamFixture {
  explicit SeamFixture(MeshChannelList extra = {}) : f(channels(std::move(extra))), geometry(&f.mesh) {
    geometry.splitNonManifold();
    geometry.buildEdgeUses();
    geometry.buildEdgeRuns();
    descriptor = std::make_unique<MapChannelDescriptor>(&f.mesh, f.mesh.getMapChannel(0), 0);
    descriptor->buildChannelPolygons();
    descriptor->splitNonManifold();
  }
  // Static because it supplies the mesh's channels before a member of the fixture exists.
  static MeshChannelList channels(MeshChannelList extra) {
    MeshChannelList list = meshChannels(cylinder(kAround, kUp));
    addMapChannel(list, 0, unrolledValues(), unrolledPolygons());
    for (MeshChannel& c : extra) list.push_back(c);
    return list;
  }
  Corners corners() const { return cornerSet(descriptor->cornerVertices(), descriptor->cornerValues()); }

  // Declared first, since members are built in this order and destroyed in reverse: the two
  // descriptors are given a pointer to its mesh.
  MeshFixture f;
  GeometryDescriptor geometry;
  std::unique_ptr<MapChannelDescriptor> descriptor;
};

// Three separate quads.
PolygonMesh meshOfQuads() {
  PolygonMesh mesh;
  for (int v = 0; v < 12; ++v) mesh.positions.push_back({float(v), 0, 0});
  mesh.polygons = {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}};
  return mesh;
}

Corners held(std::vector<int32_t> vertices, float sharpness = kHeldSharpness) {
  Corners out;
  for (int32_t v : vertices) out.insert({v, sharpness});
  return out;
}

TEST(MapChannelDescriptor, ChannelPolygonsFollowTheMeshPolygons) {
  SeamFixture s;
  ASSERT_EQ(s.descriptor->polygonCount(), kAround * kUp);
  std::vector<Polygon> polygons;
  for (int p = 0; p < s.descriptor->polygonCount(); ++p) {
    const PolygonRecord& r = s.descriptor->polygons()[p];
    polygons.emplace_back(r.vertices, r.vertices + r.vertexCount);
    EXPECT_EQ(r.triangles, s.f.mesh.getPolygons()[p].triangles);
  }
  // The fixture has already split the channel. The unrolled grid has no vertex to split, so the
  // polygons are still those it was given.
  EXPECT_EQ(polygons, unrolledPolygons());
}

TEST(MapChannelDescriptor, HoldingAllVerticesMakesEachACorner) {
  SeamFixture s;
  s.descriptor->holdAllChannelVertices();
  std::vector<int32_t> all;
  for (int v = 0; v < (kAround + 1) * (kUp + 1); ++v) all.push_back(v);
  EXPECT_EQ(s.corners(), held(all));
}

TEST(MapChannelDescriptor, ChannelWithoutSeamsHoldsNothingInternally) {
  PolygonMesh mesh = grid(3, 2);
  MeshChannelList list = meshChannels(mesh);
  addMapChannel(list, 0, mesh.positions, mesh.polygons);
  MeshFixture f(std::move(list));
  GeometryDescriptor geometry(&f.mesh);
  geometry.buildEdgeUses();
  geometry.buildEdgeRuns();
  MapChannelDescriptor descriptor(&f.mesh, f.mesh.getMapChannel(0), 0);
  descriptor.buildChannelPolygons();
  descriptor.splitNonManifold();
  // The channel uses the mesh's own polygons, so both sides of an inner edge name the same channel
  // vertices and no edge counts as a seam.
  descriptor.applyMapBorderMode(geometry, kMapBordersInternal);
  EXPECT_EQ(descriptor.cornerVertices().count(), 0);
}

TEST(MapChannelDescriptor, InternalModeHoldsBothSidesOfTheSeam) {
  SeamFixture s;
  // Rim edges have a single use in the geometry and are skipped, which leaves the two seam edges
  // with three channel vertices on each side.
  s.descriptor->applyMapBorderMode(s.geometry, kMapBordersInternal);
  EXPECT_EQ(s.corners(),
            held({uv(0, 0), uv(0, 1), uv(0, 2), uv(kAround, 0), uv(kAround, 1), uv(kAround, 2)}));
}

TEST(MapChannelDescriptor, AllModeHoldsSeamsAndOuterBorders) {
  SeamFixture s;
  s.descriptor->applyMapBorderMode(s.geometry, kMapBordersAll);
  std::vector<int32_t> expected;
  for (int a = 0; a <= kAround; ++a) expected.insert(expected.end(), {uv(a, 0), uv(a, kUp)});
  // The rims give ten vertices and the middle of the two side columns two more. Only the three
  // inner ones, 6 to 8, stay free.
  expected.insert(expected.end(), {uv(0, 1), uv(kAround, 1)});
  EXPECT_EQ(s.corners(), held(expected));
  // Listed edge by edge, so a vertex may be there more than once.
  EXPECT_GT(s.descriptor->cornerVertices().count(), static_cast<int>(expected.size()));
}

TEST(MapChannelDescriptor, OtherModesHoldNothing) {
  // The values 3 and -1 are outside the enum and must act like no border mode.
  for (int mode : {int(kMapBordersNone), 3, -1}) {
    SeamFixture s;
    s.descriptor->applyMapBorderMode(s.geometry, mode);
    EXPECT_EQ(s.descriptor->cornerVertices().count(), 0) << mode;
  }
}

TEST(MapChannelDescriptor, GeometryCornerReachesEveryChannelVertexAtIt) {
  MeshChannelList extra;
  // Mesh vertex 4 is ring 1's vertex on the seam.
  addCorners(extra, {4}, {2.0f});
  SeamFixture s(std::move(extra));
  s.descriptor->transferCorners(s.geometry);
  // Running the border mode with nothing to hold must leave the transferred corners and their
  // sharpness of 2 as they are.
  s.descriptor->applyMapBorderMode(s.geometry, kMapBordersNone);
  EXPECT_EQ(s.corners(), held({uv(0, 1), uv(kAround, 1)}, 2.0f));
}

TEST(MapChannelDescriptor, CreaseAlongASeamGivesOneChannelCreasePerSide) {
  MeshChannelList extra;
  // 0-4 runs along the seam; 0-5 is quad 0's hidden diagonal, no polygon edge.
  addCreases(extra, {0, 4, 0, 5}, {3.0f, 6.0f});
  SeamFixture s(std::move(extra));
  s.descriptor->transferCreases(s.geometry);
  std::set<std::pair<std::pair<int32_t, int32_t>, float>> creases;
  const IndexArray& pairs = s.descriptor->creaseVertices();
  // Stops the test here if the sizes disagree, because the loop reads two vertices per value.
  ASSERT_EQ(pairs.count(), 2 * s.descriptor->creaseValues().count());
  for (int e = 0; e < s.descriptor->creaseValues().count(); ++e)
    creases.insert({{pairs[2 * e], pairs[2 * e + 1]}, s.descriptor->creaseValues()[e]});
  // Quad 0 runs the edge from 5 to 0 and quad 3 from 4 to 9, so each crease has the direction of
  // its own polygon. The diagonal must leave no entry.
  std::set<std::pair<std::pair<int32_t, int32_t>, float>> expected = {
      {{uv(0, 1), uv(0, 0)}, 3.0f},
      {{uv(kAround, 0), uv(kAround, 1)}, 3.0f},
  };
  EXPECT_EQ(creases, expected);
}

// Within the last quad, mesh vertex 8 meets channel vertex 10 in the first triangle and 8
// in the second: the polygon takes 8, and 10, split at the bow-tie of the first two quads,
// keeps a copy of its own in that triangle.
TEST(MapChannelDescriptor, TriangleVertexOutsideItsPolygonKeepsACopy) {
  PolygonMesh mesh = meshOfQuads();
  MeshChannelList channels = meshChannels(mesh);
  std::vector<float> values(3 * 11, 0.5f);
  channels.push_back(channelFromValues<float>(1000, 2000, kChannelPerVertex, values, 12));
  channels.push_back(channelFromValues<int32_t>(
      2000, 0, kChannelIndices, {0, 1, 2, 0, 2, 10, 3, 4, 5, 3, 5, 10, 10, 6, 7, 8, 7, 9}, 12));
  MeshFixture f(std::move(channels));
  MapChannelDescriptor descriptor(&f.mesh, f.mesh.getMapChannel(0), 0);
  descriptor.buildChannelPolygons();
  // The first triangle maps mesh vertices 8, 9, 10 to 10, 6, 7, and the second maps 8, 10, 11 to
  // 8, 7, 9. The later one decides for vertex 8.
  EXPECT_EQ(Polygon(descriptor.polygons()[2].vertices, descriptor.polygons()[2].vertices + 4),
            (Polygon{8, 6, 7, 9}));
  descriptor.splitNonManifold();
  MapChannelBase* channel = f.mesh.getMapChannel(0);
  // The channel started with eleven vertices, 0 to 10, and the split adds one.
  ASSERT_EQ(channel->getNumVertices(), 12);
  // Entry 12 is the first corner of triangle 4, the one that uses 10 although its polygon has 8
  // there.
  EXPECT_EQ(channel->getFaces()[12], 10);
  for (int i = 0; i < 18; ++i) EXPECT_LT(channel->getFaces()[i], 12) << i;
}

}  // namespace
}  // namespace ZUtils
