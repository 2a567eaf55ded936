// The checked mesh data of static meshes and proxy voxels: empty meshes, channels dropped
// for indices past their lists, the UV channel by host, material ids brought to the faces;
// and the same checks on a scene's static meshes and a proxy file's voxel.
#include "import/sceneimport/scene_import_test_util.h"  // the plug-in headers before the Direct3D ones

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/meshfile/mesh_channel.h"
#include "import/meshfile/mesh_voxel.h"
#include "import/sceneimport/mesh_data_builder.h"
#include "import/sceneimport/proxy_load.h"
#include "renderer/gpu/testing/captured_log.h"

namespace zedx {
namespace {

using testing::CapturedLog;
using ZUtils::Vector;

// Four corners of a unit square, cut into two triangles along the edge between vertices 1 and 2.
// Index 4 is therefore the first one out of range.
const std::vector<Vector> kVertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
const std::vector<int32_t> kFaces = {0, 1, 2, 1, 3, 2};

// A valid mesh with positions and faces only, which each test then breaks or extends. It points
// into the two constants above, so the copy handed back stays usable.
StaticMeshParams quad() {
  StaticMeshParams p;
  p.vertices = kVertices.data();
  p.vertexCount = int32_t(kVertices.size());
  p.faces = kFaces.data();
  p.faceIndexCount = int32_t(kFaces.size());
  return p;
}

const GeomVertexChannel* channel(const BuiltMeshData& data, int32_t kind) { return data.mesh.findVertexChannel(kind); }

// Each row spoils the valid quad in one way and expects a refusal with no vertex channel left
// behind.
TEST(MeshDataBuilder, EmptyMeshes) {
  const std::vector<int32_t> two = {0, 1};
  const std::vector<int32_t> unset = {-1, -1};
  // Index 4 equals the vertex count, which tests the exact edge of the range.
  const std::vector<int32_t> past = {0, 1, 4, 1, 3, 2};
  const struct {
    const char* name;
    // A plain function pointer cannot carry captures, so each row's list is passed in as the
    // second argument.
    void (*edit)(StaticMeshParams&, const std::vector<int32_t>&);
    const std::vector<int32_t>* list;
    const char* logged;
  } cases[] = {
      {"no vertices", [](StaticMeshParams& p, const std::vector<int32_t>&) { p.vertexCount = 0; }, &two, nullptr},
      {"two face indices", [](StaticMeshParams& p, const std::vector<int32_t>& l) {
         // Two indices make 2 / 3 = 0 faces. The builder logs the leftover indices before it gives
         // up, which this row does not check.
         p.faces = l.data();
         p.faceIndexCount = 2;
       }, &two, nullptr},
      {"every material id -1", [](StaticMeshParams& p, const std::vector<int32_t>& l) {
         p.materialIds = l.data();
         p.materialIdCount = 2;
       }, &unset, nullptr},
      {"a vertex past the list", [](StaticMeshParams& p, const std::vector<int32_t>& l) { p.faces = l.data(); }, &past,
       "Static mesh 'm': a face names a vertex past its 4 vertices, the mesh is left empty"},
  };
  for (const auto& c : cases) {
    CapturedLog log;
    StaticMeshParams p = quad();
    c.edit(p, *c.list);
    BuiltMeshData data;
    EXPECT_FALSE(buildStaticMeshData(p, 0, "m", data)) << c.name;
    EXPECT_EQ(data.mesh.vertexChannels.count(), 0) << c.name;
    if (c.logged) {
      EXPECT_EQ(log.count(c.logged), 1) << c.name;
    }
  }
}

// A bad optional list costs only its own channel: the build must succeed in each row, and the
// other channel must survive.
TEST(MeshDataBuilder, BadNormalAndUVListsDropTheirChannel) {
  const std::vector<Vector> normals = {{0, 0, 1}};
  const std::vector<int32_t> goodNormalFaces = {0, 0, 0, 0, 0, 0};
  // With a single normal only index 0 is valid, so the 1 in the second face is enough to drop the
  // channel.
  const std::vector<int32_t> badNormalFaces = {0, 0, 0, 0, 1, 0};
  const std::vector<int32_t> badUVFaces = {0, 1, 2, 1, 3, 7};
  const struct {
    const char* name;
    const std::vector<int32_t>* normalFaces;
    const std::vector<int32_t>* uvFaces;
    bool normals, uvs;
    const char* logged;
  } cases[] = {
      {"both good", &goodNormalFaces, &kFaces, true, true, nullptr},
      {"normal past", &badNormalFaces, &kFaces, false, true,
       "Static mesh 'm': a normal face names a normal past its 1 normals, normals dropped"},
      {"uv past", &goodNormalFaces, &badUVFaces, true, false,
       "Static mesh 'm': a face of UV channel 1 names a value past its 4 values, UVs dropped"},
  };
  for (const auto& c : cases) {
    CapturedLog log;
    StaticMeshParams p = quad();
    p.normals = normals.data();
    p.normalCount = 1;
    p.normalFaces = c.normalFaces->data();
    p.normalFaceCount = int32_t(c.normalFaces->size());
    // The vertices double as UV values, which gives four values and makes `kFaces` a valid list
    // for them. As the only channel it is chosen whatever the threshold.
    p.uvChannels.push_back({1, kVertices.data(), 4, c.uvFaces->data(), int32_t(c.uvFaces->size())});
    BuiltMeshData data;
    ASSERT_TRUE(buildStaticMeshData(p, 0, "m", data)) << c.name;
    EXPECT_EQ(channel(data, kChannelNormals) != nullptr, c.normals) << c.name;
    EXPECT_EQ(channel(data, kChannelUVs) != nullptr, c.uvs) << c.name;
    if (c.logged) {
      EXPECT_EQ(log.count(c.logged), 1) << c.name;
    }
  }
}

// Both UV channels are valid, so the host kind alone decides. Kinds 2 and 3 use threshold 0 and
// get channel 0; kinds 0 and 1 use threshold 1 and get channel 1.
TEST(MeshDataBuilder, UVChannelByHostAndMaterialIdsPaddedWithZero) {
  const std::vector<Vector> uv0 = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  const std::vector<Vector> uv1 = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}};
  const struct {
    int32_t host;
    const Vector* expected;
  } cases[] = {{1, uv1.data()}, {2, uv0.data()}, {3, uv0.data()}, {0, uv1.data()}};
  const std::vector<int32_t> ids = {7};
  for (const auto& c : cases) {
    StaticMeshParams p = quad();
    p.uvChannels.push_back({0, uv0.data(), 4, kFaces.data(), 6});
    p.uvChannels.push_back({1, uv1.data(), 4, kFaces.data(), 6});
    p.materialIds = ids.data();
    p.materialIdCount = 1;
    BuiltMeshData data;
    ASSERT_TRUE(buildStaticMeshData(p, c.host, "m", data));
    ASSERT_NE(channel(data, kChannelUVs), nullptr);
    // Compares addresses rather than values, which also shows that the builder refers to the
    // caller's array instead of copying it.
    EXPECT_EQ(channel(data, kChannelUVs)->data, &c.expected[0].x) << c.host;
    // One id for two faces: the first keeps 7 and the second is filled with 0.
    EXPECT_EQ(data.materialIds, (std::vector<int32_t>{7, 0}));
  }
  // Ids below the threshold only when nothing is above; equal ids: the first.
  const std::vector<MeshChannelArrays> below = {{0}, {-2}}, same = {{3}, {3}, {2}};
  // Ids 0 and -2 both lie below 1, so the smaller one, at index 1, wins.
  EXPECT_EQ(chooseUVChannel(below, 1), 1);
  // Only the two 3s reach the threshold, and the first of them is taken although 2 is smaller.
  EXPECT_EQ(chooseUVChannel(same, 3), 0);
  // Now all three ids qualify, so the smallest, 2 at index 2, is chosen.
  EXPECT_EQ(chooseUVChannel(same, 1), 2);
  EXPECT_EQ(chooseUVChannel({}, 1), -1);
}

