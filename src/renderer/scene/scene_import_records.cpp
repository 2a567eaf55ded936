#include "renderer/scene/scene_import_records.h"

namespace zedx {

LoadedAsset::~LoadedAsset() { clearMeshes(); }

void LoadedAsset::addUse(BLASWrapper* mesh) {
  MeshUseCount*& record = meshes.findOrInsert(mesh);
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

SceneImportContext::~SceneImportContext() {
  for (AnimatedTransform* value : animatedValues) delete value;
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
