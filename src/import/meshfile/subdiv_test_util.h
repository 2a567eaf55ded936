#pragma once
// Small meshes built in code for the subdivision tests: polygons stored as triangle fans
// with their inner edges hidden, as exporters write them, wrapped in voxels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "foundation/vector_math.h"
#include "import/meshfile/mesh_voxel.h"
#include "import/meshfile/mesh_voxel_mesh_info.h"
#include "import/meshfile/polygon_list.h"

namespace ZUtils::subdiv_test {

using Polygon = std::vector<int32_t>;

struct PolygonMesh {
  std::vector<Vector3f> positions;
  std::vector<Polygon> polygons;
};

// Fan triangles of the polygons, with the visibility bits of each (inner edges hidden).
inline void fanTriangles(const std::vector<Polygon>& polygons, std::vector<int32_t>& triangles,
                         std::vector<uint32_t>& visibility) {
  for (const Polygon& p : polygons) {
    const int n = static_cast<int>(p.size());
    for (int k = 1; k + 1 < n; ++k) {
      triangles.insert(triangles.end(), {p[0], p[k], p[k + 1]});
      visibility.push_back((k == 1 ? 1u : 0u) | 2u | (k == n - 2 ? 4u : 0u));
    }
  }
}

// Positions, fan triangles and face info (material id = polygon index) of the mesh.
inline MeshChannelList meshChannels(const PolygonMesh& mesh, bool withFaceInfo = true) {
  std::vector<float> positions;
  for (const Vector3f& p : mesh.positions) positions.insert(positions.end(), {p.x, p.y, p.z});
  std::vector<int32_t> triangles;
  std::vector<uint32_t> visibility;
  fanTriangles(mesh.polygons, triangles, visibility);
  std::vector<int32_t> info;
  int t = 0;
  for (size_t p = 0; p < mesh.polygons.size(); ++p)
    for (size_t k = 2; k < mesh.polygons[p].size(); ++k, ++t)
      info.insert(info.end(), {0, static_cast<int32_t>(visibility[t]), static_cast<int32_t>(p)});
  MeshChannelList channels;
  channels.push_back(channelFromValues(kChannelVertices, kChannelFaces, kChannelPerVertex, positions, 12));
  channels.push_back(channelFromValues(kChannelFaces, 0, kChannelIndices, triangles, 12));
  if (withFaceInfo) channels.push_back(channelFromValues(kChannelFaceInfo, 0, kChannelFaceRecords, info, 12));
  return channels;
}

inline std::unique_ptr<MeshVoxel> voxelOf(MeshChannelList channels) {
  auto voxel = std::make_unique<MeshVoxel>();
  voxel->setChannels(std::move(channels));
  voxel->sortChannels();
  return voxel;
}

// Map channel k over its own values and fan triangles of `polygons` (one per mesh polygon).
inline void addMapChannel(MeshChannelList& channels, int k, const std::vector<Vector3f>& values,
                          const std::vector<Polygon>& polygons) {
  std::vector<float> flat;
  for (const Vector3f& v : values) flat.insert(flat.end(), {v.x, v.y, v.z});
  std::vector<int32_t> triangles;
  std::vector<uint32_t> unused;
  fanTriangles(polygons, triangles, unused);
  const uint16_t facesId = static_cast<uint16_t>(kChannelMapFacesBase + k);
  channels.push_back(
      channelFromValues(static_cast<uint16_t>(kChannelMapBase + k), facesId, kChannelPerVertex, flat, 12));
  channels.push_back(channelFromValues(facesId, 0, kChannelIndices, triangles, 12));
}

inline void addCreases(MeshChannelList& channels, const std::vector<int32_t>& pairs,
                       const std::vector<float>& sharpness) {
  channels.push_back(channelFromValues(kChannelCreaseEdges, 0, 0, pairs, 4));
  channels.push_back(channelFromValues(kChannelCreaseSharpness, 0, 0, sharpness, 4));
}

inline void addCorners(MeshChannelList& channels, const std::vector<int32_t>& vertices,
                       const std::vector<float>& sharpness) {
  channels.push_back(channelFromValues(kChannelCorners, 0, 0, vertices, 4));
  channels.push_back(channelFromValues(kChannelCornerSharpness, 0, 0, sharpness, 4));
}

// An nx x ny grid of unit quads in the z = 0 plane, counter-clockwise seen from +z.
inline PolygonMesh grid(int nx, int ny) {
  PolygonMesh mesh;
  for (int y = 0; y <= ny; ++y)
    for (int x = 0; x <= nx; ++x) mesh.positions.push_back({float(x), float(y), 0});
  auto at = [&](int x, int y) { return y * (nx + 1) + x; };
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x)
      mesh.polygons.push_back({at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)});
  return mesh;
}

// The unit cube, outward-facing quads.
inline PolygonMesh cube() {
  PolygonMesh mesh;
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  mesh.polygons = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
  return mesh;
}

// A cylinder of `around` x `up` quads: rings of `around` vertices, each ring closed.
inline PolygonMesh cylinder(int around, int up) {
  PolygonMesh mesh;
  for (int y = 0; y <= up; ++y)
    for (int a = 0; a < around; ++a) mesh.positions.push_back({float(a), float(y), 0});
  auto at = [&](int a, int y) { return y * around + a % around; };
  for (int y = 0; y < up; ++y)
    for (int a = 0; a < around; ++a)
      mesh.polygons.push_back({at(a, y), at(a + 1, y), at(a + 1, y + 1), at(a, y + 1)});
  return mesh;
}

// A mesh info over a voxel that the fixture keeps alive.
struct MeshFixture {
  explicit MeshFixture(MeshChannelList channels) : voxel(voxelOf(std::move(channels))) {
    mesh.initFromVoxel(*voxel);
  }
  std::unique_ptr<MeshVoxel> voxel;
  MeshVoxelMeshInfo mesh;
};

inline std::vector<Polygon> polygonsOf(MeshInfoSubdiv& mesh) {
  std::vector<Polygon> out;
  const PolygonRecord* p = mesh.getPolygons();
  for (int i = 0; i < mesh.getNumPolygons(); ++i)
    out.emplace_back(p[i].vertices, p[i].vertices + p[i].vertexCount);
  return out;
}

template <class T>
std::vector<T> valuesOf(const SharedArray<T>& array) {
  return std::vector<T>(array.data(), array.data() + array.count());
}

// Corner entries as (vertex, sharpness) pairs, sorted.
inline std::set<std::pair<int32_t, float>> cornerSet(const SharedArray<int32_t>& vertices,
                                                     const SharedArray<float>& values) {
  std::set<std::pair<int32_t, float>> out;
  for (int i = 0; i < vertices.count(); ++i) out.insert({vertices[i], values[i]});
  return out;
}

}  // namespace ZUtils::subdiv_test
