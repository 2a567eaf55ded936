/*
 * Checks the generator's range, its repeatability for a seed, and a few recorded draws that pin
 * the exact sequence.
 */
#include "renderer/materials/node_random.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(NodeRandom, DrawsLieInTheUnitIntervalAndASeedRepeats) {
  for (int64_t seed : {0, 1, -1, 7, 2147483647, -2147483647 - 1}) {
    NodeRandom a(seed), b(seed);
    for (int i = 0; i < 2000; ++i) {
      float x = a.draw();
      ASSERT_GE(x, 0.0f);
      ASSERT_LT(x, 1.0f);
      ASSERT_EQ(x, b.draw());
    }
    // After 2000 draws, reseeding must bring b to the state of a newly built generator, with
    // nothing left over.
    b.setSeed(seed);
    NodeRandom c(seed);
    EXPECT_EQ(b.draw(), c.draw());
  }
  // The largest fractions would round to 1 as floats.
  EXPECT_LT(NodeRandom::unitOf((uint64_t(1) << 48) - 1), 1.0f);
  // 2^47 shifted down by 18 is 2^29, and times 2^-30 that is 0.5.
  EXPECT_EQ(NodeRandom::unitOf(uint64_t(1) << 47), 0.5f);
}

// Our own draws, kept so that a change of the generator shows.
TEST(NodeRandom, GoldenDraws) {
  struct Case {
    int64_t seed;
    std::vector<float> draws;
  } cases[] = {
      {0, {0.000989199616f, 0.292133301f, 0.800866365f, 0.771627188f}},
      {1, {0.867552161f, 0.416382492f, 0.426733166f, 0.710030913f}},
      {-1, {0.168345496f, 0.101712793f, 0.524667978f, 0.633735538f}},
      {12345, {0.385834008f, 0.560894787f, 0.50370717f, 0.0472961217f}},
  };
  for (const Case& c : cases) {
    NodeRandom r(c.seed);
    // EXPECT_FLOAT_EQ allows four units in the last place, so the printed decimals need not be
    // exact.
    for (float expected : c.draws) EXPECT_FLOAT_EQ(r.draw(), expected) << c.seed;
  }
}

}  // namespace
