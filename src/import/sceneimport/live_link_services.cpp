// The scene import's live-link side of ImportServices: the two renderer objects, their
// lock and state, the change collection, and the converters the per-frame step calls.
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include "import/sceneimport/live_link_renderers.h"
#include "import/sceneimport/loaded_geometry.h"
#include "import/sceneimport/scene_importer.h"
#include "import/sceneimport/static_mesh_task.h"
#include "renderer/scene/scene.h"
#include "zeth/dr_library.h"

namespace zedx {
namespace {

// The methods below that are handed a base renderer pointer go through this cast. It gives null
// both for a null pointer and for a renderer of another class, and they treat either as having no
// live link.
TesmorZethDistributedRenderer* own(ZUtils::ZethDistributedRenderer* renderer) {
  return dynamic_cast<TesmorZethDistributedRenderer*>(renderer);
}

}  // namespace

// The asset's record of a loaded geometry, keyed by its mesh index (made when new).
GeometryRecord* geometryRecordOf(LoadedAsset& asset, LoadedGeometry* geometry) {
  // The mesh index is the record's key, so a geometry without a mesh cannot be filed.
  if (!geometry || !geometry->mesh) return nullptr;
  const int32_t key = geometry->mesh->meshId();
  GeometryRecord* record = asset.findGeometry(key);
  if (!record) record = asset.addGeometry(key, geometry->mesh);
  // Set on a found record as well as on a new one, so the record points at the geometry loaded
  // last.
  if (record) record->dependency = geometry;
  return record;
}

// Looks the renderer up through the link once and keeps it in the context, where the next call
// finds it. The loading methods below call this for that effect and ignore the result.
TesmorZethDistributedRenderer* SceneImporter::liveLinkOf(SceneImportContext& context) {
  if (!context.fromLiveLink) return nullptr;
  if (auto* known = dynamic_cast<TesmorZethDistributedRenderer*>(context.liveLinkRenderer)) return known;
  TesmorZethDistributedRenderer* live = context.link ? own(context.link->distributedRenderer) : nullptr;
  if (live && !context.liveLinkRenderer) context.liveLinkRenderer = live;
  return live;
}

ZUtils::ZethPluginRenderer* SceneImporter::createPluginRenderer(Scene&) {
  auto* renderer = new TesmorZethPluginRenderer();
  renderer->init();
  return renderer;
}

ZUtils::ZethDistributedRenderer* SceneImporter::createDistributedRenderer(ZUtils::ZethScene* parserScene) {
  return new TesmorZethDistributedRenderer(parserScene);
}

bool SceneImporter::clientConnected(ZUtils::ZethDistributedRenderer* renderer) {
  TesmorZethDistributedRenderer* live = own(renderer);
  if (!live) return false;
  live->lock();
  // Copied under the lock and returned after it, so the answer is a snapshot that may be out of
  // date when the caller uses it.
  const bool connected = live->active != 0;
  live->unlock();
  return connected;
}

ZUtils::ErrorCode SceneImporter::doneServer() { return ZUtils::doneServer(); }

void SceneImporter::releasePendingNodes(ZUtils::ZethDistributedRenderer* renderer) {
  if (TesmorZethDistributedRenderer* live = own(renderer)) {
    live->lock();
    // A set loadCaughtUp uses up one call: the flag is cleared and the pending ids stay for the
    // next frame. The call after that releases them.
    if (live->loadCaughtUp)
      live->loadCaughtUp = 0;
    else
      live->releasePendingNodes();
    live->unlock();
  }
}

bool SceneImporter::hasLiveLink(ZUtils::ZethDistributedRenderer* renderer) { return own(renderer) != nullptr; }

// False means either a busy lock or no live link; hasLiveLink tells the two apart. After true the
// caller owes an unlockLiveLink.
bool SceneImporter::tryLockLiveLink(ZUtils::ZethDistributedRenderer* renderer) {
  TesmorZethDistributedRenderer* live = own(renderer);
  return live && live->tryLock();
}

void SceneImporter::unlockLiveLink(ZUtils::ZethDistributedRenderer* renderer) {
  if (TesmorZethDistributedRenderer* live = own(renderer)) live->unlock();
}

LiveLinkStatus SceneImporter::liveLinkStatus(ZUtils::ZethDistributedRenderer* renderer) {
  TesmorZethDistributedRenderer* live = own(renderer);
  return live ? live->status() : LiveLinkStatus{};
}

void SceneImporter::collectChanges(ZUtils::ZethDistributedRenderer* renderer, LiveLinkChangeBatch& batch) {
  // Takes no lock itself, unlike releasePendingNodes, so the caller should already hold it while a
  // client can send blocks.
  if (TesmorZethDistributedRenderer* live = own(renderer)) live->collectChanges(batch);
}

// The renderer object is itself the state, so the pointer lasts only as long as the renderer.
LiveLinkState* SceneImporter::dependencies(ZUtils::ZethDistributedRenderer* renderer) { return own(renderer); }

void SceneImporter::recordObjectDependency(ZUtils::ZethDistributedRenderer* renderer, ZUtils::ZethPlugin* plugin,
                                           int32_t objectId) {
  if (TesmorZethDistributedRenderer* live = own(renderer)) live->setDependency(plugin, kDependencyInstancer, objectId);
}

void SceneImporter::removeDependent(ZUtils::ZethDistributedRenderer* renderer, int32_t key) {
  if (TesmorZethDistributedRenderer* live = own(renderer)) live->removeDependent(key);
}

GeometryRecord* SceneImporter::loadGeomSource(Scene& scene, ZUtils::ZethPlugin* geometry,
                                              SceneImportContext& context, ZUtils::Transform& sourceTransform) {
  liveLinkOf(context);
  ZUtils::ErrorCode error;
  LoadedGeometry* loaded = loadGeomSource(scene, geometry, context, sourceTransform, error);
  // The error's details are dropped here. The caller sees a failure only as a null record, and a
  // geometry that came back together with an error is still filed.
  error.reset();
  if (!loaded || !context.asset) return nullptr;
  return geometryRecordOf(*context.asset, loaded);
}

void SceneImporter::loadNodeGeometry(Scene& scene, ZUtils::ZethPlugin* node, SceneImportContext& context) {
  liveLinkOf(context);
  loadNode(scene, node, context);
}

void SceneImporter::loadInstancerItems(Scene& scene, ZUtils::ZethPlugin* instancer, const ZUtils::Transform* parent,
                                       SceneImportContext& context) {
  liveLinkOf(context);
  // The step took the object's number; the instances made under it are handed back in
  // the record for the step to file.
  const int32_t savedDependency = context.dependencyId;
  // Instances made by the call below carry the instancer's object number; outside a live link they
  // get -1.
  context.dependencyId = context.fromLiveLink ? context.instancerObject : -1;
  // Cleared first so that a record left by an earlier instancer is not taken for this one's.
  context.instancerRecord = nullptr;
  loadInstancerItems(scene, instancer, parent, 0, 1, context);
  context.dependencyId = savedDependency;
}

void SceneImporter::loadGeomStaticMesh(Scene& scene, ZUtils::ZethPlugin* geometry, BLASWrapper* mesh,
                                       GeometryRecord* record, MeshLoadStats& stats) {
  LoadedGeometry scratch;
  // Without a linked geometry the result goes to a scratch object that ends with this call. The
  // cast relies on dependency holding a LoadedGeometry, which is what geometryRecordOf stores.
  auto* loaded = record && record->dependency ? static_cast<LoadedGeometry*>(record->dependency) : &scratch;
  AsyncTask_LoadGeomStaticMesh task(geometry, mesh, loaded, &stats);
  // Run directly, because the task holds pointers to the local scratch object and the caller's
  // stats.
  task.run();
  (void)scene;
}

}  // namespace zedx
