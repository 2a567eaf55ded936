/*
 * Pins the ray-tracing pipeline's shader tables, sub-object list, shader identifiers and
 * per-device state objects to literal expected values. The fixture supplies a software device and
 * two local root signatures. Some tests fill a RaytracingPipelineDesc and assemble its sub-objects
 * by hand, while others let a DevicePipelineSet build the state object and read the result back
 * through its properties. CapturedLog and FaultyDevice make log lines and creation failures
 * observable. The last test needs no device and compares the description with the embedded
 * library's own records.
 */
#include "renderer/gpu/rt_pipeline.h"

#include <gtest/gtest.h>

#include <swd/bytecode.h>

#include <cstring>
#include <string>
#include <vector>

#include "renderer/gpu/root_signature_desc_wrapper.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/gpu/testing/captured_log.h"
#include "renderer/gpu/testing/faulty_device.h"
#include "renderer/shaders/rt/rt_library.h"
#include "renderer/shaders/rt/rt_records.h"

namespace zedx {
namespace {

// Copies the pointed-to text into wide strings, because comparing the table's elements directly
// would compare addresses.
std::vector<std::wstring> names(const RaytracingPipelineDesc::Names& table) {
  return {table.begin(), table.end()};
}

// The order is part of the check: 3 callables, 11 ray generation programs, then for each ray type
// its miss followed by the hit programs not listed before. bboxIntersection, at index 19,
// therefore appears once although several box groups import it.
const std::vector<std::wstring> kLibraryExports = {
    L"callableGGXDir", L"callableGGXBRDF", L"sp_callable_stage_generateCameraRay",
    L"sp_raygen_stages_updateOverlay", L"sp_raygen_stages_pathTracing", L"rayGenFindDist", L"collisionSampling",
    L"rayGenCreateImportanceMap", L"sp_raygen_bakeLightTexture", L"sp_raygen_bakeClearCounters",
    L"debugClearOutputBuffer", L"debugDrawSampleLocations", L"debugDrawEnvironmentImportanceMap",
    L"debugDrawEnvironmentImportanceSamples", L"miss_Shadow", L"closestHit_Shadow", L"anyhit_Shadow",
    L"closestHit_BBox_Shadow", L"anyhit_BBox_Shadow", L"bboxIntersection", L"miss_Intersection",
    L"closestHit_Intersection", L"anyHit_Intersection", L"closestHit_BBox_Intersection", L"miss_EvalShadingGraph",
    L"miss_EvalAmbientOcclusion", L"miss_Gizmo", L"closestHit_Gizmo", L"anyHit_Gizmo", L"sp_miss_traceForwardRay",
    L"sp_closestHit_tri_traceForwardRay", L"sp_anyHit_tri_traceForwardRay", L"sp_closestHit_bbox_traceForwardRay",
    L"sp_miss_stage_sampleBRDF", L"sp_miss_stage_evalLight_chooseForwardRay",
    L"sp_miss_stage_evalLightTree_chooseForwardRay", L"sp_miss_stage_evalLightTreeMulti_chooseForwardRay"};

// Declaration order sets the teardown: the signatures are released before devices deletes its
// records. d3d is borrowed from the first record and must not outlive devices.
class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d = devices[0].d3dDevice.get();
    sceneSignature = localSignature(0);
    geometrySignature = localSignature(1);
    // A fatal failure in SetUp keeps gtest from running the test body, so the tests can use both
    // signatures unchecked.
    ASSERT_TRUE(sceneSignature && geometrySignature);
  }
  // Makes a signature with one constant buffer range at register 0 of the given space, so the
  // scene (space 0) and geometry (space 1) bindings don't collide. D3D12 requires the local flag
  // for a signature used in a local root signature sub-object.
  ComRef<ID3D12RootSignature> localSignature(uint32_t space) {
    RootSignatureDescWrapper wrapper;
    wrapper.addDescriptorTable(space)->ranges.append({D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 1, 0, space, 0});
    return wrapper.createRootSignature(d3d, L"local", D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE);
  }
  // Keeps the low byte of each character, which loses nothing for the ASCII export names; null
  // gives an empty string.
  static std::string narrow(const wchar_t* w) {
    std::string s;
    for (; w && *w; ++w) s.push_back(char(*w));
    return s;
  }

