/*
 * Checks the tables that the initAdditionalParams callbacks draw for tiles, smoke, jitter and
 * cellular textures. Each test makes a node through NodeBench, sets its inputs by name, runs init
 * and then reads the results from the same parameter array. Inputs must be set before init, which
 * reads them once and overwrites some of them. The expectations concern sizes, ranges and
 * independence between tables rather than single drawn values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "renderer/materials/node_test_fixture.h"

namespace {

class RandomTables : public ::testing::Test, public NodeBench {
 protected:
  // Each call makes a new node and leaves the earlier ones in place, as NodeBench holds them by
  // pointer. Tests can therefore keep several returned references and compare them.
  ShadingNodeInstance& tiles(float horizontal, float vertical, int32_t holes, float shift, int32_t seed = 3) {
    ShadingNodeInstance& n = node("TexTiles");
    value(n, "horizontal_count").setFloat(horizontal);
    value(n, "vertical_count").setFloat(vertical);
    value(n, "holes").setInt(holes);
    value(n, "random_shift").setFloat(shift);
    value(n, "random_seed").setInt(seed);
    init(n);
    return n;
  }
  static bool bit(const ShadingNodeParamValue& bitmap, int32_t b) {
    // The word is made unsigned before the shift so that bit 31 does not drag the sign along.
    return (static_cast<uint32_t>(bitmap.ints()[b / 32]) >> (b % 32)) & 1;
  }
  // Copies the list so that two bitmaps compare by length and content with one EXPECT.
  static std::vector<int32_t> words(const ShadingNodeParamValue& v) {
    return std::vector<int32_t>(v.ints(), v.ints() + v.count);
  }
};

TEST_F(RandomTables, TilesWithoutHolesOrShiftGetNoTables) {
  ShadingNodeInstance& n = node("TexTiles");
  value(n, "horizontal_count").setFloat(4);
  value(n, "vertical_count").setFloat(3);
  value(n, "pattern_type").setInt(5);
  value(n, "horizontal_gap").setFloat(50);
  init(n);
  EXPECT_EQ(value(n, "holesBitmap").count, 0);
  EXPECT_EQ(value(n, "randomLineShifts").count, 0);
  EXPECT_EQ(value(n, "max_uindex").asInt(), 4);
  EXPECT_EQ(value(n, "max_vindex").asInt(), 3);
  EXPECT_EQ(value(n, "line_shift").asFloat(), 0.5f);  // preset 5
  EXPECT_FLOAT_EQ(value(n, "horizontal_gap_final").asFloat(), 0.5f);
  // The gap of 50 becomes 0.5, and 1 / (1 / (0.5 + 4)) gives 4.5.
  EXPECT_FLOAT_EQ(value(n, "numwide").asFloat(), 4.5f);
}

TEST_F(RandomTables, TileCountsAreCappedAndKeptDefined) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float horizontal, vertical;
    int32_t maxU, maxV;
  } cases[] = {
      {1000, 2, 700, 2}, {1e30f, -1e30f, 700, -1}, {NAN, inf, -1, 700}, {-inf, 5, -1, 5}, {-0.5f, 0, 0, 0}};
  for (const Case& c : cases) {
    ShadingNodeInstance& n = tiles(c.horizontal, c.vertical, 50, 0.5f);
    EXPECT_EQ(value(n, "max_uindex").asInt(), c.maxU) << c.horizontal;
    EXPECT_EQ(value(n, "max_vindex").asInt(), c.maxV) << c.vertical;
    // For 1000 by 2 the last indices are 700 and 2, so 701 * 3 = 2103 cells need 66 words. A last
    // index of -1 in either direction makes the product 0 and the bitmap empty.
    int32_t cells = (c.maxU + 1) * (c.maxV + 1);
    EXPECT_EQ(value(n, "holesBitmap").count, cells > 0 ? (cells + 31) / 32 : 0);
    // Shifts depend on the rows alone: NaN columns with infinitely many rows still give 701 of
    // them.
    EXPECT_EQ(value(n, "randomLineShifts").count, c.maxV >= 0 ? c.maxV + 1 : 0);
  }
  // The row change is read as packed, before preset 2 overwrites it; 0 divides by 1.
  ShadingNodeInstance& preset = node("TexTiles");
  // Dividing by the preset's row change of 0.5 would give a last index of 20 instead of 10.
  value(preset, "horizontal_count").setFloat(10);
  value(preset, "pattern_type").setInt(2);
  init(preset);
  EXPECT_EQ(value(preset, "max_uindex").asInt(), 10);
  EXPECT_EQ(value(preset, "row_change").asFloat(), 0.5f);
  EXPECT_EQ(value(preset, "per_column").asInt(), 2);
}

TEST_F(RandomTables, HolesDoNotDependOnTheShift) {
  ShadingNodeInstance& a = tiles(9, 7, 30, 0);
  ShadingNodeInstance& b = tiles(9, 7, 30, 0.75f);
  ShadingNodeInstance& c = tiles(9, 7, 30, 0.75f, 4);
  EXPECT_EQ(words(value(a, "holesBitmap")), words(value(b, "holesBitmap")));
  // Seed 4 against the default 3, with all else equal.
  EXPECT_NE(words(value(b, "holesBitmap")), words(value(c, "holesBitmap")));
  EXPECT_EQ(value(a, "randomLineShifts").count, 0);
  // A vertical count of 7 makes rows 0 to 7, one shift for each.
  ASSERT_EQ(value(b, "randomLineShifts").count, 8);
  // The shifts do not depend on the holes either.
  ShadingNodeInstance& d = tiles(9, 7, 0, 0.75f);
  for (int32_t r = 0; r < 8; ++r) {
    EXPECT_EQ(value(d, "randomLineShifts").floats()[r], value(b, "randomLineShifts").floats()[r]);
    // A draw is below 1, so its product with the shift of 0.75 stays below 0.75.
    EXPECT_LT(std::fabs(value(b, "randomLineShifts").floats()[r]), 0.75f);
  }
}

// All holes: every tested cell's bit is set; the row stride is maxU, so the first
// column of a later row is only the last column of the row before.
TEST_F(RandomTables, AllHolesAndTheRowStride) {
  ShadingNodeInstance& n = tiles(4, 2, 100, 0);
  const ShadingNodeParamValue& bitmap = value(n, "holesBitmap");
  ASSERT_EQ(bitmap.count, 1);  // 15 cells
  int32_t maxU = 4, maxV = 2;
  // With a stride of 4 the highest bit is 2 * 4 + 4 = 12. Bits 0 to 12 are set, and 13 and 14 stay
  // clear although there are 15 cells.
  for (int32_t b = 0; b < 32; ++b) EXPECT_EQ(bit(bitmap, b), b <= maxV * maxU + maxU) << b;

  ShadingNodeInstance& big = tiles(700, 700, 100, 0);
  // At the cap in both directions this is 491401 cells in 15357 words; the highest bit used, 700 *
  // 700 + 700, lies within them.
  EXPECT_EQ(value(big, "holesBitmap").count, (701 * 701 + 31) / 32);
}

TEST_F(RandomTables, SmokeVelocities) {
  ShadingNodeInstance& n = node("TexSmoke");
  value(n, "iterations").setInt(25);
  init(n);
  EXPECT_EQ(value(n, "iterations").asInt(), 19);
  // The size was never set, and a size of 0 is replaced by 1.
  EXPECT_EQ(value(n, "size").asFloat(), 1);
  const ShadingNodeParamValue& vel = value(n, "vel");
  ASSERT_EQ(vel.count, 19);
  for (int32_t i = 0; i < vel.count; ++i)
    for (float c : {vel.triples()[i].x, vel.triples()[i].y, vel.triples()[i].z}) {
      EXPECT_GE(c, -1);
      EXPECT_LT(c, 1);
    }
  ShadingNodeInstance& none = node("TexSmoke");
  value(none, "iterations").setInt(-3);
  init(none);
  // A negative count draws nothing but still leaves one zero vector to read.
  ASSERT_EQ(value(none, "vel").count, 1);
  EXPECT_EQ(value(none, "vel").triples()[0].x, 0);
  EXPECT_EQ(value(none, "vel").triples()[0].z, 0);
}

TEST_F(RandomTables, JitterCache) {
  struct Case {
    int32_t placement;
    float jitter;
    int32_t count;
  } cases[] = {{2, 0, 0}, {1, 0.5f, 0}, {2, 0.5f, 128}};
  // Only placement 2 with a nonzero jitter fills the table: 8 by 8 cells with a U and a V offset
  // each, 128 floats. With h at 0.5 and jitter at 0.5, V offsets stay below 0.25.
  for (const Case& c : cases) {
    ShadingNodeInstance& n = node("MappedTexture");
    value(n, "placement_type").setInt(c.placement);
    value(n, "jitter").setFloat(c.jitter);
    value(n, "w").setFloat(1);
    value(n, "h").setFloat(0.5f);
    init(n);
    const ShadingNodeParamValue& cache = value(n, "jitter_cache");
    ASSERT_EQ(cache.count, c.count);
    for (int32_t k = 0; k < cache.count; ++k) {
      if (k % 2 == 0)
        EXPECT_EQ(cache.floats()[k], 0);  // w 1: no room to move in U
      else
        EXPECT_TRUE(cache.floats()[k] >= 0 && cache.floats()[k] < 0.25f);
    }
  }
}

TEST_F(RandomTables, CellularProbabilities) {
  // Density 0 is raised to 0.05, hence the first entry exp(-0.05). At 50 the eleven terms sum to
  // almost nothing, and only the forced last entry brings the table to 1.
  for (float density : {0.0f, 1.0f, 4.0f, 50.0f}) {
    ShadingNodeInstance& n = node("TexCellular");
    value(n, "density").setFloat(density);
    init(n);
    const ShadingNodeParamValue& p = value(n, "probabilities");
    ASSERT_EQ(p.count, 11);
    EXPECT_EQ(p.floats()[10], 1.0f);
    for (int32_t k = 1; k < 11; ++k) EXPECT_LE(p.floats()[k - 1], p.floats()[k]) << density << " " << k;
    if (density == 0) {
      EXPECT_FLOAT_EQ(p.floats()[0], std::exp(-0.05f));
    }
    // Size, spread and roughness were left at 0, so both reciprocals take their fallbacks and the
    // step is 2 * (1 - 0) + 0.
    EXPECT_EQ(value(n, "size_rcp").asFloat(), 1e9f);
    EXPECT_EQ(value(n, "spread_rcp").asFloat(), 10);
    EXPECT_EQ(value(n, "scale_step").asFloat(), 2);
  }
}

}  // namespace
