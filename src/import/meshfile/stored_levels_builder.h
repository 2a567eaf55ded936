#pragma once
// Makes multi-level voxels from a base mesh by a plain midpoint split, for tools,
// benchmarks and tests: level k + 1 keeps the vertices of level k at their indices and
// appends one vertex per edge; triangle f of level k becomes triangles 4f to 4f + 3
// of level k + 1, the centre child last.
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "import/meshfile/mesh_voxel.h"

namespace ZUtils {

struct SplitLevels {
  std::vector<std::vector<float>> positions;     // per level, three per vertex
  std::vector<std::vector<uint32_t>> triangles;  // per level, three per triangle
  // Per level k >= 1: the edge (two level k - 1 vertices) that each new vertex halves,
  // in the order of the new vertices.
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> edges;

  int levelCount() const { return static_cast<int>(positions.size()); }
  uint32_t vertexCount(int k) const { return static_cast<uint32_t>(positions[k].size() / 3); }
  uint32_t triangleCount(int k) const { return static_cast<uint32_t>(triangles[k].size() / 3); }
  // The vertex of level k (k >= 1) that halves the edge a-b of level k - 1; UINT32_MAX if none.
  uint32_t midpoint(int k, uint32_t a, uint32_t b) const;
};

// Where a vertex sits at level k: a kept vertex (b == a) or the midpoint of a and b,
// given the positions of level k - 1.
using LevelPlacement = std::function<void(int k, const float* a, const float* b, bool kept, float out[3])>;

// Splits the base mesh until there are levelCount levels. Without a placement, kept
// vertices stay and new ones sit at the midpoints.
SplitLevels splitLevels(std::vector<float> basePositions, std::vector<uint32_t> baseTriangles, int levelCount,
                        const LevelPlacement& place = nullptr);

// A closed tetrahedron around the origin whose level-k vertices all lie on the sphere of
// radius 1 + 0.1 k, so that every level moves every vertex.
SplitLevels splitTetrahedron(int levelCount);

enum class LevelNormals { None, Own, SharedTriangles };

struct MultiLevelParts {
  std::vector<float> metric;  // one per level-0 vertex; empty: 1 each
  LevelNormals normals = LevelNormals::None;
  bool faceInfo = false;       // records {0, level, triangle}
  int mapChannels = 0;         // coordinates of every level, indexed by channel 2000
  bool extraChannels = false;  // channels 2 and 3 beside the levels
};

// The channels of a voxel storing the levels: the ordinary ones for level 0 (with the
// level count in channel 0's flags), the metric and the level channels. Each channel
// owns its data.
MeshChannelList multiLevelChannels(const SplitLevels& levels, const MultiLevelParts& parts = {});

}  // namespace ZUtils
