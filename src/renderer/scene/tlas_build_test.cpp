// Top-level builds and the per-frame instance upload on the software device: the layout,
// the buffers, in-place updates, and rays through the structure against Embree's own
// instances. Registered twice: on one adapter and on two (SWD_ADAPTERS=2), where the
// builds are recorded by one pool item per device.
#include "renderer/scene/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "renderer/gpu/com_ref.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/gpu/testing/captured_log.h"
#include "renderer/scene/material_ref.h"
#include "renderer/scene/testing/embree_instances.h"
#include "renderer/scene/testing/readback.h"
#include "renderer/scene/testing/thread_pool.h"
#include "renderer/scene/testing/tool_meshes.h"
#include "renderer/shaders/hlsl_records.h"

namespace zedx {
namespace {

// Sets the offset alone. The matrix stays as a default Transform leaves it, which the callers use
// as no rotation and no scale.
ZUtils::Transform translation(float x, float y, float z) {
  ZUtils::Transform tm;
  tm.offs = {x, y, z};
  return tm;
}

// The three vectors stay perpendicular and equally long, so the scale is uniform. For 30 degrees
// and scale 1.5, v[0] is about (1.30, 0.75, 0) and v[1] about (-0.75, 1.30, 0).
ZUtils::Transform rotationZ(float degrees, float scale, ZUtils::Vector at) {
  const float a = degrees * 3.14159265f / 180.0f;
  ZUtils::Transform tm;
  tm.m.v[0] = {scale * std::cos(a), scale * std::sin(a), 0};
  tm.m.v[1] = {-scale * std::sin(a), scale * std::cos(a), 0};
  tm.m.v[2] = {0, 0, scale};
  tm.offs = at;
  return tm;
}

struct TLASFixture : ::testing::Test {
  zedx::testing::ThreadPool pool;
  SoftwareDevices devices;
  // Must stay below pool and devices: members are constructed in declaration order and destroyed
  // in reverse, so the scene is given live threads and devices and is gone before they are.
  Scene scene{devices.devices(), nullptr, pool.threads, nullptr, nullptr};
  TLASWrapper& tlas = *scene.mainTLAS;
  // Held by pointer because the reference keeps the address of the mesh inside; growing the vector
  // then moves the pointers and not the data.
  std::vector<std::unique_ptr<PrimitiveMeshData>> sources;
  // Per mesh, what the reference needs: its geometries' data and transforms.
  std::vector<std::vector<zedx::testing::ReferenceGeometry>> reference;
  // On the heap for the same reason: setData and the reference both receive these addresses while
  // later addMesh calls keep appending.
  std::vector<std::unique_ptr<ZUtils::Transform>> geometryTransforms;
  // Runs parallel to `reference`: a mesh's position here is the index that a ReferenceInstance
  // carries.
  std::vector<BLASWrapper*> meshes;
  // The meshes added since the last buildMeshes().
  ZE::Table<BLASWrapper*> pending;

