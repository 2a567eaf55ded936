#pragma once

// Fans of Alembic faces into triangles, and the mesh-voxel side of smoothed normals.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "import/meshfile/mesh_channel.h"

namespace ZUtils {

struct Triangle {
  uint32_t v[3];
  bool operator==(const Triangle&) const = default;
};

// Fans every face of k >= 3 corners around its last corner, corners in reverse order:
// (c[k-1], c[k-2], c[k-3]), ..., (c[k-1], c[1], c[0]). Without an index list the corners
// are the running corner numbers. The walk stops (true, triangles so far) at the first
// face that runs past the index list. False, and no triangles, when the face count lies
// outside 1 .. 0x7FFFFFFE, a face count is negative, or a corner names a vertex at or
// past vertexCount; corner sums are 64-bit.
bool triangulateFaces(const int32_t* indices, std::size_t indexCount, const int32_t* counts,
                      std::size_t faceCount, uint64_t vertexCount, std::vector<Triangle>& out);

// The same into caller memory of fanTriangleCount triangles; *made is the number written.
bool triangulateFacesInto(const int32_t* indices, std::size_t indexCount, const int32_t* counts,
                          std::size_t faceCount, uint64_t vertexCount, Triangle* out, std::size_t* made);

// The triangles the faces fan into (k - 2 for each face of k >= 3 corners) up to the first
// face whose corners run past cornerLimit; -1 for a negative count or a face count outside
// 1 .. 0x7FFFFFFE.
int64_t fanTriangleCount(const int32_t* counts, std::size_t faceCount, uint64_t cornerLimit);

// The triangles whose normals are smoothed.
class SmoothedNormalsMeshInfo {
 public:
  virtual ~SmoothedNormalsMeshInfo() = default;
  int32_t numVertices = 0;
  int32_t numFaces = 0;
  float smoothAngle = 0;   // degrees
  bool limitByAngle = false;
  virtual const float* getVertex(int32_t i) const = 0;
  virtual std::array<int32_t, 3> getFace(int32_t i) const = 0;
  // The same data as flat arrays (three floats per vertex, three indices per triangle)
  // when the mesh holds it so; null otherwise.
  virtual const float* vertexArray() const { return nullptr; }
  virtual const uint32_t* triangleArray() const { return nullptr; }
};

// Positions and triangles of a voxel being built (channels 0 and 1), borrowed.
class SmoothMeshInfoBuffer final : public SmoothedNormalsMeshInfo {
 public:
  // The angle limits the smoothing below 179.999 degrees.
  SmoothMeshInfoBuffer(const MeshChannel& vertices, const MeshChannel& triangles, float angle);
  const float* getVertex(int32_t i) const override { return vertices_ + 3 * int64_t{i}; }
  std::array<int32_t, 3> getFace(int32_t i) const override {
    const uint32_t* f = triangles_ + 3 * int64_t{i};
    return {static_cast<int32_t>(f[0]), static_cast<int32_t>(f[1]), static_cast<int32_t>(f[2])};
  }
  const float* vertexArray() const override { return vertices_; }
  const uint32_t* triangleArray() const override { return triangles_; }

 private:
  const float* vertices_;
  const uint32_t* triangles_;
};

// What the normal smoothing hands its results to.
class SmoothedNormalsMeshCreator {
 public:
  virtual ~SmoothedNormalsMeshCreator() = default;
  // Area-weighted vertex normals, or with limitByAngle normals split where triangles meet
  // at more than the angle. Corners naming no vertex add nothing.
  void compute(const SmoothedNormalsMeshInfo& mesh);
  void computeWithAngle(const SmoothedNormalsMeshInfo& mesh);

  // n zeroed normals, one per vertex, to accumulate into.
  virtual float* beginNormals(uint32_t n) = 0;
  virtual void addNormal(uint32_t vertex, const float normal[3]) = 0;
  virtual void finishNormals() = 0;
  // Normals split at sharp edges: N normals and one index triple per triangle.
  virtual void setSplitNormals(std::vector<float>& normals, const std::vector<uint32_t>& triangles) = 0;
};

// Writes the normals into channels 4 and 5 of the voxel being built.
class MeshVoxelSmoothMeshCreator final : public SmoothedNormalsMeshCreator {
 public:
  MeshVoxelSmoothMeshCreator(MeshChannel* normals, MeshChannel* normalFaces)
      : normals_(normals), normalFaces_(normalFaces) {}

  float* beginNormals(uint32_t n) override;
  void addNormal(uint32_t vertex, const float normal[3]) override;
  // Scales each normal to unit length; a zero-length normal stays zero.
  void finishNormals() override;
  void setSplitNormals(std::vector<float>& normals, const std::vector<uint32_t>& triangles) override;

 private:
  MeshChannel* normals_;
  MeshChannel* normalFaces_;
};

inline void computeSmoothNormals(SmoothedNormalsMeshCreator& creator, const SmoothedNormalsMeshInfo& mesh) {
  creator.compute(mesh);
}

}  // namespace ZUtils
