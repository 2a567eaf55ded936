#pragma once
// One triangle geometry of a mesh: its interleaved arrays uploaded per device, its
// geometry transform (kept for the build, not applied to the vertices) and its constant
// record.

#include <cstdint>

#include "foundation/ref_string.h"
#include "renderer/scene/geom_mesh_data.h"
#include "renderer/scene/interleave.h"
#include "renderer/scene/upload_chunk.h"
#include "renderer/shaders/hlsl_records.h"
#include "zeth/math_types.h"

namespace zedx {

class BLASGeometry {
 public:
  enum Chunk : int { kVertices = 0, kTriangles = 1, kFaceIds = 2, kConstData = 3, kChunkCount = 4 };

  // Fills the geometry from the interleaved arrays and uploads them to the devices.
  // False when a buffer could not be had (the geometry is then of no use).
  bool upload(const ZE::Table<Device*>& devices, int32_t meshId, int32_t geometryIndex,
              const GeomMeshData& mesh, const InterleavedMesh& arrays, const ZUtils::Transform* transform);

  bool hasIdentityTransform() const;

  ZUtils::RefString name;
  int32_t vertexCount = 0;
  int32_t triangleCount = 0;
  ZUtils::Transform transform;
  HLSLConstGeometryData constData{};
  UploadChunk chunks[kChunkCount];
  int32_t vertexStride = 0;
};

}  // namespace zedx