  SoftwareDevices devices;
  ID3D12Device* d3d = nullptr;
  ComRef<ID3D12RootSignature> sceneSignature, geometrySignature;
};

TEST_F(PipelineTest, AFreshDescriptionGivesTheFifteenSubObjectsAndItsExportLists) {
  RaytracingPipelineDesc desc;
  desc.fill();
  EXPECT_EQ(names(desc.libraryExports), kLibraryExports);
  // The scene signature covers callables, ray generation and misses, 14 + 10 = 24 names. The 13
  // hit and intersection names go to the geometry signature, and 24 + 13 accounts for all 37
  // exports.
  const std::vector<std::wstring> scene(kLibraryExports.begin(), kLibraryExports.begin() + 14);
  std::vector<std::wstring> expectedScene = scene;
  // Misses come in ray type order, 0 to 9, which is also the order of identifier slots 14 to 23.
  for (const wchar_t* miss : {L"miss_Shadow", L"miss_Intersection", L"miss_EvalShadingGraph",
                              L"miss_EvalAmbientOcclusion", L"miss_Gizmo", L"sp_miss_traceForwardRay",
                              L"sp_miss_stage_sampleBRDF", L"sp_miss_stage_evalLight_chooseForwardRay",
                              L"sp_miss_stage_evalLightTree_chooseForwardRay",
                              L"sp_miss_stage_evalLightTreeMulti_chooseForwardRay"})
    expectedScene.push_back(miss);
  EXPECT_EQ(names(desc.sceneExports), expectedScene);
  EXPECT_EQ(names(desc.missExports), std::vector<std::wstring>(expectedScene.begin() + 14, expectedScene.end()));
  EXPECT_EQ(names(desc.geometryExports),
            (std::vector<std::wstring>{L"closestHit_Shadow", L"anyhit_Shadow", L"closestHit_BBox_Shadow",
                                       L"anyhit_BBox_Shadow", L"bboxIntersection", L"closestHit_Intersection",
                                       L"anyHit_Intersection", L"closestHit_BBox_Intersection", L"closestHit_Gizmo",
                                       L"anyHit_Gizmo", L"sp_closestHit_tri_traceForwardRay",
                                       L"sp_anyHit_tri_traceForwardRay", L"sp_closestHit_bbox_traceForwardRay"}));
  EXPECT_EQ(desc.maxPayloadSize, 52u);
  EXPECT_EQ(desc.maxAttributeSize, 12u);
  // Ray types 0, 1 and 5 have a triangle and a box group and type 4 has a triangle group only: 3 *
  // 2 + 1 = 7.
  ASSERT_EQ(desc.hitGroups.count(), 7);

  StateObjectDesc list;
  // buildSubObjects appends to whatever the list already holds, so this entry at index 0 puts the
  // library at 1, the hit groups at 2 to 8 and the local signatures at 9 and 11. The list takes
  // ownership of the new object.
  list.append(new PipelineConfigSubObject(3));
  desc.buildSubObjects(list, sceneSignature.get(), geometrySignature.get());
  list.append(new GlobalRootSignatureSubObject(nullptr));
  const D3D12_STATE_SUBOBJECT_TYPE expected[15] = {
      D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY,
      D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP,
      D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP,
      D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP,
      D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE,
      D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE,
      D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG,
      D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE};
  // Must be fatal, because the code below indexes the list up to 14.
  ASSERT_EQ(list.count(), 15);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(list[i]->subobject.Type, expected[i]) << i;
  // These static_casts have no runtime check; they rely on the type order compared just above.
  auto* library = static_cast<DXILLibraySubObject*>(list[1]);
  EXPECT_EQ(library->desc.NumExports, 37u);
  EXPECT_EQ(std::wstring(library->desc.pExports[19].Name), L"bboxIntersection");
  // An association names its target by position: the one at 10 points to the scene signature at 9,
  // the one at 12 to the geometry signature at 11. Another sub-object placed earlier in the list
  // would shift all four numbers.
  auto* scene10 = static_cast<ExportAssociationSubObject*>(list[10]);
  auto* geometry12 = static_cast<ExportAssociationSubObject*>(list[12]);
  EXPECT_EQ(scene10->targetIndex, 9u);
  EXPECT_EQ(scene10->desc.NumExports, 24u);
  EXPECT_EQ(geometry12->targetIndex, 11u);
  EXPECT_EQ(geometry12->desc.NumExports, 13u);
  auto* config = static_cast<ShaderConfigSubObject*>(list[13]);
  EXPECT_EQ(config->desc.MaxPayloadSizeInBytes, 52u);
  EXPECT_EQ(config->desc.MaxAttributeSizeInBytes, 12u);
  // Hit groups in table order, typed by their intersection import; box geometry answers
  // find-distance rays, so that group intersects boxes too.
  const struct {
    const wchar_t* name;
    D3D12_HIT_GROUP_TYPE type;
  } groups[7] = {{L"TriShadowHitGroup", D3D12_HIT_GROUP_TYPE_TRIANGLES},
                 {L"BBoxShadowHitGroup", D3D12_HIT_GROUP_TYPE_PROCEDURAL_PRIMITIVE},
                 {L"TriFindDistHitGroup", D3D12_HIT_GROUP_TYPE_TRIANGLES},
                 {L"BBoxFindDistHitGroup", D3D12_HIT_GROUP_TYPE_PROCEDURAL_PRIMITIVE},
                 {L"GizmoHitGroup", D3D12_HIT_GROUP_TYPE_TRIANGLES},
                 {L"TriHitStagesForwardGroup", D3D12_HIT_GROUP_TYPE_TRIANGLES},
                 {L"BBoxHitStagesForwardGroup", D3D12_HIT_GROUP_TYPE_PROCEDURAL_PRIMITIVE}};
  for (int i = 0; i < 7; ++i) {
    // The pipeline config and the library come first, so group i sits at 2 + i; GizmoHitGroup,
    // with i = 4, is at 6.
    auto* h = static_cast<HitProgramSubObject*>(list[2 + i]);
    EXPECT_EQ(std::wstring(h->desc.HitGroupExport), groups[i].name);
    EXPECT_EQ(h->desc.Type, groups[i].type) << i;
  }
  // The state object builds; the associations point into no array once it is gone.
  ComRef<ID3D12StateObject> stateObject = list.create(d3d);
  ASSERT_TRUE(stateObject);
  EXPECT_EQ(scene10->desc.pSubobjectToAssociate, nullptr);
  ComRef<ID3D12StateObjectProperties> properties = getStateObjectProperties(stateObject.get());
  for (const std::wstring& name : kLibraryExports) {
    // Hit and intersection programs are reached through their hit group and have no identifier of
    // their own, so they are skipped. The exports spell both anyhit and anyHit, hence two
    // patterns. The 24 scene names remain.
    const bool program = name.find(L"closestHit") == std::wstring::npos && name.find(L"nyhit") == std::wstring::npos &&
                         name.find(L"nyHit") == std::wstring::npos && name != L"bboxIntersection";
    if (program) {
      EXPECT_NE(properties->GetShaderIdentifier(name.c_str()), nullptr) << narrow(name.c_str());
    }
  }
}

