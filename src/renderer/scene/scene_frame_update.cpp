// The live link's side of a frame: one complete batch of changes applied to the loaded
// scene under the live-link renderer's lock, then the GPU structures it touched rebuilt.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/log.h"
#include "plugin/parameter_readers.h"
#include "renderer/gpu/async_task.h"
#include "renderer/gpu/async_task_manager.h"
#include "renderer/materials/material_manager.h"
#include "renderer/materials/plugin_load_context.h"
#include "renderer/materials/shading_graph_manager.h"
#include "renderer/scene/import_services.h"
#include "renderer/scene/material_ref.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/scene_load_progress.h"
#include "zeth/plugin.h"

namespace zedx {

// Refills one changed mesh from its plug-in on a worker of the task manager.
class AsyncTask_LoadGeomStaticMesh : public AsyncTask {
 public:
  // Keeps references and bare pointers and owns none of them, so everything passed in must outlive
  // the run. processPendingNodes ensures this by waiting for the task manager to drain before it
  // gives up the live-link lock.
  AsyncTask_LoadGeomStaticMesh(ImportServices& services, Scene& scene, ZUtils::ZethPlugin* plugin,
                               BLASWrapper* mesh, GeometryRecord* record, MeshLoadStats& stats)
      : services_(services), scene_(scene), plugin_(plugin), mesh_(mesh), record_(record), stats_(stats) {}
  void run() override { services_.loadGeomStaticMesh(scene_, plugin_, mesh_, record_, stats_); }

 private:
  ImportServices& services_;
  Scene& scene_;
  ZUtils::ZethPlugin* plugin_;
  BLASWrapper* mesh_;
  GeometryRecord* record_;
  MeshLoadStats& stats_;
};

// The working state of one processPendingNodes call, handed to the helpers so they can report what
// they touched. The booleans decide which GPU structures are rebuilt at the end, and flags becomes
// the return value.
struct Scene::FrameStep {
  ImportServices& services;
  ZUtils::ZethDistributedRenderer* renderer;
  LiveLinkChangeBatch batch;
  SceneImportContext context;
  uint32_t flags = 0;
  bool instancesChanged = false;
  bool geometryRebuilt = false;
  bool shapeUpdated = false;
  // Geometry whose last use ended in this step; the end of the step frees what is still unused.
  ZUtils::HashMap<int32_t, uint8_t> candidates{10, 0.8f, 0.25f};

