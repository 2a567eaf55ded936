/*
 * Checks the octree alone and held by a voxel: memory sizes are compared with byte counts worked
 * out by hand, and after a release nothing may still be counted.
 */
#include "import/meshfile/disk_extract_octree.h"

#include <gtest/gtest.h>

#include "import/meshfile/mesh_voxel.h"
#include "import/meshfile/meshfile_test_util.h"

namespace ZUtils {
namespace {

TEST(DiskExtractOctree, ReleaseFreesNodesAndItems) {
  DiskExtractOctree<TriDataInd, PCTriProcessor> octree;
  ASSERT_TRUE(octree.allocateNodes(10));
  for (int i = 0; i < 3000; ++i) octree.addItem()->triangle = i;
  // Ten nodes take 80 bytes. 3000 items need three blocks of 1024 (3072 places), and a block
  // counts in full however many of its places are used.
  EXPECT_EQ(octree.memorySize(),
            80u + uint64_t(3) * (1024 * sizeof(TriDataInd) + sizeof(SequenceST<TriDataInd, 1024>::Block)));
  octree.release();
  EXPECT_EQ(octree.nodeCount(), -1);
  EXPECT_EQ(octree.nodes(), nullptr);
  EXPECT_EQ(octree.processor(), nullptr);
  EXPECT_EQ(octree.itemCount(), 0);
  EXPECT_EQ(octree.memorySize(), 0u);
}

TEST(DiskExtractOctree, AVoxelCountsAndReleasesItsOctree) {
  MeshVoxel voxel;
  voxel.setChannels(testing_util::triangleChannels(4));
  uint64_t bare = voxel.memorySize();
  auto* octree = new VoxelOctree;
  ASSERT_TRUE(octree->allocateNodes(4));
  voxel.setDiskExtractOctree(octree);
  // Four nodes of eight bytes; no item was added, so no block is counted.
  EXPECT_EQ(voxel.memorySize(), bare + 32);
  // Freeing the channels destroys the octree (a leak otherwise, which the sanitizers see).
  voxel.freeChannels();
  EXPECT_EQ(voxel.memorySize(), MeshVoxel().memorySize());
  voxel.setDiskExtractOctree(new VoxelOctree);  // destroyed with the voxel
}

}  // namespace
}  // namespace ZUtils
