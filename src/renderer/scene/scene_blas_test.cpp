// Bottom-level structures end to end on the software device, with its barrier checks on
// (SWD_DEBUG=1, set by the test's registration): what the probe traces through the mesh's
// descriptors against Embree on the same positions, build batches, compaction.
#include "renderer/scene/scene.h"

#include <gtest/gtest.h>

#include <swd/swd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/gpu/testing/captured_log.h"
#include "renderer/scene/blas_compaction.h"
#include "renderer/scene/primitive_meshes.h"
#include "renderer/scene/testing/embree_reference.h"
#include "renderer/scene/testing/ray_probe.h"
#include "renderer/scene/testing/tool_meshes.h"

namespace zedx {
namespace {

// The log sink is a plain function pointer without user data, so the count lives outside the
// fixture. It outlasts a single test, which is why SetUp has to zero it.
std::atomic<int> barrierWarnings{0};

// Counts only messages containing "barrier", so other device messages pass without failing a test.
void countBarrierWarnings(const char* message) {
  if (std::strstr(message, "barrier")) ++barrierWarnings;
}

// A mesh with the data of its geometries kept for the reference, in setData order.
struct TracedMesh {
  // Entry i of sources and transforms belongs to the geometry that setData numbered i, and a null
  // transform means none was given. Both vectors must grow together, because reference() indexes
  // them with the same id. The data sits behind unique_ptr, so the addresses handed to setData
  // stay the same when the vectors grow.
  std::unique_ptr<BLASWrapper> mesh;
  std::vector<std::unique_ptr<PrimitiveMeshData>> sources;
  std::vector<std::unique_ptr<ZUtils::Transform>> transforms;

  void add(void (*make)(PrimitiveMeshData&), const ZUtils::Transform* tm) {
    sources.push_back(std::make_unique<PrimitiveMeshData>());
    make(*sources.back());
    transforms.push_back(tm ? std::make_unique<ZUtils::Transform>(*tm) : nullptr);
    // The returned id must equal the index just pushed, as reference() looks sources up by
    // blasGeomID. ASSERT_EQ only returns from add() itself, so after a failure the calling test
    // still runs on.
    ASSERT_EQ(mesh->setData(sources.back()->mesh, transforms.back().get(), false),
              int32_t(sources.size() - 1));
  }
  // The reference geometries in the mesh's build order.
  std::vector<testing::ReferenceGeometry> reference() const {
    std::vector<testing::ReferenceGeometry> out;
    for (const BLASGeometry* g : mesh->geometryOrder()) {
      // A hit's geometry index counts in build order, which need not be the order of the setData
      // calls. Walking geometryOrder() and going back through the id gives the reference the same
      // numbering as the device structure.
      const int i = g->constData.blasGeomID;
      out.push_back({&sources[size_t(i)]->mesh, transforms[size_t(i)].get()});
    }
    return out;
  }
};

// The first two vectors are unit length and perpendicular, while the third adds shear and scale:
// its product with the second is 0.3 * 0.8 = 0.24, not 0. The result is therefore no pure
// rotation, and a transform that was dropped or applied wrongly would move the hits. dz sets the
// offset along z, to keep several geometries apart.
ZUtils::Transform tilted(float dz) {
  ZUtils::Transform tm;
  tm.m.v[0] = {0.8f, 0.6f, 0.0f};
  tm.m.v[1] = {-0.6f, 0.8f, 0.0f};
  tm.m.v[2] = {0.0f, 0.3f, 1.1f};
  tm.offs = {0.25f, -0.5f, dz};
  return tm;
}

// Member order matters: scene is built from devices, so devices must be declared first and is
// destroyed last. GoogleTest makes a new fixture for each test, so no scene state carries over.
struct SceneBLAS : ::testing::Test {
  SoftwareDevices devices;
  Scene scene{devices.devices(), nullptr, nullptr, nullptr, nullptr};
  testing::CapturedLog log;

