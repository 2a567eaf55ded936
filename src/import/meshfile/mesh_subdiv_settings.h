#pragma once
// The settings a voxel's subdivision takes, as the mesh files hand them on.
#include <cstdint>

namespace ZUtils {

// What a voxel's subdivision is asked for: the scheme (0 Catmull-Clark, 1 Loop,
// 2 bilinear), the level, the map-channel border mode (0 none, 1 internal seams, 2 all
// borders), whether geometry borders stay in place and whether map channels are smoothed.
// The defaults are the mesh files'.
struct MeshSubdivSettings {
  int32_t type = 0;
  int32_t level = 1;
  int32_t preserveMapBorders = 1;
  int32_t preserveGeometryBorders = 0;
  int32_t subdivUVs = 1;
};

}  // namespace ZUtils
