// The voxel's subdivision step: the voxel wrapped as a mesh, refined, and stored back.
#include <new>

#include "foundation/debug_output.h"
#include "import/meshfile/mesh_info_subdivider.h"
#include "import/meshfile/mesh_voxel.h"
#include "import/meshfile/mesh_voxel_mesh_info.h"
#include "import/meshfile/subdiv_work.h"

namespace ZUtils {

void MeshVoxel::subdivide(const MeshSubdivSettings& settings, ThreadManager* pool) {
  const MeshChannel* vertices = getChannel(kChannelVertices);
  const MeshChannel* faces = getChannel(kChannelFaces);
  if (!vertices || !faces || !vertices->isValid() || !faces->isValid()) return;
  if (settings.level < 1 || settings.level > kMaxSubdivLevel) return;
  try {
    MeshVoxelMeshInfo mesh;
    mesh.initFromVoxel(*this);
    const SubdivParams params = subdivParamsFor(&mesh, settings);
    {
      std::unique_ptr<MeshInfoSubdivider> subdivider = createMeshInfoSubdivider();
      subdivider->init(params);
      subdivider->subdivide(pool);
    }
    // A mesh that was not refined keeps its channels as they are, normals included.
    if (mesh.updated()) mesh.storeToVoxel(*this);
  } catch (const ExceptionMsg& e) {
    debugOutputPrintf("[MeshVoxel::subdivide] %s\n", e.getMessage());
  } catch (const std::bad_alloc&) {
    debugOutputPrintf("[MeshVoxel::subdivide] Out of memory\n");
  }
}

}  // namespace ZUtils
