/*
 * Refines a tetrahedron stored at several subdivision levels and compares what comes out with the
 * stored levels. The mesh tests build the level arrays, let refineFor turn metric values, a pixel
 * angle and a viewer into corner levels, and read the result mostly through the sourceVertex
 * trace, which leads from an output vertex back to its index in the levels. As a vertex keeps that
 * index from level to level, one number finds it in every level that holds it.
 */
#include "import/meshfile/level_refiner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "import/meshfile/multi_level_test_util.h"
#include "zeth/failing_allocator.h"

namespace ZUtils {
namespace {

using namespace testing_util;

const float kOrigin[3] = {0, 0, 0};

// Level-0 vertices of the tetrahedron lie on the unit sphere, so with the viewer at
// the origin and q = 1 every corner's level is its metric value.
std::vector<float> metricOf(std::initializer_list<float> values) {
  return std::vector<float>(values);
}

// Searches the trace linearly, so the mesh must have been refined with tracing on. A missing
// vertex is recorded as a failure, but the caller goes on with output vertex 0.
uint32_t outputOf(const RefinedMesh& mesh, uint32_t source) {
  for (uint32_t o = 0; o < mesh.vertexCount(); ++o)
    if (mesh.sourceVertex[o] == source) return o;
  ADD_FAILURE() << "vertex " << source << " not emitted";
  return 0;
}

TEST(LevelRefiner, CornerCodesKeepLevelsPastTenWhereTenBitsWrapped) {
  EXPECT_EQ(BasicLevelRefiner<16>::encodeLevel(10.5f), 1050u);
  // Ten bits hold 0 to 1023, so 1050 is kept as 26 and would decode to level 0.26.
  EXPECT_EQ(BasicLevelRefiner<10>::encodeLevel(10.5f), 1050u % 1024u);
  EXPECT_EQ(BasicLevelRefiner<16>::encodeLevel(63.0f), 6300u);
  EXPECT_FLOAT_EQ(BasicLevelRefiner<16>::decodeLevel(1050), 10.5f);
  EXPECT_EQ(BasicLevelRefiner<10>::encodeLevel(10.23f), BasicLevelRefiner<16>::encodeLevel(10.23f));
  // Corner 0 goes into the highest of the three fields and corner 2 into the lowest. If the fields
  // overlapped, the full 65535 would spill into the 1 beside it.
  uint64_t packed = BasicLevelRefiner<16>::pack(6300, 1, 65535);
  EXPECT_EQ(BasicLevelRefiner<16>::cornerCode(packed, 0), 6300u);
  EXPECT_EQ(BasicLevelRefiner<16>::cornerCode(packed, 1), 1u);
  EXPECT_EQ(BasicLevelRefiner<16>::cornerCode(packed, 2), 65535u);
  EXPECT_EQ(BasicLevelRefiner<10>::pack(1, 2, 3), (1u << 20) | (2u << 10) | 3u);
  EXPECT_EQ(BasicLevelRefiner<16>::remapLevel(0.4f), 0.0f);
  EXPECT_EQ(BasicLevelRefiner<16>::remapLevel(0.75f), 0.5f);
  EXPECT_EQ(BasicLevelRefiner<16>::remapLevel(1.25f), 1.25f);
}

TEST(LevelRefiner, FarViewerGivesTheLevelZeroMeshInFirstUseOrder) {
  StoredLevelArrays arrays(splitTetrahedron(3));
  const float far[3] = {1000, 0, 0};
  int deepest = -1;
  // With metric and pixel angle at 1 and a distance of about 1000, the corner levels are near
  // 0.001. Below 0.5 they remap to 0, so nothing is split.
  RefinedMesh mesh = refineFor(arrays, std::vector<float>(4, 1.0f), 1.0f, far, arrays.allParts(), &deepest);
  EXPECT_EQ(deepest, 0);
  // Corners are visited in index order, so the tetrahedron's vertices come out as stored.
  ASSERT_EQ(mesh.vertexCount(), 4u);
  EXPECT_EQ(std::vector<float>(mesh.positions.begin(), mesh.positions.end()), arrays.split.positions[0]);
  EXPECT_EQ(std::vector<uint32_t>(mesh.triangles.begin(), mesh.triangles.end()), arrays.split.triangles[0]);
  EXPECT_EQ(std::vector<uint32_t>(mesh.faceInfo.begin(), mesh.faceInfo.end()), arrays.faceInfo[0]);
  EXPECT_EQ(mesh.normalTriangles, mesh.triangles);
  EXPECT_EQ(mesh.mapTriangles, mesh.triangles);
}

// Vertex 0 at a given level, the others at level 0: where vertex 0 ends up.
struct CornerCase {
  const char* name;
  float level;
  int deepest;   // K
  int lower;     // vertex 0 blends level lower ...
  float weight;  // ... towards lower + 1 by this much
  uint32_t triangles;
};

TEST(LevelRefiner, CornerLevelsPickAndBlendStoredLevels) {
  // A split puts four triangles in place of one and so adds three. From the 4 of level 0, three
  // splits give 13, six give 22 and fifteen give 49. The last count is one untouched triangle plus
  // three that became 16 each.
  const CornerCase cases[] = {
      {"0.4 remaps to level 0", 0.4f, 1, 0, 0.0f, 4},
      {"0.75 remaps to half way to level 1", 0.75f, 1, 0, 0.5f, 13},
      {"1.0 is level 1", 1.0f, 1, 1, 0.0f, 13},
      {"1.5 blends levels 1 and 2 half way", 1.5f, 2, 1, 0.5f, 22},
      {"above L is the last level", 7.0f, 2, 2, 0.0f, 49},
  };
  StoredLevelArrays arrays(splitTetrahedron(3));
  for (const CornerCase& c : cases) {
    SCOPED_TRACE(c.name);
    int deepest = -1;
    RefinedMesh mesh =
        refineFor(arrays, metricOf({c.level, 0, 0, 0}), 1.0f, kOrigin, arrays.allParts(), &deepest);
    EXPECT_EQ(deepest, c.deepest);
    EXPECT_EQ(mesh.triangleCount(), c.triangles);
    const float* p = &mesh.positions[3 * outputOf(mesh, 0)];
    const float* lo = arrays.position(c.lower, 0);
    // Levels 0 to 2 are stored, so the case with lower 2 has no level above it. The minimum keeps
    // the lookup inside the levels, and with a weight of 0 hi adds nothing.
    const float* hi = arrays.position(std::min(c.lower + 1, 2), 0);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(p[i], (1 - c.weight) * lo[i] + c.weight * hi[i]);
    // Normals follow the same levels and weights.
    const float* n = &mesh.normals[3 * outputOf(mesh, 0)];
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(n[i], 0.5f * p[i]);
    EXPECT_EQ(closedUpFault(arrays.split, mesh), "");
  }
}

TEST(LevelRefiner, MidpointsAtLevelZeroHalveTheirEdgeWhicheverTriangleEmitsThem) {
  StoredLevelArrays arrays(splitTetrahedron(3));
  RefinedMesh mesh = refineFor(arrays, metricOf({0.75f, 0, 0, 0}), 1.0f, kOrigin, arrays.allParts());
  int checked = 0;
  for (uint32_t o = 0; o < mesh.vertexCount(); ++o) {
    uint32_t v = mesh.sourceVertex[o];
    // The level-0 vertices keep indices 0 to 3, so level 1's new vertices start at 4 and vertex v
    // halves edge v - 4 of that level's list.
    if (v < 4) continue;
    auto [a, b] = arrays.split.edges[1][v - 4];
    const float* pa = &mesh.positions[3 * outputOf(mesh, a)];
    const float* pb = &mesh.positions[3 * outputOf(mesh, b)];
    // The ends come from the refined mesh, where vertex 0 is already blended half way to level 1,
    // not from a stored level. Three of the midpoints lie on edges of the fourth triangle, which
    // stays whole; away from its straight edges they would open a gap.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(mesh.positions[3 * o + i], 0.5f * pa[i] + 0.5f * pb[i]) << v;
    ++checked;
  }
  // The three triangles around vertex 0 split; their six edges' midpoints are emitted.
  EXPECT_EQ(checked, 6);
}

TEST(LevelRefiner, EveryLevelEverywhereIsTheFinestStoredMesh) {
  StoredLevelArrays arrays(splitTetrahedron(4));
  RefinedMesh mesh = refineFor(arrays, std::vector<float>(4, 3.0f), 1.0f, kOrigin, arrays.allParts());
  ASSERT_EQ(mesh.triangleCount(), arrays.split.triangleCount(3));
  ASSERT_EQ(mesh.vertexCount(), arrays.split.vertexCount(3));
  for (uint32_t o = 0; o < mesh.vertexCount(); ++o)
    EXPECT_TRUE(samePoint(&mesh.positions[3 * o], arrays.position(3, mesh.sourceVertex[o]))) << o;
  // Triangle by triangle, the finest level's (as index triples through the trace).
  std::vector<uint32_t> named;
  for (uint32_t index : mesh.triangles) named.push_back(mesh.sourceVertex[index]);
  std::vector<std::vector<uint32_t>> got, want;
  for (size_t t = 0; t < named.size(); t += 3) got.push_back({named[t], named[t + 1], named[t + 2]});
  const auto& finest = arrays.split.triangles[3];
  for (size_t t = 0; t < finest.size(); t += 3) want.push_back({finest[t], finest[t + 1], finest[t + 2]});
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(closedUpFault(arrays.split, mesh), "");
}

TEST(LevelRefiner, RandomViewersGiveClosedMeshesWithFullLevelVerticesInPlace) {
  StoredLevelArrays arrays(splitTetrahedron(5));
  std::mt19937 random(59);
  std::uniform_real_distribution<float> place(-4.0f, 4.0f), size(0.2f, 3.0f);
  int mixed = 0, skipping = 0;
  for (int run = 0; run < 60; ++run) {
    float viewer[3] = {place(random), place(random), place(random)};
    std::vector<float> metric = {size(random), size(random), size(random), size(random)};
    int deepest = -1, lowest = -1;
    // A corner's level is its metric over half the distance, capped at 5. Metric 3 at distance 1
    // gives 6 and so 5, while metric 0.2 at distance 4 gives 0.1 and ends at level 0.
    RefinedMesh mesh = refineFor(arrays, metric, 0.5f, viewer, arrays.allParts(), &deepest, &lowest);
    SCOPED_TRACE(run);
    ASSERT_EQ(closedUpFault(arrays.split, mesh), "");
    for (uint32_t o = 0; o < mesh.vertexCount(); ++o) {
      // The load reads no positions of the levels between 0 and the lowest blended one.
      EXPECT_GE(std::min(deepest, static_cast<int>(std::floor(mesh.vertexLevel[o]))), lowest) << o;
      // Below the deepest level a vertex may be a blend with no stored position to compare. From
      // that level on it must sit at the stored one.
      if (mesh.vertexLevel[o] < static_cast<float>(deepest)) continue;
      EXPECT_TRUE(samePoint(&mesh.positions[3 * o], arrays.position(deepest, mesh.sourceVertex[o]))) << o;
    }
    if (mesh.triangleCount() != arrays.split.triangleCount(deepest)) ++mixed;
    if (lowest > 0) ++skipping;
    // Records follow their triangles: the level and index they were stored with.
    ASSERT_EQ(mesh.faceInfo.size(), mesh.triangles.size());
  }
  EXPECT_GT(mixed, 20);  // most viewers mix levels
  // Both counts guard the test itself: if no run mixed levels or skipped some, the checks in the
  // loop would pass without trying those cases.
  EXPECT_GT(skipping, 0);
}

TEST(LevelRefiner, SixteenBitCodesRefineLikeTenBitOnesUpToTenLevels) {
  StoredLevelArrays arrays(splitTetrahedron(6));
  std::mt19937 random(1059);
  std::uniform_real_distribution<float> place(-3.0f, 3.0f), size(0.5f, 8.0f);
  for (int run = 0; run < 20; ++run) {
    float viewer[3] = {place(random), place(random), place(random)};
    std::vector<float> metric = {size(random), size(random), size(random), size(random)};
    // Six stored levels cap a corner's level at 6, so its code is at most 600 and fits in ten
    // bits. Both widths must then give equal arrays, without tolerance.
    RefinedMesh wide = refineFor<16>(arrays, metric, 0.7f, viewer, arrays.allParts());
    RefinedMesh narrow = refineFor<10>(arrays, metric, 0.7f, viewer, arrays.allParts());
    EXPECT_EQ(wide.positions, narrow.positions) << run;
    EXPECT_EQ(wide.triangles, narrow.triangles) << run;
    EXPECT_EQ(wide.normals, narrow.normals) << run;
    EXPECT_EQ(wide.faceInfo, narrow.faceInfo) << run;
    EXPECT_EQ(wide.mapTriangles, narrow.mapTriangles) << run;
  }
}

TEST(LevelRefiner, MapCoordinatesAreCopiedInFirstUseOrder) {
  StoredLevelArrays arrays(splitTetrahedron(3));
  RefinedMesh mesh = refineFor(arrays, metricOf({2, 2, 0, 0}), 1.0f, kOrigin, arrays.allParts());
  ASSERT_EQ(mesh.mapValues.size(), 1u);
  const CheckedVector<uint8_t>& values = mesh.mapValues[0];
  ASSERT_EQ(values.size() % 12, 0u);
  // Map triangles index the coordinates as the triangles index the vertices here.
  for (size_t i = 0; i < mesh.triangles.size(); ++i) {
    uint32_t source = mesh.sourceVertex[mesh.triangles[i]];
    float coordinate[3];
    // The index is widened before the multiplication so that the byte offset, 12 per coordinate,
    // cannot wrap at 32 bits.
    memcpy(coordinate, values.data() + 12 * uint64_t{mesh.mapTriangles[i]}, 12);
    EXPECT_EQ(coordinate[0], arrays.coordinates[3 * source]);
    EXPECT_EQ(coordinate[1], arrays.coordinates[3 * source + 1]);
  }
}

// The queue takes its entries from blocks and reuses them, so refining a level of
// thousands of triangles allocates a handful of blocks, not one entry per triangle.
TEST(LevelRefiner, QueueEntriesComeFromReusedBlocks) {
  StoredLevelArrays arrays(splitTetrahedron(6));
  zeth::FailingAllocator counting(0);
  RefinedMesh mesh = refineFor(arrays, std::vector<float>(4, 6.0f), 1.0f, kOrigin, arrays.allParts());
  // Level 5 is the deepest of the six, and 4 triangles split five times over make 4 * 1024 = 4096.
  EXPECT_EQ(mesh.triangleCount(), 4096u);
  EXPECT_LT(counting.calls(), 40);
}

TEST(LevelRefiner, StoredLevelChecksNameTheFirstBadLevel) {
  StoredLevelArrays arrays(splitTetrahedron(3));
  RefinementParts parts = arrays.allParts();
  std::vector<StoredLevel> levels = arrays.levels;
  EXPECT_FALSE(checkStoredLevels(levels.data(), 2, parts, 4, arrays.map.count));
  EXPECT_EQ(checkStoredLevels(levels.data(), 2, parts, 3, arrays.map.count).level, 0);

  std::vector<uint32_t> bad = arrays.split.triangles[2];
  bad[7] = arrays.split.vertexCount(2);
  levels[2].triangles = bad.data();
  // The normal and map triangles point at the intact list, so the altered index can only be found
  // among the position triangles.
  levels[2].normalTriangles = arrays.levels[2].triangles;
  levels[2].mapTriangles = arrays.levels[2].triangles;
  LevelFault fault = checkStoredLevels(levels.data(), 2, parts, 4, arrays.map.count);
  EXPECT_EQ(fault.level, 2);
  EXPECT_STREQ(fault.what, "a triangle indexes past the level's vertices");

  levels = arrays.levels;
  // Level 1 must hold four times the 4 triangles of level 0, so 15 is one short.
  levels[1].triangleCount = 15;
  EXPECT_EQ(checkStoredLevels(levels.data(), 2, parts, 4, arrays.map.count).level, 1);
  levels = arrays.levels;
  // Only level 2 uses the last coordinate, so levels 0 and 1 still pass with one fewer.
  EXPECT_EQ(checkStoredLevels(levels.data(), 2, parts, 4, arrays.map.count - 1).level, 2);
}

}  // namespace
}  // namespace ZUtils