  void SetUp() override {
    barrierWarnings = 0;
    swdSetLogSink(&countBarrierWarnings);
  }
  void TearDown() override {
    // The test body's locals, such as meshes and probes, are already destroyed here, so warnings
    // raised while they were released are still counted. Those from destroying scene and devices
    // come after the sink is removed and are not.
    swdSetLogSink(nullptr);
    EXPECT_EQ(barrierWarnings.load(), 0) << "a sequence left a resource in another state than it said";
  }

  std::unique_ptr<TracedMesh> traced(const char* name, int32_t id) {
    auto t = std::make_unique<TracedMesh>();
    t->mesh = std::make_unique<BLASWrapper>(ZUtils::RefString(name), id, devices.devices());
    return t;
  }

  // Copies the geometry first, since the build reads it from the GPU, then builds. The result is
  // that of buildBLAS, and the peak memory figures are dropped; tests that check them call the two
  // steps themselves.
  bool upload(const std::vector<BLASWrapper*>& meshes, bool compaction = false) {
    ZE::Table<BLASWrapper*> pending;
    for (BLASWrapper* m : meshes) pending.append(m);
    scene.copyGeometryToGPU(pending);
    GpuMemoryUsage peak;
    return scene.buildBLAS(pending, peak, compaction);
  }

