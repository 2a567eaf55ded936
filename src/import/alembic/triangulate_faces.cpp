/*
 * Cuts polygon faces into triangle fans and writes smoothed normals into the channels of a mesh
 * voxel. triangulateFaces sizes a buffer with fanTriangleCount, lets triangulateFacesInto fill it
 * and swaps it into the caller's vector on success, so a failed call leaves that vector alone.
 * Normals summed per vertex go through beginNormals, addNormal and finishNormals in that order.
 * setSplitNormals is the other route: it replaces both channels at once with normals that have
 * their own index triples.
 */
#include "import/alembic/triangulate_faces.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ZUtils {

int64_t fanTriangleCount(const int32_t* counts, std::size_t faceCount, uint64_t cornerLimit) {
  if (!counts || faceCount < 1 || faceCount > 0x7FFFFFFE) return -1;
  int64_t total = 0;
  uint64_t end = 0;
  bool past = false;
  for (std::size_t f = 0; f < faceCount; ++f) {
    // The walk goes on past the limit so that a negative count in a later face still gives -1.
    if (counts[f] < 0) return -1;
    end += static_cast<uint64_t>(counts[f]);
    // The running end never shrinks, so once a face passes the limit no later one counts. Counts
    // {3, 3} with a limit of 4 end at 3 and 6, which gives one triangle.
    if (end > cornerLimit && counts[f] >= 3) past = true;
    if (counts[f] >= 3 && !past) total += counts[f] - 2;
  }
  return total;
}

// There is no capacity check on out: it must hold what fanTriangleCount returns for a limit of
// indexCount, or of vertexCount without an index list. After false, out may already hold some
// triangles although *made is 0.
bool triangulateFacesInto(const int32_t* indices, std::size_t indexCount, const int32_t* counts,
                          std::size_t faceCount, uint64_t vertexCount, Triangle* out, std::size_t* made) {
  *made = 0;
  if (!counts || faceCount < 1 || faceCount > 0x7FFFFFFE) return false;
  Triangle* next = out;
  uint64_t end = 0;
  for (std::size_t f = 0; f < faceCount; ++f) {
    const int32_t a = counts[f];
    if (a < 0) return false;
    // Added before small faces are skipped, so that later faces start at the right corner: counts
    // {2, 3} give the triangle (4, 3, 2).
    end += static_cast<uint64_t>(a);
    if (a < 3) continue;
    if (indices) {
      if (end > indexCount) break;
      const int32_t* c = indices + (end - static_cast<uint64_t>(a));
      // Every corner of the face names a vertex.
      for (int32_t j = 0; j < a; ++j)
        if (c[j] < 0 || static_cast<uint64_t>(c[j]) >= vertexCount) return false;
      const uint32_t last = static_cast<uint32_t>(c[a - 1]);
      // Corners (10, 11, 12, 13) give (13, 12, 11) at j = 2 and (13, 11, 10) at j = 1, so a
      // corners make a - 2 triangles.
      for (int32_t j = a - 2; j >= 1; --j, ++next)
        *next = {{last, static_cast<uint32_t>(c[j]), static_cast<uint32_t>(c[j - 1])}};
    } else {
      // The corners are consecutive numbers, so checking the end covers the whole face. Running
      // past is a failure here, whereas an index list that is too short just stops the walk.
      if (end > vertexCount) return false;
      const uint64_t first = end - static_cast<uint64_t>(a);
      const uint32_t last = static_cast<uint32_t>(end - 1);
      for (int32_t j = a - 2; j >= 1; --j, ++next)
        *next = {{last, static_cast<uint32_t>(first + j), static_cast<uint32_t>(first + j - 1)}};
    }
  }
  *made = static_cast<std::size_t>(next - out);
  return true;
}

bool triangulateFaces(const int32_t* indices, std::size_t indexCount, const int32_t* counts,
                      std::size_t faceCount, uint64_t vertexCount, std::vector<Triangle>& out) {
  const int64_t total = fanTriangleCount(counts, faceCount, indices ? indexCount : vertexCount);
  if (total < 0) return false;
  std::vector<Triangle> made(static_cast<std::size_t>(total));
  std::size_t written = 0;
  if (!triangulateFacesInto(indices, indexCount, counts, faceCount, vertexCount, made.data(), &written))
    return false;
  made.resize(written);
  out.swap(made);
  return true;
}

float* MeshVoxelSmoothMeshCreator::beginNormals(uint32_t n) {
  normals_->freeData();
  normals_->init(12, n, kChannelNormals, kChannelFaces, kChannelPerVertex, true);
  // addNormal adds to what is there, so the sums must start at zero.
  if (normals_->data) std::memset(normals_->data, 0, normals_->byteSize());
  return normals_->as<float>();
}

void MeshVoxelSmoothMeshCreator::addNormal(uint32_t vertex, const float normal[3]) {
  if (!normals_->data || vertex >= normals_->elementCount) return;
  // Widened first, because 3 * vertex would wrap in 32 bits above 0x55555555.
  float* n = normals_->as<float>() + 3 * uint64_t{vertex};
  n[0] += normal[0];
  n[1] += normal[1];
  n[2] += normal[2];
}

void MeshVoxelSmoothMeshCreator::finishNormals() {
  if (!normals_->data) return;
  float* n = normals_->as<float>();
  for (uint32_t i = 0; i < normals_->elementCount; ++i, n += 3) {
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Written as a negation so that a NaN length is skipped along with zero.
    if (!(length > 0.0f)) continue;
    const float scale = 1.0f / length;
    n[0] *= scale;
    n[1] *= scale;
    n[2] *= scale;
  }
}

// Scales the caller's normals in place before copying them.
void MeshVoxelSmoothMeshCreator::setSplitNormals(std::vector<float>& normals,
                                                 const std::vector<uint32_t>& triangles) {
  const uint32_t count = static_cast<uint32_t>(normals.size() / 3);
  const uint32_t triangleCount = static_cast<uint32_t>(triangles.size() / 3);
  normals_->freeData();
  normalFaces_->freeData();
  // A vertex on a sharp edge can have several normals, so they hang on their own index channel and
  // not on the faces' one.
  normals_->init(12, count, kChannelNormals, kChannelNormalFaces, kChannelPerVertex, true);
  normalFaces_->init(12, triangleCount, kChannelNormalFaces, 0, kChannelIndices, true);
  for (uint32_t i = 0; i < count; ++i) {
    float* n = normals.data() + 3 * uint64_t{i};
    const float m = std::max({std::fabs(n[0]), std::fabs(n[1]), std::fabs(n[2])});
    const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // False when the length is 0, so a zero normal is not divided; (0, 4, 0) has m = l = 4 and
    // becomes (0, 1, 0).
    if (m < 1e18f * l) {
      const float scale = 1.0f / l;
      n[0] *= scale;
      n[1] *= scale;
      n[2] *= scale;
    }
  }
  // An empty vector may give a null pointer, which memcpy must not receive even for zero bytes.
  if (normals_->data && normals_->byteSize()) std::memcpy(normals_->data, normals.data(), normals_->byteSize());
  if (normalFaces_->data && normalFaces_->byteSize())
    std::memcpy(normalFaces_->data, triangles.data(), normalFaces_->byteSize());
}

}  // namespace ZUtils
