// The preview voxel: thinning by the three limits, world-space placements, instances,
// hidden objects, set records, name lists, the string-list channel and file-wide values.
#include <gtest/gtest.h>

#include <cstring>

#include "import/alembic/alembic_transform.h"
#include "import/alembic/strand_test_util.h"
#include "import/meshfile/mesh_sets.h"

using namespace alembic_test;
using ZUtils::AlembicMeshFile;
using ZUtils::MeshChannel;
using ZUtils::MeshVoxel;

namespace {

// The preview is the last voxel, after one voxel per object, so the file has to be opened before
// this is called.
MeshVoxel* preview(AlembicMeshFile& file) { return file.getVoxel(file.getNumVoxels() - 1, nullptr); }

// The record count of a set-record block: five header words, then the count.
uint32_t recordCount(const MeshVoxel* v, uint16_t id) {
  const MeshChannel* c = v->getChannel(id);
  // The count occupies bytes 20 to 23, so a block under 24 bytes cannot hold it. A missing or
  // short block reads as 0 records.
  if (!c || c->byteSize() < 24) return 0;
  uint32_t n;
  std::memcpy(&n, c->as<uint8_t>() + 20, 4);
  return n;
}

// n triangles in a row of one mesh, each its own three vertices.
MeshSample triangles(int n) {
  // Triangle i starts at x = i, so the x of a drawn triangle's first corner tells which source
  // triangle was kept.
  MeshSample s;
  for (int i = 0; i < n; ++i) {
    const float x = static_cast<float>(i);
    s.positions.insert(s.positions.end(), {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}});
    s.counts.push_back(3);
    s.indices.insert(s.indices.end(), {3 * i, 3 * i + 1, 3 * i + 2});
  }
  return s;
}

TEST(AlembicPreview, StaticReferenceInWorldSpace) {
  AlembicMeshFile file;
  ASSERT_EQ(openText(file.init(reference("mesh_static.abc").c_str())), "");
  double t;
  float s;
  file.frameTime(0, &t, &s);
  const uint64_t total = file.getNumPrimitives(ZUtils::kVoxelMesh);
  MeshVoxel* p = preview(file);
  ASSERT_TRUE(p);
  // Nothing is thinned here: channel 1 has one element per source primitive, and channel 0 has
  // three vertices for each, not shared between triangles.
  EXPECT_EQ(p->getChannel(1)->elementCount, total);
  EXPECT_EQ(p->getChannel(0)->elementCount, 3 * total);
  EXPECT_EQ(recordCount(p, 12), static_cast<uint32_t>(file.meshCount()));
  EXPECT_FALSE(p->getChannel(45));  // the archive starts at 0
  EXPECT_FALSE(p->getChannel(39));
  EXPECT_TRUE(p->getChannel(8));
  EXPECT_TRUE(p->getChannel(54));
  // The cube's first triangle under /group1's matrix.
  int c = 0;
  while (c < file.getNumVoxels() && file.voxel(c)->fullName() != "/group1/cube") ++c;
  // The search stops at the voxel count when the name is not found, and that would be no valid
  // index below.
  ASSERT_LT(c, file.getNumVoxels());
  MeshVoxel* cube = file.getVoxel(c, nullptr);
  const auto corners = channelValues<uint32_t>(cube, 1);
  const auto points = channelValues<float>(cube, 0);
  const auto drawn = channelValues<float>(p, 0);
  // The expected corners are computed apart from the preview, by taking the cube's own points
  // through its world matrix at the time of frame 0.
  const ZUtils::MeshTransformKey m = file.voxel(c)->worldTransform(t);
  // The nine floats compared are the first triangle in the preview, so this relies on the cube
  // being the first mesh drawn.
  for (int k = 0; k < 3; ++k) {
    float q[3];
    ZUtils::transformPoint(m, &points[3 * corners[static_cast<std::size_t>(k)]], q);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(drawn[3 * k + a], q[a], 1e-5);
  }
  // The unit cube scaled by 2 and moved by (1, 2, 3): inside (0 1 2)-(2 3 4), not at the origin.
  for (int k = 0; k < 9; ++k) {
    // k % 3 is the axis, and the box's lower bound on each axis happens to equal the axis number:
    // 0, 1 and 2.
    EXPECT_GE(drawn[k], static_cast<float>(k % 3) - 1e-5f);
    EXPECT_LE(drawn[k], static_cast<float>(k % 3) + 2 + 1e-5f);
  }
  file.releaseVoxel(cube, nullptr);
  file.releaseVoxel(p, nullptr);
}

