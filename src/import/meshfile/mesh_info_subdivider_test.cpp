/*
 * Subdivides small meshes built in memory and compares the outcome with counts and values that can
 * be worked out by hand. The local subdivide helper takes each request through creation,
 * initialisation and refinement, and destroys the subdivider before the test looks at the mesh.
 * Other cases check that a rejected request leaves mesh and channels alone, and that messages
 * reach the right sink. The last test checks the level counts directly, without a mesh.
 */
#include "import/meshfile/mesh_info_subdivider.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "foundation/thread_manager.h"
#include "import/meshfile/subdiv_test_util.h"
#include "import/meshfile/subdiv_work.h"
#include "zeth/progress_callback.h"

namespace ZUtils {
namespace {

using namespace subdiv_test;

// Keeps the errors and warnings; the pool's own progress lines are of no interest here.
class RecordingProgress : public BasicProgressCallback {
 public:
  void vmessage(int level, const char* format, va_list args) override {
    if (level != kLevelError && level != kLevelWarning) return;
    // vsnprintf cuts longer messages to 1023 characters and a terminator.
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    messages.emplace_back(level, text);
  }
  std::vector<std::pair<int, std::string>> messages;
};

// Tests name just the fields they change. Designated initialisers must follow the declaration
// order, so reordering these fields breaks the calls.
struct Request {
  int type = kSubdivCatmullClark;
  int level = 1;
  int mapBorders = 1;
  int keepBorders = 0;
  int subdivUVs = 1;
  const char* name = nullptr;
  ProgressCallback* progress = nullptr;
};

// One pool for the tests; a pool of its own for each call is the subdivider's default.
ThreadManager* testPool() {
  // Made at the first call and shared by later ones, which spares most tests the start of new
  // threads.
  static ThreadManager* pool = createThreadManager();
  return pool;
}

void subdivide(MeshVoxelMeshInfo& mesh, const Request& r = {}, ThreadManager* pool = testPool()) {
  // Filled by position: the order must agree with the fields of MeshSubdivSettings.
  SubdivParams params = subdivParamsFor(&mesh, {r.type, r.level, r.mapBorders, r.keepBorders, r.subdivUVs});
  params.name = r.name;
  params.progress = r.progress;
  std::unique_ptr<MeshInfoSubdivider> subdivider = createMeshInfoSubdivider();
  subdivider->init(params);
  subdivider->subdivide(pool);
}

PolygonMesh oneQuad() {
  return grid(1, 1);
}

PolygonMesh oneTriangle() {
  PolygonMesh mesh;
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.polygons = {{0, 1, 2}};
  return mesh;
}

TEST(MeshInfoSubdivider, CatmullClarkQuadGivesNineVerticesAndEightTriangles) {
  MeshFixture f(meshChannels(oneQuad()));
  // The null pool makes the subdivider create and delete one of its own.
  subdivide(f.mesh, {}, nullptr);
  ASSERT_TRUE(f.mesh.updated());
  // Four vertices, four edge points and one face point make 9; the four quads give 8 triangles.
  EXPECT_EQ(f.mesh.getNumVertices(), 9);
  EXPECT_EQ(f.mesh.getNumFaces(), 8);
  EXPECT_EQ(f.mesh.getNumPolygons(), 0);
  ASSERT_EQ(f.mesh.edgeVisibilityWords().count(), 1);
  // The pattern fills the word for ten triangles, though only eight exist.
  EXPECT_EQ(uint32_t(f.mesh.edgeVisibilityWords()[0]), 0x33CF3CF3u);
  ASSERT_NE(f.mesh.getNormals(), nullptr);
  for (int v = 0; v < 9; ++v) EXPECT_FLOAT_EQ(f.mesh.getNormals()[v].z, 1.0f) << v;
  // The refined quads rebuild as quads again.
  PolygonList again;
  // Rebuilding joins triangles across hidden diagonals, so the eight become four polygons only if
  // the visibility bits fit the triangle order.
  again.build(f.mesh);
  EXPECT_EQ(again.count(), 4);
}

TEST(MeshInfoSubdivider, BilinearQuadSplitsIntoFourFlatQuads) {
  MeshFixture f(meshChannels(oneQuad()));
  subdivide(f.mesh, {.type = kSubdivBilinear});
  ASSERT_EQ(f.mesh.getNumFaces(), 8);
  // A set compares the points whatever order the refiner numbers them in.
  std::set<std::pair<float, float>> points;
  for (int v = 0; v < f.mesh.getNumVertices(); ++v)
    points.insert({f.mesh.getVertices()[v].x, f.mesh.getVertices()[v].y});
  std::set<std::pair<float, float>> expected;
  for (float x : {0.0f, 0.5f, 1.0f})
    for (float y : {0.0f, 0.5f, 1.0f}) expected.insert({x, y});
  EXPECT_EQ(points, expected);
}

TEST(MeshInfoSubdivider, LoopOnAQuadSwitchesToCatmullClarkWithAWarning) {
  RecordingProgress progress;
  MeshFixture f(meshChannels(oneQuad()));
  subdivide(f.mesh, {.type = kSubdivLoop, .name = "Box01", .progress = &progress});
  EXPECT_EQ(f.mesh.getNumVertices(), 9);
  EXPECT_EQ(f.mesh.getNumFaces(), 8);
  // The type is switched during initialisation, before the jobs start, so the warning comes once.
  ASSERT_EQ(progress.messages.size(), 1u);
  EXPECT_EQ(progress.messages[0].first, kLevelWarning);
  EXPECT_EQ(progress.messages[0].second,
            "Loop subdivision is supported only for triangular meshes. Switching Box01 to Catmull-Clark "
            "subdivision.");
}

TEST(MeshInfoSubdivider, LoopOnTrianglesKeepsTrianglesWithEveryEdgeVisible) {
  MeshFixture f(meshChannels(oneTriangle()));
  subdivide(f.mesh, {.type = kSubdivLoop, .level = 2});
  // Each level splits a triangle into four: 1, 4, 16. Vertices grow by one per edge: 3 + 3 = 6,
  // then 6 + 9 = 15.
  EXPECT_EQ(f.mesh.getNumFaces(), 16);
  EXPECT_EQ(f.mesh.getNumVertices(), 15);
  EXPECT_EQ(f.mesh.edgeVisibilityWords().count(), 0);
  // Edge 2 is the one hidden in the first triangle of a refined quad; with the words released it
  // must read as visible.
  for (int t = 0; t < 16; ++t) EXPECT_EQ(f.mesh.getEdgeVisibility(t, 2), 1);
}

TEST(MeshInfoSubdivider, WithoutVisibilityEachTriangleSubdividesOnItsOwn) {
  MeshFixture f(meshChannels(oneQuad(), false));
  subdivide(f.mesh);
  // Two triangles, three quads each.
  EXPECT_EQ(f.mesh.getNumFaces(), 12);
}

TEST(MeshInfoSubdivider, UnusedVertexDropsOutOfTheRefinement) {
  PolygonMesh plain = grid(2, 2);
  PolygonMesh extra = plain;
  // Vertex 0 is no polygon's: every index moves up by one.
  extra.positions.insert(extra.positions.begin(), Vector3f{50, 50, 50});
  for (Polygon& p : extra.polygons)
    for (int32_t& v : p) ++v;
  // The same crease and corner on both: renumbered with the vertices they name.
  MeshChannelList plainChannels = meshChannels(plain);
  // Indices go in pairs with one sharpness each: edges 1-4 and 4-7 here, 2-5 and 5-8 in the
  // shifted mesh.
  addCreases(plainChannels, {1, 4, 4, 7}, {2.0f, 2.0f});
  addCorners(plainChannels, {2}, {3.0f});
  MeshChannelList extraChannels = meshChannels(extra);
  addCreases(extraChannels, {2, 5, 5, 8}, {2.0f, 2.0f});
  addCorners(extraChannels, {3}, {3.0f});
  MeshFixture a(std::move(plainChannels));
  MeshFixture b(std::move(extraChannels));
  subdivide(a.mesh, {.level = 2});
  subdivide(b.mesh, {.level = 2});
  ASSERT_EQ(a.mesh.getNumVertices(), b.mesh.getNumVertices());
  ASSERT_EQ(a.mesh.getNumFaces(), b.mesh.getNumFaces());
  for (int v = 0; v < a.mesh.getNumVertices(); ++v) {
    EXPECT_FLOAT_EQ(a.mesh.getVertices()[v].x, b.mesh.getVertices()[v].x) << v;
    EXPECT_FLOAT_EQ(a.mesh.getVertices()[v].y, b.mesh.getVertices()[v].y) << v;
  }
}

TEST(MeshInfoSubdivider, MaterialIdsComeFromTheBasePolygons) {
  MeshFixture f(meshChannels(grid(2, 1)));
  subdivide(f.mesh, {.level = 2});
  const int triangles = f.mesh.getNumFaces();
  // Two polygons, each split into 4 * 4 = 16 quads of two triangles: 64 in all.
  ASSERT_EQ(triangles, 2 * 2 * 16);
  const int32_t* ids = f.mesh.getFaceMaterialIds();
  const int32_t* faces = f.mesh.getFaces();
  for (int t = 0; t < triangles; ++t) {
    // Polygon 0 covers x < 1, polygon 1 x > 1.
    const float x = (f.mesh.getVertices()[faces[3 * t]].x + f.mesh.getVertices()[faces[3 * t + 1]].x +
                     f.mesh.getVertices()[faces[3 * t + 2]].x) /
                    3;
    EXPECT_EQ(ids[t], x < 1 ? 0 : 1) << t;
  }
}

TEST(MeshInfoSubdivider, VelocitiesRefineWithOnePerVertex) {
  // Four velocities match the quad's four vertices and are refined; three do not, and are dropped
  // rather than kept for the old vertices.
  for (int count : {4, 3}) {
    MeshChannelList channels = meshChannels(oneQuad());
    std::vector<float> velocities;
    for (int v = 0; v < count; ++v) velocities.insert(velocities.end(), {2.0f, 0, 0});
    channels.push_back(
        channelFromValues(kChannelVelocities, kChannelFaces, kChannelPerVertex, velocities, 12));
    MeshFixture f(std::move(channels));
    subdivide(f.mesh);
    VectorArray refined = f.mesh.getVelocities();
    if (count == 3) {
      EXPECT_EQ(refined.count(), 0);
      continue;
    }
    ASSERT_EQ(refined.count(), 9);
    // Subdivision weights add up to one, so a constant velocity stays constant.
    for (int v = 0; v < 9; ++v) EXPECT_FLOAT_EQ(refined[v].x, 2.0f);
  }
}

// A quad grid with a UV channel of its own values, and a second channel over mismatched
// triangles.
MeshChannelList gridWithChannels(int n) {
  PolygonMesh mesh = grid(n, n);
  MeshChannelList channels = meshChannels(mesh);
  std::vector<Vector3f> uvs;
  // The first two components scale with the position and the third is constant, so refined values
  // can be predicted from refined positions.
  for (const Vector3f& p : mesh.positions) uvs.push_back({p.x / n, p.y / n, 0.25f});
  addMapChannel(channels, 0, uvs, mesh.polygons);
  addMapChannel(channels, 3, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {{0, 1, 2}});
  return channels;
}

TEST(MeshInfoSubdivider, MapChannelsRefineWithASpareZeroValue) {
  MeshFixture f(gridWithChannels(2));
  subdivide(f.mesh, {.level = 2});
  ASSERT_EQ(f.mesh.getNumMapChannels(), 2);
  MapChannelBase* uv = f.mesh.getMapChannel(0);
  // The extra value is the spare zero at the end; the geometry itself gets none.
  EXPECT_EQ(uv->getNumVertices(), f.mesh.getNumVertices() + 1);
  EXPECT_EQ(uv->getNumFaces(), f.mesh.getNumFaces());
  const Vector3f last = uv->getVertices()[uv->getNumVertices() - 1];
  EXPECT_EQ(last.x, 0);
  EXPECT_EQ(last.y, 0);
  EXPECT_EQ(last.z, 0);
  // The channel mirrors the geometry: its values follow the positions.
  for (int t = 0; t < 3 * f.mesh.getNumFaces(); ++t) {
    // Compared corner by corner, since values and vertices need not share their numbering. With n
    // = 2 the first component is half the position's x.
    const Vector3f p = f.mesh.getVertices()[f.mesh.getFaces()[t]];
    const Vector3f q = uv->getVertices()[uv->getFaces()[t]];
    EXPECT_NEAR(q.x, p.x / 2, 1e-6) << t;
    EXPECT_NEAR(q.z, 0.25f, 1e-6) << t;
  }
  // One triangle for a mesh of eight: left as it was.
  MapChannelBase* mismatched = f.mesh.getMapChannel(1);
  EXPECT_EQ(mismatched->getNumVertices(), 3);
  EXPECT_EQ(mismatched->getNumFaces(), 1);
  EXPECT_EQ(mismatched->getVertices()[2].z, 9);
}

TEST(MeshInfoSubdivider, HeldChannelKeepsEveryValue) {
  PolygonMesh mesh = grid(2, 2);
  MeshChannelList channels = meshChannels(mesh);
  std::vector<Vector3f> values;
  // Squares make any smoothing visible: value 4 holds 16, while the mean of values 3 and 5 is (9 +
  // 25) / 2 = 17.
  for (size_t v = 0; v < mesh.positions.size(); ++v) values.push_back({float(v * v), float(v), -1});
  addMapChannel(channels, 0, values, mesh.polygons);
  MeshFixture f(std::move(channels));
  subdivide(f.mesh, {.level = 2, .subdivUVs = 0});
  MapChannelBase* channel = f.mesh.getMapChannel(0);
  ASSERT_GT(channel->getNumVertices(), 9);
  // The children of the original values come first, each equal to its parent.
  for (int v = 0; v < 9; ++v) {
    EXPECT_EQ(channel->getVertices()[v].x, values[v].x) << v;
    EXPECT_EQ(channel->getVertices()[v].y, values[v].y) << v;
  }
}

TEST(MeshInfoSubdivider, LevelsOutsideOneToFifteenChangeNothing) {
  // 14 would make 2^28 quads of one: counted before refining, it does not fit in a channel.
  for (int level : {0, -1, 16, 17, 14}) {
    MeshFixture f(gridWithChannels(1));
    const Vector3f* before = f.mesh.getVertices();
    subdivide(f.mesh, {.level = level});
    EXPECT_FALSE(f.mesh.updated()) << level;
    // An equal pointer shows that the position array was not even replaced by an equal one.
    EXPECT_EQ(f.mesh.getVertices(), before) << level;
    EXPECT_EQ(f.mesh.getMapChannel(0)->getNumFaces(), 2) << level;
  }
}

// A fan of separate triangles around vertex 0, more than OpenSubdiv's valence limit; the
// channel gives every triangle values of its own, so that it alone could be refined.
TEST(MeshInfoSubdivider, GeometryTheRefinerRejectsLeavesMeshAndChannels) {
  // Every triangle meets at vertex 0, so its valence exceeds 65535.
  const int n = 65600;
  PolygonMesh mesh;
  mesh.positions.push_back({0, 0, 0});
  std::vector<Vector3f> uvs;
  std::vector<Polygon> own;
  // Triangle i uses vertices i + 1 and i + 2, so the last one needs vertex n + 1: one more rim
  // vertex than triangles.
  for (int i = 0; i <= n; ++i) mesh.positions.push_back({float(i), 1, 0});
  for (int i = 0; i < n; ++i) {
    mesh.polygons.push_back({0, i + 1, i + 2});
    // Triangle i owns values 3i to 3i + 2, so no value is shared and the channel has no crowded
    // vertex.
    own.push_back({3 * i, 3 * i + 1, 3 * i + 2});
    uvs.insert(uvs.end(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  }
  MeshChannelList channels = meshChannels(mesh);
  addMapChannel(channels, 0, uvs, own);
  MeshFixture f(std::move(channels));
  subdivide(f.mesh);
  EXPECT_FALSE(f.mesh.updated());
  // A channel refined by its own job must still be discarded, or its triangles would no longer
  // match the mesh's.
  EXPECT_EQ(f.mesh.getMapChannel(0)->getNumFaces(), n);
  EXPECT_EQ(f.mesh.getMapChannel(0)->getNumVertices(), 3 * n);
}

// One polygon of more vertices than OpenSubdiv takes: its error reaches the sink.
TEST(MeshInfoSubdivider, OpenSubdivErrorsReachTheSink) {
  PolygonMesh mesh;
  Polygon big;
  for (int i = 0; i < 70000; ++i) {
    mesh.positions.push_back({float(i), float(i % 7), 0});
    big.push_back(i);
  }
  mesh.polygons.push_back(big);
  RecordingProgress progress;
  MeshFixture f(meshChannels(mesh));
  // The case depends on the polygon surviving as a single face; split into smaller ones, it would
  // stay under the limit.
  ASSERT_EQ(f.mesh.getNumPolygons(), 1);
  subdivide(f.mesh, {.progress = &progress});
  EXPECT_FALSE(f.mesh.updated());
  // The mesh has no map channels, so the geometry job is the only one that can report.
  ASSERT_EQ(progress.messages.size(), 1u);
  EXPECT_EQ(progress.messages[0].first, kLevelError);
  EXPECT_EQ(
      progress.messages[0].second,
      "OpenSubdiv: Failure in TopologyRefinerFactory<>::Create() -- face with 70000 vertices > 65535 max.");
}

// Messages go to the sink of the call until its first refinement has finished.
TEST(MeshInfoSubdivider, OpenSubdivWarningsReachTheSinkOfTheCall) {
  auto creaseOffTheEdges = [] {
    MeshChannelList channels = meshChannels(grid(2, 2));
    addCreases(channels, {0, 8}, {2.0f});  // opposite corners: no edge of the mesh
    return channels;
  };
  RecordingProgress progress;
  MeshFixture f(creaseOffTheEdges());
  subdivide(f.mesh, {.progress = &progress});
  ASSERT_FALSE(progress.messages.empty());
  EXPECT_EQ(progress.messages[0].first, kLevelWarning);
  // Only the prefix is compared, as the rest is OpenSubdiv's own wording.
  EXPECT_EQ(progress.messages[0].second.rfind("OpenSubdiv: ", 0), 0u);
  progress.messages.clear();
  MeshFixture g(creaseOffTheEdges());
  // The first subdivider was destroyed when its helper call returned, which cleared the target.
  // This request sets none, so its warning must not land in the earlier sink.
  subdivide(g.mesh);
  EXPECT_TRUE(progress.messages.empty());
}

TEST(LevelCounts, MatchRefinedTopology) {
  // One quad: 4 vertices, 4 edges, 1 face.
  LevelCounts quad{4, 4, 1, 4};
  LevelCounts one = quad.refined(kSubdivCatmullClark);
  EXPECT_EQ(one.vertices, 9);
  EXPECT_EQ(one.faces, 4);
  EXPECT_EQ(one.triangles(), 8);
  LevelCounts two = one.refined(kSubdivCatmullClark);
  // The first level has 2 * 4 + 4 = 12 edges, so the second has 9 + 12 + 4 = 25 vertices and 2 *
  // 12 + 16 = 40 edges.
  EXPECT_EQ(two.vertices, 25);
  EXPECT_EQ(two.edges, 40);
  LevelCounts triangle{3, 3, 1, 3};
  EXPECT_EQ(triangle.refined(kSubdivLoop).refined(kSubdivLoop).vertices, 15);
  EXPECT_EQ(triangle.refined(kSubdivLoop).triangles(), 4);
  // At 12 bytes a vector this is 2147483640 bytes, just below 2^31; one spare value more makes
  // 2147483652, which is above it.
  EXPECT_TRUE(fitsInChannels({178956970, 0, 0, 0}, 0));
  EXPECT_FALSE(fitsInChannels({178956970, 0, 0, 0}, 1));
}

}  // namespace
}  // namespace ZUtils