  // A mesh of `geometries` copies of a tool mesh, side by side along y.
  BLASWrapper* addMesh(int tool, int geometries = 1, BLASWrapper* base = nullptr) {
    // A non-null base makes this a derived mesh, which gets no instances of its own in these tests
    // and is placed with those of the base.
    BLASWrapper* mesh = tlas.addMesh(ZUtils::RefString(zedx::testing::kToolMeshes[tool].name), base);
    sources.push_back(std::make_unique<PrimitiveMeshData>());
    zedx::testing::kToolMeshes[tool].make(*sources.back());
    std::vector<zedx::testing::ReferenceGeometry> parts;
    for (int g = 0; g < geometries; ++g) {
      geometryTransforms.push_back(std::make_unique<ZUtils::Transform>(translation(0, 2.5f * float(g), 0)));
      // The geometries share one source mesh and differ only by transform: with three of them the
      // offsets are y = 0, 2.5 and 5. setData returns the index of the geometry it added, hence
      // the comparison with g.
      EXPECT_EQ(g, mesh->setData(sources.back()->mesh, geometryTransforms.back().get(), false));
      parts.push_back({&sources.back()->mesh, geometryTransforms.back().get()});
    }
    // This and the append to `meshes` have to stay paired, or meshIndex() would name the wrong
    // geometry in the reference.
    reference.push_back(parts);
    meshes.push_back(mesh);
    pending.append(mesh);
    return mesh;
  }
  // The fatal assertion needs a void function and leaves only this helper. If a build fails, the
  // test itself goes on and `pending` keeps its meshes.
  void buildMeshes() {
    scene.copyGeometryToGPU(pending);
    GpuMemoryUsage peak;
    ASSERT_TRUE(scene.buildBLAS(pending, peak, false));
    // Emptied so that a second call builds only what was added in between.
    pending.setCount(0);
  }
  // Submits and waits whatever the schedule returned, so no recorded work is left over when the
  // caller reads buffers or traces rays. `base` is the hit-group record at which the first mesh
  // starts.
  bool buildTLAS(int base = 0) {
    const bool ok = tlas.scheduleBuildAS(pool.threads, base);
    scene.submitAndWaitAll();
    return ok;
  }
  int meshIndex(const BLASWrapper* mesh) const {
    for (size_t i = 0; i < meshes.size(); ++i)
      if (meshes[i] == mesh) return int(i);
    return -1;
  }
  // One reference instance per TLAS entry: the instance's transform over each sub-mesh.
  // Instances no build has placed yet are not in the structure, so not in the reference.
  std::vector<zedx::testing::ReferenceInstance> referenceInstances() const {
    std::vector<zedx::testing::ReferenceInstance> out;
    for (auto it = tlas.meshMap().begin(); !it.atEnd(); ++it) {
      const TLASMeshRecord* root = it.value();
      // Derived meshes have records in the map too, but are reached through their base below;
      // taking them here as well would count them twice.
      if (root->base) continue;
      // A mesh with nothing derived from it is a group of one. Two placed instances of a base with
      // one built derived mesh give four reference instances, and both parts of an instance carry
      // the same id.
      std::vector<const TLASMeshRecord*> group{root};
      for (const TLASMeshRecord* d : root->derived) group.push_back(d);
      for (auto inst = root->instances.begin(); !inst.atEnd(); ++inst)
        for (const TLASMeshRecord* part : group)
          if (part->firstTLASEntry >= 0 && inst.value().firstTLASEntry >= 0)
            out.push_back(
                {meshIndex(part->mesh), inst.value().transform, inst.value().mask, uint32_t(inst.key())});
    }
    return out;
  }
  // The sub-mesh of every TLAS entry, as the build placed them.
  std::vector<const TLASMeshRecord*> entryRecords() const {
    // Entries that no current instance claims stay null, which the ray test checks before it uses
    // a record.
    std::vector<const TLASMeshRecord*> out(size_t(tlas.tlasInstanceCount()), nullptr);
    for (auto it = tlas.meshMap().begin(); !it.atEnd(); ++it) {
      const TLASMeshRecord* root = it.value();
      if (root->base) continue;
      // Only parts that have entries are listed, so the numbering closes up over unbuilt ones.
      // With a base and two derived meshes, an instance whose first entry is 3 owns 3 for the
      // base, then 4 and 5 in the order of `derived`.
      std::vector<const TLASMeshRecord*> parts;
      if (root->firstTLASEntry >= 0) parts.push_back(root);
      for (const TLASMeshRecord* d : root->derived)
        if (d->firstTLASEntry >= 0) parts.push_back(d);
      // Call this only when the instances of placed meshes are placed as well, as right after a
      // build: a first entry of -1 converts to a huge index, and at() throws on it.
      for (auto inst = root->instances.begin(); !inst.atEnd(); ++inst)
        for (size_t j = 0; j < parts.size(); ++j) out.at(size_t(inst.value().firstTLASEntry) + j) = parts[j];
    }
    return out;
  }
  HLSLInstanceData instanceRecord(int d, int32_t id) {
    const TLASWrapper::DeviceBuffers& buffers = tlas.deviceBuffers(d);
    // Records are indexed by instance id and not by TLAS entry, 140 bytes apart: id 7 starts at
    // byte 980.
    std::vector<uint8_t> bytes =
        zedx::testing::readBack(devices[d], buffers.instanceDataGPU.get(), uint64_t(id) * 140, 140,
                                D3D12_RESOURCE_STATE_GENERIC_READ);
    HLSLInstanceData record{};
    // Copied only if the 140 bytes read are exactly the size of the C++ struct; with any other
    // length the caller gets a zeroed record.
    if (bytes.size() == sizeof record) std::memcpy(&record, bytes.data(), sizeof record);
    return record;
  }
};

// A cube centred on the origin: half = 5.5 spans -5.5 to 5.5 on each axis.
std::vector<zedx::testing::ProbeRay> gridOver(float half, int n) {
  BoundingBox box;
  box.min = {-half, -half, -half};
  box.max = {half, half, half};
  return zedx::testing::probeGrid(box, n);
}

TEST_F(TLASFixture, InstanceRecordsCoverTheLargestId) {
  BLASWrapper* cube = addMesh(4);
  buildMeshes();
  std::vector<int32_t> ids;
  // A different material per instance, so that the record read back for id 7 can be told from its
  // neighbours.
  for (int i = 0; i < 8; ++i) ids.push_back(tlas.addInstance(cube, nullptr, encodeMaterialRef(i)));
  // Leaves ids 0 and 7. The structure then has two entries, but the records must still reach id 7:
  // 8 records of 140 bytes are the 1120 expected below.
  for (int i = 1; i < 7; ++i) tlas.removeInstance(ids[size_t(i)]);
  ASSERT_TRUE(buildTLAS());
  EXPECT_EQ(2, tlas.tlasInstanceCount());
  EXPECT_EQ(8, tlas.instanceDataRecordCount());
  for (int d = 0; d < devices.count(); ++d) {
    EXPECT_EQ(1120u, tlas.deviceBuffers(d).instanceDataGPU.size());
    EXPECT_EQ(int32_t(encodeMaterialRef(7)), instanceRecord(d, 7).shaderLink);
    // No transform was set after the instance was added, so it has no moving index.
    // HighMaskBitsUpdateInPlaceAndTransformsRebuild sees 0 here once one has been set.
    EXPECT_EQ(-1, instanceRecord(d, 7).movingInstanceIdx);
  }
}

TEST_F(TLASFixture, DerivedMeshesFollowTheirBaseInEveryInstance) {
  BLASWrapper* base = addMesh(4);
  BLASWrapper* first = addMesh(6, 2, base);
  BLASWrapper* second = addMesh(5, 3, base);
  buildMeshes();
  const int32_t a = tlas.addInstance(base, nullptr, 0);
  const int32_t b = tlas.addInstance(base, nullptr, 0);
  ASSERT_TRUE(buildTLAS());
  // Two instances times three meshes: the base and its two derived ones.
  EXPECT_EQ(6, tlas.tlasInstanceCount());
  EXPECT_EQ(3, tlas.findInstance(a)->tlasEntryCount);
  EXPECT_EQ(3, tlas.findInstance(b)->tlasEntryCount);
  // The distance is compared without its sign, since the test does not depend on which instance is
  // placed first. Three apart means that the two runs of entries neither overlap nor leave a gap.
  EXPECT_EQ(3, std::abs(tlas.findInstance(a)->firstTLASEntry - tlas.findInstance(b)->firstTLASEntry));
  // Ten records per geometry, in the order base, first, second: one geometry takes 0 to 9, two
  // take 10 to 29 and three take 30 to 59. The second instance adds nothing, as records belong to
  // meshes.
  EXPECT_EQ(0, tlas.findMeshRecord(base)->hitGroupBase);
  EXPECT_EQ(10, tlas.findMeshRecord(first)->hitGroupBase);
  EXPECT_EQ(30, tlas.findMeshRecord(second)->hitGroupBase);
  EXPECT_EQ(60, tlas.getHitGroupEnd());
  // Four descriptors for each of the 1 + 2 + 3 geometries.
  EXPECT_EQ(4 * 6, tlas.getDescriptorCount());

  // A sub-mesh without a structure takes no entries; the others keep theirs.
  BLASWrapper* unbuilt = addMesh(6, 1, base);
  ASSERT_TRUE(buildTLAS());
  // buildMeshes() was not called again after this mesh was added, so it has data but no
  // bottom-level structure.
  EXPECT_EQ(-1, tlas.findMeshRecord(unbuilt)->firstTLASEntry);
  EXPECT_EQ(6, tlas.tlasInstanceCount());
  EXPECT_EQ(3, tlas.findInstance(a)->tlasEntryCount);
  tlas.resetMesh(base);  // removes the derived meshes and the base's geometry
  EXPECT_EQ(1, tlas.meshCount());
  ASSERT_TRUE(buildTLAS());
  // Both instances outlive the reset and can still be found, but their mesh has no structure left
  // to refer to, so they drop back to no entries.
  EXPECT_EQ(0, tlas.tlasInstanceCount());
  EXPECT_EQ(-1, tlas.findInstance(a)->firstTLASEntry);
  EXPECT_EQ(0, tlas.findInstance(a)->tlasEntryCount);
}

TEST_F(TLASFixture, HitGroupBasesStepByTenPerGeometry) {
  BLASWrapper* two = addMesh(4, 2);
  BLASWrapper* three = addMesh(6, 3);
  buildMeshes();
  tlas.addInstance(two, nullptr, 0);
  tlas.addInstance(three, nullptr, 0);
  ASSERT_TRUE(buildTLAS());
  // Two geometries take records 0 to 19 and three take 20 to 49, which puts the end at 50.
  EXPECT_EQ(0, tlas.findMeshRecord(two)->hitGroupBase);
  EXPECT_EQ(20, tlas.findMeshRecord(three)->hitGroupBase);
  EXPECT_EQ(50, tlas.getHitGroupEnd());
}

TEST_F(TLASFixture, DescriptorsFollowTheMeshMapFourPerGeometry) {
  addMesh(4, 2);
  addMesh(6, 3);
  addMesh(0);
  buildMeshes();
  EXPECT_TRUE(tlas.compactBLAS());
  // After compaction the meshes must still have a structure on each device.
  for (BLASWrapper* mesh : meshes) EXPECT_TRUE(tlas.findMeshRecord(mesh)->hasBLASEverywhere());
  ASSERT_EQ(4 * 6, tlas.getDescriptorCount());
  for (int d = 0; d < devices.count(); ++d) {
    ID3D12Device* d3d = devices[d].d3dDevice.get();
    // Room for 64 descriptors: the 24 written from slot 5 end before slot 29.
    D3D12_DESCRIPTOR_HEAP_DESC desc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 64,
                                    D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, devices[d].nodeMask};
    ComRef<ID3D12DescriptorHeap> heap;
    ASSERT_EQ(S_OK, d3d->CreateDescriptorHeap(&desc, IID_PPV_ARGS(heap.put())));
    const uint32_t increment = d3d->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    // Starts at slot 5 and not at 0, so that a start offset left out of either handle would show.
    tlas.writeDescriptors(d, heap.get(), 5);
    size_t cpu = heap->GetCPUDescriptorHandleForHeapStart().ptr + 5 * increment;
    uint64_t gpu = heap->GetGPUDescriptorHandleForHeapStart().ptr + 5 * increment;
    // Descriptors follow the map's iteration order, which need not be the order in which the
    // meshes were added. The expected CPU and GPU addresses advance together, by 8 slots for a
    // mesh of two geometries.
    for (auto it = tlas.meshMap().begin(); !it.atEnd(); ++it) {
      const TLASMeshRecord* record = it.value();
      ASSERT_EQ(devices.count(), record->descriptorHandles.count());
      EXPECT_EQ(cpu, record->descriptorHandles[d].cpu.ptr);
      EXPECT_EQ(gpu, record->descriptorHandles[d].gpu.ptr);
      cpu += size_t(4 * record->mesh->geometryCount()) * increment;
      gpu += uint64_t(4 * record->mesh->geometryCount()) * increment;
    }
  }
}

TEST_F(TLASFixture, AnEmptyStructureReleasesItsBuffersButKeepsTheRecords) {
  BLASWrapper* cube = addMesh(4);
  buildMeshes();
  const int32_t id = tlas.addInstance(cube, nullptr, 0);
  ASSERT_TRUE(buildTLAS());
  // Kept to check that the second build leaves the record buffer in place rather than making a new
  // one.
  const GpuAllocationHandle records = tlas.deviceBuffers(0).instanceDataGPU;
  tlas.removeInstance(id);
  ASSERT_TRUE(buildTLAS());
  for (int d = 0; d < devices.count(); ++d) {
    EXPECT_FALSE(tlas.deviceBuffers(d).tlas);
    EXPECT_FALSE(tlas.deviceBuffers(d).scratch);
    EXPECT_FALSE(tlas.deviceBuffers(d).instanceDescs);
    EXPECT_TRUE(tlas.deviceBuffers(d).instanceDataGPU);
  }
  EXPECT_EQ(records.get(), tlas.deviceBuffers(0).instanceDataGPU.get());
  // Removing the last instance does not shrink the record count: id 0 still has its record.
  EXPECT_EQ(1, tlas.instanceDataRecordCount());
}

TEST_F(TLASFixture, HighMaskBitsUpdateInPlaceAndTransformsRebuild) {
  BLASWrapper* cube = addMesh(4);
  buildMeshes();
  const int32_t id = tlas.addInstance(cube, nullptr, 0);
  ASSERT_TRUE(buildTLAS());
  const GpuAllocationHandle records = tlas.deviceBuffers(0).instanceDataGPU;
  // Bit 5 is written without touching the structure. uploadInstances() returns whether it rebuilt,
  // so false is expected, and the emptied dirty map shows that the change was still consumed.
  tlas.setInstanceMask(id, 32, 1);
  EXPECT_FALSE(tlas.uploadInstances());
  EXPECT_TRUE(tlas.dirtyMap().empty());
  scene.submitAndWaitAll();
  tlas.setInstanceMask(id, 1, 2);  // a low bit: the traversal sees it, rebuilt
  EXPECT_TRUE(tlas.uploadInstances());
  scene.submitAndWaitAll();
  // setInstanceTransform returns what changed, and that has to be passed on to markInstanceDirty
  // for the upload to see it. setInstanceMask above needed no such second call.
  tlas.markInstanceDirty(id, tlas.setInstanceTransform(tlas.findInstance(id), id, translation(0, 0, 3)));
  EXPECT_TRUE(tlas.uploadInstances());
  scene.submitAndWaitAll();
  EXPECT_EQ(records.get(), tlas.deviceBuffers(0).instanceDataGPU.get()) << "the upload never reallocates";
  for (int d = 0; d < devices.count(); ++d) {
    const HLSLInstanceData record = instanceRecord(d, id);
    EXPECT_EQ(3.0f, record.objToWorldOffs.z);
    // For a pure translation the inverse is the negated offset, so the upload must have written
    // both directions.
    EXPECT_EQ(-3.0f, record.worldToObjOffs.z);
    EXPECT_EQ(0, record.movingInstanceIdx);
  }
  EXPECT_FALSE(tlas.uploadInstances()) << "nothing dirty";
}

// Rotated, scaled and mirrored instances of single and multi-geometry meshes, a derived
// group, instance masks against ray masks and every ray type: each hit must name the
// instance, geometry and primitive Embree finds, and the record base + type + 10 × geometry.
TEST_F(TLASFixture, RaysThroughTheStructureAgreeWithEmbreeInstances) {
  BLASWrapper* torus = addMesh(0);
  BLASWrapper* spheres = addMesh(6, 2);
  BLASWrapper* base = addMesh(4);
  addMesh(1, 1, base);
  buildMeshes();
  // Only the x axis is flipped. That makes the determinant negative and reverses the triangles'
  // winding, which rotation and uniform scale cannot do.
  ZUtils::Transform mirrored = translation(3, -3, 0);
  mirrored.m.v[0] = {-1, 0, 0};
  const int32_t plain = tlas.addInstance(torus, nullptr, 0);
  const ZUtils::Transform turnedTm = rotationZ(30, 1.5f, {-3, 3, 0});
  const ZUtils::Transform pairTm = rotationZ(-60, 0.5f, {3, 2, 0});
  const int32_t turned = tlas.addInstance(torus, &turnedTm, 0);
  const int32_t pair = tlas.addInstance(spheres, &pairTm, 0);
  const int32_t mirror = tlas.addInstance(base, &mirrored, 0);
  const ZUtils::Transform farTm = translation(-3, -3, 0.5f);
  const int32_t masked = tlas.addInstance(base, &farTm, 0);
  // Rays with mask 0x1 must pass through this instance and its derived part, while 0x2 and 0xFF
  // may hit them.
  tlas.setInstanceMask(masked, 2, 0);
  ASSERT_TRUE(buildTLAS(7));  // records start after another structure's seven
  // Five geometries: one torus, two spheres, the base and its derived mesh.
  ASSERT_EQ(7 + 5 * 10, tlas.getHitGroupEnd());
  (void)plain, (void)turned, (void)pair, (void)mirror;

  const std::vector<zedx::testing::ProbeRay> rays = gridOver(5.5f, 48);
  // Reads the instances and entries anew on each call, because the second call follows a change of
  // transform and mask. A fatal assertion inside leaves only the lambda.
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    const std::vector<zedx::testing::ReferenceInstance> instances = referenceInstances();
    const std::vector<const TLASMeshRecord*> entries = entryRecords();
    for (uint32_t rayMask : {0xFFu, 0x1u, 0x2u}) {
      zedx::testing::EmbreeInstances embree(reference, instances, rayMask);
      const std::vector<zedx::testing::TLASProbeHit> expected = embree.trace(rays);
      int hits = 0;
      for (const auto& h : expected) hits += int(h.hit);
      // Without enough real hits, two sets of misses would agree and prove nothing.
      EXPECT_GT(hits, 100);
      for (int d = 0; d < devices.count(); ++d) {
        zedx::testing::TLASProbe probe(devices[d]);
        // The ray type only selects the hit record, so one Embree result serves all three. 0 and 9
        // are the ends of the ten records a geometry owns.
        for (uint32_t rayType : {0u, 3u, 9u}) {
          const std::vector<zedx::testing::TLASProbeHit> got = probe.trace(tlas, d, rays, rayMask, rayType);
          ASSERT_EQ(got.size(), rays.size());
          EXPECT_EQ(0, zedx::testing::countInstanceMismatches(got, expected)) << d << " mask " << rayMask;
          for (size_t r = 0; r < got.size(); ++r) {
            if (!got[r].hit) continue;
            // instanceIndex is the position in the structure and so indexes `entries`; the
            // instance id is shared by the parts of a group and could not tell them apart.
            ASSERT_LT(got[r].instanceIndex, entries.size());
            const TLASMeshRecord* record = entries[got[r].instanceIndex];
            ASSERT_NE(record, nullptr);
            // With a mesh base of 17, ray type 3 and geometry 1, the record must be 17 + 3 + 10 =
            // 30.
            ASSERT_EQ(uint32_t(record->hitGroupBase) + rayType + 10 * got[r].geometry, got[r].record) << r;
          }
        }
      }
    }
  };
  check("built");
  tlas.markInstanceDirty(pair, tlas.setInstanceTransform(tlas.findInstance(pair), pair,
                                                         rotationZ(45, 0.75f, {2.5f, 1.5f, 0.25f})));
  // Swaps the visibility set before the build: now mask 0x1 can hit the instance and 0x2 cannot.
  // Both changes go out in the single upload below.
  tlas.setInstanceMask(masked, 1, 0);
  EXPECT_TRUE(tlas.uploadInstances());
  scene.submitAndWaitAll();
  check("after the upload");
}