TEST(AlembicPreview, FaceLimitThinsEveryMeshByOneStep) {
  AlembicMeshFile file;
  file.setPreviewFaceLimit(10);
  ASSERT_EQ(openText(file.init(reference("subd.abc").c_str())), "");
  double t;
  float s;
  file.frameTime(0, &t, &s);
  const uint64_t total = file.primitivesAt(ZUtils::kVoxelMesh, t);
  ASSERT_GT(total, 10u);
  // The step is the total divided by the limit, rounded up. A total of 24 would give 2.4 and so a
  // step of 3.
  const float q = static_cast<float>(total) / 10.0f;
  uint64_t k = static_cast<uint64_t>(q);
  if (q > static_cast<float>(k)) ++k;
  // Each mesh is thinned on its own from its first face, so its share is rounded up too: 8 faces
  // at a step of 3 keep faces 0, 3 and 6. The last voxel is left out of the sum because it is the
  // preview itself.
  uint64_t expected = 0;
  for (int i = 0; i < file.getNumVoxels() - 1; ++i)
    expected += (static_cast<uint64_t>(file.voxel(i)->primitiveCount(t)) + k - 1) / k;
  MeshVoxel* p = preview(file);
  ASSERT_TRUE(p);
  // Rounding up per mesh can pass the limit by up to one face for each mesh, which is the slack
  // the cap allows.
  EXPECT_EQ(p->getChannel(1)->elementCount, std::min<uint64_t>(expected, 10 + file.meshCount()));
  // Set records are counted per mesh and are not thinned along with the faces.
  EXPECT_EQ(recordCount(p, 12), 3u);
  file.releaseVoxel(p, nullptr);
}

TEST(AlembicPreview, LargeCountsAreThinnedToTheLimits) {
  MemoryArchive builder;
  addMesh(builder.top(), "many", {triangles(25000)});
  std::vector<V3f> cloud(30000);
  std::vector<uint64_t> ids(30000);
  // The x of a particle is its index, so the positions read back below name the particles that
  // were taken.
  for (int i = 0; i < 30000; ++i) cloud[i] = V3f(static_cast<float>(i), 0, 0), ids[i] = i;
  addPoints(builder.top(), "cloud", {{cloud, ids}});
  AlembicMeshFile file;
  ASSERT_EQ(openText(file.initArchive(builder.open(), "big.abc")), "");
  MeshVoxel* p = preview(file);
  ASSERT_TRUE(p);
  // A step of 3: triangles 0, 3, 6, ...
  ASSERT_EQ(p->getChannel(1)->elementCount, 8334u);
  const auto drawn = channelValues<float>(p, 0);
  // One triangle takes nine floats, three corners of three, so drawn[9] is the first x of the
  // second kept triangle.
  EXPECT_EQ(drawn[0], 0.0f);
  EXPECT_EQ(drawn[9], 3.0f);
  // 25000 / 3 rounds up to 8334 triangles. The last one, number 8333, comes from source triangle
  // 24999, the final one in the mesh.
  EXPECT_EQ(drawn[9 * 8333], 3.0f * 8333);
  // One particle in every 1.5: 1, 2, 4, 5, 7, ...
  ASSERT_EQ(p->getChannel(30)->elementCount, 20000u);
  // Channel 31 runs parallel to channel 30 and must be thinned to the same particles.
  EXPECT_EQ(p->getChannel(31)->elementCount, 20000u);
  const auto taken = channelValues<float>(p, 30);
  // Particle 0 is not among those taken. With three floats per particle, indices 0, 3 and 6 are
  // the x of the first three kept.
  EXPECT_EQ(taken[0], 1.0f);
  EXPECT_EQ(taken[3], 2.0f);
  EXPECT_EQ(taken[6], 4.0f);
  EXPECT_EQ(recordCount(p, 37), 1u);
  file.releaseVoxel(p, nullptr);
}

