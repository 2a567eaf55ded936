// The edits through which the application changes a loaded scene: selection, moves of
// objects and pivots, visibility, deletion, light changes and material assignment. All
// but deletion only change CPU-side records and raise the change flags the next frame
// consumes.
#include <cmath>
#include <cstring>

#include "foundation/log.h"
#include "renderer/lights/photometric_file_manager.h"
#include "renderer/materials/material_manager.h"
#include "renderer/scene/material_ref.h"
#include "renderer/scene/scene.h"
#include "renderer/textures/texture_manager.h"

namespace zedx {
namespace {

// Hands each world transform that ObjectTree::moveNodes reports on to Scene::setObjectTransform.
// It only refers to the scene, so it must not outlive it; moveObjects keeps one on its stack for a
// single call.
class SceneTransformCallback : public ObjectTransformCallback {
 public:
  explicit SceneTransformCallback(Scene& scene) : scene_(scene) {}
  void onObjectTransform(int32_t objectId, const ZUtils::Transform& world) override {
    scene_.setObjectTransform(objectId, world);
  }

 private:
  Scene& scene_;
};

// A null c_str() counts as empty text, so an unset string equals "" and strcmp never gets a null
// pointer.
bool sameText(const ZUtils::RefString& a, const ZUtils::RefString& b) {
  const char* x = a.c_str() ? a.c_str() : "";
  const char* y = b.c_str() ? b.c_str() : "";
  return std::strcmp(x, y) == 0;
}

}  // namespace

// The centre is the midpoint of the box and the radius half its space diagonal: a box from (0,0,0)
// to (2,3,6) gives sqrt(4+9+36) = 7, so radius 3.5 around (1, 1.5, 3). radiusOut may be null.
float boundingSphere(const BoundingBox& box, ZUtils::Vector& centre, float* radiusOut) {
  centre = {(box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2, (box.min.z + box.max.z) / 2};
  const float dx = box.max.x - box.min.x, dy = box.max.y - box.min.y, dz = box.max.z - box.min.z;
  const float radius = std::sqrt(dx * dx + dy * dy + dz * dz) / 2;
  if (radiusOut) *radiusOut = radius;
  return radius;
}

// Takes node indices and adds object ids to `out`, which is not cleared first. The ids can be
// instances (0 and up), lights (-100 minus the light index) or the -1 of groups, so callers have
// to filter.
void Scene::collectInstances(const IdList& objects, SelectionSet& out) {
  ObjectTree& tree = objectTree;
  // One mark per node, zeroed once before the whole list is walked rather than per object. An
  // empty tree has nothing to clear, so memset is skipped.
  tree.visited.setCount(tree.nodeCount());
  if (tree.nodeCount()) std::memset(tree.visited.items(), 0, size_t(tree.nodeCount()));
  IdList collected;
  for (int32_t id : objects) tree.collectSubtree(id, collected, false);
  tree.visited.setCount(0);
  // The node indices are overwritten with object ids in place, so this has to follow the last
  // collectSubtree call. The lastId set below is therefore an object id, and stays as it was when
  // nothing was collected.
  for (int32_t& n : collected) n = tree.node(n).objectId;
  for (int32_t id : collected) out.insert(id);
  if (collected.count()) out.lastId = collected[collected.count() - 1];
}

// Keeps two selections in step: the tree's holds node indices, instanceSelection holds the object
// ids of their sub-trees. Deselection runs first, so an object in both lists ends up selected.
// Either list may be null.
void Scene::selectObjects(const IdList* deselect, const IdList* select) {
  SelectionSet& objects = objectTree.selection;
  if (deselect) objects.removeIds(*deselect);
  if (select) objects.addIds(*select);
  if (gizmos) gizmos->updateSelectionHighlight(false);
  if (deselect && deselect->count()) {
    SelectionSet collected(this);
    collectInstances(*deselect, collected);
    bool any = false;
    // Stops at the first hit. With no hit, instanceSelection is left untouched, lastId included.
    for (auto it = collected.ids.begin(); !it.atEnd() && !any; ++it) any = instanceSelection.contains(it.key());
    if (any) {
      for (auto it = collected.ids.begin(); !it.atEnd(); ++it) instanceSelection.removeId(it.key());
    }
  }
  if (select && select->count()) {
    SelectionSet collected(this);
    collectInstances(*select, collected);
    if (collected.differs(instanceSelection)) {
      // Ids are added to what is already selected; nothing is replaced. Only lastId moves to the
      // newly collected objects.
      for (auto it = collected.ids.begin(); !it.atEnd(); ++it) instanceSelection.insert(it.key());
      if (!collected.empty()) instanceSelection.lastId = collected.lastId;
    }
  }
  if (gizmos) {
    gizmos->updateSelectionHighlight(true);
    gizmos->refresh();
  }
}

// Changes the tree's selection alone; instanceSelection and the gizmo highlight keep their state.
// `out` comes back empty.
void Scene::syncObjectSelection(const IdList& remove, const IdList& add, IdList& out) {
  out.setCount(0);
  if (remove.count()) objectTree.selection.removeIds(remove);
  if (add.count()) objectTree.updateSelection(objectTree.selection, add, kSelectAdd);
}

// Replaces object ids by node indices in place and drops those without a node, keeping the order.
// `kept` never passes `k`, so no id is overwritten before it is read: three ids with the middle
// one unknown shrink to two.
void Scene::resolveObjectIds(IdList& ids) {
  int kept = 0;
  for (int k = 0; k < ids.count(); ++k) {
    const int32_t node = objectTree.findObjectNode(ids[k]);
    if (node >= 0) ids[kept++] = node;
  }
  ids.setCount(kept);
}

// A null list moves the tree's current selection. Instances and lights follow through the
// callback.
void Scene::moveObjects(const IdList* objects, const ZUtils::Transform& transform, int32_t mode) {
  SceneTransformCallback callback(*this);
  objectTree.moveNodes(objects, transform, mode, &callback);
}

// The id tells the kind: 0 and up is an instance, -100 and below a light (-102 is light 2).
// Anything between leaves lightIndex at -1 and changes nothing.
void Scene::setObjectTransform(int32_t id, const ZUtils::Transform& world) {
  int32_t lightIndex = -1;
  if (id >= 0) {
    if (mainTLAS) {
      if (TLASInstance* instance = mainTLAS->findInstance(id)) {
        mainTLAS->markInstanceDirty(id, mainTLAS->setInstanceTransform(instance, id, world));
        instancesChanged = true;
      }
    }
    // An instance may be the visible shape of a light, which then has to move with it. For other
    // instances the return keeps lightsChanged from being raised.
    auto found = lights.shapeToLight.find(id);
    if (found.atEnd()) return;
    lightIndex = found.value();
  } else if (id <= -100) {
    lightIndex = -100 - id;
  }
  LightRecord* record = lightRecord(lightIndex);
  if (!record) return;
  record->transform = world;
  record->dirty = true;
  if (record->sunCachedData) record->sunCachedData->changed = true;
  lightsChanged = true;
}

void Scene::movePivots(const IdList* objects, const ZUtils::Vector& offset, int32_t mode) {
  IdList ids;
  if (objects)
    ids = *objects;
  else
    objectTree.selection.getIds(ids);
  for (int32_t id : ids) objectTree.movePivot(id, offset, mode);
}

// Mode 1 sets the low five mask bits, mode 0 clears them, and other modes replace the whole mask
// with 0x1F. A null list means the instance selection, while an empty list changes nothing.
void Scene::setObjectsVisibility(const IdList* objects, uint8_t mode) {
  SelectionSet collected(this);
  if (objects) collectInstances(*objects, collected);
  const SelectionSet& set = objects ? collected : instanceSelection;
  for (auto it = set.ids.begin(); !it.atEnd(); ++it) {
    const int32_t id = it.key();
    // Groups and lights have negative ids and no instance whose mask could change.
    if (id < 0) continue;
    if (mainTLAS) mainTLAS->changeInstanceMask(id, 0x1F, mode == 1 ? 1 : mode == 0 ? 2 : 0);
    instancesChanged = true;
  }
}

// An index outside the material list, -1 included, is not ignored: it assigns the reference for
// kUnassigned.
void Scene::applyMaterial(const IdList* objects, int32_t materialIndex) {
  SelectionSet collected(this);
  if (objects) collectInstances(*objects, collected);
  const SelectionSet& set = objects ? collected : instanceSelection;
  int32_t record = MaterialManager::kUnassigned;
  if (materials && materialIndex >= 0 && materialIndex < materials->materialList().count())
    record = materials->materialList()[materialIndex].id;
  const uint32_t reference = encodeMaterialRef(record);
  for (auto it = set.ids.begin(); !it.atEnd(); ++it) {
    const int32_t id = it.key();
    if (id < 0) continue;
    if (mainTLAS) {
      TLASInstance* instance = mainTLAS->findInstance(id);
      uint32_t bits = 0;
      // An instance with kInstanceForceNotOpaque set keeps its flag word, and an equal reference
      // needs no write. Both are still marked dirty below, with 0 bits.
      if (instance && instance->flagWord != reference && !(instance->flagWord & kInstanceForceNotOpaque))
        bits = mainTLAS->applyInstanceFlags(instance, reference);
      mainTLAS->markInstanceDirty(id, bits);
    }
    instancesChanged = true;
  }
}

// Appends the removed node indices to `deleted`. Lights and instances are first gathered in lists,
// then removed, and the acceleration structure is rebuilt once at the end.
void Scene::deleteObjects(int32_t object, bool withChildren, IdList& deleted) {
  IdList lightList, instanceList;
  if (object >= 0 && object < objectTree.nodeCount() && !objectTree.node(object).removed) {
    if (withChildren) {
      objectTree.removeSubtree(object, &deleted, &lightList, &instanceList);
    } else {
      int32_t light = -1, instance = -1;
      objectTree.removeNode(object, &light, &instance);
      if (light >= 0)
        lightList.append(light);
      else if (instance >= 0)
        instanceList.append(instance);
      deleted.append(object);
    }
  }
  // Light meshes go with their lights.
  for (int32_t i = 0; i < lights.count(); ++i) {
    LightRecord* record = lights[i];
    if (!record || record->shapeInstance < 0) continue;
    for (int k = 0; k < instanceList.count(); ++k) {
      if (instanceList[k] != record->shapeInstance) continue;
      lightList.append(i);
      // The last entry fills the gap, so the order is lost. Moving the id to lightList keeps a
      // light's shape out of the mesh counting further down.
      instanceList[k] = instanceList[instanceList.count() - 1];
      instanceList.setCount(instanceList.count() - 1);
      break;
    }
  }
  objectTree.selection.removeIds(deleted);

  bool lightMeshRemoved = false;
  for (int32_t index : lightList) {
    LightRecord* record = lightRecord(index);
    // A light can be listed twice, through its node and through its shape; the second entry stops
    // here.
    if (!record || record->entry.deleted) continue;
    if (record->shapeInstance >= 0) {
      // Must come before lights.remove, which resets shapeInstance to -1.
      if (mainTLAS) mainTLAS->removeInstance(record->shapeInstance);
      lightMeshRemoved = true;
    }
    // Resets the record, marks it deleted, frees its index and forgets its shape.
    lights.remove(index);
    lightsChanged = true;
  }

  for (int32_t id : instanceList) {
    BLASWrapper* mesh = mainTLAS ? mainTLAS->removeInstance(id) : nullptr;
    if (!mesh) continue;
    bool counted = false;
    for (auto it = loadedAssets.begin(); !it.atEnd() && !counted; ++it) {
      LoadedAsset* asset = it.value().get();
      if (!asset) continue;
      auto visit = [&](LoadedAsset& holder) {
        auto found = holder.meshes.find(mesh);
        if (found.atEnd()) return false;
        // Each mesh counts its instances. With two, the first deletion leaves 1 and the second
        // reaches 0, which takes the mesh out of the TLAS and then out of its asset. `found` is
        // not used after forget.
        if (--found.value()->count <= 0) {
          mainTLAS->removeMesh(mesh);
          holder.forget(mesh);
        }
        return true;
      };
      counted = visit(*asset);
      for (int s = 0; s < asset->subAssets.count() && !counted; ++s)
        if (asset->subAssets[s]) counted = visit(*asset->subAssets[s]);
    }
  }

  // Deleting only groups or lights without a shape needs no rebuild and ends here.
  if (!(lightMeshRemoved || instanceList.count()) || !mainTLAS) return;
  const int hitGroupBase = gizmoTLAS ? gizmoTLAS->getHitGroupEnd() : 0;
  if (!mainTLAS->scheduleBuildAS(threadManager, hitGroupBase)) brokenState = 1;
  // Waits for the GPU before the heap and shader tables are replaced. After a failed build the
  // wait still happens, but both are left as they are.
  submitAndWaitAll();
  if (brokenState == 0) {
    createDescriptorHeaps();
    rebuildShaderTables();
  }
}

// Compares the new entry with the stored one to find which derived data must be renewed. An index
// out of range or an empty slot is ignored.
void Scene::changeLight(int32_t index, const LightEntry& entry) {
  if (index < 0 || index >= lights.count() || !lights[index]) return;
  LightRecord& record = *lights[index];
  const Light& now = record.entry.light;
  const Light& next = entry.light;
  const int32_t type = next.type;
  if (type == kLightIES && !sameText(next.iesFile, now.iesFile)) {
    // Submitted work may still use the old profile, so it finishes before the release. Without a
    // cache the profile stays unset.
    submitAndWaitAll();
    record.iesProfile.reset();
    if (iesCache) record.iesProfile = iesCache->loadIESFile(next.iesFile.c_str(), &assetFolders);
  }
  if (type >= kLightOmniMax && type <= kLightDirectMax && !sameText(next.texturePath, now.texturePath)) {
    submitAndWaitAll();
    record.lightTexture.reset();
    if (textureManager && next.texturePath.c_str())
      record.lightTexture = textureManager->requestFile(next.texturePath.c_str(), &assetFolders);
  }
  if (type == kLightSun && record.sunCachedData &&
      (!LightParams::equals(next.sky, now.sky) || next.color[0] != now.color[0] || next.color[1] != now.color[1] ||
       next.color[2] != now.color[2] || next.intensity != now.intensity))
    record.sunCachedData->changed = true;
  if (type == kLightRectangle && (entry.enabled != record.entry.enabled || next.isDisc != now.isDisc ||
                                  next.useTexture != now.useTexture || next.texResolution != now.texResolution))
    lightTexturesDirty = true;
  // Copied only after the comparisons, because `now` refers to this same storage. The record's
  // transform and shape instance are not touched.
  record.entry.light = next;
  record.entry.uid = entry.uid;
  record.entry.enabled = entry.enabled;
  record.entry.tracked = entry.tracked;
  record.entry.deleted = entry.deleted;
  lightsChanged = true;
}

void Scene::evaluateAnimatedTransforms(int32_t frameA, int32_t frameB, float blend) {
  // The namespace qualifier is needed: the bare name would find this member instead of the free
  // function.
  zedx::evaluateAnimatedTransforms(animTracks, animation, frameA, frameB, blend);
}

}  // namespace zedx