  // Each submission on device 0 advances this value by one, so the difference between two readings
  // is the number of submissions in between.
  uint64_t fence() const { return devices[0].cmdWrapper->lastSignalled(); }
};

TEST_F(SceneBLAS, ProbeAgreesWithEmbreeOnTheToolMeshes) {
  testing::RayProbe probe(devices[0]);
  ASSERT_TRUE(probe.valid());
  std::vector<std::unique_ptr<TracedMesh>> meshes;
  std::vector<BLASWrapper*> pending;
  for (int i = 0; i < testing::kToolMeshCount; ++i) {
    meshes.push_back(traced(testing::kToolMeshes[i].name, i));
    meshes.back()->add(testing::kToolMeshes[i].make, nullptr);
    pending.push_back(meshes.back()->mesh.get());
  }
  ASSERT_TRUE(upload(pending));
  for (int i = 0; i < testing::kToolMeshCount; ++i) {
    SCOPED_TRACE(testing::kToolMeshes[i].name);
    const TracedMesh& t = *meshes[size_t(i)];
    std::vector<testing::ProbeRay> rays = testing::probeGrid(t.mesh->getBounds(), 24);
    std::vector<testing::ProbeHit> hits = probe.trace(*t.mesh, 0, rays);
    ASSERT_EQ(hits.size(), rays.size());
    int hitCount = 0;
    for (const testing::ProbeHit& h : hits) {
      if (!h.hit) continue;
      ++hitCount;
      // traced() gave the mesh its loop index as id, and its single geometry got id 0 and stands
      // first in build order, so every hit must report exactly these values.
      EXPECT_EQ(h.blasID, i);
      EXPECT_EQ(h.blasGeomID, 0);
      EXPECT_EQ(h.geometry, 0u);
      EXPECT_EQ(h.instance, 0u);
    }
    // Agreement with the reference would also hold if both sides missed everything. Asking for
    // more than 24 * 24 / 8 = 72 hits rules out such an empty pass.
    EXPECT_GT(hitCount, 24 * 24 / 8) << "the grid covers the mesh";
    testing::EmbreeReference reference(t.reference());
    EXPECT_EQ(testing::countMismatches(rays, hits, reference.trace(rays), *t.mesh), 0);
  }
}

TEST_F(SceneBLAS, GeometryTransformsAreTracedAndNeedTheirBuffer) {
  testing::RayProbe probe(devices[0]);
  auto identity = traced("identity", 0);
  identity->add(testing::kToolMeshes[4].make, nullptr);  // cube
  identity->add(testing::kToolMeshes[0].make, nullptr);  // torus around it
  const ZUtils::Transform one = ZUtils::Transform();
  identity->add(testing::kToolMeshes[5].make, &one);  // an identity transform given is no transform
  auto moved = traced("moved", 1);
  const ZUtils::Transform a = tilted(3.0f), b = tilted(-4.0f);
  moved->add(testing::kToolMeshes[4].make, nullptr);
  moved->add(testing::kToolMeshes[0].make, &a);
  moved->add(testing::kToolMeshes[6].make, &b);
  ZE::Table<BLASWrapper*> pending;
  pending.append(identity->mesh.get());
  pending.append(moved->mesh.get());
  // The copy and the scheduling are called separately here, not through upload(), so that the
  // temporaries of each mesh can be counted before anything is submitted.
  scene.copyGeometryToGPU(pending);

  // The transform buffer joins the scratch buffer in the temporaries only for the mesh
  // that has a transform.
  TableOfTmpResources temporaries;
  BLASWrapper::ScheduleTimes times;
  ASSERT_TRUE(
      identity->mesh->scheduleBuildAS(BLASWrapper::kBuildTriangles, nullptr, temporaries, times, false));
  // Only the scratch buffer: the identity transform passed for the third geometry did not bring in
  // a transform buffer.
  EXPECT_EQ(temporaries.count(), 1);
  ASSERT_TRUE(moved->mesh->scheduleBuildAS(BLASWrapper::kBuildTriangles, nullptr, temporaries, times, false));
  // One entry from the first mesh plus a transform buffer and a scratch buffer from the second,
  // since the table is appended to across calls.
  EXPECT_EQ(temporaries.count(), 3);
  // The transform buffer comes before the scratch buffer. It holds one 3x4 float matrix of 48
  // bytes for each of the three geometries, including the cube that was given no transform, so 144
  // bytes.
  EXPECT_EQ(temporaries[1].size(), 3u * 48u);
  // The recorded builds still use the temporaries, so these may be released only after the wait.
  scene.submitAndWaitAll();
  temporaries.clear();

  for (const TracedMesh* t : {identity.get(), moved.get()}) {
    SCOPED_TRACE(t->mesh->name().text());
    std::vector<testing::ProbeRay> rays = testing::probeGrid(t->mesh->getBounds(), 32);
    std::vector<testing::ProbeHit> hits = probe.trace(*t->mesh, 0, rays);
    testing::EmbreeReference reference(t->reference());
    EXPECT_EQ(testing::countMismatches(rays, hits, reference.trace(rays), *t->mesh), 0);
    // Every geometry is hit, each reporting its own ids through its descriptors.
    std::vector<int> seen(3);
    for (const testing::ProbeHit& h : hits) {
      if (!h.hit) continue;
      // Must stop the test on failure, because the value indexes seen and geometryOrder() right
      // below.
      ASSERT_LT(h.geometry, 3u);
      ++seen[h.geometry];
      EXPECT_EQ(h.blasGeomID, t->mesh->geometryOrder()[int(h.geometry)]->constData.blasGeomID);
      EXPECT_EQ(h.blasID, t->mesh->meshId());
    }
    for (int g = 0; g < 3; ++g) EXPECT_GT(seen[size_t(g)], 0) << "geometry " << g;
  }
}

TEST_F(SceneBLAS, FaceMaterialIdsReachTheHitShader) {
  testing::RayProbe probe(devices[0]);
  auto t = traced("ids", 0);
  // Does by hand what TracedMesh::add does, because the face channel has to be attached between
  // making the mesh and calling setData.
  t->sources.push_back(std::make_unique<PrimitiveMeshData>());
  makeCubeMesh(*t->sources.back(), 1.0f);
  // Face ids 0..11 with the top two faces (-1) dropped: the primitives shift.
  static std::vector<int32_t> ids = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1, -1};
  t->sources.back()->mesh.faceChannels.append({kFaceChannelMaterialIds, ids.data()});
  t->transforms.push_back(nullptr);
  ASSERT_EQ(t->mesh->setData(t->sources.back()->mesh, nullptr, false), 0);
  ASSERT_TRUE(upload({t->mesh.get()}));
  std::vector<testing::ProbeRay> rays = testing::probeGrid(t->mesh->getBounds(), 16);
  std::vector<testing::ProbeHit> hits = probe.trace(*t->mesh, 0, rays);
  testing::EmbreeReference reference(t->reference());
  EXPECT_EQ(testing::countMismatches(rays, hits, reference.trace(rays), *t->mesh), 0);
  int hitCount = 0;
  for (const testing::ProbeHit& h : hits) {
    if (!h.hit) continue;
    ++hitCount;
    // Twelve cube triangles less the two with id -1 leave primitives 0 to 9. As the dropped ones
    // are last in the list, triangle 7 still carries id 7, and the next check can compare the two
    // numbers directly.
    EXPECT_LT(h.primitive, 10u);
    EXPECT_EQ(h.faceMtlID, int32_t(h.primitive)) << "the triangle's own id from g_faceMtlIDs";
  }
  EXPECT_GT(hitCount, 0);
}

TEST_F(SceneBLAS, BatchesOf100MeshesExecuteTogether) {
  std::vector<std::unique_ptr<BLASWrapper>> meshes;
  std::vector<BLASWrapper*> pending;
  for (int i = 0; i < 250; ++i) {
    meshes.push_back(std::make_unique<BLASWrapper>(ZUtils::RefString("cube"), i, devices.devices()));
    createCubeMesh(*meshes.back(), 1.0f);
    pending.push_back(meshes.back().get());
  }
  ZE::Table<BLASWrapper*> table;
  for (BLASWrapper* m : pending) table.append(m);
  const uint64_t before = fence();
  scene.copyGeometryToGPU(table);
  EXPECT_EQ(fence(), before + 1) << "all copies in one submission";
  // Drops the line logged by the copy, so the counts below see only what buildBLAS writes.
  log.clear();
  GpuMemoryUsage peak;
  ASSERT_TRUE(scene.buildBLAS(table, peak, false));
  EXPECT_EQ(fence(), before + 4) << "after meshes 100, 200 and 250";
  // The fullest batch held 100 scratch buffers of one 64 KiB step each.
  EXPECT_EQ(peak.dedicatedAllocated, 100u * 65536u);
  // A cube has 12 triangles: 256 + 16 * 12 = 448 bytes, rounded up to 512.
  EXPECT_EQ(peak.dedicatedContent, 100u * 512u);  // 256 + 16 bytes per triangle, in 256-byte steps
  EXPECT_EQ(peak.sharedAllocated, 0u);
  // One report for the whole call, although it ran three batches.
  EXPECT_EQ(log.count("build schedule create buffers : "), 1);
  EXPECT_EQ(log.count("Build schedule : "), 1);
  EXPECT_EQ(log.count("BLAS schedule and build took "), 1);
  EXPECT_GE(scene.stats.blasBuildSeconds, 0.0f);
  for (BLASWrapper* m : pending) ASSERT_TRUE(m->deviceState(0).triangleBLAS);
}

TEST_F(SceneBLAS, TemporaryMemoryPastTheLimitFlushesEarly) {
  // Reaching the limit is enough to flush: the third cube brings the total to exactly 3 * 65536.
  // If the total had to exceed it, batches would end after meshes 4 and 7, giving two submissions
  // instead of three.
  scene.setBLASFlushBytes(3 * 65536);  // three cubes' scratch buffers
  std::vector<std::unique_ptr<BLASWrapper>> meshes;
  ZE::Table<BLASWrapper*> table;
  for (int i = 0; i < 7; ++i) {
    meshes.push_back(std::make_unique<BLASWrapper>(ZUtils::RefString("cube"), i, devices.devices()));
    createCubeMesh(*meshes.back(), 1.0f);
    table.append(meshes.back().get());
  }
  scene.copyGeometryToGPU(table);
  const uint64_t before = fence();
  GpuMemoryUsage peak;
  ASSERT_TRUE(scene.buildBLAS(table, peak, false));
  EXPECT_EQ(fence(), before + 3) << "after meshes 3, 6 and the last";
  EXPECT_EQ(peak.dedicatedAllocated, 3u * 65536u);
  // One mesh whose temporaries pass the limit flushes right after it.
  scene.setBLASFlushBytes(65536);
  const uint64_t again = fence();
  // Builds the same meshes again without a new copy. Each scratch buffer alone reaches the limit,
  // hence seven submissions for seven meshes.
  ASSERT_TRUE(scene.buildBLAS(table, peak, false));
  EXPECT_EQ(fence(), again + 7);
}

TEST_F(SceneBLAS, EmptyListsStillSubmitAndLog) {
  ZE::Table<BLASWrapper*> none;
  const uint64_t before = fence();
  scene.copyGeometryToGPU(none);
  // The copy submits even with nothing to copy, while the build of an empty list below adds no
  // submission.
  EXPECT_EQ(fence(), before + 1);
  // Starts with nonzero values to show that buildBLAS resets the figures rather than adding to
  // them.
  GpuMemoryUsage peak{1, 2, 3, 4};
  EXPECT_TRUE(scene.buildBLAS(none, peak, true));
  EXPECT_EQ(peak, GpuMemoryUsage{});
  EXPECT_EQ(fence(), before + 1);
  EXPECT_EQ(log.count("Copying geometry data to GPU took "), 1);
  std::regex first(
      "build schedule create buffers : 0 ms, build schedule command \\(CPU\\) : 0 ms, build schedule "
      "total : 0 ms");
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(std::regex_match(lines[1], first)) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("Build schedule : 0 ms; Build command \\(GPU\\) : 0 ms")))
      << lines[2];
  EXPECT_TRUE(std::regex_match(lines[3], std::regex("BLAS schedule and build took [0-9]+ ms !"))) << lines[3];
}