TEST(AlembicPreview, InstancesHiddenSourcesAndMapChannels) {
  MemoryArchive builder;
  // Two equal meshes under different moves: the second repeats the first.
  MemoryObject& left = addTranslate(builder.top(), "left", {V3d(0, 0, 0)});
  MemoryObject& right = addTranslate(builder.top(), "right", {V3d(10, 0, 0)});
  // The quad is split into two triangles, so the three meshes add up to six faces.
  MeshSample quad{unitQuad(), {3, 3}, {0, 1, 2, 0, 2, 3}};
  MemoryCompound a = addMesh(left, "m", {quad});
  MemoryCompound b = addMesh(right, "m", {quad});
  // The scope gives one uv per face, 0.5 for the first and 0.25 for the second. Both copies get
  // the same values so that they stay equal.
  for (MemoryCompound* g : {&a, &b})
    g->addArray<V2fTPTraits>("uv", metaOf({{"geoScope", "uni"}}))
        .addSample(std::vector<V2f>{{0.5f, 0.5f}, {0.25f, 0.25f}});
  addMesh(builder.top(), "plain", {quad});
  AlembicMeshFile file;
  file.setInstancing(1);
  ASSERT_EQ(openText(file.initArchive(builder.open(), "inst.abc")), "");
  // The rest of the test depends on this link: voxel 1 repeats voxel 0 and differs only in its
  // placement.
  ASSERT_EQ(file.voxel(1)->instanceSource, 0);

  // Both placements drawn with their own moves; the plain mesh gets zero coordinates.
  MeshVoxel* p = preview(file);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->getChannel(1)->elementCount, 6u);
  auto drawn = channelValues<float>(p, 0);
  EXPECT_LE(drawn[0], 1.0f);
  // Floats 0 to 17 are the two triangles of the left copy, so index 18 is the first x of the right
  // one, moved by 10.
  EXPECT_GE(drawn[18], 10.0f);
  const auto uv = channelValues<float>(p, 1000);
  // Six triangles with three corners of three floats make 54. Index 9 starts the second face, and
  // index 36 starts the fifth triangle, the first of the mesh without uv.
  ASSERT_EQ(uv.size(), 54u);
  EXPECT_EQ(uv[0], 0.5f);
  EXPECT_EQ(uv[9], 0.25f);
  EXPECT_EQ(uv[36 + 0], 0.0f);
  EXPECT_TRUE(p->getChannel(2000));
  file.releaseVoxel(p, nullptr);

  // The source hidden, its repeat visible: only the repeat is drawn.
  AlembicMeshFile hidden;
  hidden.setInstancing(1);
  hidden.setPreviewMode(1);
  ASSERT_EQ(openText(hidden.initArchive(builder.open(), "inst.abc")), "");
  // One bit per object voxel: bit 0, the source, stays clear, while its repeat and the plain mesh
  // are visible.
  ZUtils::BitSet bits(3);
  bits.set(1);
  bits.set(2);
  hidden.setVoxelVisibility(bits);
  p = preview(hidden);
  ASSERT_TRUE(p);
  // Two visible meshes of two triangles each remain. The first x of at least 10 shows that the
  // repeat is drawn at its own place although its source is hidden.
  ASSERT_EQ(p->getChannel(1)->elementCount, 4u);
  drawn = channelValues<float>(p, 0);
  EXPECT_GE(drawn[0], 10.0f);
}