// A voxel of the quad, with its channels as the proxy reader hands them over.
struct QuadVoxel {
  // The face lists are parameters so that a test can plant a bad index in either one; the
  // vertices, the single normal and the face info stay fixed.
  explicit QuadVoxel(const std::vector<int32_t>& faces, const std::vector<int32_t>& normalFaces) {
    ZUtils::MeshChannelList channels;
    channels.push_back({});
    channels.back().initCopy(12, 4, ZUtils::kChannelVertices, 0, 0, kVertices.data());
    channels.push_back({});
    // Elements are whole faces, not indices: the six indices of the quad become 2 elements of
    // three 32-bit integers, 12 bytes each.
    channels.back().initCopy(12, uint32_t(faces.size() / 3), ZUtils::kChannelFaces, 0, 0, faces.data());
    const Vector normal{0, 0, 1};
    channels.push_back({});
    channels.back().initCopy(12, 1, ZUtils::kChannelNormals, ZUtils::kChannelNormalFaces, 0, &normal);
    channels.push_back({});
    channels.back().initCopy(12, uint32_t(normalFaces.size() / 3), ZUtils::kChannelNormalFaces, 0, 0,
                             normalFaces.data());
    // Describes just the first of the two faces. The 9 comes back as that face's material id,
    // while the second face falls back to 0.
    const int32_t info[3] = {0, 0, 9};
    channels.push_back({});
    channels.back().initCopy(12, 1, ZUtils::kChannelFaceInfo, 0, 0, info);
    voxel.setChannels(std::move(channels));
  }
  ZUtils::MeshVoxel voxel;
};