TEST_F(PipelineTest, HitGroupsAndNamesAreUniqueByText) {
  RaytracingPipelineDesc desc;
  const std::wstring owned = L"TriShadowHitGroup";  // same text, another address
  const RaytracingPipelineDesc::HitGroup a{L"TriShadowHitGroup", L"closestHit_Shadow", L"anyhit_Shadow", nullptr};
  const RaytracingPipelineDesc::HitGroup b{owned.c_str(), L"closestHit_Shadow", L"anyhit_Shadow", nullptr};
  desc.addHitGroup(a);
  desc.addHitGroup(b);
  // A group without an export name is ignored as a whole: its closestHit_Gizmo import must not
  // reach the export lists either.
  desc.addHitGroup({nullptr, L"closestHit_Gizmo", nullptr, nullptr});
  EXPECT_EQ(desc.hitGroups.count(), 1);
  EXPECT_EQ(names(desc.libraryExports), (std::vector<std::wstring>{L"closestHit_Shadow", L"anyhit_Shadow"}));
  EXPECT_EQ(names(desc.geometryExports), names(desc.libraryExports));
  // Empty and null names are dropped, so the count stays at the two shadow programs.
  RaytracingPipelineDesc::addUniqueName(desc.libraryExports, L"");
  RaytracingPipelineDesc::addUniqueName(desc.libraryExports, nullptr);
  EXPECT_EQ(desc.libraryExports.count(), 2);

  RaytracingPipelineDesc full;
  full.fill();
  // The box groups of ray types 0, 1 and 5 share the intersection program, which must still be
  // exported and associated only once.
  int intersections = 0, geometryIntersections = 0;
  for (const wchar_t* n : full.libraryExports) intersections += std::wcscmp(n, L"bboxIntersection") == 0;
  for (const wchar_t* n : full.geometryExports) geometryIntersections += std::wcscmp(n, L"bboxIntersection") == 0;
  EXPECT_EQ(intersections, 1);
  EXPECT_EQ(geometryIntersections, 1);
}

