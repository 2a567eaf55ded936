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

struct SmoothEdge {
  int32_t a, b;
  int32_t first, second;
  int32_t count;
  bool smooth;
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

void SmoothedNormalsMeshCreator::compute(const SmoothedNormalsMeshInfo& mesh) {
  if (mesh.limitByAngle) {
    computeWithAngle(mesh);
    return;
  }
  const int32_t vertices = std::max(mesh.numVertices, 0);
  beginNormals(static_cast<uint32_t>(vertices));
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

  std::vector<std::array<int32_t, 3>> faces(static_cast<std::size_t>(triangles));
  std::vector<Vec> faceNormals(static_cast<std::size_t>(triangles), Vec{0, 0, 0});
  std::vector<char> usable(static_cast<std::size_t>(triangles), 0);
  for (int32_t i = 0; i < triangles; ++i) {
    faces[i] = mesh.getFace(i);
    if (!inRange(faces[i], vertices)) continue;
    usable[i] = 1;
    faceNormals[i] = unitFaceNormal(mesh.getVertex(faces[i][0]), mesh.getVertex(faces[i][1]),
                                    mesh.getVertex(faces[i][2]));
  }

  // Edges chained under their smaller vertex, found without hashing.
  std::vector<SmoothEdge> edges;
  edges.reserve(static_cast<std::size_t>(triangles) * 3 / 2 + 1);
  std::vector<int32_t> triangleEdges(static_cast<std::size_t>(triangles) * 3, -1);
  std::vector<int32_t> head(static_cast<std::size_t>(vertices), -1);
  std::vector<int32_t> entryLarger, entryNext, entryEdge;
  entryLarger.reserve(static_cast<std::size_t>(triangles) / 4);
  entryNext.reserve(static_cast<std::size_t>(triangles) / 4);
  entryEdge.reserve(static_cast<std::size_t>(triangles) / 4);
  for (int32_t i = 0; i < triangles; ++i) {
    if (!usable[i]) continue;
    for (int j = 0; j < 3; ++j) {
      const int32_t a = faces[i][j], b = faces[i][(j + 1) % 3];
      const int32_t lo = std::min(a, b), hi = std::max(a, b);
      int32_t found = -1;
      for (int32_t e = head[lo]; e != -1; e = entryNext[e])
        if (entryLarger[e] == hi) {
          found = entryEdge[e];
          break;
        }
      if (found == -1) {
        found = static_cast<int32_t>(edges.size());
        edges.push_back({a, b, i, -1, 1, false});
        entryLarger.push_back(hi);
        entryNext.push_back(head[lo]);
        entryEdge.push_back(found);
        head[lo] = static_cast<int32_t>(entryLarger.size() - 1);
      } else {
        SmoothEdge& edge = edges[found];
        ++edge.count;
        if (edge.count == 2) {
          edge.second = i;
          const Vec& n0 = faceNormals[edge.first];
          const Vec& n1 = faceNormals[i];
          edge.smooth = n0.x * n1.x + n0.y * n1.y + n0.z * n1.z >= limit;
        } else if (edge.count == 3) {
          edge.smooth = false;
        }
      }
      triangleEdges[3 * i + j] = found;
    }
  }
  head = {};
  entryLarger = {};
  entryNext = {};
  entryEdge = {};

  std::vector<uint8_t> crossed(edges.size(), 0);  // bit 2p + d: pivot end p, direction d
  std::vector<float> normals;
  std::vector<uint32_t> corners(static_cast<std::size_t>(triangles) * 3, 0xFFFFFFFFu);
  std::vector<int32_t> queue;
  std::size_t queueHead = 0;

  for (int32_t i = 0; i < triangles; ++i) {
    for (int k = 0; k < 3; ++k) {
      if (corners[3 * i + k] != 0xFFFFFFFFu) continue;
      const int32_t pivot = faces[i][k];
      const uint32_t split = static_cast<uint32_t>(normals.size() / 3);
      const Vec& own = faceNormals[i];
      normals.insert(normals.end(), {own.x, own.y, own.z});
      corners[3 * i + k] = split;
      if (!usable[i]) continue;

      auto offer = [&](int32_t from) {
        for (int j = 0; j < 3; ++j) {
          const int32_t e = triangleEdges[3 * from + j];
          const SmoothEdge& edge = edges[e];
          if (edge.a != pivot && edge.b != pivot) continue;
          if (edge.count < 2 || !edge.smooth) continue;
          const int32_t other = edge.a == pivot ? edge.b : edge.a;
          const int p = pivot >= other ? 1 : 0;
          const int d = from == edge.first ? 1 : 0;
          if (crossed[e] & (1u << (2 * p + d))) continue;
          queue.push_back(d ? edge.second : edge.first);
          crossed[e] |= static_cast<uint8_t>(1u << (2 * p + (1 - d)));
        }
      };

      queue.clear();
      queueHead = 0;
      offer(i);
      while (queueHead < queue.size()) {
        const int32_t x = queue[queueHead++];
        if (queue.size() - queueHead > 100) break;
        const Vec& n = faceNormals[x];
        normals[3 * split] += n.x;
        normals[3 * split + 1] += n.y;
        normals[3 * split + 2] += n.z;
        for (int m = 0; m < 3; ++m)
          if (faces[x][m] == pivot && corners[3 * x + m] == 0xFFFFFFFFu) {
            corners[3 * x + m] = split;
            break;
          }
        offer(x);
      }
    }
  }
  setSplitNormals(normals, corners);
}

}  // namespace ZUtils
