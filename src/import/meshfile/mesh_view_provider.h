#pragma once
// What a caller of the voxel access hands in to have multi-level voxels refined for a
// viewer: the view parameters, asked once per voxel load.

#include <cstdint>

namespace ZUtils {

// The mesh file's view context, passed to the provider unchanged.
struct MeshViewContext {
  uint8_t flag = 0;
  int32_t integer = -1;
};

class MeshViewProvider {
 public:
  virtual ~MeshViewProvider() = default;
  // a and b give the angle one pixel covers as tan(a / b); viewer holds x, y, z (and one
  // unused value).
  virtual void getViewParameters(float* a, float* b, float viewer[4], const MeshViewContext& context) = 0;
};

}  // namespace ZUtils
