#pragma once
// Turns a GeomMeshData into the arrays a GPU geometry holds: one interleaved vertex per
// distinct combination of channel indices (in order of first use), three vertex indices
// per emitted triangle, and the per-triangle material ids when the faces disagree. Pure:
// no device, no log; the caller reports dropped channels.

#include <cstdint>

#include "foundation/table.h"
#include "renderer/scene/geom_mesh_data.h"

namespace zedx {

struct InterleavedMesh {
  int32_t numFloatsPerVertex = 0;  // 3, 5, 6, 8 or 9
  int32_t hasNormals = 0;
  int32_t hasUVs = 0;
  int32_t numUVDims = 0;        // 2 or 3 with texture coordinates, else 0
  bool invalidNormals = false;  // a normal channel was given and dropped
  bool invalidUVs = false;      // a texture-coordinate channel was given and dropped
  int32_t faceMtlID = 0;        // shared material id, -1 when the faces differ
  int32_t vertexCount = 0;
  int32_t triangleCount = 0;
  ZE::Table<float, 0> vertices;      // vertexCount × numFloatsPerVertex
  ZE::Table<uint32_t, 0> triangles;  // triangleCount × 3
  ZE::Table<int32_t, 0> faceIds;     // triangleCount entries, only when faceMtlID is -1
};

// False (out left unspecified) when the mesh is refused: no faces, no position channel,
// positions without elements, data or face indices, a position index outside the
// channel, or more corners or vertex floats than a 32-bit element count holds.
bool interleaveMesh(const GeomMeshData& mesh, InterleavedMesh* out);

}  // namespace zedx
