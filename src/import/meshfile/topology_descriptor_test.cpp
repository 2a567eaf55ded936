/*
 * Runs the border and split repairs on small hand-numbered meshes and compares the resulting
 * polygons, corners, creases and velocities with lists worked out by hand. Each mesh is wrapped in
 * a fixture whose mesh object the descriptor reads and writes back to, so results are checked both
 * on the descriptor and on the mesh. The expected numbers rely on copies being numbered in old
 * vertex order and, within a vertex, in polygon order. Further tests cover rejected corner and
 * crease lists and the ordering of the edge tables.
 */
#include "import/meshfile/topology_descriptor.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "import/meshfile/subdiv_test_util.h"

namespace ZUtils {
namespace {

using namespace subdiv_test;
using Corners = std::set<std::pair<int32_t, float>>;

// The x coordinate equals the vertex index, so a position read after a split tells which old
// vertex it came from.
PolygonMesh meshOf(int vertices, std::vector<Polygon> polygons) {
  PolygonMesh mesh;
  for (int v = 0; v < vertices; ++v) mesh.positions.push_back({float(v), float(v * v), 1});
  mesh.polygons = std::move(polygons);
  return mesh;
}

// Corners are compared as a set of index and sharpness pairs, so neither list order nor repeated
// equal entries matter.
Corners held(std::vector<int32_t> vertices) {
  Corners out;
  for (int32_t v : vertices) out.insert({v, kHeldSharpness});
  return out;
}

struct SplitCase {
  std::string name;
  PolygonMesh mesh;
  // Adds border corners before the split, so border vertices are held even where nothing needs
  // splitting.
  bool keepBorders;
  int vertexCount;  // after the repairs
  std::vector<Polygon> polygons;
  Corners corners;
};

class NonManifoldSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(NonManifoldSplit, RepairsTheTopology) {
  const SplitCase& c = GetParam();
  // The descriptor keeps a pointer to the fixture's mesh, so the fixture is declared first and
  // outlives it.
  MeshFixture f(meshChannels(c.mesh));
  GeometryDescriptor geometry(&f.mesh);
  if (c.keepBorders) geometry.addBorderCorners();
  geometry.splitNonManifold();
  EXPECT_EQ(f.mesh.getNumVertices(), c.vertexCount);
  EXPECT_EQ(polygonsOf(f.mesh), c.polygons);
  EXPECT_EQ(cornerSet(geometry.cornerVertices(), geometry.cornerValues()), c.corners);
  // Every split vertex keeps its old position, and the triangles follow the polygons.
  const Vector3f* values = f.mesh.getVertices();
  // Old and new polygons can be compared corner by corner, because the split renumbers vertices
  // without reordering polygons or their corners.
  const std::vector<Polygon> before = c.mesh.polygons;
  const std::vector<Polygon> after = polygonsOf(f.mesh);
  for (size_t p = 0; p < after.size(); ++p) {
    for (size_t j = 0; j < after[p].size(); ++j) {
      EXPECT_EQ(values[after[p][j]].x, c.mesh.positions[before[p][j]].x) << p << " " << j;
      EXPECT_EQ(values[after[p][j]].y, c.mesh.positions[before[p][j]].y) << p << " " << j;
    }
    // Relies on the first triangle of each polygon starting with the polygon's first two corners.
    // An index left in the old numbering would show up here.
    const int32_t* t = f.mesh.getFaces() + 3 * f.mesh.getPolygons()[p].triangles[0];
    EXPECT_EQ(t[0], after[p][0]) << p;
    EXPECT_EQ(t[1], after[p][1]) << p;
  }
}

// In ThreeQuadsOnAnEdge vertex 0 becomes 0 to 2 and vertex 1 becomes 3 to 5, so old vertex 2 moves
// to 6 and 8 vertices grow to 12. In the propagation case vertex 2 has three corners and vertex 3
// two, which makes 9 + 2 + 1 = 12. The bordered grid leaves only its inner vertices 5, 6, 9 and 10
// free.
INSTANTIATE_TEST_SUITE_P(Cases, NonManifoldSplit,
                         ::testing::Values(
                             // Two quads that share only vertex 2: it has four boundary edges.
                             SplitCase{"BowTie",
                                       meshOf(7, {{0, 1, 2, 3}, {2, 4, 5, 6}}),
                                       false,
                                       8,
                                       {{0, 1, 2, 4}, {3, 5, 6, 7}},
                                       held({2, 3})},
                             // Three quads on edge 0-1: both ends get one copy per polygon corner.
                             SplitCase{"ThreeQuadsOnAnEdge",
                                       meshOf(8, {{0, 1, 2, 3}, {1, 0, 4, 5}, {0, 1, 6, 7}}),
                                       false,
                                       12,
                                       {{0, 3, 6, 7}, {4, 1, 8, 9}, {2, 5, 10, 11}},
                                       held({0, 1, 2, 3, 4, 5})},
                             // Vertex 2 is split; vertex 3, a border vertex joined to it by a manifold edge,
                             // gets two more boundary edges from that and is split too.
                             SplitCase{"SplitsPropagateAcrossManifoldEdges",
                                       meshOf(9, {{0, 1, 2, 3}, {3, 2, 4, 5}, {2, 6, 7, 8}}),
                                       false,
                                       12,
                                       {{0, 1, 2, 5}, {6, 3, 7, 8}, {4, 9, 10, 11}},
                                       held({2, 3, 4, 5, 6})},
                             SplitCase{"ClosedCube", cube(), true, 8, cube().polygons, {}},
                             // Every border vertex of an open grid is held, its corners included.
                             SplitCase{"BorderedGrid", grid(3, 3), true, 16, grid(3, 3).polygons,
                                       held({0, 1, 2, 3, 4, 7, 8, 11, 12, 13, 14, 15})}),
                         [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

TEST(GeometryDescriptor, CreasesFollowTheSplit) {
  MeshChannelList channels = meshChannels(meshOf(7, {{0, 1, 2, 3}, {2, 4, 5, 6}}));
  // 1-2 ends at the split vertex, 4-5 at neither; corner 2 becomes corner 2 (its first copy).
  addCreases(channels, {1, 2, 4, 5}, {2.0f, 3.0f});
  addCorners(channels, {5, 2}, {1.5f, 4.0f});
  MeshFixture f(std::move(channels));
  GeometryDescriptor geometry(&f.mesh);
  geometry.splitNonManifold();
  // Crease 1-2 is repeated for copies 2 and 3 of the split vertex, both with sharpness 2. Crease
  // 4-5 only shifts by one, to 5-6.
  EXPECT_EQ(valuesOf(geometry.creaseVertices()), (std::vector<int32_t>{1, 2, 1, 3, 5, 6}));
  EXPECT_EQ(valuesOf(geometry.creaseValues()), (std::vector<float>{2.0f, 2.0f, 3.0f}));
  // The given corners come first and in their given order, 5 now being 6. The held copies 2 and 3
  // follow, so index 2 appears with both 4 and 100.
  EXPECT_EQ(valuesOf(geometry.cornerVertices()), (std::vector<int32_t>{6, 2, 2, 3}));
  EXPECT_EQ(valuesOf(geometry.cornerValues()), (std::vector<float>{1.5f, 4.0f, 100.0f, 100.0f}));

  // Three quads use edge 0-1, so both ends are split and the crease along it is dropped.
  MeshChannelList three = meshChannels(meshOf(8, {{0, 1, 2, 3}, {1, 0, 4, 5}, {0, 1, 6, 7}}));
  addCreases(three, {0, 1}, {5.0f});
  MeshFixture g(std::move(three));
  GeometryDescriptor both(&g.mesh);
  both.splitNonManifold();
  EXPECT_EQ(both.creaseValues().count(), 0);
}

TEST(GeometryDescriptor, SplitCarriesVelocities) {
  MeshChannelList channels = meshChannels(meshOf(7, {{0, 1, 2, 3}, {2, 4, 5, 6}}));
  std::vector<float> velocities;
  // Velocity x equals the vertex index, so the values after the split show where each new vertex
  // took its velocity from.
  for (int v = 0; v < 7; ++v) velocities.insert(velocities.end(), {float(v), 0, 0});
  channels.push_back(channelFromValues(kChannelVelocities, kChannelFaces, kChannelPerVertex, velocities, 12));
  MeshFixture f(std::move(channels));
  GeometryDescriptor geometry(&f.mesh);
  geometry.splitNonManifold();
  VectorArray split = f.mesh.getVelocities();
  ASSERT_EQ(split.count(), 8);
  std::vector<float> xs;
  for (int v = 0; v < 8; ++v) xs.push_back(split[v].x);
  // The value 2 appears twice because both copies of vertex 2 inherit its velocity.
  EXPECT_EQ(xs, (std::vector<float>{0, 1, 2, 2, 3, 4, 5, 6}));
  // Writing the split back releases the mesh's normals.
  EXPECT_EQ(f.mesh.getNormals(), nullptr);
}

// Lists whose counts disagree, or that name vertices the mesh lacks, are left out.
TEST(GeometryDescriptor, InconsistentListsAreEmptied) {
  struct ListCase {
    std::vector<int32_t> creasePairs;
    std::vector<float> creaseValues;
    std::vector<int32_t> corners;
    std::vector<float> cornerValues;
    bool creasesKept, cornersKept;
  };
  // The 1 x 1 grid has vertices 0 to 3. The rejected lists have an odd index count, two pairs for
  // one value, two corners for one value, or the out-of-range indices 9 and -1. Creases and
  // corners are judged separately, so one can be emptied while the other stays.
  const ListCase cases[] = {
      {{0, 1, 2}, {1.0f}, {3}, {2.0f}, false, true}, {{0, 1, 1, 2}, {1.0f}, {3}, {2.0f}, false, true},
      {{0, 1}, {1.0f}, {3, 1}, {2.0f}, true, false}, {{0, 9}, {1.0f}, {-1}, {2.0f}, false, false},
      {{0, 1}, {1.0f}, {3}, {2.0f}, true, true},
  };
  for (const ListCase& c : cases) {
    MeshChannelList channels = meshChannels(grid(1, 1));
    addCreases(channels, c.creasePairs, c.creaseValues);
    addCorners(channels, c.corners, c.cornerValues);
    MeshFixture f(std::move(channels));
    GeometryDescriptor geometry(&f.mesh);
    // A rejected crease list loses its values and its indices together, so neither array is left
    // without its partner.
    EXPECT_EQ(geometry.creaseValues().count() > 0, c.creasesKept) << c.creasePairs.size();
    EXPECT_EQ(geometry.creaseVertices().count() > 0, c.creasesKept) << c.creasePairs.size();
    EXPECT_EQ(geometry.cornerVertices().count() > 0, c.cornersKept) << c.corners.size();
  }
}

TEST(TopologyDescriptor, EdgeUsesAreOrderedWithOneRunPerEdge) {
  // Two quads side by side on six vertices: 8 polygon corners give 8 uses, and the shared edge 1-4
  // reduces them to 7 distinct edges.
  MeshFixture f(meshChannels(grid(2, 1)));
  GeometryDescriptor geometry(&f.mesh);
  geometry.buildEdgeUses();
  geometry.buildEdgeRuns();
  const ZE::Table<EdgeUse>& uses = geometry.edgeUses();
  ASSERT_EQ(uses.count(), 8);
  for (int i = 1; i < uses.count(); ++i) {
    // Larger vertices may be equal between neighbours, as they are for the two uses of edge 1-4.
    EXPECT_TRUE(uses[i - 1].minVertex < uses[i].minVertex ||
                (uses[i - 1].minVertex == uses[i].minVertex && uses[i - 1].maxVertex <= uses[i].maxVertex));
  }
  ASSERT_EQ(geometry.edgeRuns().count(), 7);
  int shared = 0;
  for (const EdgeRun& run : geometry.edgeRuns()) {
    if (run.useCount != 2) continue;
    ++shared;
    EXPECT_EQ(run.firstUse->minVertex, 1);
    EXPECT_EQ(run.firstUse->maxVertex, 4);
  }
  EXPECT_EQ(shared, 1);
  geometry.buildBoundaryCounts();
  std::vector<int32_t> boundary(geometry.boundaryCounts().begin(), geometry.boundaryCounts().end());
  // Vertices 1 and 4 have three edges each, but the shared one does not count, so they have two
  // boundary edges like the outer corners.
  EXPECT_EQ(boundary, (std::vector<int32_t>{2, 2, 2, 2, 2, 2}));
}

}  // namespace
}  // namespace ZUtils