TEST_F(PipelineTest, IdentifiersOfTypesWithoutGroupsRepeatRayTypeZero) {
  DevicePipelineSet set(1);
  set.buildPipeline(0, d3d, sceneSignature.get(), geometrySignature.get());
  ASSERT_TRUE(set[0].stateObject);
  ComRef<ID3D12StateObjectProperties> properties = getStateObjectProperties(set[0].stateObject.get());
  // Starts as all null, so a slot that getShaderIdentifiers leaves unwritten fails the check
  // below.
  void* ids[44] = {};
  set[0].desc->getShaderIdentifiers(properties.get(), ids);
  for (int i = 0; i < 44; ++i) EXPECT_NE(ids[i], nullptr) << i;
  EXPECT_EQ(ids[2], properties->GetShaderIdentifier(L"rayGenFindDist"));
  // Callables start at slot 11, so the third one is at 11 + 2 = 13.
  EXPECT_EQ(ids[13], properties->GetShaderIdentifier(L"sp_callable_stage_generateCameraRay"));
  EXPECT_EQ(ids[14 + 7], properties->GetShaderIdentifier(L"sp_miss_stage_evalLight_chooseForwardRay"));
  // These types have neither group, so both of their slots fall back to type 0; for type 6, slot
  // 30 repeats 24 and slot 40 repeats 34. Type 4 is not listed because its triangle slot, 24 + 4 =
  // 28, holds its own group and only its box slot falls back.
  for (int t : {2, 3, 6, 7, 8, 9}) {
    EXPECT_EQ(ids[24 + t], ids[24]) << t;
    EXPECT_EQ(ids[34 + t], ids[34]) << t;
  }
  EXPECT_EQ(ids[24], properties->GetShaderIdentifier(L"TriShadowHitGroup"));
  EXPECT_EQ(ids[34], properties->GetShaderIdentifier(L"BBoxShadowHitGroup"));
  EXPECT_EQ(ids[28], properties->GetShaderIdentifier(L"GizmoHitGroup"));
  EXPECT_EQ(ids[38], ids[34]) << "ray type 4 has no box group of its own";
  EXPECT_EQ(ids[35], properties->GetShaderIdentifier(L"BBoxFindDistHitGroup"));
}

TEST_F(PipelineTest, ARebuildReplacesTheStateObjectAndKeepsTheDescription) {
  testing::CapturedLog log;
  DevicePipelineSet set(1);
  set.buildPipeline(0, d3d, sceneSignature.get(), geometrySignature.get());
  RaytracingPipelineDesc* first = set[0].desc;
  ID3D12StateObject* firstObject = set[0].stateObject.get();
  // The extra reference keeps the first object alive during the rebuild. Without it the second
  // object could be allocated at the same address and the pointer comparison would prove nothing.
  firstObject->AddRef();
  set.buildPipeline(0, d3d, sceneSignature.get(), geometrySignature.get());
  EXPECT_EQ(set[0].desc, first);
  EXPECT_NE(set[0].stateObject.get(), firstObject);
  // Release returns the remaining count, so 0 means the test held the last reference.
  EXPECT_EQ(firstObject->Release(), 0u) << "the set released the first state object";
  EXPECT_EQ(log.count("createStateObject call with D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE took "), 2);
}

