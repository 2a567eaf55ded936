// Smoothed vertex normals over triangles: plain area-weighted sums, or normals split at
// edges whose triangles meet at more than an angle.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "import/alembic/triangulate_faces.h"

namespace ZUtils {

SmoothMeshInfoBuffer::SmoothMeshInfoBuffer(const MeshChannel& vertices, const MeshChannel& triangles, float angle)
    : vertices_(vertices.as<float>()), triangles_(triangles.as<uint32_t>()) {
  numVertices = static_cast<int32_t>(vertices.elementCount);
  numFaces = static_cast<int32_t>(triangles.elementCount);
  smoothAngle = angle;
  limitByAngle = angle < 179.999f;
}

namespace {

struct Vec {
  float x, y, z;
};

bool inRange(const std::array<int32_t, 3>& f, int32_t n) {
  return f[0] >= 0 && f[0] < n && f[1] >= 0 && f[1] < n && f[2] >= 0 && f[2] < n;
}

// An undirected edge: its ends are those of the triangle corner that made it.
struct SmoothEdge {
  int32_t first, second;  // triangles; second -1 until there is one
  int32_t larger;         // the larger vertex: edges are chained under the smaller one
  int32_t next;           // the next edge of that chain, -1 at its end
  uint8_t count;          // triangles using the edge, counted up to 3
  uint8_t smooth;
  uint8_t crossed;        // bit 2p + d: pivot end p, direction d
};

// Triangle i's corners, from flat arrays when the mesh has them.
struct Corners {
  const SmoothedNormalsMeshInfo& mesh;
  const uint32_t* flat;
  std::array<int32_t, 3> operator()(int32_t i) const {
    if (!flat) return mesh.getFace(i);
    const uint32_t* f = flat + 3 * int64_t{i};
    return {static_cast<int32_t>(f[0]), static_cast<int32_t>(f[1]), static_cast<int32_t>(f[2])};
  }
};

// Unit face normal, the cross product formed in double precision; a zero (or vanishing)
// normal stays as it is.
Vec unitFaceNormal(const float* p0, const float* p1, const float* p2) {
  const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
  Vec n{static_cast<float>(double(e1[1]) * e2[2] - double(e1[2]) * e2[1]),
        static_cast<float>(double(e1[2]) * e2[0] - double(e1[0]) * e2[2]),
        static_cast<float>(double(e1[0]) * e2[1] - double(e1[1]) * e2[0])};
  const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  const float largest = std::max({std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)});
  if (largest < 1e18f * length) {
    n.x /= length;
    n.y /= length;
    n.z /= length;
  }
  return n;
}

}  // namespace

namespace {

// Area-weighted sums straight into the creator's buffer over flat arrays.
void sumInto(float* normals, const float* points, const uint32_t* triangles, int32_t count, uint32_t vertices) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t* f = triangles + 3 * int64_t{i};
    if (f[0] >= vertices || f[1] >= vertices || f[2] >= vertices) continue;
    const float* p0 = points + 3 * uint64_t{f[0]};
    const float* p1 = points + 3 * uint64_t{f[1]};
    const float* p2 = points + 3 * uint64_t{f[2]};
    const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    for (int k = 0; k < 3; ++k) {
      float* v = normals + 3 * uint64_t{f[k]};
      v[0] += n[0];
      v[1] += n[1];
      v[2] += n[2];
    }
  }
}

}  // namespace

void SmoothedNormalsMeshCreator::compute(const SmoothedNormalsMeshInfo& mesh) {
  if (mesh.limitByAngle) {
    computeWithAngle(mesh);
    return;
  }
  const int32_t vertices = std::max(mesh.numVertices, 0);
  float* buffer = beginNormals(static_cast<uint32_t>(vertices));
  // The buffer handed back is the one addNormal accumulates into.
  if (buffer && mesh.vertexArray() && mesh.triangleArray()) {
    sumInto(buffer, mesh.vertexArray(), mesh.triangleArray(), mesh.numFaces, static_cast<uint32_t>(vertices));
    finishNormals();
    return;
  }
  for (int32_t i = 0; i < mesh.numFaces; ++i) {
    const std::array<int32_t, 3> f = mesh.getFace(i);
    if (!inRange(f, vertices)) continue;
    const float* p0 = mesh.getVertex(f[0]);
    const float* p1 = mesh.getVertex(f[1]);
    const float* p2 = mesh.getVertex(f[2]);
    const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    addNormal(static_cast<uint32_t>(f[0]), n);
    addNormal(static_cast<uint32_t>(f[1]), n);
    addNormal(static_cast<uint32_t>(f[2]), n);
  }
  finishNormals();
}

