// Top-level builds recorded on the pool, under ThreadSanitizer: one item per adapter at
// once (SWD_ADAPTERS=2, set by the test's registration), and on one adapter the instances
// written in chunks over the pool. Nothing is executed: the device's Embree is not built
// for the sanitizer.
#include "renderer/scene/tlas_wrapper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "renderer/gpu/software_devices.h"
#include "renderer/scene/primitive_meshes.h"
#include "renderer/scene/testing/thread_pool.h"
#include "renderer/scene/tmp_resources.h"

namespace zedx {
namespace {

// Meshes with recorded bottom-level builds (their structures' buffers exist) and
// instances of them, then the top-level build recorded.
void recordOn(const ZE::Table<Device*>& devices, ZUtils::ThreadManager* pool) {
  TLASWrapper tlas(devices, ZUtils::RefString("Main TLAS"), nullptr, nullptr);
  TableOfTmpResources temporaries;
  BLASWrapper::ScheduleTimes times;
  std::vector<BLASWrapper*> meshes;
  for (int i = 0; i < 4; ++i) {
    BLASWrapper* mesh = tlas.addMesh(ZUtils::RefString("mesh"), i == 3 ? meshes[0] : nullptr);
    createCubeMesh(*mesh, 1.0f + float(i));
    mesh->mergeMeshData();
    ASSERT_TRUE(mesh->scheduleBuildAS(BLASWrapper::kBuildTriangles, pool, temporaries, times, false));
    meshes.push_back(mesh);
  }
  for (int i = 0; i < 30000; ++i) {
    ZUtils::Transform tm;
    tm.offs = {float(i), 0, 0};
    tlas.addInstance(meshes[size_t(i % 3)], &tm, 0);
  }
  ASSERT_TRUE(tlas.scheduleBuildAS(pool, 0));
  EXPECT_EQ(10000 * 2 + 20000, tlas.tlasInstanceCount());
  EXPECT_EQ(30000, tlas.instanceDataRecordCount());
  for (int d = 0; d < devices.count(); ++d) {
    const auto* descs =
        reinterpret_cast<const D3D12_RAYTRACING_INSTANCE_DESC*>(tlas.deviceBuffers(d).instanceDescs.gpuAddress());
    const TLASInstance* last = tlas.findInstance(29999);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(29999.0f, descs[last->firstTLASEntry].Transform[0][3]);
    EXPECT_EQ(29999u, descs[last->firstTLASEntry].InstanceID);
  }
}

TEST(TLASRecordThreads, BothAdaptersRecordAtOnce) {
  zedx::testing::ThreadPool pool;
  SoftwareDevices devices;
  ASSERT_EQ(devices.count(), 2);
  recordOn(devices.devices(), pool.threads);
}

TEST(TLASRecordThreads, OneAdapterWritesItsInstancesInChunks) {
  zedx::testing::ThreadPool pool;
  SoftwareDevices devices;
  ZE::Table<Device*> first;
  first.append(devices.devices()[0]);
  recordOn(first, pool.threads);
}

}  // namespace
}  // namespace zedx
