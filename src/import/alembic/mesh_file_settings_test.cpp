// The mesh file's settings: the versioned parameter block, the frame rate, visibility at
// the current frame, and the release and preview-mode rules of loaded voxels.
#include <gtest/gtest.h>

#include <cstring>

#include "import/alembic/strand_test_util.h"

using namespace alembic_test;
using ZUtils::AlembicMeshFile;
using ZUtils::AlembicMeshFileParameters;
using ZUtils::MeshVoxel;

namespace {

// Gives the fields that the version table checks a value other than the default it expects, so a
// group that was skipped shows up as its default. Only the version differs between calls; callers
// change single fields afterwards.
AlembicMeshFileParameters everything(int version) {
  AlembicMeshFileParameters p;
  p.version = version;
  p.sortByName = 1;
  p.meshFlags = 6;
  p.velocityName = "vel";
  p.previewText = ZUtils::RefString("preview");
  p.subdivide = 1;
  p.subdivision.level = 3;
  p.instances = 1;
  p.velocityMultiplier = 0.5f;
  p.motionBlur = 1;
  p.samples = 4;
  p.shutterLength = 0.25f;
  p.shutterOffset = 0.75f;
  p.expandBounds = 1;
  p.sampleMode = 1;
  p.sampleModeArgument = 9;
  p.typeMask = 3;
  return p;
}

TEST(AlembicMeshFileSettings, ParameterBlockGroupsByVersion) {
  struct Case {
    int version;
    int groups;  // highest group taken: 1 for 0x101 .. 9 for 0x109, 10 with the type mask
  };
  // The type mask arrives with 0x110. Versions 0x10A and 0x10F lie between two groups, so they
  // must give the same result as 0x109 and leave the mask at 255.
  const Case cases[] = {{0x101, 1}, {0x102, 2}, {0x105, 5}, {0x109, 9}, {0x10A, 9}, {0x10F, 9}, {0x110, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    AlembicMeshFile file;
    // Starts at 7 so that the 0 read back proves setParameters wrote through the pointer. The
    // offset is 0 because no archive has been opened yet.
    float offset = 7;
    AlembicMeshFileParameters p = everything(c.version);
    p.frameOffsetOut = &offset;
    file.setParameters(&p);
    EXPECT_EQ(offset, 0.0f);
    EXPECT_EQ(file.sortByName(), 1);
    EXPECT_EQ(file.geometryFlags(), 6);
    // From here on each line compares the block's value with the default of its group. For 0x105,
    // groups is 5: the multiplier 0.5 is taken, while the sub-steps stay at 1 and the shutter
    // length at 1.
    EXPECT_EQ(file.velocityAttributeName(), c.groups >= 2 ? "vel" : "");
    EXPECT_STREQ(file.previewText().text(), c.groups >= 3 ? "preview" : "");
    EXPECT_EQ(file.subdivideAll(), c.groups >= 3 ? 1 : 0);
    EXPECT_EQ(file.subdivision().level, c.groups >= 3 ? 3 : 1);
    EXPECT_EQ(file.instancing(), c.groups >= 4 ? 1 : 0);
    EXPECT_EQ(file.velocityMultiplier(), c.groups >= 5 ? 0.5f : 1.0f);
    EXPECT_EQ(file.subFrameMode(), c.groups >= 6 ? 1 : 0);
    EXPECT_EQ(file.defaultSubSteps(), c.groups >= 6 ? 4 : 1);
    EXPECT_EQ(file.shutterLength(), c.groups >= 6 ? 0.25f : 1.0f);
    EXPECT_EQ(file.shutterOffset(), c.groups >= 6 ? 0.75f : 0.5f);
    EXPECT_EQ(file.expandBounds(), c.groups >= 7 ? 1 : 0);
    EXPECT_EQ(file.sampleMode(), c.groups >= 8 ? 1 : 0);
    EXPECT_EQ(file.sampleModeArgument(), c.groups >= 9 ? 9 : 0);
    EXPECT_EQ(file.objectKinds(), c.groups >= 10 ? 3u : 255u);
  }
  AlembicMeshFile file;
  file.setParameters(nullptr);
  EXPECT_EQ(file.sortByName(), 0);
}

TEST(AlembicMeshFileSettings, VelocityMultiplierAboveOneAsksForExactBounds) {
  struct Case {
    float multiplier;
    int before, after;
  };
  // The sign doesn't count and the limit is strict: -2 and 2 both give 1, even over an earlier 2,
  // while 1, -1 and 0.5 leave the setting as it was.
  const Case cases[] = {{-2.0f, 0, 1}, {2.0f, 2, 1}, {1.0f, 2, 2}, {-1.0f, 0, 0}, {0.5f, 2, 2}};
  for (const Case& c : cases) {
    AlembicMeshFile file;
    file.setExactMotionBounds(c.before);
    // The multiplier belongs to the fifth group, so a lower version would drop it and the table
    // would see no change.
    AlembicMeshFileParameters p = everything(0x105);
    p.velocityMultiplier = c.multiplier;
    file.setParameters(&p);
    EXPECT_EQ(file.exactMotionBounds(), c.after) << c.multiplier;
  }
}

TEST(AlembicMeshFileSettings, FrameRateMovesTheFrameOffsetOnceTheStartIsKnown) {
  AlembicMeshFile before;
  // Without an archive there is no start time to convert, so the rate is stored and the offset
  // stays 0.
  before.setFPS(25);
  EXPECT_EQ(before.framesPerSecond(), 25.0f);
  EXPECT_EQ(before.frameOffset(), 0.0f);

  MemoryArchive builder;
  // The only sample lies at 2 s, so the offset is -2 * 24 = -48 at the default rate and -2 * 25 =
  // -50 after the change.
  addMesh(builder.top(), "late", {quadSample()}, acyclic(builder, {2.0}));
  AlembicMeshFile file;
  ASSERT_EQ(openText(file.initArchive(builder.open(), "late.abc")), "");
  EXPECT_EQ(file.frameOffset(), -48.0f);
  file.setFPS(25);
  EXPECT_EQ(file.frameOffset(), -50.0f);
  // A null value is no value.
  file.setHostInteger(nullptr);
  EXPECT_EQ(*file.getHostInteger(), -1);
}

// Searches by full object path. It answers -1 when there is no such voxel, so callers check the
// index before they use it.
int voxelNamed(AlembicMeshFile& file, const std::string& name) {
  for (int i = 0; i < file.getNumVoxels(); ++i)
    if (file.voxel(i)->fullName() == name) return i;
  return -1;
}

TEST(AlembicMeshFileSettings, VisibilityFollowsTheObjectAndItsParents) {
  AlembicMeshFile file;
  ASSERT_EQ(openText(file.init(reference("mesh_animated.abc").c_str())), "");
  const int moving = voxelNamed(file, "/mover/homogeneous"), held = voxelNamed(file, "/mover/no_inherit/held"),
            free = voxelNamed(file, "/heterogeneous");
  ASSERT_GE(moving, 0);
  ASSERT_GE(held, 0);
  ASSERT_GE(free, 0);
  auto hidden = [&](int i) { return (file.getVoxelFlags(i) & ZUtils::kVoxelHidden) != 0; };
  // /mover's samples at frames 1, 2 and 3 say -1 (its parent decides: visible), 0, -1.
  for (int frame : {1, 2, 3}) {
    SCOPED_TRACE(frame);
    file.setCurrentFrame(static_cast<float>(frame));
    // An empty bit set covers no voxel, which leaves the archive's own visibility at the frame
    // just set as the only reason to hide one.
    file.setVoxelVisibility(ZUtils::BitSet());
    EXPECT_EQ(hidden(moving), frame == 2);
    // The no_inherit xform cuts the transform chain but not visibility: held still disappears with
    // /mover at frame 2.
    EXPECT_EQ(hidden(held), frame == 2);
    EXPECT_FALSE(hidden(free));
  }
  // A clear bit hides whatever the archive says; voxels past the bits stay enabled.
  file.setCurrentFrame(1);
  // The set ends at the tested voxel and only its last bit is clear. The preview comes after all
  // meshes, so its index is past the bits and shows the rule for uncovered voxels.
  ZUtils::BitSet bits(free + 1);
  for (int i = 0; i <= free; ++i) bits.set(i, i != free);
  file.setVoxelVisibility(bits);
  EXPECT_TRUE(hidden(free));
  EXPECT_FALSE(hidden(moving));
  EXPECT_FALSE(hidden(file.getNumVoxels() - 1));
}

struct TwoQuads {
  TwoQuads() {
    addMesh(builder.top(), "a", {quadSample(0)});
    addMesh(builder.top(), "b", {quadSample(1)});
    // EXPECT rather than ASSERT, since an ASSERT returns from its function and can't be used in a
    // constructor.
    EXPECT_EQ(openText(file.initArchive(builder.open(), "q.abc")), "");
  }
  // Declared before the file so that the file, which reads from this archive, is destroyed first.
  MemoryArchive builder;
  AlembicMeshFile file;
};

TEST(AlembicMeshFileSettings, ReleasingTheLastUserFreesUnlessInPreviewMode) {
  TwoQuads q;
  uint64_t memory = 0, released = 0;
  MeshVoxel* v = q.file.getVoxel(0, &memory);
  ASSERT_TRUE(v);
  // Each getVoxel adds a user, even when it returns the same pointer, so two releases are needed.
  // The first reports 0 bytes, the last the whole size that the build reported.
  MeshVoxel* again = q.file.getVoxel(0, nullptr);
  EXPECT_EQ(again, v);
  q.file.releaseVoxel(again, &released);
  EXPECT_EQ(released, 0u);
  q.file.releaseVoxel(v, &released);
  EXPECT_EQ(released, memory);
  // Freed: the next request builds it again.
  const uint64_t reads = q.builder.sampleReads();
  v = q.file.getVoxel(0, nullptr);
  EXPECT_GT(q.builder.sampleReads(), reads);

  q.file.setPreviewMode(1);
  v = q.file.getVoxel(0, &memory);
  q.file.releaseVoxel(v, &released);
  EXPECT_EQ(released, memory);
  const uint64_t kept = q.builder.sampleReads();
  EXPECT_EQ(q.file.getVoxel(0, nullptr), v);
  EXPECT_EQ(q.builder.sampleReads(), kept);
  q.file.releaseVoxel(v, nullptr);
  q.file.releaseVoxel(nullptr, &released);
}

TEST(AlembicMeshFileSettings, PreviewModeFreesUnusedAndFlagsUsedVoxels) {
  TwoQuads q;
  MeshVoxel* used = q.file.getVoxel(0, nullptr);
  MeshVoxel* unused = q.file.getVoxel(1, nullptr);
  q.file.setPreviewMode(0);
  q.file.releaseVoxel(unused, nullptr);  // freed at once in mode 0
  unused = q.file.getVoxel(1, nullptr);
  // Both voxels have a user at this point, so the switch frees neither and only flags them.
  q.file.setPreviewMode(1);
  q.file.releaseVoxel(unused, nullptr);  // kept: mode 1
  EXPECT_TRUE(used->previewMode());
  // Mode 1 again changes nothing; mode 0 clears the flag of the loaded ones.
  q.file.setPreviewMode(1);
  EXPECT_TRUE(used->previewMode());
  q.file.setPreviewMode(0);
  EXPECT_FALSE(used->previewMode());
  // Back to 1: the loaded voxel without users is freed, so it is read again.
  q.file.setPreviewMode(1);
  // Taken after the switch, so the difference counts only what the rebuild reads.
  const uint64_t reads = q.builder.sampleReads();
  MeshVoxel* rebuilt = q.file.getVoxel(1, nullptr);
  EXPECT_TRUE(rebuilt);
  EXPECT_GT(q.builder.sampleReads(), reads);
  // The voxel still has the user from the start of the test, which keeps its pointer valid through
  // all the mode switches.
  EXPECT_TRUE(used->previewMode());
  q.file.releaseVoxel(used, nullptr);
  q.file.releaseVoxel(rebuilt, nullptr);
}

}  // namespace
