/*
 * Runs the voxel's whole subdivision step on small grids and checks the channels it leaves behind.
 * Results are compared by channel ids and counts, by saved bytes where two voxels must be equal,
 * and by data pointers where nothing may have been replaced. Together the cases hold the step to
 * one rule: a voxel ends up either fully refined or exactly as it was, whatever the thread pool,
 * the settings or a failed allocation do.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "foundation/failure_sweep.h"
#include "foundation/thread_manager.h"
#include "import/meshfile/mesh_voxel.h"
#include "import/meshfile/subdiv_test_util.h"
#include "import/meshfile/vector_stream.h"

namespace ZUtils {
namespace {

using namespace subdiv_test;

ThreadManager* testPool() {
  // Created on the first call and then shared by the cases. That first call allocates, which
  // matters to the out-of-memory sweep below.
  static ThreadManager* pool = createThreadManager();
  return pool;
}

std::vector<uint16_t> idsOf(const MeshVoxel& voxel) {
  std::vector<uint16_t> ids;
  // Ids are listed in channel order, so comparing two lists checks the order as well as the set.
  for (int i = 0; i < voxel.channelCount(); ++i) ids.push_back(voxel.channelAt(i).id);
  return ids;
}

std::vector<uint8_t> savedBytes(MeshVoxel& voxel) {
  VectorStream out;
  // An ErrorCode converts to true on failure, so false means the save went through. Saved bytes
  // hold no addresses, which lets two separate voxels be compared.
  EXPECT_FALSE(voxel.save(out));
  return out.copyBytes();
}

MeshChannelList quadWithNames() {
  MeshChannelList channels = meshChannels(grid(1, 1));
  MeshChannel names;
  names.initFromString(kChannelNameBlock, "names");
  channels.push_back(names);
  // Its flags are 0, so it does not count as a channel of bytes and is dropped by the store, while
  // the name block survives.
  channels.push_back(channelFromValues<int32_t>(kChannelObjectId, 0, 0, {7}, 4));
  return channels;
}

TEST(MeshVoxelSubdivide, QuadBecomesFourQuadsOfTriangles) {
  std::unique_ptr<MeshVoxel> voxel = voxelOf(quadWithNames());
  voxel->subdivide(MeshSubdivSettings{}, testPool());
  EXPECT_EQ(idsOf(*voxel), (std::vector<uint16_t>{kChannelVertices, kChannelFaces, kChannelNormals,
                                                  kChannelFaceInfo, kChannelNameBlock}));
  // One quad at level 1 gives 4 corners, 4 edge points and 1 face point, so 9 vertices. Its 4
  // quads make 8 triangles.
  EXPECT_EQ(voxel->getChannel(kChannelVertices)->elementCount, 9u);
  EXPECT_EQ(voxel->getChannel(kChannelFaces)->elementCount, 8u);
  EXPECT_EQ(voxel->getChannel(kChannelNormals)->elementCount, 9u);
  const MeshChannel* info = voxel->getChannel(kChannelFaceInfo);
  ASSERT_EQ(info->elementCount, 8u);
  for (int t = 0; t < 8; ++t) {
    // Two triangles make up each quad and the diagonal between them is hidden. The even one shows
    // edges 0 and 1 (binary 011), the odd one edges 1 and 2 (binary 110).
    EXPECT_EQ(info->as<int32_t>()[3 * t + 1], t % 2 ? 6 : 3) << t;
    EXPECT_EQ(info->as<int32_t>()[3 * t + 2], 0) << t;
  }
  EXPECT_STREQ(voxel->getChannel(kChannelNameBlock)->as<char>(), "names");
  // What was written reads back as it was.
  const std::vector<uint8_t> bytes = savedBytes(*voxel);
  VectorStream in(bytes);
  MeshVoxel loaded;
  ASSERT_FALSE(loaded.load(in, 0));
  EXPECT_EQ(loaded.getChannel(kChannelFaces)->elementCount, 8u);
}

TEST(MeshVoxelSubdivide, ChannelOnTheMeshTrianglesStillSharesThem) {
  PolygonMesh mesh = grid(2, 2);
  MeshChannelList channels = meshChannels(mesh);
  std::vector<float> uvs;
  for (const Vector3f& p : mesh.positions) uvs.insert(uvs.end(), {p.x / 2, p.y / 2, 0});
  // Naming kChannelFaces as the dependent id is what makes the channel share the mesh triangles,
  // so no triangle channel is added for it.
  channels.push_back(channelFromValues(kChannelMapBase, kChannelFaces, kChannelPerVertex, uvs, 12));
  std::unique_ptr<MeshVoxel> voxel = voxelOf(std::move(channels));
  voxel->subdivide(MeshSubdivSettings{}, testPool());
  const MeshChannel* values = voxel->getChannel(kChannelMapBase);
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values->dependentId, kChannelFaces);
  // The refined channel holds one value more than the mesh has vertices, although both use the
  // same triangles. Don't rely on equal counts.
  EXPECT_EQ(values->elementCount, voxel->getChannel(kChannelVertices)->elementCount + 1);
  EXPECT_EQ(voxel->getChannel(kChannelMapFacesBase), nullptr);
}

TEST(MeshVoxelSubdivide, WithAPoolOrWithoutTheSameResult) {
  std::unique_ptr<MeshVoxel> a = voxelOf(meshChannels(grid(3, 2)));
  std::unique_ptr<MeshVoxel> b = voxelOf(meshChannels(grid(3, 2)));
  MeshSubdivSettings settings;
  settings.level = 2;
  a->subdivide(settings, testPool());
  // A null pool is allowed. Equal bytes mean that the way work is split between threads leaves no
  // trace in the result.
  b->subdivide(settings, nullptr);
  EXPECT_EQ(savedBytes(*a), savedBytes(*b));
}

// What cannot be refined leaves every channel as it was, normals included.
TEST(MeshVoxelSubdivide, UnrefinableVoxelsStayAsTheyWere) {
  struct Case {
    const char* name;
    int level;
    void (*edit)(MeshChannelList&);
  };
  // Level 14 would turn the one quad into 4^14 = 268435456 quads. The quad has vertices 0 to 3, so
  // index 4 is the first past the end. Three elements of 16 bytes fill the same 48 bytes as four
  // of 12, so only the element size is wrong and no read leaves the block.
  const Case cases[] = {
      {"level 0", 0, [](MeshChannelList&) {}},
      {"level 16", 16, [](MeshChannelList&) {}},
      {"level 14 does not fit", 14, [](MeshChannelList&) {}},
      {"no triangles", 1, [](MeshChannelList& c) { c[1].freeData(); }},
      {"index past the vertices", 1, [](MeshChannelList& c) { c[1].as<int32_t>()[4] = 4; }},
      {"wrong element size", 1, [](MeshChannelList& c) { c[0].elementSize = 16, c[0].elementCount = 3; }},
  };
  for (const Case& c : cases) {
    MeshChannelList channels = meshChannels(grid(1, 1));
    channels.push_back(channelFromValues<float>(kChannelNormals, kChannelFaces, kChannelPerVertex,
                                                std::vector<float>(12, 1), 12));
    c.edit(channels);
    std::unique_ptr<MeshVoxel> voxel = voxelOf(std::move(channels));
    std::vector<void*> before;
    // A store would bring in newly allocated blocks, so unchanged pointers show that none took
    // place. Equal contents alone would not show that.
    for (int i = 0; i < voxel->channelCount(); ++i) before.push_back(voxel->channelAt(i).data);
    MeshSubdivSettings settings;
    settings.level = c.level;
    voxel->subdivide(settings, testPool());
    std::vector<void*> after;
    for (int i = 0; i < voxel->channelCount(); ++i) after.push_back(voxel->channelAt(i).data);
    EXPECT_EQ(after, before) << c.name;
  }
}

// Many map channels refined at once on the pool, each like the first.
TEST(MeshVoxelSubdivide, MapChannelsRefineTogetherOnThePool) {
  PolygonMesh mesh = grid(6, 6);
  MeshChannelList channels = meshChannels(mesh);
  std::vector<Vector3f> uvs;
  for (const Vector3f& p : mesh.positions) uvs.push_back({p.x / 6, p.y / 6, 0});
  // All eight channels get the same values and triangles, so after refinement any difference
  // between them comes from running side by side.
  for (int k = 0; k < 8; ++k) addMapChannel(channels, k, uvs, mesh.polygons);
  std::unique_ptr<MeshVoxel> voxel = voxelOf(std::move(channels));
  MeshSubdivSettings settings;
  settings.level = 2;
  voxel->subdivide(settings, testPool());
  const MeshChannel* first = voxel->getChannel(kChannelMapBase);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->elementCount, voxel->getChannel(kChannelVertices)->elementCount + 1);
  for (int k = 1; k < 8; ++k) {
    const MeshChannel* values = voxel->getChannel(static_cast<uint16_t>(kChannelMapBase + k));
    const MeshChannel* faces = voxel->getChannel(static_cast<uint16_t>(kChannelMapFacesBase + k));
    ASSERT_NE(values, nullptr) << k;
    // The sizes are matched first because memcmp reads first->byteSize() bytes from both blocks.
    ASSERT_EQ(values->byteSize(), first->byteSize()) << k;
    EXPECT_EQ(memcmp(values->data, first->data, first->byteSize()), 0) << k;
    // The channel's topology is the geometry's: so are its refined triangles.
    const MeshChannel* geometry = voxel->getChannel(kChannelFaces);
    ASSERT_NE(faces, nullptr) << k;
    ASSERT_EQ(faces->byteSize(), geometry->byteSize()) << k;
    EXPECT_EQ(memcmp(faces->data, geometry->data, geometry->byteSize()), 0) << k;
  }
}

// Each allocation of the calling thread fails in turn: the voxel is refined or left as
// it was, never half changed.
TEST(MeshVoxelSubdivideOutOfMemory, RefinedOrUnchanged) {
  // A voxel takes over the data of the channels it is given, so each voxel needs a freshly built
  // list.
  auto channels = [] {
    PolygonMesh mesh = grid(2, 1);
    MeshChannelList list = meshChannels(mesh);
    addMapChannel(list, 0, mesh.positions, mesh.polygons);
    return list;
  };
  std::unique_ptr<MeshVoxel> reference = voxelOf(channels());
  const std::vector<uint8_t> original = savedBytes(*reference);
  MeshSubdivSettings settings;
  // This run also creates the shared pool, which keeps the pool's own allocations out of the
  // sweep.
  reference->subdivide(settings, testPool());
  const std::vector<uint8_t> refined = savedBytes(*reference);
  // If both states were equal, the check in the sweep would pass without proving anything.
  ASSERT_NE(refined, original);
  int unchanged = 0;
  sweepFailedAllocations([&](int failAt) {
    std::unique_ptr<MeshVoxel> voxel = voxelOf(channels());
    int calls;
    {
      // Only the subdivision runs under the failing allocator. Building the voxel before it and
      // saving the bytes after it must succeed for the comparison to mean anything.
      zeth::FailingAllocator failing(failAt);
      voxel->subdivide(settings, testPool());
      calls = failing.calls();
    }
    const std::vector<uint8_t> bytes = savedBytes(*voxel);
    if (bytes == original)
      ++unchanged;
    else
      EXPECT_EQ(bytes, refined) << failAt;
    return calls;
  });
  // At least one failure must really have stopped the work, or the unchanged branch was never
  // tried.
  EXPECT_GT(unchanged, 0);
}

}  // namespace
}  // namespace ZUtils
