/*
 * Plays a live link from values the test sets: status and lock come from public fields, changes
 * from queued callbacks, and most overrides append a line to a call log. Nodes and instancers both
 * get their mesh through loadGeomSource, which keeps one record per geometry plug-in in the
 * context's asset. The mutex covers the log and the key table; the public fields are changed
 * without it.
 */
#include "renderer/scene/testing/fake_live_link.h"

#include "plugin/parameter_readers.h"
#include "renderer/scene/material_ref.h"
#include "renderer/scene/primitive_meshes.h"
#include "zeth/plugin.h"

namespace zedx::testing {
namespace {

std::string nameOf(ZUtils::ZethPlugin* plugin) {
  const char* name = plugin ? plugin->getInstanceName() : nullptr;
  return name ? name : "";
}

// A refill makes a ball even for a "box" name, and passes 12 instead of 8, so a reload visibly
// changes the mesh.
void fillMesh(BLASWrapper& mesh, const std::string& name, bool refill) {
  if (name.find("box") != std::string::npos && !refill)
    createCubeMesh(mesh, 1.0f);
  else
    createSphereMesh(mesh, 0.5f, refill ? 12 : 8);
}

}  // namespace

FakeLiveLink::FakeLiveLink() {
  status.active = true;
  status.sceneSent = true;
  status.changeComplete = true;
}

// Failed tries are counted too, and leave locked as it was.
bool FakeLiveLink::tryLockLiveLink(ZUtils::ZethDistributedRenderer*) {
  ++lockTries;
  if (lockHeldElsewhere) return false;
  locked = true;
  return true;
}

void FakeLiveLink::unlockLiveLink(ZUtils::ZethDistributedRenderer*) { locked = false; }

LiveLinkStatus FakeLiveLink::liveLinkStatus(ZUtils::ZethDistributedRenderer*) { return status; }

// Batches go out first in, first out, one per call. The call is logged even when none is queued,
// and the batch then stays as it was passed in.
void FakeLiveLink::collectChanges(ZUtils::ZethDistributedRenderer*, LiveLinkChangeBatch& batch) {
  note("collectChanges");
  if (batches_.empty()) return;
  batches_.front()(batch);
  batches_.erase(batches_.begin());
}

void FakeLiveLink::releasePendingNodes(ZUtils::ZethDistributedRenderer* renderer) {
  BuiltinImporter::releasePendingNodes(renderer);
  note("releasePendingNodes");
  // Each release applies one step, matching the one step script() adds per batch: three scripted
  // batches take three releases to catch up, and further calls change nothing.
  if (status.appliedEndIndex < status.endIndex) ++status.appliedEndIndex;
}

void FakeLiveLink::recordObjectDependency(ZUtils::ZethDistributedRenderer*, ZUtils::ZethPlugin* plugin,
                                          int32_t objectId) {
  note("recordObjectDependency " + nameOf(plugin) + " " + std::to_string(objectId));
}

void FakeLiveLink::removeDependent(ZUtils::ZethDistributedRenderer*, int32_t key) {
  note("removeDependent " + std::to_string(key));
}

int32_t FakeLiveLink::keyOf(ZUtils::ZethPlugin* geometry) {
  std::lock_guard guard(mutex_);
  // emplace leaves a known entry alone, so the number is used up only on first sight: two plug-ins
  // get 100 and 101, and asking for the first again gives 100. note() takes the same mutex, so it
  // must not be called while the guard is held.
  auto [it, inserted] = keys_.emplace(geometry, nextKey_);
  if (inserted) ++nextKey_;
  return it->second;
}

// Logs before any check, so failed loads show up as well. Returns null for a null geometry, a
// context without an asset, or a "broken" name.
GeometryRecord* FakeLiveLink::loadGeomSource(Scene& scene, ZUtils::ZethPlugin* geometry, SceneImportContext& context,
                                             ZUtils::Transform& sourceTransform) {
  note("loadGeomSource " + nameOf(geometry));
  sourceTransform = ZUtils::Transform{};
  if (!geometry || !context.asset) return nullptr;
  // A geometry whose name says so cannot be loaded.
  if (nameOf(geometry).find("broken") != std::string::npos) return nullptr;
  const int32_t key = keyOf(geometry);
  // A record already in the asset is shared, so a second user adds neither a mesh nor another
  // entry to pendingMeshes.
  if (GeometryRecord* known = context.asset->findGeometry(key)) return known;
  BLASWrapper* mesh = scene.mainTLAS->addMesh(ZUtils::RefString(nameOf(geometry).c_str()));
  fillMesh(*mesh, nameOf(geometry), false);
  context.pendingMeshes.append(mesh);
  return context.asset->addGeometry(key, mesh);
}

void FakeLiveLink::loadNodeGeometry(Scene& scene, ZUtils::ZethPlugin* node, SceneImportContext& context) {
  note("loadNodeGeometry " + nameOf(node));
  ZUtils::Transform source;
  GeometryRecord* record = loadGeomSource(scene, getPluginParam(node, "geometry"), context, source);
  if (!record || !record->mesh) return;
  const ZUtils::Transform world = getTransformParam(node, "transform");
  const int32_t instance = scene.mainTLAS->addInstance(record->mesh, &world, encodeMaterialRef(kUnsetMaterialIndex));
  // A negative index means no instance was made, so the use count and nodeInstances stay
  // untouched.
  if (instance < 0) return;
  ++record->useCount;
  nodeInstances[node] = instance;
}

// Each item is put at the head of the chain, so the list runs backwards: the item shifted by 2 in
// x comes first, then the unshifted one. If the geometry fails to load, context.instancerRecord
// keeps its former value.
void FakeLiveLink::loadInstancerItems(Scene& scene, ZUtils::ZethPlugin* instancer, const ZUtils::Transform* parent,
                                      SceneImportContext& context) {
  note("loadInstancerItems " + nameOf(instancer) + " mode " + std::to_string(context.instancerMode) + " object " +
       std::to_string(context.instancerObject) + (parent ? " parent" : ""));
  ZUtils::Transform source;
  GeometryRecord* record = loadGeomSource(scene, instancerGeometry, context, source);
  if (!record || !record->mesh) return;
  InstanceNode* chain = nullptr;
  for (int i = 0; i < 2; ++i) {
    ZUtils::Transform world = parent ? *parent : ZUtils::Transform{};
    world.offs.x += float(i) * 2.0f;
    const int32_t instance =
        scene.mainTLAS->addInstance(record->mesh, &world, encodeMaterialRef(kUnsetMaterialIndex));
    if (instance < 0) continue;
    ++record->useCount;
    InstanceNode* node = scene.takeInstanceNode();
    node->instance = instance;
    node->next = chain;
    chain = node;
  }
  context.instancerRecord = chain;
}

void FakeLiveLink::loadCamera(Scene&, const ZE::Table<ZUtils::ZethPlugin*>& cameras, SceneImportContext&) {
  note("loadCamera " + std::to_string(cameras.count()));
}

void FakeLiveLink::loadGeomStaticMesh(Scene&, ZUtils::ZethPlugin* geometry, BLASWrapper* mesh, GeometryRecord*,
                                      MeshLoadStats&) {
  note("loadGeomStaticMesh " + nameOf(geometry));
  fillMesh(*mesh, nameOf(geometry), true);
}

// Raising endIndex along with the queue makes the status announce the batch before it is
// collected.
void FakeLiveLink::script(std::function<void(LiveLinkChangeBatch&)> fill) {
  batches_.push_back(std::move(fill));
  ++status.endIndex;
}

// Returns a copy taken under the lock, so later notes cannot disturb the caller's list.
std::vector<std::string> FakeLiveLink::converterCalls() const {
  std::lock_guard guard(mutex_);
  return converterCalls_;
}

void FakeLiveLink::note(const std::string& call) {
  std::lock_guard guard(mutex_);
  converterCalls_.push_back(call);
}

}  // namespace zedx::testing
