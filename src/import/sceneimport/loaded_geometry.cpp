/*
 * Frees the geometry records an asset owns through its name map, and creates the asset's import
 * data on first request.
 */
#include "import/sceneimport/loaded_geometry.h"

namespace zedx {

ImportAssetData::~ImportAssetData() {
  for (auto it = geometries.begin(); !it.atEnd(); ++it) delete it.value();
}

ImportAssetData& importDataOf(LoadedAsset& asset) {
  if (!asset.importData) asset.importData = std::make_shared<ImportAssetData>();
  return *static_cast<ImportAssetData*>(asset.importData.get());
}

}  // namespace zedx
