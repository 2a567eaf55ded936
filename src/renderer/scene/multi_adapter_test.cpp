// Two software adapters (SWD_ADAPTERS=2, set by the test's registration): every mesh is
// uploaded, built and compacted on both, the builds recorded by one pool item per device.
#include "renderer/scene/scene.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/gpu/testing/captured_log.h"
#include "renderer/scene/blas_compaction.h"
#include "renderer/scene/testing/embree_reference.h"
#include "renderer/scene/testing/ray_probe.h"
#include "renderer/scene/testing/thread_pool.h"
#include "renderer/scene/testing/tool_meshes.h"

namespace zedx {
namespace {

// Checks that both devices hold equivalent acceleration structures for the same meshes. Each tool
// mesh goes through setData, copyGeometryToGPU, buildBLAS and compactBLASBuffers, and the order
// matters because each stage works on what the one before it left in the wrappers. The same grid
// of rays is then traced on both devices, and the hits are compared with each other and with an
// Embree reference.
TEST(MultiAdapter, DeviceOneTracesWhatDeviceZeroTraces) {
  testing::ThreadPool pool;
  SoftwareDevices devices;
  ASSERT_EQ(devices.count(), 2);
  Scene scene(devices.devices(), nullptr, pool.threads, nullptr, nullptr);
  testing::CapturedLog log;
  std::vector<std::unique_ptr<BLASWrapper>> meshes;
  std::vector<std::unique_ptr<PrimitiveMeshData>> sources;
  ZE::Table<BLASWrapper*> pending;
  for (int i = 0; i < testing::kToolMeshCount; ++i) {
    meshes.push_back(
        std::make_unique<BLASWrapper>(ZUtils::RefString(testing::kToolMeshes[i].name), i, devices.devices()));
    // The source data stays alive to the end of the test, because the Embree reference reads the
    // same mesh again after the GPU work.
    sources.push_back(std::make_unique<PrimitiveMeshData>());
    testing::kToolMeshes[i].make(*sources.back());
    ASSERT_EQ(meshes.back()->setData(sources.back()->mesh, nullptr, false), 0);
    pending.append(meshes.back().get());
  }
  // Taken before any geometry work, so that the later difference counts only the signals of upload
  // and build.
  const uint64_t fences[2] = {devices[0].cmdWrapper->lastSignalled(), devices[1].cmdWrapper->lastSignalled()};
  scene.copyGeometryToGPU(pending);
  GpuMemoryUsage peak;
  ASSERT_TRUE(scene.buildBLAS(pending, peak, true));
  // Upload and build together signal exactly twice on each device: a fence that stood at 5 must
  // now stand at 7.
  for (int d = 0; d < 2; ++d) EXPECT_EQ(devices[d].cmdWrapper->lastSignalled(), fences[d] + 2) << d;
  ASSERT_TRUE(compactBLASBuffers(devices.devices(), pending));
  EXPECT_EQ(log.count("Compacting BLAS buffers took"), 1) << "device 0 alone reports";

  testing::RayProbe probe0(devices[0]), probe1(devices[1]);
  for (int i = 0; i < testing::kToolMeshCount; ++i) {
    SCOPED_TRACE(testing::kToolMeshes[i].name);
    const BLASWrapper& mesh = *meshes[size_t(i)];
    for (int d = 0; d < 2; ++d) {
      ASSERT_TRUE(mesh.deviceState(d).triangleBLAS);
      EXPECT_NE(mesh.deviceState(d).mergedVertices.gpuAddress(), 0u);
    }
    EXPECT_NE(mesh.deviceState(0).triangleBLAS.gpuAddress(), mesh.deviceState(1).triangleBLAS.gpuAddress());
    std::vector<testing::ProbeRay> rays = testing::probeGrid(mesh.getBounds(), 16);
    std::vector<testing::ProbeHit> zero = probe0.trace(mesh, 0, rays);
    std::vector<testing::ProbeHit> one = probe1.trace(mesh, 1, rays);
    ASSERT_EQ(zero.size(), rays.size());
    ASSERT_EQ(one.size(), rays.size());
    for (size_t r = 0; r < rays.size(); ++r) {
      // A bytewise comparison allows no tolerance, so even a last-bit difference in a hit fails.
      EXPECT_EQ(std::memcmp(&zero[r], &one[r], sizeof zero[r]), 0) << r;
    }
    // Checking device 1 alone is enough, since its hits were just compared bytewise with those of
    // device 0.
    testing::EmbreeReference reference({{&sources[size_t(i)]->mesh, nullptr}});
    EXPECT_EQ(testing::countMismatches(rays, one, reference.trace(rays), mesh), 0);
  }
}

}  // namespace
}  // namespace zedx
