// Threads releasing voxels while another switches the preview mode, and boxes asked for
// while the same hair or particle voxel is built.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "import/alembic/strand_test_util.h"

using namespace alembic_test;
using ZUtils::AlembicMeshFile;
using ZUtils::MeshVoxel;

namespace {

TEST(AlembicStrandThreads, ReleasesRaceThePreviewModeWithoutLosingVoxels) {
  MemoryArchive builder;
  for (int i = 0; i < 3; ++i) addMesh(builder.top(), "q" + std::to_string(i), {quadSample(float(i))});
  AlembicMeshFile file;
  ASSERT_EQ(openText(file.initArchive(builder.open(), "q.abc")), "");
  std::atomic<bool> done{false};
  // The thread counts failures here and the test checks the total after the joins, so no gtest
  // assertion runs outside the main thread.
  std::atomic<int> missing{0};
  std::thread user([&] {
    for (int n = 0; n < 2000; ++n) {
      const int i = n % 3;
      MeshVoxel* v = file.getVoxel(i, nullptr);
      // A voxel in use is never freed under its user.
      if (!v || !v->getChannel(ZUtils::kChannelVertices)) missing.fetch_add(1);
      file.releaseVoxel(v, nullptr);
    }
    // Set after the last release, so the switching spans the whole loop; without it the switcher
    // would never end and its join would hang.
    done = true;
  });
  std::thread switcher([&] {
    int mode = 0;
    while (!done) file.setPreviewMode(mode ^= 1);
  });
  user.join();
  switcher.join();
  EXPECT_EQ(missing.load(), 0);
}

TEST(AlembicStrandThreads, BoxesBesideBuildsOfTheSameVoxel) {
  MemoryArchive builder;
  const uint32_t two = acyclic(builder, {0.0, 1.0});
  std::vector<V3f> a(64), b(64);
  std::vector<uint64_t> ids(64);
  // Both samples run along x, the second lifted to y = 1, so the points move between times 0 and
  // 1.
  for (int i = 0; i < 64; ++i) a[i] = V3f(float(i), 0, 0), b[i] = V3f(float(i), 1, 0), ids[i] = i;
  addCurves(builder.top(), "h", {{a, {32, 32}}, {b, {32, 32}}}, two);
  addPoints(builder.top(), "p", {{a, ids}, {b, ids}}, two);
  AlembicMeshFile file;
  // Bit 0 makes cachedStrandBox work from the points instead of the stored bounds, so the box
  // requests read the same positions as the builds.
  file.setExactMotionBounds(1);
  ASSERT_EQ(openText(file.initArchive(builder.open(), "s.abc")), "");
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int n = 0; n < 200; ++n) {
        // In the same round the threads take different voxels (n = 0 gives 0 and 1), but neither
        // waits for the other, so they drift onto the same one. The box thread has at most 22
        // different requests, 2 voxels by 11 times, in its 200 rounds, so later ones can be
        // answered from cached boxes.
        const int i = (n + t) % 2;
        if (t == 0) {
          MeshVoxel* v = file.getVoxel(i, static_cast<uint32_t>(n % 7), nullptr, nullptr);
          if (!v) bad.fetch_add(1);
          file.releaseVoxel(v, nullptr);
        } else if (file.getVoxelBBox(i, static_cast<uint32_t>(n % 11)).empty()) {
          bad.fetch_add(1);
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
