#pragma once
// Mesh data that owns its arrays, for tests and benchmarks: channels given as vectors,
// with element counts that may be set apart from the data to describe broken input.

#include <cstdint>
#include <vector>

#include "renderer/scene/geom_mesh_data.h"

namespace zedx::testing {

struct OwnedChannel {
  int32_t kind = 0;
  std::vector<float> data;       // 3 floats per element
  std::vector<int32_t> indices;  // 3 per face
  int32_t elementCount = -1;     // -1: data.size() / 3
  bool withData = true;
  bool withIndices = true;
};

struct OwnedMesh {
  std::vector<OwnedChannel> channels;
  std::vector<int32_t> faceIds;
  bool withFaceIds = false;
  int32_t faceCount = 0;
  GeomMeshData mesh;

  OwnedMesh() = default;
  OwnedMesh(const OwnedMesh& other) { *this = other; }
  OwnedMesh& operator=(const OwnedMesh& other);

  // Points the mesh data at the vectors; call after every change.
  const GeomMeshData& publish(const char* name = "mesh");
};

}  // namespace zedx::testing
