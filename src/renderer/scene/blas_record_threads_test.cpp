// Recording on the pool, under ThreadSanitizer: geometries added to one mesh from several
// threads, and bottom-level builds recorded for both adapters at once (SWD_ADAPTERS=2, set
// by the test's registration). Nothing is executed: the device's Embree is not built for
// the sanitizer.
#include "renderer/scene/blas_wrapper.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "renderer/gpu/software_devices.h"
#include "renderer/scene/primitive_meshes.h"
#include "renderer/scene/testing/thread_pool.h"
#include "renderer/scene/tmp_resources.h"

namespace zedx {
namespace {

TEST(RecordThreads, GeometriesFromSeveralThreadsGetDistinctIndices) {
  SoftwareDevices devices;
  BLASWrapper mesh(ZUtils::RefString("voxels"), 0, devices.devices());
  constexpr int kThreads = 4, kEach = 8;
  std::vector<std::vector<int32_t>> indices(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each loader has mesh data of its own: shared strings are not shared across threads.
      PrimitiveMeshData cube;
      makeCubeMesh(cube, 1.0f + float(t));
      for (int i = 0; i < kEach; ++i) indices[size_t(t)].push_back(mesh.setData(cube.mesh, nullptr, true));
    });
  for (std::thread& t : threads) t.join();
  std::set<int32_t> all;
  for (const auto& list : indices) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), size_t(kThreads * kEach));
  EXPECT_EQ(*all.begin(), 0);
  EXPECT_EQ(*all.rbegin(), kThreads * kEach - 1);
  EXPECT_EQ(mesh.geometryCount(), kThreads * kEach);
}

TEST(RecordThreads, BuildsAreRecordedForBothAdaptersInParallel) {
  testing::ThreadPool pool;
  SoftwareDevices devices;
  ASSERT_EQ(devices.count(), 2);
  ZUtils::Transform moved;
  moved.offs = {1, 2, 3};
  std::vector<std::unique_ptr<BLASWrapper>> meshes;
  TableOfTmpResources temporaries;
  BLASWrapper::ScheduleTimes times;
  for (int i = 0; i < 50; ++i) {
    meshes.push_back(std::make_unique<BLASWrapper>(ZUtils::RefString("mesh"), i, devices.devices()));
    createCubeMesh(*meshes.back(), 1.0f, i % 2 ? &moved : nullptr);
    createSphereMesh(*meshes.back(), 1.0f, 8);
    meshes.back()->mergeMeshData();
    ASSERT_TRUE(meshes.back()->scheduleBuildAS(BLASWrapper::kBuildTriangles, pool.threads, temporaries, times,
                                               i % 3 == 0));
  }
  // One scratch buffer per mesh and device, and a transform buffer for every other mesh.
  EXPECT_EQ(temporaries.count(), 50 * 2 + 25 * 2);
  for (const auto& mesh : meshes)
    for (int d = 0; d < 2; ++d) {
      ASSERT_TRUE(mesh->deviceState(d).triangleBLAS);
      EXPECT_TRUE(mesh->deviceState(d).triangleBLASCurrent);
    }
  EXPECT_EQ(meshes[0]->geometryOrder().count(), 2);
  EXPECT_GT(times.createBuffers, 0);
}

}  // namespace
}  // namespace zedx
