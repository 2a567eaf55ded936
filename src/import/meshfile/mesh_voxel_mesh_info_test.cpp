/*
 * Checks how a voxel's channel list becomes mesh arrays and how those arrays go back as a new
 * list. The mesh info cases build a channel list by hand, often a strip of triangles, change one
 * detail and give it to a fixture that holds both the voxel and the mesh info read from it. They
 * then look at the arrays, or call storeToVoxel and look channels up by id. Reading only views the
 * voxel's data and storing replaces that data, so a mesh info serves for one read and one store.
 */
#include "import/meshfile/mesh_voxel_mesh_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "import/meshfile/subdiv_test_util.h"
#include "zeth/allocator_hook.h"

namespace ZUtils {
namespace {

using namespace subdiv_test;

// A strip of n triangles over n + 2 vertices.
MeshChannelList strip(int n, const std::vector<uint32_t>& visibility = {}) {
  // Vertices zigzag between y = 0 and y = 1, so each run of three neighbours forms a triangle with
  // an area. Two triangles need four vertices, the size the cases below count on.
  PolygonMesh mesh;
  for (int i = 0; i < n + 2; ++i) mesh.positions.push_back({float(i), float(i % 2), 0});
  for (int i = 0; i < n; ++i) mesh.polygons.push_back({i, i + 1, i + 2});
  MeshChannelList channels = meshChannels(mesh, !visibility.empty());
  if (!visibility.empty()) {
    // A face info record is three ints wide, with the visibility bits in the second and the
    // material id in the third. The channel is the third in the list only when meshChannels was
    // asked for it, so index 2 may be used only in this branch.
    auto* records = channels[2].as<int32_t>();
    for (int i = 0; i < n; ++i) records[3 * i + 1] = static_cast<int32_t>(visibility[i]);
  }
  return channels;
}

// The pointer leads into the voxel's current list. storeToVoxel replaces that list, so look the
// channel up again after a store.
const MeshChannel* channelIn(const MeshVoxel& voxel, uint16_t id) {
  return voxel.getChannel(id);
}

TEST(MeshVoxelMeshInfo, WithoutFaceInfoEveryEdgeIsVisible) {
  MeshFixture f(strip(25));
  ASSERT_EQ(f.mesh.getNumFaces(), 25);
  const IndexArray& words = f.mesh.edgeVisibilityWords();
  // Each word holds the edges of ten triangles, three bits each, and leaves its top two bits
  // clear. 25 triangles take 30 + 30 + 15 bits, hence three words with the last one 0x7FFF.
  ASSERT_EQ(words.count(), 3);
  EXPECT_EQ(uint32_t(words[0]), 0x3FFFFFFFu);
  EXPECT_EQ(uint32_t(words[1]), 0x3FFFFFFFu);
  EXPECT_EQ(uint32_t(words[2]), 0x7FFFu);
  for (int t = 0; t < 25; ++t) {
    EXPECT_EQ(f.mesh.getFaceMaterialIds()[t], 0);
    for (int e = 0; e < 3; ++e) EXPECT_NE(f.mesh.getEdgeVisibility(t, e), 0) << t << " " << e;
  }
  EXPECT_EQ(f.mesh.getNumPolygons(), 25);
}

TEST(MeshVoxelMeshInfo, FaceInfoGivesMaterialIdsAndVisibility) {
  std::vector<uint32_t> visibility(20, 7);
  visibility[12] = 5;
  visibility[13] = 0xFFFFFFFFu;  // only its three bits count
  MeshChannelList channels = strip(20, visibility);
  channels[2].as<int32_t>()[3 * 12 + 2] = 42;
  MeshFixture f(std::move(channels));
  // Triangle 12 is the third in word 1, so its bits start at (12 - 10) * 3 = 6. The value 5 is
  // binary 101, which clears only edge 1, bit 7. Triangle 13's extra high bits must be masked off,
  // or they would spill into the bits of its neighbours.
  EXPECT_EQ(uint32_t(f.mesh.edgeVisibilityWords()[1]), 0x3FFFFFFFu & ~(1u << 7));
  EXPECT_NE(f.mesh.getEdgeVisibility(12, 0), 0);
  EXPECT_EQ(f.mesh.getEdgeVisibility(12, 1), 0);
  EXPECT_NE(f.mesh.getEdgeVisibility(12, 2), 0);
  EXPECT_EQ(f.mesh.getFaceMaterialIds()[12], 42);
  EXPECT_EQ(f.mesh.getFaceMaterialIds()[11], 11);
}

TEST(MeshVoxelMeshInfo, FaceRecordsBeyondTheTrianglesAreNotRead) {
  // A preview mask leaves fewer triangles than records; fewer records than triangles
  // leave the others' edges visible.
  MeshChannelList channels = strip(12, std::vector<uint32_t>(12, 0));
  // Four triangles now stand against twelve records. Their twelve bits fit in one word, and a
  // second word would mean that the surplus records were read.
  channels[1].elementCount = 4;
  MeshFixture shorter(std::move(channels));
  EXPECT_EQ(shorter.mesh.getNumFaces(), 4);
  EXPECT_EQ(shorter.mesh.edgeVisibilityWords().count(), 1);
  EXPECT_EQ(shorter.mesh.edgeVisibilityWords()[0], 0);

  MeshChannelList more = strip(12, std::vector<uint32_t>(12, 0));
  more[2].elementCount = 3;
  MeshFixture fewerRecords(std::move(more));
  // Triangles 0 to 2 still have records and stay hidden, while triangle 3 is the first without
  // one.
  EXPECT_EQ(fewerRecords.mesh.getEdgeVisibility(2, 0), 0);
  for (int e = 0; e < 3; ++e) EXPECT_NE(fewerRecords.mesh.getEdgeVisibility(3, e), 0);
}

TEST(MeshVoxelMeshInfo, ReleasedVisibilityShowsEveryEdgeAndStoresSeven) {
  MeshFixture f(strip(3, {0, 1, 2}));
  f.mesh.releaseEdgeVisibility();
  // With the words gone the answer no longer depends on the triangle, so even numbers far past the
  // three triangles are answered without touching an array.
  for (int t = 0; t < 40; ++t) EXPECT_EQ(f.mesh.getEdgeVisibility(t, 1), 1);
  f.mesh.storeToVoxel(*f.voxel);
  const MeshChannel* info = channelIn(*f.voxel, kChannelFaceInfo);
  ASSERT_NE(info, nullptr);
  for (int t = 0; t < 3; ++t) EXPECT_EQ(info->as<int32_t>()[3 * t + 1], 7);
}

// Index channels come from files: out-of-range indices are not taken as they are.
TEST(MeshVoxelMeshInfo, TrianglesPastTheVerticesGiveAnEmptyMesh) {
  for (int32_t bad : {4, -1}) {
    MeshChannelList channels = strip(2);
    // Entry 5 is the last index of the second triangle. The strip has vertices 0 to 3, so 4 is the
    // first value past the end, and -1 catches a check that tests only the upper bound.
    channels[1].as<int32_t>()[5] = bad;
    MeshFixture f(std::move(channels));
    EXPECT_EQ(f.mesh.getNumVertices(), 0) << bad;
    EXPECT_EQ(f.mesh.getNumFaces(), 0) << bad;
    EXPECT_EQ(f.mesh.getNumPolygons(), 0) << bad;
    EXPECT_EQ(f.mesh.getNumMapChannels(), 0) << bad;
  }
}

TEST(MeshVoxelMeshInfo, MapChannelsTakenAndSkipped) {
  MeshChannelList channels = strip(2);
  std::vector<float> values(12, 0.5f);
  // 1000 shares the triangles, 1001 has its own, 1002's triangles index past its values,
  // 1003's triangle channel is missing, 1004 has wider coordinates.
  channels.push_back(channelFromValues<float>(1000, kChannelFaces, kChannelPerVertex, values, 12));
  channels.push_back(
      channelFromValues<float>(1001, 2001, kChannelPerVertex, {0, 0, 0, 1, 1, 1, 2, 2, 2}, 12));
  // Channel 1001 has three values for four vertices, which is allowed because its own triangles
  // index only 0 to 2.
  channels.push_back(channelFromValues<int32_t>(2001, 0, kChannelIndices, {0, 1, 2, 2, 1, 0}, 12));
  channels.push_back(channelFromValues<float>(1002, 2002, kChannelPerVertex, {0, 0, 0}, 12));
  channels.push_back(channelFromValues<int32_t>(2002, 0, kChannelIndices, {0, 0, 0, 0, 0, 1}, 12));
  channels.push_back(channelFromValues<float>(1003, 2003, kChannelPerVertex, {0, 0, 0}, 12));
  channels.push_back(channelFromValues<float>(1004, kChannelFaces, kChannelPerVertex,
                                              {1, 2, 3, 9, 4, 5, 6, 9, 7, 8, 9, 9, 1, 1, 1, 9}, 16));
  MeshFixture f(std::move(channels));
  ASSERT_EQ(f.mesh.getNumMapChannels(), 3);
  std::vector<int> indices;
  for (int i = 0; i < 3; ++i) indices.push_back(f.mesh.getMapChannel(i)->getChannelIndex());
  // The channel index is the id less 1000. Skipped channels leave gaps, so position 2 in the table
  // holds channel 4 and the two numbers must not be mixed up.
  EXPECT_EQ(indices, (std::vector<int>{0, 1, 4}));
  EXPECT_TRUE(f.mesh.mapChannel(0).sharesGeometryFaces());
  EXPECT_FALSE(f.mesh.mapChannel(1).sharesGeometryFaces());
  EXPECT_EQ(f.mesh.getMapChannel(1)->getNumFaces(), 2);
  // Records of 16 bytes cannot be viewed as vectors of 12, so the first three floats of each are
  // taken. The second record starts with 4 and the third is 7, 8, 9; the fourth float is dropped,
  // and the store then writes 12-byte elements.
  const Vector3f* wide = f.mesh.getMapChannel(2)->getVertices();
  EXPECT_EQ(wide[1].x, 4);
  EXPECT_EQ(wide[2].z, 9);

  f.mesh.storeToVoxel(*f.voxel);
  const MeshChannel* shared = channelIn(*f.voxel, 1000);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->dependentId, kChannelFaces);
  // A channel that shares the mesh triangles gets no triangle channel of its own; its dependent id
  // names the geometry's instead.
  EXPECT_EQ(channelIn(*f.voxel, 2000), nullptr);
  ASSERT_NE(channelIn(*f.voxel, 2001), nullptr);
  EXPECT_EQ(channelIn(*f.voxel, 1001)->dependentId, 2001);
  EXPECT_EQ(channelIn(*f.voxel, 2001)->elementCount, 2u);
  EXPECT_EQ(channelIn(*f.voxel, 1004)->elementSize, 12u);
  EXPECT_EQ(channelIn(*f.voxel, 1002), nullptr);
}

TEST(MeshVoxelMeshInfo, CreasesAndCornersOnlyInPairs) {
  MeshChannelList channels = strip(2);
  // The crease edges come without sharpness values, so both crease arrays must stay empty. The
  // corner has both halves and is taken.
  channels.push_back(channelFromValues<int32_t>(kChannelCreaseEdges, 0, 0, {0, 1}, 4));
  channels.push_back(channelFromValues<int32_t>(kChannelCorners, 0, 0, {2}, 4));
  channels.push_back(channelFromValues<float>(kChannelCornerSharpness, 0, 0, {3.0f}, 4));
  MeshFixture f(std::move(channels));
  EXPECT_EQ(f.mesh.getCreaseVertexPairs().count(), 0);
  EXPECT_EQ(f.mesh.getCreaseValues().count(), 0);
  ASSERT_EQ(f.mesh.getCornerVertices().count(), 1);
  EXPECT_EQ(f.mesh.getCornerValues()[0], 3.0f);
  EXPECT_EQ(f.mesh.getCreaseScalar(), 0);
  EXPECT_EQ(f.mesh.getCornerScalar(), 0);
}

TEST(MeshVoxelMeshInfo, StoreKeepsVelocitiesOfOnePerVertexOnly) {
  // The strip has four vertices. Three velocities could not be matched to them, so that channel is
  // left out of the new list.
  for (int velocities : {4, 3}) {
    MeshChannelList channels = strip(2);
    channels.push_back(channelFromValues<float>(kChannelVelocities, kChannelFaces, kChannelPerVertex,
                                                std::vector<float>(3 * velocities, 1.0f), 12));
    MeshFixture f(std::move(channels));
    f.mesh.storeToVoxel(*f.voxel);
    EXPECT_EQ(channelIn(*f.voxel, kChannelVelocities) != nullptr, velocities == 4) << velocities;
  }
}

TEST(MeshVoxelMeshInfo, StoreWritesNormalsOnlyWhenThereAreSome) {
  MeshFixture f(strip(2));
  f.mesh.storeToVoxel(*f.voxel);
  EXPECT_EQ(channelIn(*f.voxel, kChannelNormals), nullptr);
  // The voxel's list changed: a new mesh info for the next round.
  MeshVoxelMeshInfo again;
  // The first mesh info viewed blocks that the store has replaced, so its arrays can't be used for
  // a second pass.
  again.initFromVoxel(*f.voxel);
  again.computeSmoothNormals();
  again.storeToVoxel(*f.voxel);
  const MeshChannel* normals = channelIn(*f.voxel, kChannelNormals);
  ASSERT_NE(normals, nullptr);
  EXPECT_EQ(normals->elementCount, 4u);
  EXPECT_EQ(normals->dependentId, kChannelFaces);
  EXPECT_EQ(normals->flags, kChannelPerVertex | kChannelOwnsData);
  EXPECT_TRUE(f.voxel->isSorted());
  std::vector<uint16_t> ids;
  for (int i = 0; i < f.voxel->channelCount(); ++i) ids.push_back(f.voxel->channelAt(i).id);
  // The fourth channel is the face info, which a store writes even though this strip came without
  // one.
  EXPECT_EQ(ids, (std::vector<uint16_t>{0, 1, 4, 6}));
}

TEST(MeshVoxelMeshInfo, SmoothNormalsWeighByAreaAndKeepZeroLengthsZero) {
  PolygonMesh mesh;
  // Triangle 0 lies in z = 0 with area 2, triangle 1 in x = 0 with area 0.5; vertex 4
  // belongs to no triangle, vertex 5 only to a degenerate one.
  mesh.positions = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 1}, {5, 5, 5}, {7, 7, 7}};
  mesh.polygons = {{0, 1, 2}, {0, 2, 3}, {5, 5, 5}};
  MeshFixture f(meshChannels(mesh, false));
  // The cross product of two edges is twice as long as the triangle's area, so adding the products
  // unnormalised gives the weighting: 4 along z from triangle 0 and 2 along x from triangle 1.
  f.mesh.computeSmoothNormals();
  const Vector3f* n = f.mesh.getNormals();
  ASSERT_NE(n, nullptr);
  // Vertex 0: (0, 0, 4) + (2, 0, 0), normalised.
  const float len = std::sqrt(20.0f);
  EXPECT_FLOAT_EQ(n[0].x, 2 / len);
  EXPECT_FLOAT_EQ(n[0].z, 4 / len);
  EXPECT_FLOAT_EQ(n[1].z, 1);
  EXPECT_FLOAT_EQ(n[3].x, 1);
  // These sums have length zero. Dividing by it would give NaN, which compares unequal to 0 and
  // fails here.
  for (int v : {4, 5}) {
    EXPECT_EQ(n[v].x, 0) << v;
    EXPECT_EQ(n[v].y, 0) << v;
    EXPECT_EQ(n[v].z, 0) << v;
  }
}

