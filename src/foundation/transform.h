#pragma once

#include "foundation/vector_math.h"

namespace ZUtils {

// The 3x4 transform of geometries, instances, lights and cameras: the images of the
// unit x, y and z vectors, then the offset.
struct Transform {
  Vector3f axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Vector3f offset;
};

}  // namespace ZUtils
