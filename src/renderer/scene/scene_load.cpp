/*
 * Turns a scene file, a proxy mesh or the live link's parsed scene into a scene on the GPU.
 * Scene::loadScene picks the source by flag and extension, calls the importer behind
 * pluginHostLink and gathers the outcome in one SceneImportContext. Unless the load is
 * camera-only, prepareLoaded then takes that context through lights, geometry, acceleration
 * structures, materials and textures, in that order. Errors come back as an ErrorCode, while
 * brokenState records that the scene itself can no longer be drawn. The ImportServices bodies are
 * fallbacks that report a missing importer or do nothing.
 */
#include <strings.h>

#include <algorithm>
#include <string>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "renderer/materials/material_manager.h"
#include "renderer/materials/shading_graph_manager.h"
#include "renderer/scene/import_services.h"
#include "renderer/scene/material_ref.h"
#include "renderer/scene/scene.h"
#include "renderer/textures/texture_manager.h"

namespace zedx {
namespace {

constexpr const char* kLoadOperation = "zedx::Scene::loadScene";

// The callback may be null. Step and step count are fixed at 0 of 1, so the text is the part that
// tells a listener where the load is.
void report(LoadProgressFunction progress, void* user, const char* text) {
  if (progress) progress(user, text, 0, 1);
}

// The text goes through "%s" so that a percent sign in it is not read as a format.
ZUtils::ErrorCode failure(const char* text, int code) {
  ZUtils::ErrorCode error;
  ZUtils::ErrorCode::make(error, kLoadOperation, code, "%s", text);
  return error;
}

// A RefString can hold a null pointer, which strcasecmp must not be given, so a path without an
// extension matches nothing. Case is ignored: "ZEMESH" equals "zemesh".
bool hasExtension(const ZUtils::RefString& extension, const char* wanted) {
  return extension.c_str() && strcasecmp(extension.c_str(), wanted) == 0;
}

// Null when the scene has no host link or the link has no services; the Scene wrappers below turn
// that into the missing importer error. A non-null result therefore also proves that
// pluginHostLink is set.
ImportServices* servicesOf(const Scene& scene) {
  return scene.pluginHostLink ? scene.pluginHostLink->services : nullptr;
}

}  // namespace

// Shared by the fallbacks and by the Scene wrappers, so a missing services object and one without
// an importer give the same text and code -1.
void ImportServices::noImporter(ZUtils::ErrorCode& out) {
  ZUtils::ErrorCode::make(out, kLoadOperation, -1, "No scene importer");
}

ZUtils::ErrorCode ImportServices::parseScene(Scene&, const char*, SceneImportContext&) {
  ZUtils::ErrorCode error;
  noImporter(error);
  return error;
}

ZUtils::ErrorCode ImportServices::createPlugins(Scene&, ZUtils::ZethScene*, const char*, SceneImportContext&) {
  ZUtils::ErrorCode error;
  noImporter(error);
  return error;
}

std::shared_ptr<ProxyRecord> ImportServices::getLoadedZEMesh(Scene&, const char*, SceneImportContext&,
                                                             ZUtils::ErrorCode& error) {
  noImporter(error);
  return nullptr;
}

void ImportServices::releasePendingNodes(ZUtils::ZethDistributedRenderer*) {}
bool ImportServices::hasLiveLink(ZUtils::ZethDistributedRenderer*) { return false; }
// Reports that the lock was not taken, which pairs with the empty unlock below.
bool ImportServices::tryLockLiveLink(ZUtils::ZethDistributedRenderer*) { return false; }
void ImportServices::unlockLiveLink(ZUtils::ZethDistributedRenderer*) {}
LiveLinkStatus ImportServices::liveLinkStatus(ZUtils::ZethDistributedRenderer*) { return {}; }
void ImportServices::collectChanges(ZUtils::ZethDistributedRenderer*, LiveLinkChangeBatch&) {}
LiveLinkState* ImportServices::dependencies(ZUtils::ZethDistributedRenderer*) { return nullptr; }
void ImportServices::recordObjectDependency(ZUtils::ZethDistributedRenderer*, ZUtils::ZethPlugin*, int32_t) {}
void ImportServices::removeDependent(ZUtils::ZethDistributedRenderer*, int32_t) {}
GeometryRecord* ImportServices::loadGeomSource(Scene&, ZUtils::ZethPlugin*, SceneImportContext&,
                                               ZUtils::Transform&) {
  return nullptr;
}
void ImportServices::loadNodeGeometry(Scene&, ZUtils::ZethPlugin*, SceneImportContext&) {}
void ImportServices::loadInstancerItems(Scene&, ZUtils::ZethPlugin*, const ZUtils::Transform*, SceneImportContext&) {}
void ImportServices::loadCamera(Scene&, const ZE::Table<ZUtils::ZethPlugin*>&, SceneImportContext&) {}
void ImportServices::loadGeomStaticMesh(Scene&, ZUtils::ZethPlugin*, BLASWrapper*, GeometryRecord*, MeshLoadStats&) {}

ZUtils::ErrorCode Scene::parseScene(const char* path, SceneImportContext& context) {
  ZUtils::ErrorCode error;
  if (ImportServices* services = servicesOf(*this))
    error = services->parseScene(*this, path, context);
  else
    ImportServices::noImporter(error);
  return error;
}

ZUtils::ErrorCode Scene::createPlugins(ZUtils::ZethScene* parsed, const char* path, SceneImportContext& context) {
  ZUtils::ErrorCode error;
  if (ImportServices* services = servicesOf(*this))
    error = services->createPlugins(*this, parsed, path, context);
  else
    ImportServices::noImporter(error);
  return error;
}

std::shared_ptr<ProxyRecord> Scene::getLoadedZEMesh(const char* path, SceneImportContext& context,
                                                    ZUtils::ErrorCode& error) {
  if (ImportServices* services = servicesOf(*this)) {
    std::shared_ptr<ProxyRecord> proxy = services->getLoadedZEMesh(*this, path, context, error);
    // The context holds a second reference, so the record stays alive after loadProxy has dropped
    // its own.
    context.proxy = proxy;
    return proxy;
  }
  ImportServices::noImporter(error);
  return nullptr;
}

// Deletes the first track that drives the render view and closes the gap, keeping the order of the
// rest. With [camera, other], other moves from index 1 to 0 and the count drops from 2 to 1.
void Scene::dropCameraTrack() {
  ZE::Table<AnimatedTransformTrack*, -1>& tracks = animTracks.tracks;
  for (int i = 0; i < tracks.count(); ++i) {
    if (tracks[i]->target != &renderViewTarget) continue;
    delete tracks[i];
    for (int j = i + 1; j < tracks.count(); ++j) tracks[j - 1] = tracks[j];
    tracks.setCount(tracks.count() - 1);
    break;
  }
}

// Places a proxy mesh as a single object. If the importer returns no record, the error is already
// in result, and outNode and the context's bounds stay as they were. A record without a mesh adds
// no object but still passes on its bounds.
void Scene::loadProxy(const char* path, SceneImportContext& context, int32_t* outNode, ZUtils::ErrorCode& result) {
  setAssetSearchFolders(nullptr);
  std::shared_ptr<ProxyRecord> proxy = getLoadedZEMesh(path, context, result);
  if (!proxy) return;
  const ZUtils::RefString fullName = ZUtils::getFileNamePart(path);
  std::string stem = fullName.c_str() ? fullName.c_str() : "";
  // Cuts at the last dot only: "statue.zemesh" becomes "statue" and "a.b.abc" becomes "a.b".
  if (const size_t dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
  const ZUtils::RefString name(stem.c_str());
  if (proxy->mesh) {
    // Proxies share one BRDF slot, allocated the first time it is needed and reused while
    // proxyBRDF stays assigned.
    if (proxyBRDF == MaterialManager::kUnassigned && materials) {
      materials->dirty = 1;
      materials->allocateBRDF(proxyBRDF);
    }
    // Set on each load and not just at allocation, so a reused slot goes back to mid grey.
    if (proxyBRDF != MaterialManager::kUnassigned) materials->brdf(proxyBRDF).diffuseColor.color = {0.5f, 0.5f, 0.5f};
    // A BRDF slot is passed as its bitwise complement, slot 0 as -1 and slot 3 as -4, so it is
    // negative and cannot be mistaken for an ordinary index.
    const uint32_t ref =
        encodeMaterialRef(proxyBRDF == MaterialManager::kUnassigned ? kUnsetMaterialIndex : ~proxyBRDF);
    const ZUtils::Transform identity;
    // The instance has to exist first, because the tree node stores its index.
    const int32_t instance = mainTLAS->addInstance(proxy->mesh, &identity, ref);
    const int32_t node = objectTree.addObject(identity, ZUtils::Vector{0, 0, 0}, name, -1, instance);
    *outNode = node;
    context.rootNode = node;
  }
  context.bounds = proxy->bounds;
}

// The mask kImportAll replaces the scene, kImportCamera alone touches just the camera, and other
// masks append. A null path without the live link is valid: with kImportAll it leaves an empty
// scene. outNode and outBounds may be null; outBounds is written only once the import has
// succeeded and the load is not camera-only.
ZUtils::ErrorCode Scene::loadScene(const char* path, uint32_t importMask, bool compact, LoadProgressFunction progress,
                                   void* progressUser, int32_t* outNode, float* outBounds, bool fromLiveLink) {
  int32_t ignoredNode = -1;
  if (!outNode) outNode = &ignoredNode;
  *outNode = -1;
  SceneImportContext context;
  context.assetFolders = &assetFolders;
  context.importMask = importMask;
  context.progress = progress;
  context.progressUser = progressUser;

  // Only a full load clears; a failure before anything was cleared leaves the scene as it was.
  const bool full = importMask == kImportAll;
  if (full) {
    clear(0);
    // The wrappers are created only when absent, so a later full load fills the same objects
    // again.
    if (!mainTLAS)
      mainTLAS = new TLASWrapper(devices, ZUtils::RefString("Main TLAS"), materials, &movingInstancesBuffers);
    if (!gizmoTLAS) gizmoTLAS = new TLASWrapper(devices, ZUtils::RefString("Gizmo TLAS"), nullptr, nullptr);
    if (gizmos) {
      gizmos->update(GizmoSettings{});
      gizmos->preSelection.clear();
      gizmos->preSelection.lastId = -1;
      gizmos->previousNavigationState = -1;
      gizmos->buildGizmoMeshes(context.pendingMeshes);
    }
  }
  // An exact comparison, so a mask that combines the camera with other parts keeps the track. It
  // runs before the import, so a track added by the import is not the one removed.
  if (importMask == kImportCamera) dropCameraTrack();

  // Taken after the gizmo meshes were queued: they are built along with the scene but stay out of
  // the loaded mesh count.
  const int32_t before = context.pendingMeshes.count();
  const ZUtils::RefString extension = ZUtils::getFileExtension(path);
  ZUtils::Stopwatch watch;
  watch.start();

  ZUtils::ErrorCode result;
  // The asset this load made, so that a failure removes only that one.
  bool madeAsset = false;
  if (fromLiveLink) {
    setAssetSearchFolders(nullptr);
    // A live link load gets a fresh asset each time, held in loadedAsset and not in the table
    // keyed by path.
    loadedAsset = std::make_shared<LoadedAsset>();
    loadedAsset->id = assetCounter++;
    context.asset = loadedAsset;
    context.assetId = loadedAsset->id;
    context.link = pluginHostLink;
    context.fromLiveLink = 1;
    result = createPlugins(pluginHostLink ? pluginHostLink->parserScene : nullptr, "", context);
    *outNode = context.rootNode;
    // Runs whether or not createPlugins succeeded, so pending nodes are released after a failure
    // too.
    if (ImportServices* services = servicesOf(*this))
      services->releasePendingNodes(pluginHostLink->distributedRenderer);
  } else if (importMask != kImportCamera && (hasExtension(extension, "zemesh") || hasExtension(extension, "abc"))) {
    loadProxy(path, context, outNode, result);
    // A full load has cleared the lights, so a proxy scene brings its own. An append keeps the
    // lights already there.
    if (full) {
      const int32_t index = allocateLight();
      LightRecord& light = *lights[index];
      light.entry.light.type = 2;
      light.entry.light.color[0] = light.entry.light.color[1] = light.entry.light.color[2] = 1.0f;
      light.entry.light.intensity = 1.0f;
      light.transform = ZUtils::Transform{};
      light.transform.m.v[2] = {1, 1, 1};
    }
  } else if (hasExtension(extension, "zescene")) {
    setAssetSearchFolders(path);
    // A path seen before keeps its asset and id; a new one takes the next id from assetCounter.
    auto known = loadedAssets.find(path);
    std::shared_ptr<LoadedAsset> asset;
    if (!known.atEnd()) {
      asset = known.value();
    } else {
      asset = std::make_shared<LoadedAsset>();
      asset->id = assetCounter++;
      asset->fileName = ZUtils::RefString(path);
      loadedAssets.insert(path, asset);
      madeAsset = true;
    }
    context.asset = asset;
    context.assetId = asset->id;
    result = parseScene(path, context);
    *outNode = context.rootNode;
    if (result.failed() && madeAsset) loadedAssets.erase(path);
  } else if (path) {
    ZUtils::ErrorCode::make(result, kLoadOperation, -1, "Unsupported scene format !");
  }

  // Skipped for a null path without the live link, where nothing was imported and result is still
  // a success.
  if (path || fromLiveLink) {
    logMessage("Loading scene took %.2f seconds !", double(watch.elapsed(ZUtils::kMilliseconds)) / 1000.0);
    if (result.failed()) {
      logMessage("Error loading scene: %s", ZUtils::ErrorCode::getText(result).c_str());
      // A full load has released what the heaps and tables still name: the next frame
      // must free the scene rather than draw it.
      if (full) brokenState = 1;
      context.release();
      return result;
    }
  }

  if (importMask != kImportCamera) {
    result = prepareLoaded(path, importMask, compact, context, before, outBounds);
    if (result.failed()) {
      context.release();
      return result;
    }
  }
  animation.cameraChanged = 1;
  view.params.changed = 1;
  if (pickBuffers) pickBuffers->map.clear();
  context.release();
  return result;
}

// Every failure here sets brokenState, for appends too, because the scene's own structures are
// already being changed. Queued GPU work is waited for before returning, since the caller then
// releases the context.
ZUtils::ErrorCode Scene::prepareLoaded(const char* path, uint32_t importMask, bool compact,
                                       SceneImportContext& context, int32_t beforeMeshes, float* outBounds) {
  // The scene's bounds grow with each append, while outBounds receives those of this load alone,
  // as min x, y, z and then max x, y, z.
  sceneBounds.merge(context.bounds);
  if (outBounds) {
    const float values[6] = {context.bounds.min.x, context.bounds.min.y, context.bounds.min.z,
                             context.bounds.max.x, context.bounds.max.y, context.bounds.max.z};
    std::copy(values, values + 6, outBounds);
  }
  report(context.progress, context.progressUser, "Preparing lights ...");
  updateGPULights(false);

  report(context.progress, context.progressUser, "Preparing geometry ...");
  // A separate table of the same pointers, so the count of pendingMeshes that is read further down
  // does not depend on what the build does to its argument.
  ZE::Table<BLASWrapper*> pending;
  for (BLASWrapper* mesh : context.pendingMeshes) pending.append(mesh);
  copyGeometryToGPU(pending);
  GpuMemoryUsage blasTemporary;
  if (!buildBLAS(pending, blasTemporary, compact)) {
    brokenState = 1;
    submitAndWaitAll();
    return failure("Failed to build geometry structures", 2);
  }

  ZUtils::Stopwatch watch;
  watch.start();
  if (compact) {
    gizmoTLAS->compactBLAS();
    if (!mainTLAS->compactBLAS()) {
      brokenState = 1;
      submitAndWaitAll();
      return failure("Failed to compact geometry structures (BLAS)", 2);
    }
  }
  stats.compactSeconds = float(watch.elapsed(ZUtils::kMilliseconds)) / 1000.0f;
  // Reached only after build and compaction have succeeded, so a failed load adds nothing to the
  // count.
  const int32_t added = context.pendingMeshes.count() - beforeMeshes;
  for (SceneDeviceRecord& record : perDevice) record.loadedMeshCount += added;
  stats.compact = compact;
  // The builds' temporary buffers went back to the pools; give their heaps to the system.
  for (Device* device : devices) {
    device->defaultMemory.releaseFreeHeaps();
    device->uploadMemory.releaseFreeHeaps();
  }

  report(context.progress, context.progressUser, "Preparing top-level acceleration structure ...");
  watch.start();
  // An append keeps the scene path of the last full load and the gizmo structure built then.
  if (importMask == kImportAll) {
    stats.scenePath = ZUtils::RefString(path);
    gizmoTLAS->scheduleBuildAS(threadManager, 0);
  }
  // The main structure's hit groups start where the gizmo's end, so the gizmo TLAS has to be
  // scheduled first.
  if (!mainTLAS->scheduleBuildAS(threadManager, gizmoTLAS->getHitGroupEnd())) brokenState = 1;
  submitAndWaitAll();
  // Tested after the wait. A flag still set from before an append makes the append fail here as
  // well.
  if (brokenState) return failure("Failed to build geometry structures (TLAS)", 2);
  const int64_t tlasMs = watch.elapsed(ZUtils::kMilliseconds);
  stats.tlasBuildSeconds = float(tlasMs) / 1000.0f;
  logMessage("TLAS building took %d ms !", int(tlasMs));

  if (shadingGraphs && !shadingGraphs->upload()) brokenState = 1;
  if (materials && !materials->upload()) brokenState = 1;
  if (materials) materials->dirty = 0;
  submitAndWaitAll();
  if (brokenState) return failure("Failed to upload material structures", 2);

  watch.start();
  if (textureManager) textureManager->waitForAll(true);
  stats.textureWaitSeconds = float(watch.elapsed(ZUtils::kMilliseconds)) / 1000.0f;

  const int both = kMemoryDedicated | kMemoryShared;
  logMemoryUsage("BLAS tmp mem   | ", blasTemporary, both);
  logMemoryUsage("Geometry mem   | ", mainTLAS->getMemoryUsage(1), both);
  logMemoryUsage("Instance mem   | ", mainTLAS->getMemoryUsage(2), both);
  logMemoryUsage("BLAS mem       | ", mainTLAS->getMemoryUsage(4), both);
  logMemoryUsage("TLAS mem       | ", mainTLAS->getMemoryUsage(8), both);
  // The parts above are bits 1, 2, 4 and 8; 15 is their sum and asks for all four.
  logMemoryUsage("Total geom mem | ", mainTLAS->getMemoryUsage(15), both);
  logMemoryUsage("Total gizmo mem| ", gizmoTLAS->getMemoryUsage(15), both);
  logMemoryUsage("Texture mem    | ", textureManager ? textureManager->getMemoryUsage() : GpuMemoryUsage{}, both);
  reportProcessMemory();
  logMessage("%s", kSeparatorLine);
  if (devices.count()) devices[0]->defaultMemory.dumpState();
  return ZUtils::ErrorCode();
}

}  // namespace zedx
