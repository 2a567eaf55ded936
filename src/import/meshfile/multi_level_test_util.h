#pragma once
// Shared by the multi-level tests: the stored levels of a split mesh as the refiner
// reads them, a fixed viewer, and the check that a refined mesh closes up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "import/meshfile/level_refiner.h"
#include "import/meshfile/mesh_view_provider.h"
#include "import/meshfile/stored_levels_builder.h"

namespace ZUtils::testing_util {

// The arrays of a split mesh in the form the refiner reads: normals are half the
// positions, face records {0, level, triangle}, one map channel indexed like the
// triangles with the finest level's coordinates.
struct StoredLevelArrays {
  explicit StoredLevelArrays(SplitLevels split) : split(std::move(split)) {
    int n = this->split.levelCount();
    normals.resize(n);
    faceInfo.resize(n);
    for (int k = 0; k < n; ++k) {
      for (float value : this->split.positions[k]) normals[k].push_back(0.5f * value);
      for (uint32_t f = 0; f < this->split.triangleCount(k); ++f)
        faceInfo[k].insert(faceInfo[k].end(), {0u, uint32_t(k), f});
    }
    const std::vector<float>& finest = this->split.positions[n - 1];
    for (size_t v = 0; v < finest.size(); v += 3)
      coordinates.insert(coordinates.end(), {finest[v], finest[v + 1], 0.0f});
    map.values = reinterpret_cast<const uint8_t*>(coordinates.data());
    map.count = static_cast<uint32_t>(coordinates.size() / 3);
    for (int k = 0; k < n; ++k) {
      StoredLevel level;
      level.positions = this->split.positions[k].data();
      level.positionCount = this->split.vertexCount(k);
      level.triangles = this->split.triangles[k].data();
      level.triangleCount = this->split.triangleCount(k);
      level.normals = normals[k].data();
      level.normalCount = level.positionCount;
      level.normalTriangles = level.triangles;
      level.normalTriangleCount = level.triangleCount;
      level.faceInfo = faceInfo[k].data();
      level.faceInfoCount = level.triangleCount;
      level.mapTriangles = level.triangles;
      level.mapTriangleCount = level.triangleCount;
      levels.push_back(level);
    }
  }
  StoredLevelArrays(const StoredLevelArrays&) = delete;

  RefinementParts allParts() const { return {true, true, &map, 1}; }
  const float* position(int k, uint32_t v) const { return &split.positions[k][3 * v]; }

  SplitLevels split;
  std::vector<std::vector<float>> normals;
  std::vector<std::vector<uint32_t>> faceInfo;
  std::vector<float> coordinates;
  StoredMapChannel map;
  std::vector<StoredLevel> levels;
};

// Refines for a viewer at `viewer` with a pixel angle q.
template <int Bits = 16>
RefinedMesh refineFor(const StoredLevelArrays& arrays, const std::vector<float>& metric, float q,
                      const float viewer[3], const RefinementParts& parts, int* deepest = nullptr,
                      int* lowestBlended = nullptr) {
  BasicLevelRefiner<Bits> refiner(arrays.split.levelCount());
  int k = refiner.queueLevelZero(arrays.levels[0], metric.data(), q, viewer);
  if (deepest) *deepest = k;
  if (lowestBlended) *lowestBlended = refiner.lowestBlendedLevel();
  RefinedMesh out;
  refiner.refine(arrays.levels.data(), parts, out, true);
  return out;
}

class FixedViewer final : public MeshViewProvider {
 public:
  // a = atan(q), b = 1: a pixel covers the angle q.
  FixedViewer(float x, float y, float z, float q = 1.0f) : a_(std::atan(q)), position_{x, y, z} {}
  void getViewParameters(float* a, float* b, float viewer[4], const MeshViewContext& context) override {
    *a = a_;
    *b = 1.0f;
    for (int i = 0; i < 3; ++i) viewer[i] = position_[i];
    viewer[3] = 1.0f;
    seen = context;
    ++calls;
  }
  MeshViewContext seen;
  int calls = 0;

 private:
  float a_;
  float position_[3];
};

inline bool samePoint(const float* a, const float* b, float tolerance = 0.0f) {
  for (int i = 0; i < 3; ++i)
    if (std::fabs(a[i] - b[i]) > tolerance) return false;
  return true;
}

// A closed refined mesh: every directed edge meets its reverse. Where the neighbours
// stop at different levels, the coarse side's edge is matched by the halves of the
// fine side, whose midpoint must lie on the coarse edge. Vertices are named by their
// index in the levels (the refiner's trace). Answers "" or the first fault.
inline std::string closedUpFault(const SplitLevels& split, const RefinedMesh& mesh, float tolerance = 1e-6f) {
  std::map<std::pair<uint32_t, uint32_t>, int> edges;
  auto source = [&](uint32_t output) { return mesh.sourceVertex[output]; };
  std::map<uint32_t, uint32_t> outputOf;
  for (uint32_t o = 0; o < mesh.vertexCount(); ++o) {
    if (!outputOf.emplace(source(o), o).second)
      return "vertex " + std::to_string(source(o)) + " emitted twice";
  }
  for (uint32_t t = 0; t < mesh.triangleCount(); ++t)
    for (int j = 0; j < 3; ++j)
      ++edges[{source(mesh.triangles[3 * t + j]), source(mesh.triangles[3 * t + (j + 1) % 3])}];
  auto take = [&](uint32_t a, uint32_t b) {
    auto it = edges.find({a, b});
    if (it == edges.end() || it->second == 0) return false;
    if (--it->second == 0) edges.erase(it);
    return true;
  };
  // The level whose new vertices include the midpoint of a-b.
  auto midpointOf = [&](uint32_t a, uint32_t b) {
    for (int k = 1; k < split.levelCount(); ++k)
      if (a < split.vertexCount(k - 1) && b < split.vertexCount(k - 1)) {
        uint32_t m = split.midpoint(k, a, b);
        if (m != UINT32_MAX) return m;
      }
    return UINT32_MAX;
  };
  // Coarse edges first: a midpoint has a higher index than the ends of its edge.
  std::vector<std::pair<uint32_t, uint32_t>> order;
  for (const auto& [edge, count] : edges) order.insert(order.end(), count, edge);
  std::stable_sort(order.begin(), order.end(), [](const auto& x, const auto& y) {
    return std::max(x.first, x.second) < std::max(y.first, y.second);
  });
  for (auto [a, b] : order) {
    if (!take(a, b)) continue;
    std::vector<std::pair<uint32_t, uint32_t>> pending = {{a, b}};
    while (!pending.empty()) {
      auto [u, v] = pending.back();
      pending.pop_back();
      if (take(v, u)) continue;
      uint32_t m = midpointOf(u, v);
      if (m == UINT32_MAX || !outputOf.count(m))
        return "edge " + std::to_string(u) + "-" + std::to_string(v) + " has no neighbour";
      const float* pu = &mesh.positions[3 * outputOf[u]];
      const float* pv = &mesh.positions[3 * outputOf[v]];
      const float* pm = &mesh.positions[3 * outputOf[m]];
      float middle[3] = {0.5f * (pu[0] + pv[0]), 0.5f * (pu[1] + pv[1]), 0.5f * (pu[2] + pv[2])};
      if (!samePoint(pm, middle, tolerance))
        return "vertex " + std::to_string(m) + " is off the edge " + std::to_string(u) + "-" +
               std::to_string(v);
      pending.push_back({u, m});
      pending.push_back({m, v});
    }
  }
  return "";
}

}  // namespace ZUtils::testing_util