TEST_F(TLASFixture, HitGroupBasesPast24BitsFailTheBuild) {
  BLASWrapper* two = addMesh(4, 2);
  buildMeshes();
  tlas.addInstance(two, nullptr, 0);
  zedx::testing::CapturedLog log;
  // 0xFFFFFF is the largest base that fits the 24-bit field of a D3D12 instance description. The
  // limit applies to the base: this mesh's 20 records run past it and the build still succeeds.
  EXPECT_TRUE(tlas.scheduleBuildAS(pool.threads, 0xFFFFFF));
  scene.submitAndWaitAll();
  EXPECT_FALSE(tlas.scheduleBuildAS(pool.threads, 0x1000000));
  // Exactly one message, on two adapters as well as on one.
  EXPECT_EQ(1, log.count("hit-group base 16777216 of mesh 0 does not fit in 24 bits"));
}

// An instance made or dirtied after the last build has no entry yet (or one past the
// buffers): the upload leaves it to the next build instead of writing at entry -1.
TEST_F(TLASFixture, UploadSkipsInstancesNoBuildPlaced) {
  BLASWrapper* cube = addMesh(4);
  buildMeshes();
  const int32_t placed = tlas.addInstance(cube, nullptr, 0);
  ASSERT_TRUE(buildTLAS());
  // Upload memory: its address is where the descriptions are.
  auto* descs = reinterpret_cast<const D3D12_RAYTRACING_INSTANCE_DESC*>(
      tlas.deviceBuffers(0).instanceDescs.gpuAddress());
  // A copy of the bytes, since `descs` points at the live buffer and would only be compared with
  // itself.
  const D3D12_RAYTRACING_INSTANCE_DESC before = descs[0];
  std::vector<int32_t> fresh;
  for (int i = 0; i < 20; ++i) fresh.push_back(tlas.addInstance(cube, nullptr, 0));
  for (int32_t id : fresh) {
    tlas.markInstanceDirty(id, tlas.setInstanceTransform(tlas.findInstance(id), id, translation(1, 2, 3)));
    tlas.setInstanceMask(id, 5, 0);
    tlas.setInstanceFlags(id, 0x8000000);
  }
  // Twenty instances are dirty, transforms included, but none has an entry, so nothing is rebuilt.
  EXPECT_FALSE(tlas.uploadInstances());
  scene.submitAndWaitAll();
  EXPECT_EQ(0, std::memcmp(&before, &descs[0], sizeof before));
  // The records also wait for the build: the twenty new ids have none yet.
  EXPECT_EQ(1, tlas.instanceDataRecordCount());
  // From here on `descs` must not be read, as the build for 21 entries may replace the buffer it
  // points into.
  ASSERT_TRUE(buildTLAS());
  EXPECT_EQ(21, tlas.tlasInstanceCount());
  for (int32_t id : fresh) EXPECT_EQ(1, tlas.findInstance(id)->tlasEntryCount);
  EXPECT_GE(tlas.findInstance(placed)->firstTLASEntry, 0);
  // What was set while the instance had no entry is not lost: the build writes the transform and
  // flags from the instance itself.
  EXPECT_EQ(3.0f, instanceRecord(0, fresh.back()).objToWorldOffs.z);
  EXPECT_EQ(int32_t(0x8000000), instanceRecord(0, fresh.back()).shaderLink);
}

