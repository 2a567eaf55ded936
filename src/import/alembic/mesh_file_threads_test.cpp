// Loader threads asking one mesh file for voxels at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "import/alembic/mesh_file_test_util.h"

using namespace alembic_test;
using ZUtils::AlembicMeshFile;
using ZUtils::MeshVoxel;

namespace {

// Four single-face meshes, quad0 to quad3, lie at z = 0 to 3. The builder is kept beside the
// opened archive because its read counter shows how much work a voxel build did.
struct Archive {
  Archive() {
    for (int i = 0; i < 4; ++i) addMesh(builder.top(), "quad" + std::to_string(i), {quadSample(float(i))});
    archive = builder.open();
  }
  MemoryArchive builder;
  Alembic::Abc::IArchive archive;
};

TEST(AlembicMeshFileThreads, TwoThreadsAskingForOneVoxelGetItBuiltOnce) {
  Archive a;
  uint64_t oneBuild;
  {
    AlembicMeshFile file;
    ASSERT_FALSE(file.initArchive(a.archive, "memory.abc"));
    // Opening may read samples too, so only the difference from here on counts as the cost of a
    // build.
    const uint64_t before = a.builder.sampleReads();
    ASSERT_TRUE(file.getVoxel(0, nullptr));
    oneBuild = a.builder.sampleReads() - before;
  }
  // With a cost of zero, the comparison in the rounds below could not tell one build from two.
  ASSERT_GT(oneBuild, 0u);
  for (int round = 0; round < 40; ++round) {
    // A new file each round starts without built voxels, so both threads compete for the first
    // build every time.
    AlembicMeshFile file;
    ASSERT_FALSE(file.initArchive(a.archive, "memory.abc"));
    const uint64_t before = a.builder.sampleReads();
    std::atomic<int> ready{0};
    MeshVoxel* got[2] = {};
    // The seed of 7 exposes a size that was never written: the thread that builds must report the
    // full size and the other one 0.
    uint64_t memory[2] = {7, 7};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        // Spinning until both threads have arrived makes their requests overlap as closely as
        // possible.
        while (ready.load() < 2) {
        }
        // The four quads have the same layout, so the cost measured on voxel 0 holds for each of
        // them.
        got[t] = file.getVoxel(round % 4, 0u, &memory[t], nullptr);
      });
    for (auto& th : threads) th.join();
    ASSERT_TRUE(got[0]);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(a.builder.sampleReads() - before, oneBuild) << "built more than once";
    EXPECT_EQ(memory[0] + memory[1], got[0]->memorySize());
    EXPECT_TRUE(memory[0] == 0 || memory[1] == 0);
  }
}

TEST(AlembicMeshFileThreads, EightThreadsShareTheCacheAndTheBoxes) {
  Archive a;
  AlembicMeshFile file;
  ASSERT_FALSE(file.initArchive(a.archive, "memory.abc"));
  std::vector<MeshVoxel*> first(4, nullptr);
  // The expected pointers are stored before any thread starts, so the workers only read this
  // vector.
  for (int i = 0; i < 4; ++i) first[i] = file.getVoxel(i, nullptr);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int n = 0; n < 200; ++n) {
        // Threads t and t + 4 ask for the same voxel at the same step, while their neighbours ask
        // for others.
        const int i = (t + n) % 4;
        if (file.getVoxel(i, nullptr) != first[i]) mismatches.fetch_add(1);
        // Keys of other frames are built under the compute lock; boxes under each voxel's lock.
        if (!file.getVoxel(i, 1u + static_cast<uint32_t>(n % 3), nullptr, nullptr)) mismatches.fetch_add(1);
        if (file.getVoxelBBox(i, static_cast<uint32_t>(n % 5)).empty()) mismatches.fetch_add(1);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