  FrameStep(ImportServices& s, ZUtils::ZethDistributedRenderer* r) : services(s), renderer(r) {}
  LoadedAsset* asset() const { return context.asset.get(); }
};

namespace {

// A null plug-in or a missing type name counts as no match, so callers may pass a parameter that
// was not set.
bool isType(ZUtils::ZethPlugin* plugin, const char* type) {
  const char* name = plugin ? getPluginTypeName(plugin) : nullptr;
  return name && std::strcmp(name, type) == 0;
}

// Node transform composed with the geometry source's own.
ZUtils::Transform compose(const ZUtils::Transform& node, const ZUtils::Transform& source) {
  // The source transform acts first, then the node's. With a node that scales by 2 and moves by
  // 10, and a source offset of 3, the result is 2 * 3 + 10 = 16.
  return {node.m * source.m, node.m * source.offs + node.offs};
}

}  // namespace

// Hands out the most recently freed id first and draws a new one from the counter only when none
// is free. It does not touch activeIndices: the caller counts the object, while freeObjectId does
// its own subtraction.
int32_t Scene::takeObjectId() {
  int32_t id;
  if (freeIndices.count()) {
    id = freeIndices[freeIndices.count() - 1];
    freeIndices.setCount(freeIndices.count() - 1);
    furtherIndex = std::max(furtherIndex, id);
  } else {
    id = nextObjectId++;
    // A new id from the rising counter is above the earlier ones, so no maximum is needed as for a
    // reused id.
    furtherIndex = id;
  }
  return id;
}

// Each id may be freed only once; a second entry in the list would give the same id to two
// objects. Negative ids are ignored and do not change the count.
void Scene::freeObjectId(int32_t id) {
  if (id < 0) return;
  freeIndices.append(id);
  --activeIndices;
}

InstanceNode* Scene::takeInstanceNode() {
  // A recycled node is reset before use, otherwise its old next pointer would tie the new object
  // to a chain that was already dropped.
  if (freeInstanceNodes_.count()) {
    InstanceNode* node = freeInstanceNodes_[freeInstanceNodes_.count() - 1];
    freeInstanceNodes_.setCount(freeInstanceNodes_.count() - 1);
    *node = InstanceNode{};
    return node;
  }
  return new InstanceNode{};
}

void Scene::returnInstanceNode(InstanceNode* node) {
  if (node) freeInstanceNodes_.append(node);
}

// The key and the mesh are read before eraseGeometry, because the record must not be used after
// that call.
void Scene::freeGeometryRecord(FrameStep& step, GeometryRecord* record) {
  const int32_t key = record->key;
  if (record->mesh) mainTLAS->removeMesh(record->mesh);
  step.asset()->eraseGeometry(key);
  step.services.removeDependent(step.renderer, key);
  step.geometryRebuilt = true;
}

// Gives back one use of the mesh's geometry. A count going from 2 to 1 ends here; from 1 to 0 the
// record is freed at once if the batch deletes that geometry. Otherwise it becomes a candidate,
// since a later change in the same batch may use it again.
void Scene::releaseMeshUse(FrameStep& step, BLASWrapper* mesh) {
  if (!mesh || !step.asset()) return;
  GeometryRecord* record = step.asset()->findGeometryOf(mesh);
  if (!record) return;
  if (--record->useCount > 0) return;
  record->useCount = 0;
  const int32_t key = record->key;
  if (step.batch.deletedGeometry.contains(key)) {
    step.batch.deletedGeometry.erase(key);
    freeGeometryRecord(step, record);
  } else {
    step.candidates.insert(key, 1);
  }
}

// Removes the object's instances and returns their nodes to the pool, but leaves the id taken. A
// changed object is reloaded under the same id, so only the deletion loop calls freeObjectId
// afterwards.
void Scene::dropObject(FrameStep& step, int32_t objectId) {
  if (!step.asset()) return;
  auto found = step.asset()->objects.find(objectId);
  if (found.atEnd()) return;
  InstanceNode* node = found.value();
  step.asset()->objects.erase(objectId);
  if (node) step.instancesChanged = true;
  while (node) {
    // Read before the node goes back to the pool, after which it no longer belongs to this chain.
    InstanceNode* next = node->next;
    releaseMeshUse(step, mainTLAS->removeInstance(node->instance));
    returnInstanceNode(node);
    node = next;
  }
}

// Loads an instancer's items as one object. An objectId of -1 asks for a new id and records the
// producer's dependency on it; any other value is used again as it is.
void Scene::loadInstancerObject(FrameStep& step, ZUtils::ZethPlugin* instancer, const ZUtils::Transform* parent,
                                int32_t mode, int32_t objectId, ZUtils::ZethPlugin* producer) {
  SceneImportContext& context = step.context;
  // The context is shared by all loads of the step, so its instancer fields are saved here and put
  // back at the end.
  const int32_t savedMode = context.instancerMode, savedObject = context.instancerObject;
  void* savedRecord = context.instancerRecord;
  context.instancerMode = mode;
  if (objectId == -1) {
    ++activeIndices;
    objectId = takeObjectId();
    step.services.recordObjectDependency(step.renderer, producer, objectId);
  }
  context.instancerObject = objectId;
  // Cleared first, so that a non-null value after the load is the head of this object's own chain
  // of instance nodes.
  context.instancerRecord = nullptr;
  step.services.loadInstancerItems(*this, instancer, parent, context);
  if (context.instancerRecord && step.asset())
    step.asset()->objects.insert(objectId, static_cast<InstanceNode*>(context.instancerRecord));
  step.instancesChanged = true;
  context.instancerMode = savedMode;
  context.instancerObject = savedObject;
  context.instancerRecord = savedRecord;
}

// Applies at most one batch and returns the kFrame flags of what changed, or 0 when nothing was
// applied or the GPU work failed. Deletions come first, then changes, then additions, so freed ids
// and geometry can be used again within the step. Plug-ins are read under the lock; the GPU
// rebuild follows after it is released.
uint32_t Scene::processPendingNodes() {
  ImportServices* services = pluginHostLink ? pluginHostLink->services : nullptr;
  if (!services || !mainTLAS || !gizmoTLAS) return 0;
  ZUtils::ZethDistributedRenderer* renderer = pluginHostLink->distributedRenderer;
  // Without a live link no lock can ever be taken: thirty tries would sleep every frame.
  if (!services->hasLiveLink(renderer)) return 0;

  // The network threads fill the renderer under this lock: never wait on it for long.
  bool locked = false;
  // Sleeps one millisecond after each failed try. If the lock is never won, the changes stay with
  // the renderer for a later call.
  for (int attempt = 0; attempt < kLiveLinkLockTries && !locked; ++attempt) {
    locked = services->tryLockLiveLink(renderer);
    if (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!locked) return 0;

  // Read under the lock, so the numbers belong together. An acknowledged activation of 2 with a
  // count of 3 makes the batch wait; an applied end index of 8 with an end index of 8 means
  // nothing is new.
  const LiveLinkStatus status = services->liveLinkStatus(renderer);
  // A newer scene than the loaded one is reloaded whole by the application; its batches wait.
  if (!status.active || !status.sceneSent || status.acknowledgedActivation < status.activationCount ||
      status.appliedEndIndex >= status.endIndex || !status.changeComplete) {
    services->unlockLiveLink(renderer);
    return 0;
  }

  FrameStep step(*services, renderer);
  services->collectChanges(renderer, step.batch);
  LiveLinkChangeBatch& batch = step.batch;
  SceneImportContext& context = step.context;
  context.importMask = kImportAll;
  context.asset = loadedAsset;
  context.assetId = loadedAsset ? loadedAsset->id : -1;
  context.assetFolders = &assetFolders;
  context.link = pluginHostLink;
  context.fromLiveLink = 1;

  SceneLoadProgress lightProgress;
  lightProgress.assetId = context.assetId;
  lightProgress.assetFolders = &assetFolders;
  lightProgress.fromLiveLink = 1;
  lightProgress.liveLinkRenderer = services->dependencies(renderer);
  lightProgress.asset = loadedAsset;
  PluginLoadContext materialContext;
  materialContext.assetNumber = context.assetId;
  materialContext.resolver = &assetFolders;
  materialContext.liveLink = lightProgress.liveLinkRenderer;

  for (int32_t index : batch.deletedLights) {
    LightRecord* record = lights.find(index);
    if (!record || record->entry.deleted) continue;
    // The shape's instance is removed while the light's record is still there to name it.
    if (record->shapeInstance >= 0) {
      mainTLAS->removeInstance(record->shapeInstance);
      step.instancesChanged = true;
    }
    lights.remove(index);
    step.flags |= kFrameLights;
  }

  for (int32_t id : batch.deletedInstances) {
    // removeInstance hands back the mesh the instance used, and that use is then given up.
    releaseMeshUse(step, mainTLAS->removeInstance(id));
    step.instancesChanged = true;
  }

  for (int32_t id : batch.deletedObjects) {
    dropObject(step, id);
    // The id is freed even if the object had no instances, as dropObject returns early in that
    // case.
    freeObjectId(id);
  }

  if (materials)
    for (int32_t index : batch.deletedMaterials) materials->removeMaterial(index);

  for (const LiveLinkPair& change : batch.changedLights) {
    bool shapeChanged = false, shapeAdded = false;
    if (loadLight(change.key, change.plugin, lightProgress, &shapeChanged, &shapeAdded)) {
      if (shapeAdded) step.instancesChanged = true;
      if (shapeChanged) step.shapeUpdated = true;
    }
    // Set even when loadLight reports failure, so the lights count as changed for each entry in
    // the list.
    step.flags |= kFrameLights;
  }

  if (LoadedAsset* asset = step.asset()) {
    for (const LiveLinkPair& change : batch.changedGeometry) {
      GeometryRecord* record = asset->findGeometry(change.key);
      if (!record || !record->mesh) continue;
      // The same mesh object is emptied and refilled, so instances that refer to it need no
      // update. It also joins pendingMeshes, whose entries are copied to the GPU and built further
      // down.
      mainTLAS->resetMesh(record->mesh);
      context.pendingMeshes.append(record->mesh);
      auto* task = new AsyncTask_LoadGeomStaticMesh(*services, *this, change.plugin, record->mesh, record, stats);
      if (asyncTasks) {
        asyncTasks->submit(task);
      } else {
        // Without a task manager the load runs right here, and finish is called by hand in its
        // place.
        task->run();
        task->finish();
      }
      step.geometryRebuilt = true;
    }
  }

  // A moved node rebuilds the structure, which may move its buffer: its view is rewritten.
  bool nodesMoved = false;
  for (const LiveLinkPair& change : batch.changedNodes) {
    ZUtils::ZethPlugin* node = change.plugin;
    const ZUtils::Transform nodeTransform = getTransformParam(node, "transform");
    ZUtils::Transform sourceTransform;
    ZUtils::ZethPlugin* geometry = getPluginParam(node, "geometry");
    GeometryRecord* record =
        geometry ? services->loadGeomSource(*this, geometry, context, sourceTransform) : nullptr;
    // Without a geometry record the instance keeps what it had.
    if (!record || !record->mesh) continue;
    // Stays unset if the node names no material or there is no material manager.
    int32_t materialIndex = kUnsetMaterialIndex;
    if (ZUtils::ZethPlugin* material = getPluginParam(node, "material"); material && materials)
      materials->getMaterialIndex(materialIndex, material, materialContext);
    const ZUtils::Transform world = compose(nodeTransform, sourceTransform);
    BLASWrapper* previous = mainTLAS->updateInstance(change.key, record->mesh, world, encodeMaterialRef(materialIndex));
    if (previous) {
      // The new use is counted before the old one is released. If both are the same record, the
      // count goes 1, 2, 1 and never touches zero, which would make it a candidate or free it.
      ++record->useCount;
      releaseMeshUse(step, previous);
      step.shapeUpdated = true;
    }
    // This is the scene's own flag, not the step's: it outlasts an early return and is cleared
    // only after a successful build.
    instancesChanged = true;
    nodesMoved = true;
  }

  // A changed object is dropped whole and loaded again under its key. An Instancer is loaded in
  // mode 1 without a parent; a Node over an Instancer2 in mode 2 with the node's transform. Other
  // types are left dropped.
  for (const LiveLinkPair& change : batch.changedObjects) {
    dropObject(step, change.key);
    ZUtils::ZethPlugin* plugin = change.plugin;
    if (isType(plugin, "Instancer")) {
      loadInstancerObject(step, plugin, nullptr, 1, change.key, plugin);
    } else if (isType(plugin, "Node")) {
      ZUtils::ZethPlugin* geometry = getPluginParam(plugin, "geometry");
      if (isType(geometry, "Instancer2")) {
        const ZUtils::Transform parent = getTransformParam(plugin, "transform");
        loadInstancerObject(step, geometry, &parent, 2, change.key, plugin);
      }
    }
    step.instancesChanged = true;
  }

  if (materials)
    for (const LiveLinkPair& change : batch.changedMaterials)
      materials->loadMaterial(change.key, change.plugin, materialContext);

  for (ZUtils::ZethPlugin* plugin : batch.newLights) {
    bool shapeChanged = false, shapeAdded = false;
    // The index -1 stands for a light that has no slot yet, where the changed lights pass their
    // key.
    loadLight(-1, plugin, lightProgress, &shapeChanged, &shapeAdded);
    if (shapeAdded) step.instancesChanged = true;
    step.flags |= kFrameLights;
  }

  for (ZUtils::ZethPlugin* plugin : batch.newNodes) {
    services->loadNodeGeometry(*this, plugin, context);
    step.instancesChanged = true;
  }

  for (ZUtils::ZethPlugin* plugin : batch.newInstancers) {
    loadInstancerObject(step, plugin, nullptr, 1, -1, plugin);
    step.instancesChanged = true;
  }

  if (LoadedAsset* asset = step.asset()) {
    // Looks each key up again, because the record may be gone or back in use by now.
    // freeGeometryRecord does not touch the candidates, so freeing inside the loop does not
    // disturb the iterator.
    for (auto it = step.candidates.begin(); !it.atEnd(); ++it) {
      GeometryRecord* record = asset->findGeometry(it.key());
      if (record && record->useCount <= 0) freeGeometryRecord(step, record);
    }
  }

  if (batch.cameraChanged) {
    services->loadCamera(*this, batch.cameraPlugins, context);
    step.flags |= kFrameCamera;
  }
  if (step.flags & kFrameLights) lightsChanged = true;

  // The geometry loads read plug-ins the network threads may change: finish them under the lock.
  if (asyncTasks) {
    // Counts running tasks as well as queued ones, since a running task is still reading its
    // plug-in.
    while (asyncTasks->pendingCount() + asyncTasks->executingCount() > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  services->releasePendingNodes(renderer);
  // Given back before the GPU work, so the network threads need not wait for the builds.
  services->unlockLiveLink(renderer);

  if (context.pendingMeshes.count()) {
    step.geometryRebuilt = true;
    ZE::Table<BLASWrapper*> pending;
    for (BLASWrapper* mesh : context.pendingMeshes) pending.append(mesh);
    // The vertex data must be on its way to the GPU before the acceleration structures are built
    // from it.
    copyGeometryToGPU(pending);
    GpuMemoryUsage peak;
    // Compaction is tried only if the build succeeded.
    if (!buildBLAS(pending, peak, true) || !mainTLAS->compactBLAS()) {
      brokenState = 1;
      // Work already submitted is waited for even on failure, before the step's data is released.
      submitAndWaitAll();
      batch.release();
      context.release();
      return 0;
    }
    for (Device* device : devices) {
      device->defaultMemory.releaseFreeHeaps();
      device->uploadMemory.releaseFreeHeaps();
    }
  }
  if (instancesChanged) step.flags |= kFrameInstances;

  if (step.geometryRebuilt || step.instancesChanged || step.shapeUpdated || instancesChanged) {
    if (!mainTLAS->scheduleBuildAS(threadManager, gizmoTLAS->getHitGroupEnd())) brokenState = 1;
    submitAndWaitAll();
    if (brokenState) {
      batch.release();
      context.release();
      return 0;
    }
    // Cleared only now that the build went through.
    instancesChanged = false;
    step.flags |= kFrameInstances;
  }

  bool materialsUploaded = false;
  if (materials && materials->dirty) {
    // The shading graphs go up before the materials.
    if (shadingGraphs && !shadingGraphs->upload()) brokenState = 1;
    if (!materials->upload()) brokenState = 1;
    submitAndWaitAll();
    if (brokenState) {
      batch.release();
      context.release();
      return 0;
    }
    // Reached only if both uploads succeeded; after a failure the materials stay dirty.
    materials->dirty = 0;
    materialsUploaded = true;
    step.flags |= kFrameMaterials;
  }

  // Rebuilt geometry needs new descriptor heaps and shader tables, while other changes only need
  // the views bound again. nodesMoved is tested because instancesChanged was already cleared
  // above. A batch that changes only a light without a shape takes neither path.
  if (step.geometryRebuilt) {
    createDescriptorHeaps();
    rebuildShaderTables();
  } else if (step.instancesChanged || step.shapeUpdated || materialsUploaded || nodesMoved) {
    bindResources();
  }
  batch.release();
  context.release();
  return step.flags;
}

}  // namespace zedx
