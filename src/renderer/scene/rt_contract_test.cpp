// The contract between the scene and the shader library: a ray generation of the test's
// own, in the same state object under the scene signature, traces every ray type through
// the scene's real shader table, and each payload carries the signature of the program
// the table chose for it.
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <gtest/gtest.h>

#include <swd/raytracing.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "renderer/gpu/rt_pipeline.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/scene/testing/device_messages.h"
#include "renderer/scene/testing/dispatch_rig.h"
#include "renderer/scene/testing/embree_instances.h"
#include "renderer/scene/testing/readback.h"
#include "renderer/shaders/rt/rt_records.h"

namespace zedx {
namespace {

using namespace shaders;

constexpr int kInstances = 7;
// Launch i traces type kTracedTypes[i % 4] at instance i / 4, so launch 6 takes type 4 at instance
// 1. The checks find a record again as k * 4 + j, so both formulas must change together.
constexpr uint32_t kTracedTypes[4] = {0, 1, 4, 5};
constexpr uint32_t kTraced = kInstances * 4;
constexpr uint32_t kEmpty = kTraced;         // ten rays at the empty structure
constexpr uint32_t kCallables = kEmpty + 10;  // three callables
// The launches form one row: 0 to 27 aim at the instances, 28 to 37 at the empty structure and 38
// to 40 run the callables, 41 in all.
constexpr uint32_t kLaunches = kCallables + 3;
// Where the ray comes down on each tool mesh: the torus on its tube, the others near
// their centre.
constexpr float kOffsets[kInstances] = {1.0f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f};

// Word 0 takes the launch index plus one, so that even launch 0 leaves a nonzero mark. The payload
// or the callable's signature starts at word 1, which leaves 16 words, 64 bytes, for the largest
// payload.
struct ContractRecord {
  uint32_t words[17];
};
static_assert(sizeof(ContractRecord) == 68);

swd::RayDesc downOnto(uint32_t instance) {
  // The x positions step by 3 around instance 3: instance 0 gets 3 * -3 + 1 = -8 and instance 3
  // gets 0.1. The direction has unit length and points down from z = 50, so a hit's t is 50 minus
  // the surface height.
  return {{3.0f * (float(instance) - 3.0f) + kOffsets[instance], 0.0f, 50.0f}, 0.0f, {0, 0, -1}, 1e30f};
}

template <class P>
void trace(swd::RayGenContext& c, const swd::RaytracingAccelerationStructure& scene, uint32_t type,
           const swd::RayDesc& ray, P& payload, ContractRecord& out) {
  // The ray type serves twice, as the offset of the hit group within a geometry's block and as the
  // miss shader index. The multiplier steps from one geometry's block to the next, so it has to
  // match the layout of the shader table.
  c.TraceRay(scene, swd::RAY_FLAG_NONE, 0xFF, type, kHitGroupsPerGeometry, type, ray, payload);
  std::memcpy(&out.words[1], &payload, sizeof payload);
}

void traceType(swd::RayGenContext& c, const swd::RaytracingAccelerationStructure& scene, uint32_t type,
               const swd::RayDesc& ray, uint32_t slot, ContractRecord& out) {
  // The payload struct has to be the one the ray type's programs write, hence the separate cases.
  // Types 2 and 6 to 9 share the default, and like type 3 they are traced at the empty structure
  // alone.
  switch (type) {
    case 0: {
      ShadowPayload p{};
      return trace(c, scene, type, ray, p, out);
    }
    case 1: {
      IntersectionPayload p{};
      return trace(c, scene, type, ray, p, out);
    }
    case 3: {
      OcclusionPayload p{};
      return trace(c, scene, type, ray, p, out);
    }
    case 4: {
      GizmoPayload p{};
      return trace(c, scene, type, ray, p, out);
    }
    case 5: {
      // Type 5 carries the launch index in its payload, and the test later looks for its result in
      // intersectionResults at that same index instead of in the record.
      ForwardPayload p{slot};
      return trace(c, scene, type, ray, p, out);
    }
    default: {
      WordPayload p{};
      return trace(c, scene, type, ray, p, out);
    }
  }
}

void contractRayGen(swd::RayGenContext& c) {
  auto records = c.uav<swd::RWStructuredBuffer<ContractRecord>>(53);  // s_pathState
  auto tlas = c.srv<swd::RaytracingAccelerationStructure>(0);
  auto empty = c.srv<swd::RaytracingAccelerationStructure>(1);
  const uint32_t i = c.DispatchRaysIndex().x;
  ContractRecord out{};
  out.words[0] = i + 1;
  if (i < kTraced) {
    traceType(c, tlas, kTracedTypes[i % 4], downOnto(i / 4), i, out);
  } else if (i < kCallables) {
    traceType(c, empty, i - kEmpty, downOnto(3), i, out);
  } else {
    CallableParameter p{};
    c.CallShader(i - kCallables, p);
    out.words[1] = p.signature;
  }
  records.store(i, out);
}

const swd::ShaderEntry kContractEntries[] = {swd::rayGenerationEntry<&contractRayGen>("contractRayGen")};
const swd::ShaderLibrary kContractLibrary = swd::makeLibrary(kContractEntries);

// Builds the rig, swaps in a state object that also holds contractRayGen, dispatches it once and
// reads two buffers back. The expected hits come from Embree for triangle meshes and from the
// bounding box for box meshes.
TEST(ShaderLibraryContract, EveryRayTypeReachesItsProgramsThroughTheShaderTable) {
  testing::DeviceMessages messages;
  SoftwareDevices devices;
  testing::DispatchRigOptions options;
  options.width = 8;
  options.height = 8;
  options.boxMeshes = {4, 6};  // the cube and the sphere answer as boxes
  testing::DispatchRig rig(devices.devices(), options);
  ASSERT_TRUE(rig.build());
  Scene& scene = *rig.scene;

  // The library's state object with the test's ray generation in a library of its own.
  DevicePipelineSet::Entry& entry = (*rig.pipelines)[0];
  StateObjectDesc list;
  list.append(new PipelineConfigSubObject(3));
  entry.desc->buildSubObjects(list, rig.sceneSignatures[0].get(), rig.geometrySignatures[0].get());
  // The association added below names its subobject by the index 9, so the test stops here if
  // buildSubObjects puts anything but a local root signature there.
  ASSERT_EQ(list[9]->subobject.Type, D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE);
  auto* library = new DXILLibraySubObject;
  library->desc.DXILLibrary = swd::bytecode(kContractLibrary);
  const wchar_t* const contractNames[] = {L"contractRayGen"};
  library->setExports(contractNames, 1);
  list.append(library);
  list.addExportAssociation(9, contractNames, 1);
  list.append(new GlobalRootSignatureSubObject(nullptr));
  entry.stateObject = list.create(devices[0].d3dDevice.get());
  ASSERT_TRUE(entry.stateObject);
  // The order matters: identifiers are read from the state object just created, slot 3 is then
  // replaced by the test's ray generation, which the dispatch selects as entry 3, and the tables
  // are rebuilt last to take up both.
  scene.collectShaderIdentifiers();
  ComRef<ID3D12StateObjectProperties> properties = getStateObjectProperties(entry.stateObject.get());
  scene.shaderTable.devices[0].rayGenIds[3] = properties->GetShaderIdentifier(L"contractRayGen");
  scene.rebuildShaderTables();

  RayDispatchDesc desc;
  desc.width = kLaunches;
  desc.height = 1;
  desc.devices.append(0);
  scene.dispatchRays(desc, 3, false, nullptr);
  const SceneDeviceRecord& pd = scene.perDevice[0];
  const std::vector<uint8_t> recordBytes = testing::readBack(devices[0], pd.pathState.get(), 0,
                                                             kLaunches * sizeof(ContractRecord),
                                                             D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  const std::vector<uint8_t> resultBytes = testing::readBack(devices[0], pd.intersectionResults.get(), 0,
                                                             kLaunches * sizeof(HLSLIntersectionResult),
                                                             D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  ASSERT_EQ(recordBytes.size(), kLaunches * sizeof(ContractRecord));
  std::vector<ContractRecord> records(kLaunches);
  std::memcpy(records.data(), recordBytes.data(), recordBytes.size());
  std::vector<HLSLIntersectionResult> results(kLaunches);
  std::memcpy(results.data(), resultBytes.data(), resultBytes.size());

  // What Embree sees of the triangle meshes on the same rays.
  std::vector<std::vector<testing::ReferenceGeometry>> meshes;
  std::vector<testing::ReferenceInstance> instances;
  std::vector<testing::ProbeRay> rays;
  for (int k = 0; k < kInstances; ++k) {
    meshes.push_back({{&rig.sources[size_t(k)]->mesh, nullptr}});
    instances.push_back({k, testing::DispatchRig::placement(k), 0xFF, uint32_t(rig.instances[size_t(k)])});
    const swd::RayDesc r = downOnto(uint32_t(k));
    rays.push_back({{r.Origin.x, r.Origin.y, r.Origin.z}, r.TMin, {r.Direction.x, r.Direction.y, r.Direction.z},
                    r.TMax});
  }
  testing::EmbreeInstances reference(meshes, instances);
  const std::vector<testing::TLASProbeHit> expected = reference.trace(rays);

  for (uint32_t i = 0; i < kLaunches; ++i) ASSERT_EQ(records[i].words[0], i + 1) << "launch " << i << " ran";
  for (int k = 0; k < kInstances; ++k) {
    // These are the instances listed in options.boxMeshes, and the two places must agree.
    const bool box = k == 4 || k == 6;
    const BLASWrapper* mesh = rig.meshes[size_t(k)];
    const uint32_t id = uint32_t(rig.instances[size_t(k)]);
    float t = expected[size_t(k)].t;
    uint32_t primitive = expected[size_t(k)].primitive;
    if (box) {
      // The ray meets the box's top face first, at 50 minus its height: a top at 1 would give 49.
      t = 50.0f - mesh->geometryOrder()[0]->constData.bboxMax.z;
      primitive = 0;
    } else {
      ASSERT_TRUE(expected[size_t(k)].hit) << k;
    }
    const ProgramKind kind = box ? ProgramKind::BoxHit : ProgramKind::TriangleHit;
    for (int j = 0; j < 4; ++j) {
      const ContractRecord& r = records[size_t(k * 4 + j)];
      const uint32_t type = kTracedTypes[j];
      SCOPED_TRACE(::testing::Message() << "instance " << k << " ray type " << type);
      uint32_t signatureWord = r.words[1];
      float hitT;
      uint32_t instanceId, prim;
      int32_t blasID, blasGeomID;
      if (type == 0 || (type == 4 && box)) {
        // The shadow programs (ray type 4 of a box mesh borrows the box shadow group).
        signatureWord = r.words[1] & 0xFFFF;
        // Word 1 packs the signature in bits 0 to 15, the mesh id in 16 to 23 and the geometry
        // index in 24 to 31: 0x00050012 reads as signature 0x12, mesh 5, geometry 0. Mesh ids have
        // to stay below 256 for the comparison further down to hold.
        blasID = int32_t((r.words[1] >> 16) & 0xFF);
        blasGeomID = int32_t(r.words[1] >> 24);
        std::memcpy(&hitT, &r.words[2], 4);
        instanceId = r.words[3];
        prim = r.words[4];
        // The expected ray type is 0 even when type 4 was traced, because the borrowed group runs
        // the shadow program.
        EXPECT_EQ(signatureWord, signature(kind, 0));
      } else if (type == 5) {
        const HLSLIntersectionResult& res = results[size_t(k * 4 + j)];
        signatureWord = res.signature;
        hitT = res.t;
        instanceId = res.instanceId;
        prim = res.primitive;
        blasID = res.blasID;
        blasGeomID = res.blasGeomID;
        EXPECT_EQ(signatureWord, signature(kind, 5));
      } else {
        std::memcpy(&hitT, &r.words[2], 4);
        instanceId = r.words[3];
        prim = r.words[4];
        blasID = int32_t(r.words[5]);
        blasGeomID = int32_t(r.words[6]);
        EXPECT_EQ(signatureWord, signature(kind, type));
      }
      // The tolerance grows with the distance and is 0.005 at t = 50.
      EXPECT_NEAR(hitT, t, 1e-4f * t);
      EXPECT_EQ(instanceId, id);
      EXPECT_EQ(prim, primitive);
      EXPECT_EQ(blasID, mesh->meshId());
      EXPECT_EQ(blasGeomID, 0);
    }
  }
  // Every ray type misses the empty structure into its own miss program.
  for (uint32_t type = 0; type < 10; ++type) {
    // Type 5 falls on launch 28 + 5 = 33, and its miss is read from the result buffer at that
    // index, as its hits are.
    const uint32_t i = kEmpty + type;
    const uint32_t word = type == 5 ? results[i].signature : records[i].words[1];
    EXPECT_EQ(word, signature(ProgramKind::Miss, type)) << "ray type " << type;
  }
  for (uint32_t j = 0; j < 3; ++j)
    EXPECT_EQ(records[kCallables + j].words[1], signature(ProgramKind::Callable, j)) << "callable " << j;
  EXPECT_EQ(testing::DeviceMessages::checks(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zedx
