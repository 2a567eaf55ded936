// Material references, the noise table and the sampler permutations.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <thread>
#include <vector>

#include "renderer/scene/material_ref.h"
#include "renderer/scene/noise_tables.h"
#include "renderer/scene/sampler_permutation_tables.h"

namespace zedx {
namespace {

// A non-negative index gives 0x4000000 plus the index, a negative one 0x2000000 plus its
// complement, so ~17 becomes 0x2000011. The expected values also show the index part stopping at
// 0x1000000, even for the largest and smallest int32_t.
TEST(MaterialRef, EncodesKindsAndUnsetIndices) {
  struct Case {
    int32_t index;
    uint32_t ref;
  } cases[] = {
      {0, 0x4000000},         {-1, 0x2000000},       {0x1000000, 0x5000000}, {~0x1000000, 0x3000000},
      {2147483647, 0x5000000}, {-2147483647 - 1, 0x3000000}, {0xFFFFFF, 0x4FFFFFF}, {~0xFFFFFF, 0x2FFFFFF},
      {17, 0x4000011},        {~17, 0x2000011},
  };
  for (const Case& c : cases) EXPECT_EQ(c.ref, encodeMaterialRef(c.index)) << c.index;
}

TEST(NoiseTables, PackedTableHoldsThePermutationThenTheGradients) {
  NoiseTables tables;
  // 256 permutation words plus 256 gradients of three floats: 256 + 768 = 1024.
  ASSERT_EQ(1024, tables.packed.count());
  EXPECT_EQ(160u, tables.packed[0]);
  EXPECT_EQ(128u, tables.packed[255]);
  EXPECT_EQ(std::bit_cast<uint32_t>(-0.215150f), tables.packed[256]);
  EXPECT_EQ(std::bit_cast<uint32_t>(0.289663f), tables.packed[1023]);
  std::vector<bool> seen(256);
  for (int i = 0; i < 256; ++i) seen[size_t(tables.permutation[i])] = true;
  for (bool s : seen) EXPECT_TRUE(s);
  for (const ZUtils::Vector& g : tables.gradients)
    EXPECT_NEAR(1.0, std::sqrt(double(g.x) * g.x + double(g.y) * g.y + double(g.z) * g.z), 2e-6);
}

TEST(NoiseTables, ConcurrentFirstBuildsFillTheArraysOnce) {
  NoiseTables tables;
  // The constructor has already filled both tables; emptying them lets the eight threads race for
  // a first build. A second fill on top of the first would show as a count above 256.
  tables.permutation.setCount(0);
  tables.gradients.setCount(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back([&] { tables.build(); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(256, tables.permutation.count());
  EXPECT_EQ(256, tables.gradients.count());
  EXPECT_EQ(160, tables.permutation[0]);
}

// Trial-free sieve over the numbers below 4000, which hold 550 primes, so n must not exceed that;
// the 500th prime is 3571.
std::vector<int32_t> primes(int n) {
  std::vector<bool> composite(4000);
  std::vector<int32_t> out;
  for (int32_t p = 2; int(out.size()) < n; ++p) {
    if (composite[size_t(p)]) continue;
    out.push_back(p);
    for (size_t m = size_t(p) * p; m < composite.size(); m += size_t(p)) composite[m] = true;
  }
  return out;
}

ZE::Table<int32_t, 0> table(const std::vector<int32_t>& values) {
  ZE::Table<int32_t, 0> out;
  for (int32_t v : values) out.append(v);
  return out;
}

TEST(SamplerPermutationTables, FirstSixAreReorderedAndPacked) {
  SamplerPermutationTables tables;
  tables.build(table({2, 3, 5, 7, 11, 13, 17}));
  // Bases 11 and 13 move ahead of 2, 3, 5 and 7; from the seventh prime on the order is unchanged.
  const int32_t order[] = {11, 13, 2, 3, 5, 7, 17};
  for (int e = 0; e < 7; ++e) {
    EXPECT_EQ(order[e], tables.bases[e]);
    EXPECT_EQ(order[e], tables.packedBases[e]);
    EXPECT_EQ(order[e], tables.permutations[e].count());
  }
  for (int j = 0; j < 2; ++j) EXPECT_EQ(j, tables.permutations[2][j]) << "the first base draws nothing";
  ZE::Table<uint32_t, 0> packed;
  // Seven offsets, then a permutation and an inverse per base: the bases sum to 58, and 7 + 2 * 58
  // = 123.
  EXPECT_EQ(123, tables.pack(packed));
  ASSERT_EQ(123, packed.count());
  EXPECT_EQ(7u, packed[0]);
  // Base 11 comes first and takes 11 words for its permutation and 11 for its inverse, so the next
  // base starts 22 words later.
  EXPECT_EQ(7u + 22, packed[1]);
  EXPECT_EQ(uint32_t(tables.permutations[0][3]), packed[7 + 3]);
  EXPECT_EQ(uint32_t(tables.inverses[0][3]), packed[7 + 11 + 3]);
  tables.release();
  EXPECT_EQ(0, tables.bases.count());
}

TEST(SamplerPermutationTables, FiveHundredPrimesPackAndInvert) {
  SamplerPermutationTables tables;
  tables.build(table(primes(500)));
  ZE::Table<uint32_t, 0> packed;
  // The first 500 primes sum to 824693, and 500 + 2 * 824693 = 1649886.
  EXPECT_EQ(1649886, tables.pack(packed));
  int identities = 0;
  for (int e = 0; e < 500; ++e) {
    const auto& perm = tables.permutations[e];
    const auto& inverse = tables.inverses[e];
    bool identity = true;
    for (int j = 0; j < perm.count(); ++j) {
      ASSERT_EQ(j, inverse[perm[j]]) << e;
      identity &= perm[j] == j;
    }
    identities += identity;
  }
  EXPECT_EQ(1, identities) << "only base 2's, which draws nothing (and 3 by chance, not here)";
  // A second build from the same primes must draw the same permutations; the last and largest one
  // is compared.
  SamplerPermutationTables again;
  again.build(table(primes(500)));
  for (int j = 0; j < tables.permutations[499].count(); ++j)
    ASSERT_EQ(tables.permutations[499][j], again.permutations[499][j]);
}

}  // namespace
}  // namespace zedx
