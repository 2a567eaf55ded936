#pragma once
// Load statistics of the GPU scene: the durations, in seconds, that the geometry copy and
// the bottom-level builds record.

namespace zedx {

struct MeshLoadStats {
  float geometryCopySeconds = 0.0f;
  float blasBuildSeconds = 0.0f;

  void reset() { *this = MeshLoadStats(); }
};

}  // namespace zedx