TEST_F(SceneBLAS, CompactionReportsTheSizesTheDeviceGives) {
  testing::RayProbe probe(devices[0]);
  const int shapes[3] = {0, 6, 4};  // torus (1024 triangles), sphere (480), cube (12)
  std::vector<std::unique_ptr<TracedMesh>> meshes;
  std::vector<BLASWrapper*> pending;
  ZE::Table<BLASWrapper*> table;
  for (int s : shapes) {
    meshes.push_back(traced(testing::kToolMeshes[s].name, s));
    meshes.back()->add(testing::kToolMeshes[s].make, nullptr);
    pending.push_back(meshes.back()->mesh.get());
    table.append(meshes.back()->mesh.get());
  }
  // Builds with compaction on, as compactBLASBuffers works on these structures below.
  ASSERT_TRUE(upload(pending, true));
  // Hits traced before compaction, compared ray by ray afterwards. Both passes take their grid
  // from the mesh bounds with the same count, so equal indices mean equal rays.
  std::vector<std::vector<testing::ProbeHit>> before;
  for (const auto& t : meshes)
    before.push_back(probe.trace(*t->mesh, 0, testing::probeGrid(t->mesh->getBounds(), 20)));
  log.clear();
  ASSERT_TRUE(compactBLASBuffers(devices.devices(), table));

  // The device's sizes: at most 256 + 64 bytes per triangle before, 128 + 32 after (in
  // 64-byte steps), each held in 64 KiB steps. Before: 131072 + 65536 + 65536 bytes
  // holding 65792 + 30976 + 1024; after: 3 × 65536 holding 32896 + 15488 + 512.
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Compacting BLAS buffers...");
  // Held: 131072 + 2 * 65536 = 262144 bytes, or 256 K. Used: 65792 + 30976 + 1024 = 97792 bytes,
  // or 95.5 K. The torus needs 256 + 64 * 1024 = 65792 bytes, just over one 64 KiB step, so it
  // alone takes two.
  EXPECT_EQ(lines[1], "Original  BLAS buffers | Dedicated :   256.00 K (  95.50 K alloced) | ");
  EXPECT_EQ(lines[2], "Compacted BLAS buffers | Dedicated :   192.00 K (  47.75 K alloced) | ");
  EXPECT_EQ(lines[3], "Difference             | Dedicated :    64.00 K (  47.75 K alloced) | ");
  // 64 K saved out of 256 K is 25 %. The additional 192 K are the three compacted buffers, which
  // exist beside the originals during the copy.
  EXPECT_TRUE(std::regex_match(lines[4],
                               std::regex("Compacting BLAS buffers took [0-9]+ ms and saved 64.00 Kbytes on "
                                          "the GPU \\( 25.00 % \\), required additional 192.00 Kbytes during "
                                          "compaction\\.")))
      << lines[4];
  EXPECT_EQ(lines[5], std::string(104, '-'));
  const uint64_t compacted[3] = {32896, 15488, 512};
  for (size_t i = 0; i < meshes.size(); ++i) {
    EXPECT_EQ(meshes[i]->mesh->deviceState(0).triangleBLAS.size(), compacted[i]);
    EXPECT_EQ(meshes[i]->mesh->getMemoryUsage(BLASWrapper::kMemoryBLAS).dedicatedContent, compacted[i]);
    std::vector<testing::ProbeHit> after =
        probe.trace(*meshes[i]->mesh, 0, testing::probeGrid(meshes[i]->mesh->getBounds(), 20));
    ASSERT_EQ(after.size(), before[i].size());
    for (size_t r = 0; r < after.size(); ++r) {
      EXPECT_EQ(after[r].hit, before[i][r].hit) << r;
      EXPECT_EQ(after[r].primitive, before[i][r].primitive) << r;
      // Compared for exact equality, without tolerance: compaction may change the size of a
      // structure but not the distances it returns.
      EXPECT_EQ(after[r].t, before[i][r].t) << r;
    }
  }
  // Compacting again saves nothing: every structure is at its compacted size already.
  log.clear();
  ASSERT_TRUE(compactBLASBuffers(devices.devices(), table));
  // Structures already compacted are left out of the totals, so the original size is 0 and the
  // percentage has to handle a zero divisor.
  EXPECT_EQ(log.count("Original  BLAS buffers | Dedicated :       0.00 (     0.00 alloced) | "), 1);
  EXPECT_EQ(log.count("saved 0.00bytes on the GPU ( 0.00 % )"), 1) << "no division by zero";
}

