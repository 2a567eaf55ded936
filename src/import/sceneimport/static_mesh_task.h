#pragma once
// The read of one GeomStaticMesh on an asynchronous task thread: its arrays (shared with
// the parsed scene where they are stored as typed lists), the checked mesh data, the
// counts and box of its record and the hand-over to its scene mesh.

#include <vector>

#include "import/sceneimport/loaded_geometry.h"
#include "import/sceneimport/mesh_data_builder.h"
#include "renderer/gpu/async_task.h"
#include "renderer/scene/blas_wrapper.h"
#include "renderer/scene/mesh_load_stats.h"

namespace ZUtils {
class ZethPlugin;
}

namespace zedx {

// A static mesh's parameters as arrays, with the copies of values not stored as arrays.
struct StaticMeshArrays {
  struct ChannelCopies {
    std::vector<ZUtils::Vector> values;
    std::vector<int32_t> faces;
  };
  StaticMeshParams params;
  std::vector<ZUtils::Vector> vertices, normals;
  std::vector<int32_t> faces, materialIds, normalFaces, arrayIds;
  std::vector<ChannelCopies> uvCopies;

  void read(ZUtils::ZethPlugin* plugin);
};

class AsyncTask_LoadGeomStaticMesh : public AsyncTask {
 public:
  AsyncTask_LoadGeomStaticMesh(ZUtils::ZethPlugin* plugin, BLASWrapper* mesh, LoadedGeometry* record,
                               MeshLoadStats* stats)
      : plugin_(plugin), mesh_(mesh), record_(record), stats_(stats) {}
  void run() override;

 private:
  ZUtils::ZethPlugin* plugin_;
  BLASWrapper* mesh_;
  LoadedGeometry* record_;
  MeshLoadStats* stats_;
};

}  // namespace zedx
