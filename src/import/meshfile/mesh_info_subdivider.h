#pragma once
// Uniform subdivision of a mesh access object by OpenSubdiv: the geometry and every map
// channel are topologies of their own, refined at once as the items of one parallel loop.
#include <cstdint>
#include <memory>

#include "import/meshfile/mesh_subdiv_settings.h"

namespace ZUtils {

class MeshInfoSubdiv;
class ProgressCallback;
class ThreadManager;

struct SubdivParams {
  MeshInfoSubdiv* mesh = nullptr;  // modified in place
  int32_t type = 0;                // 0 Catmull-Clark, 1 Loop, 2 bilinear; others Catmull-Clark
  int32_t level = 0;               // 1 to 15; any other level changes nothing
  int32_t preserveMapBorders = 0;  // 0 none, 1 internal seams, 2 all channel borders
  int32_t preserveGeometryBorders = 0;
  const char* name = nullptr;  // for messages
  ProgressCallback* progress = nullptr;
  int32_t subdivUVs = 0;  // zero: every existing map-channel value is held
};

// The request for `mesh` with the settings a voxel's subdivision takes: no name, no sink.
SubdivParams subdivParamsFor(MeshInfoSubdiv* mesh, const MeshSubdivSettings& settings);

class MeshInfoSubdivider {
 public:
  virtual ~MeshInfoSubdivider() = default;
  // Runs once after init; the pool, or one made for the call, runs the refinements. The
  // mesh is written only when its geometry was refined, and then its map channels too.
  // Throws ExceptionMsg when memory runs short, with the mesh not yet written.
  virtual void subdivide(ThreadManager* pool) = 0;
  virtual void init(const SubdivParams& params) = 0;
};

// Throws ExceptionMsg when memory is short.
std::unique_ptr<MeshInfoSubdivider> createMeshInfoSubdivider();

}  // namespace ZUtils