// Runs a good voxel, one with a bad normal index and one with a bad vertex index through the proxy
// builder. The log is shared by the three blocks, which works because the messages they count
// differ.
TEST(MeshDataBuilder, ProxyVoxelsAreCheckedLikeStaticMeshes) {
  CapturedLog log;
  {
    QuadVoxel q(kFaces, {0, 0, 0, 0, 0, 0});
    BuiltMeshData data;
    ASSERT_TRUE(buildVoxelMeshData(q.voxel, 3, 0, "quad.zemesh", data));
    EXPECT_STREQ(data.mesh.name.c_str(), "Voxel 3");
    EXPECT_EQ(data.faceCount, 2);
    EXPECT_NE(channel(data, kChannelNormals), nullptr);
    EXPECT_EQ(data.materialIds, (std::vector<int32_t>{9, 0}));
  }
  {
    // The last corner names normal 5 of 1, so the voxel is built without normals.
    QuadVoxel q(kFaces, {0, 0, 0, 0, 0, 5});
    BuiltMeshData data;
    ASSERT_TRUE(buildVoxelMeshData(q.voxel, 3, 0, "quad.zemesh", data));
    EXPECT_EQ(channel(data, kChannelNormals), nullptr);
    EXPECT_EQ(log.count("quad.zemesh - voxel 3: a normal face names a normal past its 1 normals, normals dropped"), 1);
  }
  {
    // The last corner names vertex 4 of 4, which refuses the whole voxel. The log line identifies
    // it by file and voxel index, not by a mesh name.
    QuadVoxel q({0, 1, 2, 1, 3, 4}, {0, 0, 0, 0, 0, 0});
    BuiltMeshData data;
    EXPECT_FALSE(buildVoxelMeshData(q.voxel, 3, 0, "quad.zemesh", data));
    EXPECT_EQ(log.count("quad.zemesh - voxel 3: a face names a vertex past its 4 vertices, the voxel is skipped"), 1);
  }
}

// Takes the same checks through a real scene load. `bad` names vertex 3 of 3 and ends up empty,
// while `good` loses only its normals because of index 9.
TEST(MeshDataBuilder, AStaticMeshPastItsVerticesStaysEmptyInTheScene) {
  CapturedLog log;
  testing::ImportBed bed;
  const std::string path = bed.write(
      "bad.zescene",
      "GeomStaticMesh bad { vertices = ListVector(Vector(0,0,0), Vector(1,0,0), Vector(0,1,0)); faces = ListInt(0,1,3); }\n"
      "GeomStaticMesh good { vertices = ListVector(Vector(0,0,0), Vector(1,0,0), Vector(0,1,0)); faces = ListInt(0,1,2);\n"
      "  normals = ListVector(Vector(0,0,1)); faceNormals = ListInt(0,0,9); }\n"
      "Node a { geometry = bad; }\nNode b { geometry = good; }\n");
  // A mesh that is refused does not make the load itself fail.
  ASSERT_TRUE(bed.load(path).ok());
  EXPECT_EQ(log.count("Static mesh 'bad': a face names a vertex past its 3 vertices, the mesh is left empty"), 1);
  EXPECT_EQ(log.count("Static mesh 'good': a normal face names a normal past its 1 normals, normals dropped"), 1);
  // Only the one triangle of `good` is counted; the refused mesh adds no faces.
  EXPECT_EQ(bed.scene().stats.uniqueFaces, 1u);
  EXPECT_EQ(bed.scene().mainTLAS->tlasInstanceCount(), 2) << "an empty mesh still has its instances";
}

}  // namespace
}  // namespace zedx
