/*
 * Sets up a scene on the software devices and fills it by direct calls instead of an import. The
 * constructor makes the dispatch rig and its scene on the shared pool; buildSmallScene then adds
 * meshes, instances, lights and tree nodes in that order, since each step uses handles or indices
 * from the one before. It ends in rebuild, which callers also use after changing instances. The
 * pool handed to the scene forwards its work and counts one kind of job on the way.
 */
#include "renderer/scene/testing/scene_rig.h"

#include <cmath>
#include <cstring>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/scene/material_ref.h"
#include "renderer/scene/primitive_meshes.h"

namespace zedx::testing {

CountingThreadManager::CountingThreadManager() : pool_(ZUtils::createThreadManager()) {}
CountingThreadManager::~CountingThreadManager() { ZUtils::deleteThreadManager(pool_); }

int CountingThreadManager::runMultiThreaded(int threadCount, ZUtils::MultiThreaded* job,
                                            ZUtils::ProgressCallback* progress, int reportProgress) {
  const char* name = job ? job->getName() : nullptr;
  // Jobs are told apart by name alone, and a job without a name is forwarded uncounted. One
  // matching run over 2 threads adds 1 to submitJobs and 2 to submitParts.
  if (name && std::strcmp(name, "SubmitAndWaitAllMT") == 0) {
    submitJobs.fetch_add(1);
    submitParts.fetch_add(threadCount);
  }
  return pool_->runMultiThreaded(threadCount, job, progress, reportProgress);
}

namespace {

// The rows hold the turned axes: 30 degrees gives row 0 as about (0.87, 0.5, 0) and row 1 as about
// (-0.5, 0.87, 0). The offset is stored as given, not turned.
ZUtils::Transform turnAboutZ(float degrees, ZUtils::Vector offset) {
  const float a = degrees * 3.14159265f / 180.0f;
  ZUtils::Transform tm;
  tm.m.v[0] = {std::cos(a), std::sin(a), 0};
  tm.m.v[1] = {-std::sin(a), std::cos(a), 0};
  tm.m.v[2] = {0, 0, 1};
  tm.offs = offset;
  return tm;
}

}  // namespace

ZUtils::Transform SceneRig::boxesTransform() { return turnAboutZ(30, {1, 2, 0}); }
ZUtils::Transform SceneRig::box0World() { return turnAboutZ(30, {-2, 0, 0}); }
ZUtils::Transform SceneRig::box1World() {
  ZUtils::Transform tm = turnAboutZ(75, {3, 1, 0.5f});
  // Replaces the unit z row, so this is the one transform here that is not rigid: lengths along
  // that axis double.
  tm.m.v[2] = {0, 0, 2};  // stretched along its own z
  return tm;
}
ZUtils::Transform SceneRig::ballWorld() { return turnAboutZ(0, {0, 4, 3}); }
ZUtils::Transform SceneRig::lampWorld() { return turnAboutZ(0, {0, -3, 6}); }

SceneRig::SceneRig(ImportServices* services, uint32_t width, uint32_t height) {
  DispatchRigOptions options;
  options.toolMeshes = false;
  options.width = width;
  options.height = height;
  dispatch = std::make_unique<DispatchRig>(devices.devices(), options, &threads);
  if (services) {
    // The rig's scene, made again with the import services.
    dispatch->scene.reset();
    dispatch->scene = std::make_unique<Scene>(devices.devices(), dispatch->pipelines.get(), &threads, nullptr,
                                              nullptr, nullptr, services);
    // The constructor call above carries no render size, so the new scene gets it here, the same
    // as in the options.
    dispatch->scene->renderWidth = options.width;
    dispatch->scene->renderHeight = options.height;
  }
}

SceneRig::~SceneRig() {
  // Direct3D 12 does not keep resources alive for work still running, so each device goes idle
  // before the scene is released. The devices and the pool are members and outlive it.
  for (Device* d : devices.devices()) d->cmdWrapper->waitForGpu();
  dispatch.reset();
}

bool SceneRig::buildSmallScene() {
  Scene& s = scene();
  TLASWrapper& tlas = *s.mainTLAS;
  small.box = tlas.addMesh(ZUtils::RefString("Box"));
  createCubeMesh(*small.box, 1.0f);
  small.ball = tlas.addMesh(ZUtils::RefString("Ball"));
  createSphereMesh(*small.ball, 0.5f, 8);
  ZE::Table<BLASWrapper*> pending;
  pending.append(small.box);
  pending.append(small.ball);
  // The geometry has to be on the GPU before the bottom levels are built from it, and those have
  // to exist before rebuild, because the top-level layout skips a mesh without them.
  s.copyGeometryToGPU(pending);
  GpuMemoryUsage peak;
  if (!s.buildBLAS(pending, peak, false)) return false;

  const ZUtils::Transform t0 = box0World(), t1 = box1World(), tb = ballWorld();
  small.box0 = tlas.addInstance(small.box, &t0, encodeMaterialRef(0));
  small.box1 = tlas.addInstance(small.box, &t1, encodeMaterialRef(0));
  small.ballInstance = tlas.addInstance(small.ball, &tb, encodeMaterialRef(0));

  // The file the meshes came from counts their instances.
  auto asset = std::make_shared<LoadedAsset>();
  asset->fileName = ZUtils::RefString("small.zescene");
  // One use for each of the two box instances, box0 and box1.
  asset->addUse(small.box);
  asset->addUse(small.box);
  s.loadedAssets.insert("small.zescene", asset);
  s.loadedAsset = asset;

  small.lamp = s.allocateLight();
  small.panel = s.allocateLight();
  LightRecord& lamp = *s.lights[small.lamp];
  lamp.entry.light.type = kLightOmni;
  lamp.transform = lampWorld();
  LightRecord& panel = *s.lights[small.panel];
  panel.entry.light.type = kLightRectangle;
  panel.transform = tb;
  // The light and its shape are linked both ways: the record names the instance, and shapeToLight
  // leads from the instance back to the light.
  panel.shapeInstance = small.ballInstance;
  panel.sunCachedData = new SunCachedData();
  s.lights.shapeToLight.insert(small.ballInstance, small.panel);

  ObjectTree& tree = s.objectTree;
  const ZUtils::Vector none{};
  small.world = tree.addObject(ZUtils::Transform{}, none, ZUtils::RefString("world"), -1, -1);
  small.boxes = tree.addObject(boxesTransform(), none, ZUtils::RefString("boxes"), small.world, -1);
  small.box0Node = tree.addObject(t0, none, ZUtils::RefString("box0"), small.boxes, small.box0);
  small.box1Node = tree.addObject(t1, ZUtils::Vector{0.5f, 0.5f, 0.5f}, ZUtils::RefString("box1"), small.boxes,
                                  small.box1);
  // Light nodes carry -100 minus the light index where instance nodes carry an instance id and
  // groups -1: index 0 gives -100, index 1 gives -101. The same number goes into the light's uid
  // below.
  small.lampNode = tree.addObject(lampWorld(), none, ZUtils::RefString("lamp"), small.world, -100 - small.lamp);
  small.panelNode = tree.addObject(tb, none, ZUtils::RefString("panel"), small.world, -100 - small.panel);
  s.lights[small.lamp]->entry.uid = -100 - small.lamp;
  s.lights[small.panel]->entry.uid = -100 - small.panel;
  return dispatch->buildPipelines() && rebuild();
}

bool SceneRig::rebuild() {
  Scene& s = scene();
  // Hit groups of the main structure start where those of the gizmo structure end, so the two do
  // not share records.
  const bool built = s.mainTLAS->scheduleBuildAS(&threads, s.gizmoTLAS->getHitGroupEnd());
  // Submits even when scheduling failed, so recorded work does not linger in the lists after the
  // early return.
  s.submitAndWaitAll();
  if (!built) return false;
  // Only the first call makes the output sets and constant buffers; later calls find the constant
  // buffer and just make the descriptor heaps again.
  if (!s.perDevice[0].perFrameCB) {
    for (int k = 0; k < kOutputSets; ++k)
      if (!createOutputSet(devices[0], dispatch->options.width,
                           dispatch->options.height, k, dispatch->outputs[k]))
        return false;
    if (!s.createConstantBuffers(dispatch->outputs)) return false;
  } else if (!s.createDescriptorHeaps()) {
    return false;
  }
  s.collectShaderIdentifiers();
  s.rebuildShaderTables();
  return true;
}

}  // namespace zedx::testing
