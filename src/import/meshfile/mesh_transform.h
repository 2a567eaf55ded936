#pragma once
// Transform keys of a voxel's motion: a 3x3 matrix of column vectors and an offset.
#include <cstdint>

namespace ZUtils {

// The stored form of one key (64 bytes in a file: 36 bytes of matrix, 4 unused, 24 of offset).
struct MeshTransformKey {
  float columns[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double offset[3] = {0, 0, 0};

  static constexpr uint32_t kStoredSize = 64;
  void decode(const uint8_t bytes[kStoredSize]);
  void encode(uint8_t bytes[kStoredSize]) const;
};

struct MeshTransform {
  float columns[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  float offset[3] = {0, 0, 0};
};

// a for w below 1e-6, b above 0.999999; otherwise the rotation spherically (scale per
// column linearly) and the offset linearly in double precision.
MeshTransformKey interpolateTransform(const MeshTransformKey& a, const MeshTransformKey& b, double w);

}  // namespace ZUtils
