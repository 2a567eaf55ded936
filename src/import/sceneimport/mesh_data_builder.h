#pragma once
// The mesh data of a static mesh's parameters and of a proxy voxel's channels, checked
// before it reaches a scene mesh: a position index past the vertices leaves the mesh
// empty, a bad normal or UV list drops that channel; each with a log line naming the mesh.

#include <cstdint>
#include <vector>

#include "renderer/scene/geom_mesh_data.h"
#include "zeth/math_types.h"

namespace zedx {

struct MeshChannelArrays {
  int32_t id = 0;  // UV channels: their channel id
  const ZUtils::Vector* values = nullptr;
  int32_t valueCount = 0;
  const int32_t* faces = nullptr;
  int32_t faceIndexCount = 0;  // indices, three per face
};

struct StaticMeshParams {
  const ZUtils::Vector* vertices = nullptr;
  int32_t vertexCount = 0;
  const int32_t* faces = nullptr;
  int32_t faceIndexCount = 0;
  const int32_t* materialIds = nullptr;
  int32_t materialIdCount = 0;
  const ZUtils::Vector* normals = nullptr;
  int32_t normalCount = 0;
  const int32_t* normalFaces = nullptr;
  int32_t normalFaceCount = 0;
  std::vector<MeshChannelArrays> uvChannels;
};

// Mesh data that points at the caller's arrays and at the copies it made itself.
struct BuiltMeshData {
  GeomMeshData mesh;
  std::vector<int32_t> materialIds;
  int64_t vertexCount = 0;
  int64_t faceCount = 0;

  BuiltMeshData() = default;
  ~BuiltMeshData() { mesh.clear(); }
  BuiltMeshData(const BuiltMeshData&) = delete;
  BuiltMeshData& operator=(const BuiltMeshData&) = delete;
};

// The threshold of the UV channel choice: Maya and Modo number their channels from 0.
inline int32_t firstUVChannelOf(int32_t hostKind) { return hostKind == 2 || hostKind == 3 ? 0 : 1; }

// The channel of the smallest id not below the threshold, else the smallest below it;
// the first among equal ids. -1 without channels.
int chooseUVChannel(const std::vector<MeshChannelArrays>& channels, int32_t threshold);

// Whether every one of count indices lies in [0, limit).
bool indicesWithin(const int32_t* indices, int64_t count, int64_t limit);

// False when the mesh stays empty (no vertices or faces, every material id -1, or a face
// that names a vertex past the list).
bool buildStaticMeshData(const StaticMeshParams& params, int32_t hostKind, const char* name, BuiltMeshData& out);

}  // namespace zedx