// Records the blocks released while it is installed.
class ReleaseRecorder {
 public:
  ReleaseRecorder() {
    // The hook carries the address of this object, so the recorder must stay where it is while
    // installed. The previous allocator is fetched before the switch because the three callbacks
    // forward to it.
    hook_ = {&allocate, &reallocate, &release, this};
    previous_ = zethCurrentAllocator();
    zethSetAllocator(&hook_);
  }
  ~ReleaseRecorder() { zethSetAllocator(previous_); }
  std::set<void*> released;

 private:
  static void* allocate(void* user, size_t n) {
    auto* self = static_cast<ReleaseRecorder*>(user);
    return self->previous_->allocate(self->previous_->user, n);
  }
  static void* reallocate(void* user, void* block, size_t n) {
    auto* self = static_cast<ReleaseRecorder*>(user);
    return self->previous_->reallocate(self->previous_->user, block, n);
  }
  static void release(void* user, void* block) {
    auto* self = static_cast<ReleaseRecorder*>(user);
    // Only the address is kept. It is compared later and must not be dereferenced, as the block
    // goes back to the previous allocator on the next line.
    self->released.insert(block);
    self->previous_->release(self->previous_->user, block);
  }
  ZethAllocator hook_{};
  const ZethAllocator* previous_ = nullptr;
};