// Removals followed by the per-frame upload alone, no build: the removed instances are hit
// no more, whatever takes their ids before the next build, and that build shows what is
// left as a fresh one would.
enum class AfterRemoval { kNothing, kIdGivenToANewInstance, kSameMeshAddedAgain };
struct RemovalCase {
  // Becomes the suffix of the test's name, so it must be unique and made of characters googletest
  // accepts there.
  const char* name;
  int removedMesh;  // of the fixture's: torus, two spheres, derived group
  AfterRemoval after;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the struct's namespace;
// otherwise a failure would print the row as raw bytes.
void PrintTo(const RemovalCase& row, std::ostream* out) {
  *out << row.name;
}

struct TLASRemoval : TLASFixture, ::testing::WithParamInterface<RemovalCase> {};

TEST_P(TLASRemoval, TakesEffectAtTheNextUpload) {
  const RemovalCase& row = GetParam();
  BLASWrapper* torus = addMesh(0);
  BLASWrapper* spheres = addMesh(6, 2);
  BLASWrapper* base = addMesh(4);
  addMesh(1, 1, base);
  buildMeshes();
  // In the order that RemovalCase::removedMesh indexes.
  BLASWrapper* kinds[] = {torus, spheres, base};
  // A 4 x 4 grid, the meshes in turn, each turned a little.
  std::vector<int32_t> ids;
  // Cell centres lie at -4.5, -1.5, 1.5 and 4.5; k = 6 is a torus at (1.5, -1.5) turned by 120
  // degrees. That makes 6 toruses, 5 sphere pairs and 5 groups, or 6 + 5 + 5 × 2 = 21 entries.
  for (int k = 0; k < 16; ++k) {
    const ZUtils::Transform tm =
        rotationZ(20.0f * float(k), 0.45f, {-4.5f + 3 * float(k % 4), -4.5f + 3 * float(k / 4), 0});
    ids.push_back(tlas.addInstance(kinds[k % 3], &tm, 0));
  }
  ASSERT_TRUE(buildTLAS());
  const int32_t entriesBefore = tlas.tlasInstanceCount();

  std::vector<int32_t> removed;
  // The first three instances of the chosen mesh: grid positions 0, 3 and 6 for the torus.
  for (size_t k = 0; k < ids.size() && removed.size() < 3; ++k)
    if (tlas.getInstanceMesh(ids[k]) == kinds[row.removedMesh]) removed.push_back(ids[k]);
  int32_t removedEntries = 0;
  for (int32_t id : removed) {
    // Read before the removal, while the instance can still be looked up.
    removedEntries += tlas.findInstance(id)->tlasEntryCount;
    EXPECT_EQ(tlas.removeInstance(id), kinds[row.removedMesh]);
  }
  if (row.removedMesh == 2) EXPECT_EQ(removedEntries, 6) << "two entries each: the base and its derived mesh";
  int32_t added = -1;
  const ZUtils::Transform addedAt = rotationZ(-35, 0.45f, {0, 0, 0.5f});
  if (row.after == AfterRemoval::kIdGivenToANewInstance) {
    // A mesh other than the removed one, so that geometry left behind under the reused id would
    // not match the reference.
    added = tlas.addInstance(row.removedMesh == 0 ? spheres : torus, nullptr, 0);
    EXPECT_EQ(added, removed.back()) << "ids are given out again last-freed-first";
    // Dirty with everything an upload writes, yet no build has placed it.
    tlas.markInstanceDirty(added, tlas.setInstanceTransform(tlas.findInstance(added), added, addedAt));
    tlas.setInstanceMask(added, 3, 0);
  } else if (row.after == AfterRemoval::kSameMeshAddedAgain) {
    added = tlas.addInstance(kinds[row.removedMesh], &addedAt, 0);
  }

  const std::vector<zedx::testing::ProbeRay> rays = gridOver(6.5f, 64);
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    zedx::testing::EmbreeInstances embree(reference, referenceInstances());
    const std::vector<zedx::testing::TLASProbeHit> expected = embree.trace(rays);
    for (int d = 0; d < devices.count(); ++d) {
      zedx::testing::TLASProbe probe(devices[d]);
      const std::vector<zedx::testing::TLASProbeHit> got = probe.trace(tlas, d, rays, 0xFF, 0);
      ASSERT_EQ(got.size(), rays.size());
      EXPECT_EQ(0, zedx::testing::countInstanceMismatches(got, expected)) << "device " << d;
      int hits = 0, onAdded = 0;
      for (const auto& h : got) {
        if (!h.hit) continue;
        ++hits;
        onAdded += int32_t(h.instanceId) == added;
        // A reused id is both removed and added, so hits on it are left to the reference
        // comparison and to the check on onAdded.
        if (int32_t(h.instanceId) != added)
          for (int32_t id : removed) EXPECT_NE(int32_t(h.instanceId), id) << "a removed instance is hit";
      }
      EXPECT_GT(hits, 60);
      // Applies before the build only; after it the added instance has an entry and may be hit.
      if (added >= 0 && tlas.findInstance(added)->firstTLASEntry < 0)
        EXPECT_EQ(onAdded, 0) << "an instance no build placed is hit";
    }
  };
  EXPECT_TRUE(tlas.uploadInstances()) << "the removals changed the structure";
  scene.submitAndWaitAll();
  check("after the upload");
  EXPECT_EQ(tlas.tlasInstanceCount(), entriesBefore) << "the build reclaims the entries, not the upload";
  EXPECT_FALSE(tlas.uploadInstances()) << "nothing changed since";