TEST_F(PipelineTest, ASharedDescriptionIsDeletedOnce) {
  DevicePipelineSet set(2);
  set.buildPipeline(0, d3d, sceneSignature.get(), geometrySignature.get());
  // Both entries now hold the same raw desc pointer, which must be deleted once, while each ComRef
  // gives up its own reference to the state object.
  set.share(1, 0);
  EXPECT_EQ(set[1].desc, set[0].desc);
  EXPECT_EQ(set[1].stateObject.get(), set[0].stateObject.get());
  set.release();  // the sanitizers see a second delete
  EXPECT_EQ(set.count(), 0);
}

TEST_F(PipelineTest, AFailedStateObjectIsReportedAndLeavesTheEntryEmpty) {
  auto faulty = ComRef<testing::FaultyDevice>::adopt(new testing::FaultyDevice(devices[0].d3dDevice.get()));
  faulty->fail("CreateStateObject", E_OUTOFMEMORY);
  testing::CapturedLog log;
  DevicePipelineSet set(1);
  set.buildPipeline(0, faulty.get(), sceneSignature.get(), geometrySignature.get());
  EXPECT_FALSE(set[0].stateObject);
  ASSERT_EQ(log.reports().size(), 1u);
  // The report quotes the failing call as source text, so rewording that expression in the
  // pipeline code breaks this check.
  EXPECT_NE(log.reports()[0].find("rtDevice->CreateStateObject(&desc, IID_PPV_ARGS(&pipelineState))"),
            std::string::npos);
  EXPECT_NE(set[0].desc, nullptr) << "the description stays for the next build";
}

// The library's programs take exactly their ray type's payload and at most 12 bytes of
// attributes; callables take 4 bytes.
TEST(RayTracingLibrary, ProgramsTakeTheirRayTypesPayloads) {
  RaytracingPipelineDesc desc;
  desc.fill();
  const swd::ShaderLibrary& library = shaders::rayTracingLibrary();
  ASSERT_EQ(library.entryCount, 37u);
  // Library entries are looked up by narrow name, so the wide export name is converted character
  // by character; this works because the names are ASCII.
  auto entry = [&](const wchar_t* name) {
    std::string n;
    for (; *name; ++name) n.push_back(char(*name));
    return swd::findEntry(library, n.c_str());
  };
  // Leaves the test at the first name that does not resolve, so the lookups below can be
  // dereferenced without a null check.
  for (const wchar_t* name : desc.libraryExports) ASSERT_NE(entry(name), nullptr);
  for (int t = 0; t < 10; ++t) {
    const RaytracingPipelineDesc::RayType& type = desc.rayTypes[t];
    EXPECT_EQ(type.payloadSize, shaders::kPayloadSizes[t]);
    // In an entry's record, extra[0] is compared as the payload size and extra[1] as the attribute
    // size.
    EXPECT_EQ(entry(type.missName)->extra[0], shaders::kPayloadSizes[t]) << t;
    for (const RaytracingPipelineDesc::HitGroup* g : {&type.triangleGroup, &type.boxGroup}) {
      if (!g->exportName) continue;
      // Intersection programs have no access to the payload in DXR, so only the other two imports
      // are compared.
      for (const wchar_t* import : {g->closestHit, g->anyHit}) {
        if (!import) continue;
        EXPECT_EQ(entry(import)->extra[0], shaders::kPayloadSizes[t]);
        EXPECT_LE(entry(import)->extra[1], 12u);
      }
    }
  }
  for (const auto& c : desc.callables) EXPECT_EQ(entry(c.exportName)->extra[0], 4u);
}

}  // namespace
}  // namespace zedx