TEST(MeshVoxelMeshInfo, StoreKeepsChannelsOfBytesAndFreesTheOthers) {
  MeshChannelList channels = strip(2);
  MeshChannel names;
  names.initFromString(kChannelNameBlock, "names");
  channels.push_back(names);
  channels.push_back(channelFromValues<int32_t>(kChannelObjectId, 0, 0, {7}, 4));
  MeshFixture f(std::move(channels));
  void* namesData = channelIn(*f.voxel, kChannelNameBlock)->data;
  void* objectData = channelIn(*f.voxel, kChannelObjectId)->data;
  void* positionData = channelIn(*f.voxel, kChannelVertices)->data;
  std::set<void*> released;
  {
    ReleaseRecorder recorder;
    f.mesh.storeToVoxel(*f.voxel);
    // The set is copied out while the recorder still exists; its destructor then puts the previous
    // allocator back.
    released = recorder.released;
  }
  ASSERT_NE(channelIn(*f.voxel, kChannelNameBlock), nullptr);
  // The same address shows that the block was handed over to the new list rather than copied, so
  // it must not be freed with the old channels.
  EXPECT_EQ(channelIn(*f.voxel, kChannelNameBlock)->data, namesData);
  EXPECT_EQ(channelIn(*f.voxel, kChannelObjectId), nullptr);
  EXPECT_EQ(released.count(namesData), 0u);
  EXPECT_EQ(released.count(objectData), 1u);
  EXPECT_EQ(released.count(positionData), 1u);
  // The mesh info still views the old positions while they are copied, so the new block is
  // allocated before the old one is freed and the addresses differ.
  EXPECT_NE(channelIn(*f.voxel, kChannelVertices)->data, positionData);
}

TEST(MeshVoxelMapChannel, AssignmentSharesTheArrays) {
  VectorArray values;
  allocateArray(values, 3);
  IndexArray faces;
  allocateArray(faces, 3);
  MeshVoxelMapChannel a(values, faces, 5, true);
  MeshVoxelMapChannel b;
  b = a;
  EXPECT_EQ(b.getVertices(), values.data());
  EXPECT_EQ(b.getFaces(), faces.data());
  // One reference each for the local array, a and b. The constructor takes its arrays by value,
  // and that parameter must leave no reference behind.
  EXPECT_EQ(values.refCount(), 3);
  EXPECT_EQ(b.getChannelIndex(), 5);
  EXPECT_TRUE(b.sharesGeometryFaces());
  EXPECT_EQ(b.getExtraA(), 0);
  EXPECT_EQ(b.getExtraB(), 0);
}

}  // namespace
}  // namespace ZUtils
