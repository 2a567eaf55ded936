#pragma once
// Channel ids of a voxel stored at several subdivision levels: level 0 in the ordinary
// channels, every finer level k (1 to L - 1) in channels of its own.
#include <cstdint>

namespace ZUtils {

// One float per level-0 vertex: the size that the vertex's region projects with.
constexpr uint16_t kLevelMetricChannel = 30000;

constexpr uint16_t levelPositionsChannel(int k) {
  return static_cast<uint16_t>(30000 + k);
}
constexpr uint16_t levelTrianglesChannel(int k) {
  return static_cast<uint16_t>(30064 + k);
}
constexpr uint16_t levelNormalsChannel(int k) {
  return static_cast<uint16_t>(30128 + k);
}
constexpr uint16_t levelNormalTrianglesChannel(int k) {
  return static_cast<uint16_t>(30192 + k);
}
constexpr uint16_t levelFaceInfoChannel(int k) {
  return static_cast<uint16_t>(30256 + k);
}
// Map triangles of map channel m; the refinement of a viewer uses map channel 0 only.
constexpr uint16_t levelMapTrianglesChannel(int m, int k) {
  return static_cast<uint16_t>(30640 + m + k);
}

// The number of stored levels L, in the top six bits of channel 0's flags.
constexpr int storedLevelCount(uint32_t vertexFlags) {
  return static_cast<int>(vertexFlags >> 26);
}
constexpr uint32_t storedLevelFlags(int levels) {
  return static_cast<uint32_t>(levels) << 26;
}

}  // namespace ZUtils
