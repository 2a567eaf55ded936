#pragma once
// What the scene import keeps of one loaded file: its geometry records (a static mesh of
// the file, or a whole proxy file) by name and by mesh, the proxies its nodes use, its
// bounds and how often it was loaded. Hung on the scene's `LoadedAsset`.

#include <cstdint>

#include "foundation/hash_map.h"
#include "foundation/ref_string.h"
#include "foundation/table.h"
#include "renderer/scene/scene_import_records.h"

namespace zedx {

// One loaded mesh that every instance of it shares. For a proxy file `mesh` is its first
// scene mesh (the others derive from it) and `bounds` the box of its geometry voxels.
struct LoadedGeometry : ProxyRecord {
  struct PendingInstance {
    ZUtils::Transform transform;
    int32_t object = -1;
  };

  ZUtils::RefString name;
  // Instances whose bounds and pivots wait for the asynchronous loads.
  ZE::Table<PendingInstance, -1> pendingInstances;
  // 64-bit so that a proxy's totals are never cut.
  int64_t vertexCount = 0;
  int64_t faceCount = 0;
  int32_t instances = 0;
  int32_t instancesCounted = 0;
};

struct ImportAssetData {
  // Owned records by name (static meshes: the plug-in's name; proxies: the path).
  ZUtils::HashMap<const char*, LoadedGeometry*> geometries{10, 0.8f, 0.25f};
  ZUtils::HashMap<const void*, LoadedGeometry*> byMesh{10, 0.8f, 0.25f};
  // Proxy files this file's nodes use, held so that they live as long as it.
  ZUtils::HashMap<const void*, int32_t> proxies{10, 0.8f, 0.25f};
  ZE::Table<std::shared_ptr<ProxyRecord>, -1> proxyRecords;
  BoundingBox bounds;
  int32_t loadCounter = 0;
  int32_t useCount = 1;

  ImportAssetData() = default;
  ~ImportAssetData();
  ImportAssetData(const ImportAssetData&) = delete;
  ImportAssetData& operator=(const ImportAssetData&) = delete;
};

// The asset's import record, made on first use.
ImportAssetData& importDataOf(LoadedAsset& asset);
// The asset's record of a loaded geometry for the per-frame step, keyed by its mesh index
// (made when new); null without a mesh.
GeometryRecord* geometryRecordOf(LoadedAsset& asset, LoadedGeometry* geometry);

}  // namespace zedx