void SmoothedNormalsMeshCreator::computeWithAngle(const SmoothedNormalsMeshInfo& mesh) {
  const float limit = std::cos(mesh.smoothAngle * 0.017453292f);
  const int32_t vertices = std::max(mesh.numVertices, 0);
  const int32_t triangles = std::max(mesh.numFaces, 0);
  const Corners corners{mesh, mesh.triangleArray()};
  const float* points = mesh.vertexArray();
  auto vertex = [&](int32_t v) { return points ? points + 3 * int64_t{v} : mesh.getVertex(v); };

  std::vector<Vec> faceNormals(static_cast<std::size_t>(triangles));
  std::vector<uint8_t> usable(static_cast<std::size_t>(triangles), 0);
  for (int32_t i = 0; i < triangles; ++i) {
    const std::array<int32_t, 3> f = corners(i);
    faceNormals[i] = Vec{0, 0, 0};
    if (!inRange(f, vertices)) continue;
    usable[i] = 1;
    faceNormals[i] = unitFaceNormal(vertex(f[0]), vertex(f[1]), vertex(f[2]));
  }

  // Edges chained under their smaller vertex, found without hashing.
  std::vector<SmoothEdge> edges;
  edges.reserve(static_cast<std::size_t>(triangles) * 3 / 2 + 1);
  std::vector<int32_t> triangleEdges(static_cast<std::size_t>(triangles) * 3, -1);
  {
    std::vector<int32_t> head(static_cast<std::size_t>(vertices), -1);
    for (int32_t i = 0; i < triangles; ++i) {
      if (!usable[i]) continue;
      const std::array<int32_t, 3> f = corners(i);
      for (int j = 0; j < 3; ++j) {
        const int32_t a = f[j], b = f[(j + 1) % 3];
        const int32_t lo = std::min(a, b), hi = std::max(a, b);
        int32_t found = -1;
        for (int32_t e = head[lo]; e != -1; e = edges[e].next)
          if (edges[e].larger == hi) {
            found = e;
            break;
          }
        if (found == -1) {
          found = static_cast<int32_t>(edges.size());
          edges.push_back({i, -1, hi, head[lo], 1, 0, 0});
          head[lo] = found;
        } else {
          SmoothEdge& edge = edges[found];
          if (edge.count < 3) ++edge.count;
          if (edge.count == 2 && edge.second == -1) {
            edge.second = i;
            const Vec& n0 = faceNormals[edge.first];
            const Vec& n1 = faceNormals[i];
            edge.smooth = n0.x * n1.x + n0.y * n1.y + n0.z * n1.z >= limit;
          } else if (edge.count == 3) {
            edge.smooth = 0;
          }
        }
        triangleEdges[3 * i + j] = found;
      }
    }
  }

  std::vector<float> normals;
  normals.reserve(static_cast<std::size_t>(vertices) * 3);
  std::vector<uint32_t> cornerNormals(static_cast<std::size_t>(triangles) * 3, 0xFFFFFFFFu);
  std::vector<int32_t> queue;
  std::size_t queueHead = 0;

  for (int32_t i = 0; i < triangles; ++i) {
    const std::array<int32_t, 3> fi = corners(i);
    for (int k = 0; k < 3; ++k) {
      if (cornerNormals[3 * i + k] != 0xFFFFFFFFu) continue;
      const int32_t pivot = fi[k];
      const uint32_t split = static_cast<uint32_t>(normals.size() / 3);
      const Vec& own = faceNormals[i];
      normals.insert(normals.end(), {own.x, own.y, own.z});
      cornerNormals[3 * i + k] = split;
      if (!usable[i]) continue;

      // Crossing an edge toward the triangle on its other side, once per direction.
      auto offer = [&](int32_t from, const std::array<int32_t, 3>& f) {
        for (int j = 0; j < 3; ++j) {
          const int32_t a = f[j], b = f[(j + 1) % 3];
          if (a != pivot && b != pivot) continue;
          SmoothEdge& edge = edges[triangleEdges[3 * from + j]];
          if (edge.count < 2 || !edge.smooth) continue;
          const int32_t other = a == pivot ? b : a;
          const int p = pivot >= other ? 1 : 0;
          const int d = from == edge.first ? 1 : 0;
          if (edge.crossed & (1u << (2 * p + d))) continue;
          queue.push_back(d ? edge.second : edge.first);
          edge.crossed |= static_cast<uint8_t>(1u << (2 * p + (1 - d)));
        }
      };

      queue.clear();
      queueHead = 0;
      offer(i, fi);
      while (queueHead < queue.size()) {
        const int32_t x = queue[queueHead++];
        // A flood this wide is cut: the corners it leaves start normals of their own.
        if (queue.size() - queueHead > 100) break;
        const Vec& n = faceNormals[x];
        normals[3 * split] += n.x;
        normals[3 * split + 1] += n.y;
        normals[3 * split + 2] += n.z;
        const std::array<int32_t, 3> fx = corners(x);
        for (int m = 0; m < 3; ++m)
          if (fx[m] == pivot && cornerNormals[3 * x + m] == 0xFFFFFFFFu) {
            cornerNormals[3 * x + m] = split;
            break;
          }
        offer(x, fx);
      }
    }
  }
  setSplitNormals(normals, cornerNormals);
}

}  // namespace ZUtils
