// Bottom-level builds and compaction on a device of 160 MiB (SWD_VIDEO_MEMORY_MB=160, set
// by the test's registration): room for one 64 MiB heap of lasting buffers and one of
// temporary ones, the device's own structure memory and little more.
#include "renderer/scene/scene.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "renderer/gpu/software_devices.h"
#include "renderer/gpu/testing/captured_log.h"
#include "renderer/scene/blas_compaction.h"
#include "renderer/scene/primitive_meshes.h"
#include "renderer/scene/testing/embree_reference.h"
#include "renderer/scene/testing/owned_mesh.h"
#include "renderer/scene/testing/ray_probe.h"

namespace zedx {
namespace {

// `faces` triangles over the same three corners: little vertex data, a large structure
// (the device sizes it at 64 bytes per triangle, its scratch at 16).
testing::OwnedMesh stacked(int32_t faces) {
  testing::OwnedMesh m;
  m.faceCount = faces;
  testing::OwnedChannel p;
  p.kind = kChannelPositions;
  p.data = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  p.indices.resize(size_t(3) * size_t(faces));
  for (size_t i = 0; i < p.indices.size(); ++i) p.indices[i] = int32_t(i % 3);
  m.channels.push_back(std::move(p));
  return m;
}

TEST(BLASBudget, AFailedBuildStopsTheBatchAndKeepsTheEarlierMeshes) {
  SoftwareDevices devices;
  Scene scene(devices.devices(), nullptr, nullptr, nullptr, nullptr);
  testing::CapturedLog log;
  std::vector<std::unique_ptr<BLASWrapper>> meshes;
  std::vector<std::unique_ptr<PrimitiveMeshData>> cubes;
  // The third needs a 96 MB structure: more than the device has left.
  testing::OwnedMesh huge = stacked(1500000);
  ZE::Table<BLASWrapper*> pending;
  for (int i = 0; i < 5; ++i) {
    meshes.push_back(std::make_unique<BLASWrapper>(ZUtils::RefString("mesh"), i, devices.devices()));
    cubes.push_back(std::make_unique<PrimitiveMeshData>());
    makeCubeMesh(*cubes.back(), 1.0f + float(i));
    ASSERT_EQ(meshes.back()->setData(i == 2 ? huge.publish("huge") : cubes.back()->mesh, nullptr, false), 0);
    pending.append(meshes.back().get());
  }
  scene.copyGeometryToGPU(pending);
  log.clear();
  GpuMemoryUsage peak;
  EXPECT_FALSE(scene.buildBLAS(pending, peak, false));
  EXPECT_EQ(log.count("ERROR: Failed to allocate BLAS buffer of size 96000256"), 1);
  EXPECT_EQ(log.count("ERROR: Failed to build BLAS 2 of 5"), 1);
  EXPECT_EQ(log.count("BLAS schedule and build took"), 0);
  EXPECT_FALSE(meshes[3]->deviceState(0).triangleBLAS) << "the batch stops at the failure";

  // The builds recorded before the failure ran: the first two meshes trace.
  testing::RayProbe probe(devices[0]);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    std::vector<testing::ProbeRay> rays = testing::probeGrid(meshes[size_t(i)]->getBounds(), 12);
    std::vector<testing::ProbeHit> hits = probe.trace(*meshes[size_t(i)], 0, rays);
    ASSERT_EQ(hits.size(), rays.size());
    testing::EmbreeReference reference({{&cubes[size_t(i)]->mesh, nullptr}});
    EXPECT_EQ(testing::countMismatches(rays, hits, reference.trace(rays), *meshes[size_t(i)]), 0);
    int hitCount = 0;
    for (const testing::ProbeHit& h : hits) hitCount += int(h.hit);
    EXPECT_GT(hitCount, 0);
  }
}

TEST(BLASBudget, CompactionWithoutRoomLeavesTheStructuresAndSaysSoOnce) {
  SoftwareDevices devices;
  Scene scene(devices.devices(), nullptr, nullptr, nullptr, nullptr);
  testing::CapturedLog log;
  // A 28.8 MB structure in the heap of temporary buffers, and a cube's.
  testing::OwnedMesh large = stacked(450000);
  PrimitiveMeshData cube;
  makeCubeMesh(cube, 1.0f);
  BLASWrapper first(ZUtils::RefString("large"), 0, devices.devices());
  BLASWrapper second(ZUtils::RefString("cube"), 1, devices.devices());
  ASSERT_EQ(first.setData(large.publish("large"), nullptr, false), 0);
  ASSERT_EQ(second.setData(cube.mesh, nullptr, false), 0);
  ZE::Table<BLASWrapper*> pending;
  pending.append(&first);
  pending.append(&second);
  scene.copyGeometryToGPU(pending);
  GpuMemoryUsage peak;
  ASSERT_TRUE(scene.buildBLAS(pending, peak, true));
  // Free memory: what the two heaps have left and what the device's own structures leave
  // of the budget, under the 100 MiB that compaction keeps free.
  ASSERT_LT(devices[0].defaultMemory.availableMemory(), kCompactionReserve);
  const uint64_t largeSize = first.deviceState(0).triangleBLAS.size();
  const uint64_t cubeSize = second.deviceState(0).triangleBLAS.size();
  EXPECT_EQ(largeSize, 28800256u);
  log.clear();
  ASSERT_TRUE(compactBLASBuffers(devices.devices(), pending));
  EXPECT_EQ(first.deviceState(0).triangleBLAS.size(), largeSize);
  EXPECT_EQ(second.deviceState(0).triangleBLAS.size(), cubeSize);
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 7u);
  // 28800256 bytes in 440 steps of 64 KiB, and the cube's 1024 bytes in one.
  const std::string row = "Dedicated :    27.56 M (  27.47 M alloced) | ";
  EXPECT_EQ(lines[1], "Original  BLAS buffers | " + row);
  EXPECT_EQ(lines[2], "Compacted BLAS buffers | " + row);
  EXPECT_EQ(lines[3], "Difference             | Dedicated :       0.00 (     0.00 alloced) | ");
  EXPECT_NE(lines[4].find("saved 0.00bytes on the GPU ( 0.00 % ), required additional 0.00bytes"),
            std::string::npos)
      << lines[4];
  EXPECT_EQ(lines[5], "Some BLAS buffers NOT compacted due to insufficient available GPU memory !");
  EXPECT_EQ(log.count("NOT compacted"), 1);
}

}  // namespace
}  // namespace zedx
