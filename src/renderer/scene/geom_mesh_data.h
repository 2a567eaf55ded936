#pragma once
// The CPU triangle mesh that importers and the primitive builders hand to a GPU mesh.
// Every channel is indexed on its own: corner k of face f uses element
// faceIndices[3f + k] of each channel. The record only points at its arrays; they stay
// the producer's, and so does clearing them.

#include <cstdint>

#include "foundation/ref_string.h"
#include "foundation/table.h"
#include "zeth/math_types.h"

namespace zedx {

enum GeomChannelKind : int32_t { kChannelPositions = 1, kChannelNormals = 2, kChannelUVs = 3 };
enum GeomFaceChannelKind : int32_t { kFaceChannelMaterialIds = 1 };

struct GeomVertexChannel {
  int32_t kind = 0;
  int32_t elementCount = 0;
  const float* data = nullptr;           // 3 floats per element
  const int32_t* faceIndices = nullptr;  // 3 per face
};

struct GeomFaceChannel {
  int32_t kind = 0;
  const int32_t* data = nullptr;  // one per face
};

// An axis-aligned box; the empty box runs from +1e20 to -1e20.
struct BoundingBox {
  ZUtils::Vector min{1e20f, 1e20f, 1e20f};
  ZUtils::Vector max{-1e20f, -1e20f, -1e20f};

  void add(const ZUtils::Vector& p);
  void merge(const BoundingBox& other);
};

struct GeomMeshData {
  ZUtils::RefString name;
  int32_t faceCount = 0;
  ZE::Table<GeomVertexChannel> vertexChannels;
  ZE::Table<GeomFaceChannel> faceChannels;

  // The first channel of a kind; later ones are ignored. Null when there is none.
  const GeomVertexChannel* findVertexChannel(int32_t kind) const;
  const GeomFaceChannel* findFaceChannel(int32_t kind) const;
  // The bounds of every element of the position channel, used by a face or not.
  BoundingBox computeBounds() const;
  // Releases both tables and the name.
  void clear();
};

// p.x·a0 + p.y·a1 + p.z·a2 + t, in that order of operations.
inline ZUtils::Vector transformPoint(const ZUtils::Transform& tm, const ZUtils::Vector& p) {
  return {tm.m.v[0].x * p.x + tm.m.v[1].x * p.y + tm.m.v[2].x * p.z + tm.offs.x,
          tm.m.v[0].y * p.x + tm.m.v[1].y * p.y + tm.m.v[2].y * p.z + tm.offs.y,
          tm.m.v[0].z * p.x + tm.m.v[1].z * p.y + tm.m.v[2].z * p.z + tm.offs.z};
}

}  // namespace zedx
