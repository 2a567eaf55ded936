/*
 * Builds a complete scene that rays can be dispatched into, and reads results back from the
 * devices. The build runs from meshes and their acceleration structures through pipelines, outputs
 * and constant buffers to shader tables, and ends by writing the camera, with each stage using
 * what the earlier ones left in the scene. The GPU work submitted here is waited for before the
 * function that submitted it returns, so temporaries can be released and readback buffers read
 * straight away.
 */
#include "renderer/scene/testing/dispatch_rig.h"

#include <algorithm>
#include <cstring>

#include <swd/shader.h>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/gpu_memory_manager.h"
#include "renderer/gpu/resources.h"
#include "renderer/gpu/view_params.h"
#include "renderer/scene/material_ref.h"
#include "renderer/scene/testing/tool_meshes.h"

namespace zedx::testing {

DispatchRig::DispatchRig(const ZE::Table<Device*>& deviceTable, const DispatchRigOptions& o,
                         ZUtils::ThreadManager* pool)
    : options(o), devices(deviceTable), threads(pool ? pool : ZUtils::createThreadManager()), ownsThreads(!pool) {
  // The scene receives plain pointers to the pipeline set and the thread pool, so both have to
  // exist before it and outlive it.
  pipelines = std::make_unique<DevicePipelineSet>(devices.count());
  scene = std::make_unique<Scene>(devices, pipelines.get(), threads, nullptr, nullptr);
  scene->renderWidth = options.width;
  scene->renderHeight = options.height;
}

DispatchRig::~DispatchRig() {
  // The devices have to be idle before anything they may still be using is released. After that
  // the scene goes first, then the pipelines it points to, and last the pool, which is deleted
  // only if the rig created it.
  for (Device* d : devices) d->cmdWrapper->waitForGpu();
  scene.reset();
  pipelines.reset();
  if (ownsThreads) ZUtils::deleteThreadManager(threads);
}

ZUtils::Transform DispatchRig::placement(int i) {
  ZUtils::Transform tm;
  // Mesh 3 sits at the origin and neighbours are 3 units apart, so indices 0 to 6 run from x = -9
  // to x = 9.
  tm.offs = {3.0f * float(i - 3), 0, 0};
  return tm;
}

HLSLCameraData DispatchRig::toolCamera(uint32_t width, uint32_t height) {
  ViewParams view;
  view.width = int32_t(width);
  view.height = int32_t(height);
  // The three axes are perpendicular to each other. The view goes against axisZ, along (0, 1,
  // -0.5), so from (0, -20, 10) it passes through the origin, the middle of the row of tool
  // meshes.
  view.axisX = {1, 0, 0};
  view.axisY = {0, 0.5f, 1};
  view.axisZ = {0, -1, 0.5f};
  view.position = {0, -20, 10};
  view.fov = 60.0f;
  view.physical.filmWidth = 36.0f;
  view.physical.zoomFactor = 1.0f;
  view.physical.apertureDist = 1.0f;
  HLSLCameraData camera{};
  view.update(camera);
  return camera;
}

bool DispatchRig::buildMeshes() {
  TLASWrapper& tlas = *scene->mainTLAS;
  ZE::Table<BLASWrapper*> pending;
  for (BLASWrapper* mesh : meshes) pending.append(mesh);  // the caller's own, first
  if (options.toolMeshes) {
    for (int i = 0; i < kToolMeshCount; ++i) {
      const ToolMesh& shape = kToolMeshes[i];
      BLASWrapper* mesh = tlas.addMesh(ZUtils::RefString(shape.name));
      shape.create(*mesh);
      // Sources gets entries for tool meshes only. If the caller listed two meshes of its own,
      // sources[0] belongs to meshes[2].
      sources.push_back(std::make_unique<PrimitiveMeshData>());
      shape.make(*sources.back());
      meshes.push_back(mesh);
      pending.append(mesh);
    }
  }
  if (pending.count()) {
    scene->copyGeometryToGPU(pending);
    GpuMemoryUsage peak;
    if (!scene->buildBLAS(pending, peak, false)) return false;
  }
  // These indices count through the whole mesh list, in which the caller's own meshes come before
  // the tool meshes.
  for (int i : options.boxMeshes) {
    TableOfTmpResources temporaries;
    BLASWrapper::ScheduleTimes times;
    if (!meshes[size_t(i)]->scheduleBuildAS(BLASWrapper::kBuildBoxes, nullptr, temporaries, times, false))
      return false;
    // The temporaries belong to this loop pass, so the build has to finish on the GPU before they
    // go out of scope.
    scene->submitAndWaitAll();
    // The box structure has just been built for this mesh, so its triangle structure no longer
    // counts as current on any device.
    for (int d = 0; d < devices.count(); ++d) meshes[size_t(i)]->deviceState(d).triangleBLASCurrent = false;
  }
  for (size_t i = 0; i < meshes.size(); ++i) {
    if (!options.placements.empty()) {
      // Instances are grouped by mesh: with 2 placements, instances[2 * m + p] is mesh m at
      // placement p.
      for (const ZUtils::Transform& tm : options.placements)
        instances.push_back(tlas.addInstance(meshes[i], &tm, encodeMaterialRef(0)));
      continue;
    }
    const ZUtils::Transform tm = placement(int(i));
    instances.push_back(tlas.addInstance(meshes[i], &tm, encodeMaterialRef(0)));
  }
  const bool ok = tlas.scheduleBuildAS(threads, scene->gizmoTLAS->getHitGroupEnd());
  // Submits and waits even when scheduling failed, so no recorded work is left pending when the
  // result is returned.
  scene->submitAndWaitAll();
  return ok;
}

bool DispatchRig::buildPipelines() {
  // A failed device does not stop the loop, so after one call the signature lists have an entry
  // for each device and can be indexed by d.
  bool ok = true;
  for (int d = 0; d < devices.count(); ++d) {
    sceneSignatures.push_back(scene->createSceneLocalRootSignature(d, true));
    geometrySignatures.push_back(scene->createGeometryLocalRootSignature(d));
    pipelines->buildPipeline(d, devices[d]->d3dDevice.get(), sceneSignatures.back().get(),
                             geometrySignatures.back().get());
    ok &= bool((*pipelines)[d].stateObject);
  }
  return ok;
}

// The order matters: shader identifiers come from the state objects, the shader tables are filled
// from those identifiers, and the camera can only be written once the constant buffers exist,
// since setCamera skips a device that has none. Outputs are created on device 0 alone.
bool DispatchRig::build() {
  if (!buildMeshes()) return false;
  if (!buildPipelines()) return false;
  for (int s = 0; s < kOutputSets; ++s)
    if (!createOutputSet(*devices[0], options.width, options.height, s, outputs[s])) return false;
  if (!scene->createConstantBuffers(outputs)) return false;
  scene->collectShaderIdentifiers();
  scene->rebuildShaderTables();
  setCamera(toolCamera(options.width, options.height));
  return true;
}

void DispatchRig::setCamera(const HLSLCameraData& camera) {
  // The whole block is overwritten, with fields other than the cameras set to zero. The previous
  // frame gets the same camera, so the view shows no motion between frames.
  HLSLPerFrameData frame{};
  frame.cam = camera;
  frame.camPrevFrame = camera;
  for (int d = 0; d < devices.count(); ++d)
    if (ID3D12Resource* cb = scene->perDevice[d].perFrameCB.get()) uploadToBuffer(cb, &frame, sizeof frame);
}

std::vector<int32_t> DispatchRig::readIds(int d) {
  Device& device = *devices[d];
  SceneDeviceRecord& pd = scene->perDevice[d];
  // One 32-bit id per pixel: the default 64 x 32 view gives 8192 bytes and 2048 ids.
  const uint64_t bytes = uint64_t(options.width) * options.height * 4;
  CommandWrapper& commands = *device.cmdWrapper;
  commands.transitionBarrier(pd.closestHitIds.get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                             D3D12_RESOURCE_STATE_COPY_SOURCE);
  commands.cmdList->CopyBufferRegion(pd.closestHitIdsReadback.get(), 0, pd.closestHitIds.get(), 0, bytes);
  commands.transitionBarrier(pd.closestHitIds.get(), D3D12_RESOURCE_STATE_COPY_SOURCE,
                             D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  commands.executeAndSignal();
  commands.waitForGpu();
  std::vector<int32_t> ids(size_t(bytes / 4));
  readFromBuffer(ids.data(), pd.closestHitIdsReadback.get(), size_t(bytes));
  return ids;
}

std::vector<float> DispatchRig::readTexture(int d, ID3D12Resource* resource) {
  Device& device = *devices[d];
  const D3D12_RESOURCE_DESC desc = resource->GetDesc();
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
  UINT rows = 0;
  UINT64 rowBytes = 0, total = 0;
  // Asks the device for the buffer layout of mip 0. Direct3D 12 aligns each row to 256 bytes, so a
  // row of 10 texels of 16 bytes holds 160 bytes of data but takes up 256.
  device.d3dDevice->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, &rows, &rowBytes, &total);
  GpuAllocationHandle readback =
      device.readbackMemory.allocate(kTierTemp1, total, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST);
  // An empty result means that the readback buffer could not be allocated; nothing has been
  // recorded at that point.
  if (!readback) return {};
  CommandWrapper& commands = *device.cmdWrapper;
  commands.transitionBarrier(resource, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
  D3D12_TEXTURE_COPY_LOCATION dst{readback.get(), D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT, {}};
  dst.PlacedFootprint = footprint;
  D3D12_TEXTURE_COPY_LOCATION src{resource, D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX, {}};
  src.SubresourceIndex = 0;
  commands.cmdList->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  commands.transitionBarrier(resource, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  commands.executeAndSignal();
  commands.waitForGpu();
  std::vector<uint8_t> bytes(static_cast<size_t>(total));
  readFromBuffer(bytes.data(), readback.get(), bytes.size());
  const uint32_t texel = swd::formatSize(desc.Format);
  std::vector<float> pixels(size_t(desc.Width) * desc.Height * 4, 0.0f);
  for (UINT y = 0; y < desc.Height; ++y)
    for (UINT64 x = 0; x < desc.Width; ++x) {
      // Rows are stepped by the padded pitch, while the result is packed without gaps: in a
      // texture 64 wide, texel (2, 1) starts at float (64 + 2) * 4 = 264.
      const uint8_t* p = bytes.data() + footprint.Offset + uint64_t(y) * footprint.Footprint.RowPitch + x * texel;
      swd::float4 v = swd::loadTexel(desc.Format, p);
      for (int c = 0; c < 4; ++c) pixels[(size_t(y) * desc.Width + x) * 4 + size_t(c)] = v[c];
    }
  return pixels;
}

}  // namespace zedx::testing
