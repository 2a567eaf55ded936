#pragma once
// Load statistics of the GPU scene: the durations, in seconds, that the geometry copy and
// the bottom-level builds record.

#include <cstdint>

#include "foundation/ref_string.h"

namespace zedx {

struct MeshLoadStats {
  // What the import loaded (the counters the import's tasks add to atomically) and its
  // one-line report; host 1 "3ds Max", 2 "Maya", 3 "Modo", else 0.
  int32_t textLength = 0;
  int32_t hostKind = 0;
  uint64_t voxels = 0;
  uint64_t uniqueVertices = 0;
  uint64_t uniqueFaces = 0;
  uint64_t nodes = 0;
  uint64_t animatedNodes = 0;
  uint64_t meshes = 0;
  int32_t lights = 0;
  uint64_t instancedVertices = 0;
  uint64_t instancedFaces = 0;
  uint64_t getVoxelNs = 0;
  uint64_t addGeomDescNs = 0;
  uint64_t releaseVoxelNs = 0;
  float parsingSeconds = 0.0f;
  float nodesSeconds = 0.0f;
  float instancersSeconds = 0.0f;
  float geometryWaitSeconds = 0.0f;
  char text[1024] = {};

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
