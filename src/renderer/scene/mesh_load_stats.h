#pragma once
// Load statistics of the GPU scene: the durations, in seconds, that the geometry copy and
// the bottom-level builds record.

#include "foundation/ref_string.h"

namespace zedx {

struct MeshLoadStats {
  float geometryCopySeconds = 0.0f;
  float blasBuildSeconds = 0.0f;
  // What the last load wrote: its file (full loads), whether it compacted, and the
  // seconds of compaction, top-level builds and the texture wait.
  ZUtils::RefString scenePath;
  bool compact = false;
  float compactSeconds = 0.0f;
  float tlasBuildSeconds = 0.0f;
  float textureWaitSeconds = 0.0f;

  void reset() { *this = MeshLoadStats(); }
};

}  // namespace zedx
