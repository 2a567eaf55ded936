// The dirt texture's occlusion rays through the device: a ray generation of the test's
// own, in the library's state object, estimates the visibility of points on a floor in
// front of a wall standing on it (the corner of two planes) with rays of ray type 3
// through the scene's real shader table (the miss program signs, hits run nothing), and
// reads the occlusion the corner gives in closed form.
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <gtest/gtest.h>

#include <swd/raytracing.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "renderer/gpu/rt_pipeline.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/scene/primitive_meshes.h"
#include "renderer/scene/testing/device_messages.h"
#include "renderer/scene/testing/dispatch_rig.h"
#include "renderer/scene/testing/readback.h"
#include "renderer/shaders/tracer/ambient_occlusion.h"

namespace zedx {
namespace {

constexpr double kPiD = 3.14159265358979323846;
constexpr float kRadius = 1.0f;
constexpr int kRays = tracer::kMaxOcclusionSamples;
constexpr int kPointsEach = 16;  // estimates averaged per point

// The points' distances to the wall, and whether they trace into the floor.
struct Probe {
  float h;
  int32_t invert;
};
constexpr Probe kProbes[] = {{0.05f, 0}, {0.25f, 0}, {0.5f, 0}, {0.8f, 0}, {2.0f, 0}, {0.25f, 1}};
constexpr uint32_t kLaunches = sizeof(kProbes) / sizeof(kProbes[0]);

struct ProbeRecord {
  uint32_t ran;
  float visibility;
};

void probeRayGen(swd::RayGenContext& c) {
  auto records = c.uav<swd::RWStructuredBuffer<ProbeRecord>>(53);  // s_pathState
  auto tlas = c.srv<swd::RaytracingAccelerationStructure>(0);
  const uint32_t i = c.DispatchRaysIndex().x;
  if (i >= kLaunches) return;
  HLSLTexDirtData d{};
  d.radius = kRadius;
  d.distribution = 1;
  d.numSamples = kRays;
  d.invert = kProbes[i].invert;
  const tracer::TracedOcclusionRays rays(c, tlas);
  // The wall's face is at x = 0; the point stands h in front of it.
  const swd::float3 p{-kProbes[i].h, 0, 0};
  float v = 0;
  for (uint32_t k = 0; k < kPointsEach; ++k)
    v += tracer::occlusionVisibility(d, rays, p, {0, 0, 1}, {0, 0, 1}, 1e-3f, 91u * i + k);
  records.store(i, ProbeRecord{1, v / kPointsEach});
}

const swd::ShaderEntry kProbeEntries[] = {swd::rayGenerationEntry<&probeRayGen>("aoProbeRayGen")};
const swd::ShaderLibrary kProbeLibrary = swd::makeLibrary(kProbeEntries);

ZUtils::Transform box(ZUtils::Vector centre, ZUtils::Vector size) {
  ZUtils::Transform tm;
  tm.m.v[0] = {size.x, 0, 0};
  tm.m.v[1] = {0, size.y, 0};
  tm.m.v[2] = {0, 0, size.z};
  tm.offs = centre;
  return tm;
}

TEST(AmbientOcclusionRays, ACornerOfTwoPlanesHidesWhatTheGeometryGives) {
  testing::DeviceMessages messages;
  SoftwareDevices devices;
  testing::DispatchRigOptions options;
  options.width = 8;
  options.height = 8;
  options.toolMeshes = false;
  options.placements = {ZUtils::Transform{}};
  testing::DispatchRig rig(devices.devices(), options);
  // The floor: the top of a slab 0.5 thick at z = 0; the wall: the face x = 0 of a slab
  // standing on it.
  TLASWrapper& tlas = *rig.scene->mainTLAS;
  BLASWrapper* floor = tlas.addMesh(ZUtils::RefString("floor"));
  const ZUtils::Transform floorBox = box({0, 0, -0.25f}, {40, 40, 0.5f});
  createCubeMesh(*floor, 1.0f, &floorBox);
  BLASWrapper* wall = tlas.addMesh(ZUtils::RefString("wall"));
  const ZUtils::Transform wallBox = box({0.5f, 0, 10}, {1, 40, 20});
  createCubeMesh(*wall, 1.0f, &wallBox);
  rig.meshes = {floor, wall};
  ASSERT_TRUE(rig.build());
  Scene& scene = *rig.scene;

  DevicePipelineSet::Entry& entry = (*rig.pipelines)[0];
  StateObjectDesc list;
  list.append(new PipelineConfigSubObject(3));
  entry.desc->buildSubObjects(list, rig.sceneSignatures[0].get(), rig.geometrySignatures[0].get());
  ASSERT_EQ(list[9]->subobject.Type, D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE);
  auto* library = new DXILLibraySubObject;
  library->desc.DXILLibrary = swd::bytecode(kProbeLibrary);
  const wchar_t* const names[] = {L"aoProbeRayGen"};
  library->setExports(names, 1);
  list.append(library);
  list.addExportAssociation(9, names, 1);
  list.append(new GlobalRootSignatureSubObject(nullptr));
  entry.stateObject = list.create(devices[0].d3dDevice.get());
  ASSERT_TRUE(entry.stateObject);
  scene.collectShaderIdentifiers();
  ComRef<ID3D12StateObjectProperties> properties = getStateObjectProperties(entry.stateObject.get());
  scene.shaderTable.devices[0].rayGenIds[3] = properties->GetShaderIdentifier(L"aoProbeRayGen");
  scene.rebuildShaderTables();

  RayDispatchDesc desc;
  desc.width = kLaunches;
  desc.height = 1;
  desc.devices.append(0);
  scene.dispatchRays(desc, 3, false, nullptr);
  const std::vector<uint8_t> bytes =
      testing::readBack(devices[0], scene.perDevice[0].pathState.get(), 0, kLaunches * sizeof(ProbeRecord),
                        D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  ASSERT_EQ(bytes.size(), kLaunches * sizeof(ProbeRecord));
  std::vector<ProbeRecord> records(kLaunches);
  std::memcpy(records.data(), bytes.data(), bytes.size());

  for (uint32_t i = 0; i < kLaunches; ++i) {
    const Probe& p = kProbes[i];
    SCOPED_TRACE(::testing::Message() << "h " << p.h << (p.invert ? ", inverted" : ""));
    ASSERT_EQ(records[i].ran, 1u);
    // Cosine rays project to the unit disc; the wall hides its segment beyond h / R.
    const double a = std::min(1.0, double(p.h) / kRadius);
    double expected = 1.0 - (std::acos(a) - a * std::sqrt(1.0 - a * a)) / kPiD;
    // Into the slab: a cosine ray leaves through its bottom, 0.5 below, beyond the radius
    // only when cos^2 theta < (0.5 / R)^2.
    if (p.invert) expected = std::pow((0.5 - 1e-3) / kRadius, 2.0);
    EXPECT_NEAR(records[i].visibility, expected, 0.01);
  }
}

}  // namespace
}  // namespace zedx
