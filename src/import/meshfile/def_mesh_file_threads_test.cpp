// Many threads asking for one voxel at once; also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "import/meshfile/def_mesh_file.h"
#include "import/meshfile/meshfile_test_util.h"

namespace ZUtils {
namespace {

using namespace testing_util;

constexpr int kThreads = 8;

// Shares one open DefMeshFile among the threads. Voxel 0 has 5000 faces and voxel 1 has 10, so a
// thread can tell from the data which one it was given.
class DefMeshFileThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    frames_.resize(1);
    frames_[0].push_back({triangleChannels(5000), box(0, 0, 0, 1, 1, 1), kVoxelMesh});
    frames_[0].push_back({triangleChannels(10), box(0, 0, 0, 1, 1, 1), kVoxelMesh});
    path_ = tempPath("threads.zemesh");
    ASSERT_FALSE(writeFramesToFile(path_, frames_));
    ASSERT_FALSE(file_.init(path_.c_str()));
  }
  void TearDown() override {
    // Clears the reader first, so it holds no loaded voxels when the file is deleted and the
    // fixture channels are freed.
    file_.clear();
    unlink(path_.c_str());
    freeFrames(frames_);
  }

  std::vector<std::vector<FixtureVoxel>> frames_;
  std::string path_;
  DefMeshFile file_;
};

// Lets 8 threads request and then release the same voxel together. A round ends with the voxel
// unloaded, so the next one tests a fresh load again.
TEST_F(DefMeshFileThreads, OneVoxelIsLoadedOnceAndCountedOnce) {
  for (int round = 0; round < 10; ++round) {
    std::atomic<int> ready{0};
    std::vector<MeshVoxel*> voxels(kThreads);
    std::vector<uint64_t> charged(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        // Spins until all threads have started, so that the requests fall as close together as
        // possible. Each thread then writes only its own slots, which are read after the joins.
        while (ready.load() < kThreads) {
        }
        voxels[t] = file_.getVoxel(0, &charged[t]);
      });
    }
    for (std::thread& thread : threads) thread.join();
    int payers = 0;
    for (int t = 0; t < kThreads; ++t) {
      ASSERT_NE(voxels[t], nullptr);
      EXPECT_EQ(voxels[t], voxels[0]) << "every thread gets the one loaded voxel";
      if (charged[t]) {
        ++payers;
        EXPECT_EQ(charged[t], voxels[0]->memorySize());
      }
    }
    // One thread pays the full size and the other seven see 0, whichever of them loads it. Two
    // payers would mean a double load or a double charge.
    EXPECT_EQ(payers, 1) << "the memory is charged once";
    EXPECT_EQ(file_.voxelUsers(0), kThreads);
    EXPECT_EQ(voxels[0]->getChannel(kChannelFaces)->elementCount, 5000u);

    std::vector<uint64_t> freed(kThreads);
    threads.clear();
    // Resets the barrier before the release threads start; with the old value of 8 they would not
    // wait for each other.
    ready = 0;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        file_.releaseVoxel(voxels[t], &freed[t]);
      });
    }
    for (std::thread& thread : threads) thread.join();
    int reporters = 0;
    for (uint64_t f : freed) reporters += f != 0;
    EXPECT_EQ(reporters, 1) << "the last holder reports the memory freed";
    EXPECT_EQ(file_.voxelUsers(0), 0);
    EXPECT_FALSE(file_.voxelLoaded(0));
  }
}

TEST_F(DefMeshFileThreads, RequestsAndReleasesInterleave) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Neighbouring threads start on different voxels and alternate, so loads and frees of both
        // keep overlapping.
        int index = (i + t) % 2;
        MeshVoxel* voxel = file_.getVoxel(index, nullptr);
        if (!voxel || voxel->voxelIndex != index) {
          // Failures are counted in an atomic and checked after the joins, since an ASSERT in a
          // thread would only leave its lambda.
          failures.fetch_add(1);
          continue;
        }
        if (voxel->getChannel(kChannelFaces)->elementCount != (index ? 10u : 5000u)) failures.fetch_add(1);
        file_.releaseVoxel(voxel, nullptr);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Each successful request was paired with a release, so once the threads are done neither voxel
  // may have users or stay loaded.
  EXPECT_EQ(file_.voxelUsers(0), 0);
  EXPECT_EQ(file_.voxelUsers(1), 0);
  EXPECT_FALSE(file_.voxelLoaded(0));
  EXPECT_FALSE(file_.voxelLoaded(1));
}

}  // namespace
}  // namespace ZUtils
