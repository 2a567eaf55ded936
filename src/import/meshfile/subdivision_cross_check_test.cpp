// Voxel subdivision against OpenSubdiv called directly on the same quads: the refined
// positions agree as a set, and the face counts match.
#include <gtest/gtest.h>
#include <opensubdiv/far/primvarRefiner.h>
#include <opensubdiv/far/topologyDescriptor.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "foundation/thread_manager.h"
#include "import/meshfile/subdiv_test_util.h"

namespace ZUtils {
namespace {

using namespace subdiv_test;
namespace Far = OpenSubdiv::Far;
namespace Sdc = OpenSubdiv::Sdc;

// PrimvarRefiner::Interpolate forms each refined value through Clear and AddWithWeight, so the
// library fixes these two names. Clear has to zero the value, because the weighted terms are
// summed onto whatever it leaves.
struct Point {
  float x = 0, y = 0, z = 0;
  void Clear(void* = nullptr) { x = y = z = 0; }
  void AddWithWeight(const Point& p, float w) {
    x += w * p.x;
    y += w * p.y;
    z += w * p.z;
  }
};

// Creases take two vertex indices per sharpness value and corners one, all numbered as in the mesh
// positions. Both refinements read the same lists.
struct CrossCase {
  std::string name;
  PolygonMesh mesh;
  std::vector<int32_t> creasePairs;
  std::vector<float> creaseSharpness;
  std::vector<int32_t> corners;
  std::vector<float> cornerSharpness;
  int level;
};

// The bare refinement: the quads as they are, uniform refinement, primvar interpolation.
std::vector<Point> referencePositions(const CrossCase& c, int* faces) {
  std::vector<int> sizes, vertices;
  for (const Polygon& p : c.mesh.polygons) {
    sizes.push_back(static_cast<int>(p.size()));
    vertices.insert(vertices.end(), p.begin(), p.end());
  }
  // The descriptor holds bare pointers into sizes, vertices and the case's lists, so these must
  // stay alive and unresized until Create has read them.
  Far::TopologyDescriptor d;
  d.numVertices = static_cast<int>(c.mesh.positions.size());
  d.numFaces = static_cast<int>(sizes.size());
  d.numVertsPerFace = sizes.data();
  d.vertIndicesPerFace = vertices.data();
  d.numCreases = static_cast<int>(c.creaseSharpness.size());
  d.creaseVertexIndexPairs = c.creasePairs.data();
  d.creaseWeights = c.creaseSharpness.data();
  d.numCorners = static_cast<int>(c.cornerSharpness.size());
  d.cornerVertexIndices = c.corners.data();
  d.cornerWeights = c.cornerSharpness.data();
  Sdc::Options options;
  // Border edges are kept sharp but border corners are not pinned. The comparison holds only while
  // these options describe the same boundary and crease rules as the voxel's refinement.
  options.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_EDGE_ONLY);
  options.SetCreasingMethod(Sdc::Options::CREASE_UNIFORM);
  using Factory = Far::TopologyRefinerFactory<Far::TopologyDescriptor>;
  std::unique_ptr<Far::TopologyRefiner> refiner(
      Factory::Create(d, Factory::Options(Sdc::SCHEME_CATMARK, options)));
  refiner->RefineUniform(Far::TopologyRefiner::UniformOptions(c.level));
  // One buffer holds all levels, the base level first. The cube at level 2 needs 8 + 26 + 98 = 132
  // points.
  std::vector<Point> all(refiner->GetNumVerticesTotal());
  for (size_t v = 0; v < c.mesh.positions.size(); ++v)
    all[v] = {c.mesh.positions[v].x, c.mesh.positions[v].y, c.mesh.positions[v].z};
  Far::PrimvarRefiner primvar(*refiner);
  Point* source = all.data();
  // Level l is computed from level l - 1 and stored directly behind it, so the step is the vertex
  // count of the coarser level. After the loop, source stands at the last level, which is the part
  // returned.
  for (int l = 1; l <= c.level; ++l) {
    Point* target = source + refiner->GetLevel(l - 1).GetNumVertices();
    primvar.Interpolate(l, source, target);
    source = target;
  }
  *faces = refiner->GetLevel(c.level).GetNumFaces();
  return std::vector<Point>(source, source + refiner->GetLevel(c.level).GetNumVertices());
}

class AgainstOpenSubdiv : public ::testing::TestWithParam<CrossCase> {};

TEST_P(AgainstOpenSubdiv, RefinedPositionsMatch) {
  const CrossCase& c = GetParam();
  MeshChannelList channels = meshChannels(c.mesh);
  if (!c.creaseSharpness.empty()) addCreases(channels, c.creasePairs, c.creaseSharpness);
  if (!c.cornerSharpness.empty()) addCorners(channels, c.corners, c.cornerSharpness);
  std::unique_ptr<MeshVoxel> voxel = voxelOf(std::move(channels));
  // Created by the first case that runs and shared by later ones in the same process.
  static ThreadManager* pool = createThreadManager();
  MeshSubdivSettings settings;
  settings.level = c.level;
  voxel->subdivide(settings, pool);

  int faces = 0;
  const std::vector<Point> expected = referencePositions(c, &faces);
  const MeshChannel* positions = voxel->getChannel(kChannelVertices);
  const MeshChannel* triangles = voxel->getChannel(kChannelFaces);
  ASSERT_NE(positions, nullptr);
  ASSERT_NE(triangles, nullptr);
  // Catmull-Clark refinement yields quads, and two triangles stand for each: the cube's 6 faces
  // become 96 quads at level 2, hence 192 triangles.
  EXPECT_EQ(triangles->elementCount, 2u * faces);
  // A mismatch has to end the test here, because the search below indexes the voxel's positions up
  // to expected.size().
  ASSERT_EQ(positions->elementCount, expected.size());
  // Each expected point is matched by one refined point, none twice.
  const auto* p = positions->as<Vector3f>();
  std::vector<bool> taken(expected.size(), false);
  int unmatched = 0;
  for (const Point& e : expected) {
    bool found = false;
    for (size_t i = 0; i < expected.size() && !found; ++i) {
      if (taken[i] || std::fabs(p[i].x - e.x) > 1e-6f || std::fabs(p[i].y - e.y) > 1e-6f ||
          std::fabs(p[i].z - e.z) > 1e-6f)
        continue;
      taken[i] = found = true;
    }
    unmatched += !found;
  }
  EXPECT_EQ(unmatched, 0);
}

// Heights depend on the index alone, so each run sees the same surface. 7919 leaves 2 modulo 13,
// which gives vertex 1 the height 2/13 and vertex 7 the height 1/13.
PolygonMesh bumpyGrid(int n) {
  PolygonMesh mesh = grid(n, n);
  for (size_t v = 0; v < mesh.positions.size(); ++v) mesh.positions[v].z = float((v * 7919) % 13) / 13;
  return mesh;
}

// The 4 x 4 grid has 5 vertices per row, so 2, 7, 12 and 17 form one column, and 12 is the centre
// vertex that SharpCorner sharpens.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgainstOpenSubdiv,
    ::testing::Values(CrossCase{"ClosedCube", cube(), {}, {}, {}, {}, 2},
                      CrossCase{"Grid16", bumpyGrid(16), {}, {}, {}, {}, 2},
                      // An interior line of edges of the 4 x 4 grid, x = 2.
                      CrossCase{
                          "CreasedEdge", bumpyGrid(4), {2, 7, 7, 12, 12, 17}, {2.0f, 2.0f, 2.0f}, {}, {}, 2},
                      CrossCase{"SharpCorner", bumpyGrid(4), {}, {}, {12}, {3.0f}, 2}),
    [](const ::testing::TestParamInfo<CrossCase>& info) { return info.param.name; });

}  // namespace
}  // namespace ZUtils
