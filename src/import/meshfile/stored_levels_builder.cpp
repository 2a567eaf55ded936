/*
 * Splits a triangle mesh into ever finer levels and lays the result out as mesh channels.
 * splitLevels makes each level from the one before, with a per-level edge map that lets
 * neighbouring triangles share a midpoint; splitTetrahedron feeds it a fixed base and its own
 * placement. multiLevelChannels then reads the finished SplitLevels and copies each array into a
 * channel: level 0 under the ordinary ids, finer levels under ids computed from the level number.
 */
#include "import/meshfile/stored_levels_builder.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

#include "import/meshfile/multi_level_channels.h"

namespace ZUtils {

namespace {

// Gives an edge one key whichever way it is walked, with the smaller index in the high half: (5,
// 2) and (2, 5) both become 2 * 2^32 + 5.
uint64_t edgeKey(uint32_t a, uint32_t b) {
  if (a > b) std::swap(a, b);
  return uint64_t{a} << 32 | b;
}

// Copies the values into a new channel and derives the element count from their bytes: 24 floats
// are 96 bytes, or 8 elements of 12. The bytes must be a multiple of elementSize, since the count
// rounds down while the copy takes them all.
template <typename T>
MeshChannel ownedChannel(uint16_t id, uint16_t dependent, uint32_t flags, uint32_t elementSize,
                         const std::vector<T>& values) {
  uint64_t bytes = values.size() * sizeof(T);
  MeshChannel channel;
  channel.init(elementSize, static_cast<uint32_t>(bytes / elementSize), id, dependent, flags, true);
  if (bytes) memcpy(channel.data, values.data(), bytes);
  return channel;
}

}  // namespace

// Searches the level's edges one by one. New vertices follow the vertexCount(k - 1) kept ones in
// edge order, so entry i is vertex first + i.
uint32_t SplitLevels::midpoint(int k, uint32_t a, uint32_t b) const {
  if (k < 1 || k >= levelCount()) return UINT32_MAX;
  uint32_t first = vertexCount(k - 1);
  const auto& list = edges[k];
  for (size_t i = 0; i < list.size(); ++i)
    if (edgeKey(list[i].first, list[i].second) == edgeKey(a, b)) return first + static_cast<uint32_t>(i);
  return UINT32_MAX;
}

// Level 0 is stored as given, so the result has one level even when levelCount is below 1. A
// closed tetrahedron goes from 4 vertices and 4 triangles to 10 and 16, one new vertex for each of
// its 6 edges.
SplitLevels splitLevels(std::vector<float> basePositions, std::vector<uint32_t> baseTriangles, int levelCount,
                        const LevelPlacement& place) {
  SplitLevels levels;
  levels.positions.push_back(std::move(basePositions));
  levels.triangles.push_back(std::move(baseTriangles));
  // Level 0 halves no edges; the empty entry keeps edges[k] in step with positions[k].
  levels.edges.emplace_back();
  for (int k = 1; k < levelCount; ++k) {
    // These references point into the vectors that the end of the loop appends to. That append may
    // move the elements, so neither may be used after it.
    const std::vector<float>& previous = levels.positions[k - 1];
    const std::vector<uint32_t>& parents = levels.triangles[k - 1];
    std::vector<float> positions;
    std::vector<uint32_t> triangles;
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    std::unordered_map<uint64_t, uint32_t> made;
    uint32_t kept = static_cast<uint32_t>(previous.size() / 3);
    // Kept vertices fill the front, so an index from level k - 1 names the same vertex at level k.
    positions.resize(previous.size());
    for (uint32_t v = 0; v < kept; ++v) {
      const float* p = &previous[3 * v];
      if (place)
        place(k, p, p, true, &positions[3 * v]);
      else
        memcpy(&positions[3 * v], p, 12);
    }
    auto middle = [&](uint32_t a, uint32_t b) {
      // The index offered is the next free one and counts only if the edge is new. For a known
      // edge, emplace changes nothing and hands back the stored index.
      auto [it, inserted] = made.emplace(edgeKey(a, b), kept + static_cast<uint32_t>(edges.size()));
      if (inserted) {
        edges.emplace_back(a, b);
        float out[3];
        const float* pa = &previous[3 * a];
        const float* pb = &previous[3 * b];
        if (place) {
          place(k, pa, pb, false, out);
        } else {
          for (int i = 0; i < 3; ++i) out[i] = 0.5f * (pa[i] + pb[i]);
        }
        // Grows in step with `edges`, one vertex per entry; the index handed out above relies on
        // it.
        positions.insert(positions.end(), out, out + 3);
      }
      return it->second;
    };
    triangles.reserve(4 * parents.size());
    for (size_t f = 0; f < parents.size(); f += 3) {
      uint32_t a = parents[f], b = parents[f + 1], c = parents[f + 2];
      uint32_t ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
      // Each child keeps its parent's winding. In the tetrahedron, triangle 0 1 2 gets midpoints
      // 4, 5 and 6 and becomes 0 4 6, 4 1 5, 6 5 2 and the centre 4 5 6.
      triangles.insert(triangles.end(), {a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca});
    }
    levels.positions.push_back(std::move(positions));
    levels.triangles.push_back(std::move(triangles));
    levels.edges.push_back(std::move(edges));
  }
  return levels;
}

SplitLevels splitTetrahedron(int levelCount) {
  // Puts the base corners at distance 1 from the origin, the radius of level 0.
  const float s = 1.0f / std::sqrt(3.0f);
  std::vector<float> positions = {s, s, s, s, -s, -s, -s, s, -s, -s, -s, s};
  std::vector<uint32_t> triangles = {0, 1, 2, 0, 3, 1, 0, 2, 3, 1, 3, 2};
  return splitLevels(std::move(positions), std::move(triangles), levelCount,
                     [](int k, const float* a, const float* b, bool kept, float out[3]) {
                       float p[3];
                       for (int i = 0; i < 3; ++i) p[i] = kept ? a[i] : 0.5f * (a[i] + b[i]);
                       // Never zero here: no edge joins opposite points. The midpoint of corners 0
                       // and 1 is (s, 0, 0), which level 1 pushes out to (1.1, 0, 0).
                       float length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
                       float radius = 1.0f + 0.1f * static_cast<float>(k);
                       for (int i = 0; i < 3; ++i) out[i] = p[i] / length * radius;
                     });
}

// Needs at least one level, since level 0 is read unconditionally.
MeshChannelList multiLevelChannels(const SplitLevels& levels, const MultiLevelParts& parts) {
  const int count = levels.levelCount();
  const int top = count - 1;
  MeshChannelList channels;
  // The positions halved, one per vertex of the level; they are not unit vectors.
  auto normalsOf = [&](int k) {
    std::vector<float> normals = levels.positions[k];
    for (float& value : normals) value *= 0.5f;
    return normals;
  };
  // Each record names its own level and triangle, so triangle 5 of level 2 gives {0, 2, 5}.
  auto faceInfoOf = [&](int k) {
    std::vector<uint32_t> records;
    for (uint32_t f = 0; f < levels.triangleCount(k); ++f)
      records.insert(records.end(), {0u, uint32_t(k), f});
    return records;
  };
  const bool ownNormals = parts.normals == LevelNormals::Own;
  // The faces channel that the level 0 normals name as their index: a separate copy of the
  // triangles for Own, the mesh's own faces for SharedTriangles.
  const uint16_t normalFaces = ownNormals ? kChannelNormalFaces : kChannelFaces;

  channels.push_back(ownedChannel(kChannelVertices, kChannelFaces,
                                  kChannelPerVertex | storedLevelFlags(count), 12, levels.positions[0]));
  channels.push_back(ownedChannel(kChannelFaces, 0, kChannelIndices, 12, levels.triangles[0]));
  if (parts.extraChannels) {
    channels.push_back(ownedChannel(2, 0, kChannelBytes, 4, std::vector<uint8_t>{'t', 'w', 'o', 0}));
    channels.push_back(ownedChannel(3, 0, kChannelBytes, 4, std::vector<uint32_t>{3, 33}));
  }
  if (parts.normals != LevelNormals::None) {
    channels.push_back(ownedChannel(kChannelNormals, normalFaces, kChannelPerVertex, 12, normalsOf(0)));
    if (ownNormals)
      channels.push_back(ownedChannel(kChannelNormalFaces, 0, kChannelIndices, 12, levels.triangles[0]));
  }
  if (parts.faceInfo)
    channels.push_back(ownedChannel(kChannelFaceInfo, 0, kChannelFaceRecords, 12, faceInfoOf(0)));
  for (int m = 0; m < parts.mapChannels; ++m) {
    std::vector<float> coordinates;
    // The finest level holds every coarser vertex at its old index, so this one array serves the
    // triangles of all levels. Adding m to the first coordinate tells the map channels apart.
    const std::vector<float>& finest = levels.positions[top];
    for (size_t v = 0; v < finest.size(); v += 3)
      coordinates.insert(coordinates.end(), {float(m) + finest[v], finest[v + 1], 0.0f});
    channels.push_back(ownedChannel(static_cast<uint16_t>(kChannelMapBase + m), kChannelMapFacesBase,
                                    kChannelPerVertex, 12, coordinates));
  }
  // Every map channel names this one faces channel, so it is written once however many there are.
  if (parts.mapChannels > 0)
    channels.push_back(ownedChannel(kChannelMapFacesBase, 0, kChannelIndices, 12, levels.triangles[0]));

  std::vector<float> metric = parts.metric;
  // A metric given by the caller is stored as it is; its length is not compared with the vertex
  // count.
  if (metric.empty()) metric.assign(levels.vertexCount(0), 1.0f);
  channels.push_back(ownedChannel(kLevelMetricChannel, 0, kChannelPerVertex, 4, metric));
  for (int k = 1; k < count; ++k) {
    channels.push_back(ownedChannel(levelPositionsChannel(k), levelTrianglesChannel(k), kChannelPerVertex, 12,
                                    levels.positions[k]));
    channels.push_back(ownedChannel(levelTrianglesChannel(k), 0, kChannelIndices, 12, levels.triangles[k]));
    if (parts.normals != LevelNormals::None) {
      channels.push_back(ownedChannel(levelNormalsChannel(k),
                                      ownNormals ? levelNormalTrianglesChannel(k) : levelTrianglesChannel(k),
                                      kChannelPerVertex, 12, normalsOf(k)));
      if (ownNormals)
        channels.push_back(
            ownedChannel(levelNormalTrianglesChannel(k), 0, kChannelIndices, 12, levels.triangles[k]));
    }
    if (parts.faceInfo)
      channels.push_back(ownedChannel(levelFaceInfoChannel(k), 0, kChannelFaceRecords, 12, faceInfoOf(k)));
    // As at level 0, one set of map triangles per level stands for all map channels.
    if (parts.mapChannels > 0)
      channels.push_back(
          ownedChannel(levelMapTrianglesChannel(0, k), 0, kChannelIndices, 12, levels.triangles[k]));
  }
  return channels;
}

}  // namespace ZUtils
