/*
 * Keeps the bookkeeping of a loaded asset and empties the records of an import or live-link step.
 * A mesh's first use creates both a count record and a list entry, and forgetting or clearing
 * removes both, so the map and the list stay in step. Geometry is filed by key, with a second map
 * leading from mesh to key. The asset deletes its count records, geometry records and instance
 * nodes, but not the meshes they point to.
 */
#include "renderer/scene/scene_import_records.h"

namespace zedx {

LoadedAsset::~LoadedAsset() {
  clearMeshes();
  for (auto it = geometry.begin(); !it.atEnd(); ++it) delete it.value();
  for (auto it = objects.begin(); !it.atEnd(); ++it) {
    for (InstanceNode* node = it.value(); node;) {
      InstanceNode* next = node->next;
      delete node;
      node = next;
    }
  }
}

GeometryRecord* LoadedAsset::addGeometry(int32_t key, BLASWrapper* mesh) {
  bool inserted = false;
  // The slot goes in as null first, so a taken key is noticed before a record is allocated.
  auto it = geometry.insert(key, nullptr, &inserted);
  if (!inserted) return nullptr;
  GeometryRecord* record = new GeometryRecord{key, mesh, 0, nullptr};
  it.value() = record;
  if (mesh) geometryKeys.insert(mesh, key);
  return record;
}

GeometryRecord* LoadedAsset::findGeometry(int32_t key) const {
  auto it = geometry.find(key);
  return it.atEnd() ? nullptr : it.value();
}

GeometryRecord* LoadedAsset::findGeometryOf(const BLASWrapper* mesh) const {
  auto it = geometryKeys.find(mesh);
  return it.atEnd() ? nullptr : findGeometry(it.value());
}

void LoadedAsset::eraseGeometry(int32_t key) {
  GeometryRecord* record = findGeometry(key);
  if (!record) return;
  // The mesh is read from the record, so this must come before the record is deleted.
  if (record->mesh) geometryKeys.erase(record->mesh);
  geometry.erase(key);
  delete record;
}

void LiveLinkChangeBatch::release() {
  cameraChanged = false;
  for (auto* list : {&cameraPlugins, &newLights, &newNodes, &newInstancers}) list->clear();
  for (auto* list : {&changedLights, &changedNodes, &changedObjects, &changedGeometry, &changedMaterials})
    list->clear();
  for (auto* list : {&deletedLights, &deletedInstances, &deletedObjects, &deletedMaterials}) list->clear();
  deletedGeometry.clear();
}

void LoadedAsset::addUse(BLASWrapper* mesh) {
  MeshUseCount*& record = meshes.findOrInsert(mesh);
  // A null entry marks a mesh seen for the first time; it starts at 0 and the increment below
  // makes it 1.
  if (!record) {
    record = new MeshUseCount{mesh, 0};
    meshList.append(mesh);
  }
  ++record->count;
}

void LoadedAsset::forget(BLASWrapper* mesh) {
  auto found = meshes.find(mesh);
  if (found.atEnd()) return;
  delete found.value();
  meshes.erase(mesh);
  for (int k = 0; k < meshList.count(); ++k) {
    if (meshList[k] == mesh) {
      // Shifts the later entries down by one, which keeps the list in order of first use.
      for (int j = k + 1; j < meshList.count(); ++j) meshList[j - 1] = meshList[j];
      meshList.setCount(meshList.count() - 1);
      break;
    }
  }
}

void LoadedAsset::clearMeshes() {
  for (auto it = meshes.begin(); !it.atEnd(); ++it) delete it.value();
  meshes.clear();
  meshList.setCount(0);
}

void SceneImportContext::release() {
  path.reset();
  name.reset();
  asset.reset();
  proxy.reset();
  parentAsset.reset();
  pendingMeshes.setCount(0);
}

}  // namespace zedx