TEST(AlembicPreview, NoMapChannelsNoZeroLimitsAndFileValues) {
  struct Case {
    double start;       // of the archive, seconds
    const char* text;
    bool offsetChannel;
  };
  // The starts are written as frames over 24. A start 0.0005 of a frame before zero still counts
  // as zero and gives no offset channel, while 12.5 frames does.
  const Case cases[] = {{-0.0005 / 24, "", false}, {12.5 / 24, "hello", true}};
  for (const Case& c : cases) {
    MemoryArchive builder;
    // The mesh and the curves share this time sampling, so the archive has a single start time.
    const uint32_t at = acyclic(builder, {c.start});
    addMesh(builder.top(), "m", {quadSample()}, at);
    addCurves(builder.top(), "h", {{unitQuad(), {4}}}, at);
    AlembicMeshFile file;
    ZUtils::AlembicMeshFileParameters params;
    params.version = 0x103;
    params.previewText = ZUtils::RefString(c.text);
    file.setParameters(&params);
    file.setPreviewStrandLimit(0);
    ASSERT_EQ(openText(file.initArchive(builder.open(), "v.abc")), "");
    MeshVoxel* p = preview(file);
    ASSERT_TRUE(p);
    // No mesh here has map coordinates, so the channels are left out. Zeros are filled in only
    // when some other mesh has them, as in the instancing test.
    EXPECT_FALSE(p->getChannel(1000));
    EXPECT_FALSE(p->getChannel(2000));
    EXPECT_EQ(static_cast<bool>(p->getChannel(45)), c.offsetChannel);
    // The offset is the start time in frames with its sign turned: 12.5 / 24 seconds gives -12.5.
    if (c.offsetChannel) EXPECT_FLOAT_EQ(channelValues<float>(p, 45)[0], -12.5f);
    EXPECT_EQ(static_cast<bool>(p->getChannel(39)), *c.text != 0);
    // A strand limit of 0: only the hair's set record.
    EXPECT_FALSE(p->getChannel(14));
    EXPECT_EQ(recordCount(p, 36), 1u);
    // One string-list channel with a group per mesh and per hair object.
    const MeshChannel* lists = p->getChannel(54);
    ASSERT_TRUE(lists);
    std::vector<std::vector<std::string>> groups;
    // The call returns an error value, so false means that the block was read.
    EXPECT_FALSE(ZUtils::readStringListBlock(lists->as<uint8_t>(), lists->byteSize(), groups));
    EXPECT_EQ(groups.size(), 2u);
    int count54 = 0;
    // Looking a channel up by its id could not reveal a second one, so all channels are walked and
    // counted.
    for (int i = 0; i < p->channelCount(); ++i) count54 += p->channelAt(i).id == 54;
    EXPECT_EQ(count54, 1);
    file.releaseVoxel(p, nullptr);
  }
}

TEST(AlembicPreview, HairIsThinnedAndInvisibleObjectsMarked) {
  MemoryArchive builder;
  CurveSample strands;
  // Strand i stands at x = i with two points, which lets the kept strands be recognised by
  // position.
  for (int i = 0; i < 10; ++i) {
    strands.positions.insert(strands.positions.end(), {{static_cast<float>(i), 0, 0}, {static_cast<float>(i), 1, 0}});
    strands.counts.push_back(2);
  }
  addCurves(builder.top(), "h", {strands});
  AlembicMeshFile file;
  // 10 strands over a limit of 4 is 2.5, rounded up to the step used below.
  file.setPreviewStrandLimit(4);
  ASSERT_EQ(openText(file.initArchive(builder.open(), "h.abc")), "");
  MeshVoxel* p = preview(file);
  ASSERT_TRUE(p);
  // A step of 3 over 10 strands: 0, 3, 6, 9.
  EXPECT_EQ(channelValues<int32_t>(p, 15), (std::vector<int32_t>{2, 2, 2, 2}));
  const auto v = channelValues<float>(p, 14);
  // Four strands of two points with three floats each make 24, so v[6] is the first x of the
  // second kept strand, source strand 3.
  ASSERT_EQ(v.size(), 24u);
  EXPECT_EQ(v[6], 3.0f);
  file.releaseVoxel(p, nullptr);

  AlembicMeshFile animated;
  ASSERT_EQ(openText(animated.init(reference("mesh_animated.abc").c_str())), "");
  // The frame is chosen before the preview is requested, because the hidden flags below are
  // checked for this frame.
  animated.setCurrentFrame(2);
  p = preview(animated);
  ASSERT_TRUE(p);
  int hiddenCount = 0;
  // Only names that begin with "/mover/" are checked. The count after the loop makes sure that the
  // flag test ran for both such objects.
  for (int i = 0; i < animated.getNumVoxels(); ++i)
    if (animated.voxel(i)->fullName().rfind("/mover/", 0) == 0) {
      EXPECT_TRUE(animated.getVoxelFlags(i) & ZUtils::kVoxelHidden);
      ++hiddenCount;
    }
  EXPECT_EQ(hiddenCount, 2);
  animated.releaseVoxel(p, nullptr);
}

}  // namespace