  ASSERT_TRUE(buildTLAS());
  const int32_t addedEntries = added >= 0 ? tlas.findInstance(added)->tlasEntryCount : 0;
  // From 21 entries, three removed toruses leave 18, or 19 with a sphere pair added. Three removed
  // groups leave 15, or 16 with a torus added.
  EXPECT_EQ(tlas.tlasInstanceCount(), entriesBefore - removedEntries + addedEntries);
  check("after the build");
  if (added >= 0) EXPECT_GE(tlas.findInstance(added)->firstTLASEntry, 0);
  // Every entry left carries its instance's mask: none stays hidden.
  auto* descs = reinterpret_cast<const D3D12_RAYTRACING_INSTANCE_DESC*>(
      tlas.deviceBuffers(0).instanceDescs.gpuAddress());
  // A zero InstanceMask can match no ray mask, so an entry carrying it would be invisible to all
  // rays.
  for (int32_t e = 0; e < tlas.tlasInstanceCount(); ++e) EXPECT_NE(descs[e].InstanceMask, 0u) << e;
}

// The number in each row picks the mesh: 0 the torus, 1 the spheres, 2 the derived group, where a
// removal must take out two entries per instance.
INSTANTIATE_TEST_SUITE_P(
    Cases, TLASRemoval,
    ::testing::Values(RemovalCase{"RemovedOnly", 0, AfterRemoval::kNothing},
                      RemovalCase{"IdGivenToANewInstance", 0, AfterRemoval::kIdGivenToANewInstance},
                      RemovalCase{"OfADerivedGroup", 2, AfterRemoval::kNothing},
                      RemovalCase{"DerivedGroupIdGivenOnward", 2, AfterRemoval::kIdGivenToANewInstance},
                      RemovalCase{"SameMeshAddedAgain", 1, AfterRemoval::kSameMeshAddedAgain}),
    [](const ::testing::TestParamInfo<RemovalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zedx