TEST_F(SceneBLAS, BoxBuildsKeepTheTriangleStructureAside) {
  auto t = traced("boxes", 0);
  t->add(testing::kToolMeshes[4].make, nullptr);
  t->add(testing::kToolMeshes[6].make, nullptr);
  ASSERT_TRUE(upload({t->mesh.get()}));
  // A reference, so the checks after the box build read the updated state.
  BLASWrapper::DeviceState& state = t->mesh->deviceState(0);
  ASSERT_TRUE(state.triangleBLAS);
  TableOfTmpResources temporaries;
  BLASWrapper::ScheduleTimes times;
  ASSERT_TRUE(t->mesh->scheduleBuildAS(BLASWrapper::kBuildBoxes, nullptr, temporaries, times, false));
  EXPECT_EQ(temporaries.count(), 2) << "the boxes and the scratch";
  // One box per geometry, each a minimum and a maximum of three floats, 24 bytes. The box buffer
  // comes before the scratch buffer.
  EXPECT_EQ(temporaries[0].size(), 2u * 24u);
  scene.submitAndWaitAll();
  EXPECT_TRUE(state.boxBLAS);
  EXPECT_TRUE(state.triangleBLASCurrent) << "only a triangle build makes its structure current";
  EXPECT_GT(times.createBuffers, 0);
}

}  // namespace
}  // namespace zedx
