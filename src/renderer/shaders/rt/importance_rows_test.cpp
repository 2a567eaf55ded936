// The importance map's row arithmetic in every lane width against the same arithmetic
// written plainly, to the bit: widths around the lanes' multiples, texels that are NaN,
// infinite, negative, denormal or huge, rows streamed and not, aligned and not.
#include "renderer/shaders/rt/importance_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace zedx::shaders {
namespace {

// NaN, infinities, negatives and both zeros all become +0, so later maxima never meet a NaN or a
// -0.
float plainUsable(float l) {
  return std::isfinite(l) && l > 0.0f ? l : 0.0f;
}
float plainLarger(float a, float b) {
  return a > b ? a : b;
}

// Adds red and green first, then blue, because another order could round differently. Alpha is not
// read, so a NaN there must leave the result alone.
std::vector<float> plainLuminance(const std::vector<float>& rgba, uint32_t w) {
  std::vector<float> out(w);
  for (uint32_t x = 0; x < w; ++x)
    out[x] = plainUsable(0.2126f * rgba[4 * x] + 0.7152f * rgba[4 * x + 1] + 0.0722f * rgba[4 * x + 2]);
  return out;
}

struct PlainSums {
  std::vector<float> weight;
  std::vector<double> prefix;
  double total = 0.0;
};

// The reference for rowWeightSums: the neighbourhood maximum with wrapped columns, then sums in
// the same grouping, since the comparison is to the bit.
PlainSums plainSums(const std::vector<float>& l0, const std::vector<float>& l1, const std::vector<float>& l2,
                    uint32_t w, float sinTheta) {
  PlainSums s;
  s.weight.resize(w);
  s.prefix.resize(w);
  auto column = [&](uint32_t x) { return plainLarger(plainLarger(l0[x], l1[x]), l2[x]); };
  for (uint32_t x = 0; x < w; ++x) {
    // Adding w before taking 1 keeps the unsigned index from wrapping below zero: at w = 5, column
    // 0 has 4 on its left and column 4 has 0 on its right.
    const uint32_t left = (x + w - 1) % w, right = (x + 1) % w;
    s.weight[x] = plainLarger(plainLarger(column(left), column(x)), column(w > 1 ? right : x)) * sinTheta;
  }
  double sum = 0.0;
  uint32_t x0 = 0;
  // Each group is summed from zero before the running total is added, which can round differently
  // from adding weight by weight. At w = 18 the groups cover columns 0 to 15, and 16 and 17 are
  // added singly.
  for (; x0 + 4 <= w; x0 += 4) {
    const double a = s.weight[x0], b = a + double(s.weight[x0 + 1]), c = b + double(s.weight[x0 + 2]),
                 d = c + double(s.weight[x0 + 3]);
    s.prefix[x0] = sum + a;
    s.prefix[x0 + 1] = sum + b;
    s.prefix[x0 + 2] = sum + c;
    s.prefix[x0 + 3] = sum + d;
    sum += d;
  }
  for (; x0 < w; ++x0) s.prefix[x0] = sum += double(s.weight[x0]);
  s.total = sum;
  return s;
}

std::vector<float> randomTexels(uint32_t w, std::mt19937& random) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            -2.0f,
                            -0.0f,
                            1e-40f,
                            3e38f,
                            1e25f};
  std::vector<float> rgba(size_t(w) * 4);
  for (uint32_t i = 0; i < w * 4; ++i) {
    // Every seventh value is tiny. As 7 and 4 share no factor, these fall on red, alpha, blue and
    // green in turn (i = 0, 7, 14, 21).
    rgba[i] = unit(random) * (i % 7 == 0 ? 1e-6f : 1.0f);
    // About one value in 13 is replaced; the modulus 8 must match the length of `specials`.
    if (random() % 13 == 0) rgba[i] = specials[random() % 8];
  }
  return rgba;
}

// The parameter picks the lanes: true for the 16-lane forms, false for the plain ones. The switch
// is global to the process, so it is set before the body and put back after it.
class ImportanceRows : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Without the skip, the setter would quietly leave the wide lanes off and the Wide case would
    // test the plain forms again.
    if (GetParam() && !importanceRowsWideLanesAvailable()) GTEST_SKIP() << "no 16-lane vectors here";
    setImportanceRowsWideLanes(GetParam());
  }
  // Restores the default even where wide lanes are lacking, because the setter also checks that
  // they are available.
  void TearDown() override { setImportanceRowsWideLanes(true); }
};

TEST_P(ImportanceRows, EveryStepGivesThePlainBits) {
  // The fixed seed gives the Plain and Wide cases the same rows.
  std::mt19937 random(7);
  // The wide loops start at different widths: luminance, column maxima and sums at 16, but inner
  // weights only at 18, as they begin at column 1 and read one past their last.
  for (uint32_t w : {1u, 2u, 3u, 4u, 5u, 15u, 16u, 17u, 18u, 31u, 32u, 33u, 47u, 64u, 100u, 2048u, 2049u}) {
    SCOPED_TRACE(w);
    std::vector<float> l[3];
    for (std::vector<float>& row : l) {
      const std::vector<float> rgba = randomTexels(w, random);
      row.resize(w);
      luminanceOfTexels(rgba.data(), w, row.data());
      // Checked before the rows are used below, so a mismatch in luminance is not reported as one
      // in weights or sums.
      const std::vector<float> want = plainLuminance(rgba, w);
      for (uint32_t x = 0; x < w; ++x)
        ASSERT_EQ(std::bit_cast<uint32_t>(want[x]), std::bit_cast<uint32_t>(row[x])) << "luminance " << x;
    }
    const float sinTheta = 0.73f;
    const PlainSums want = plainSums(l[0], l[1], l[2], w, sinTheta);
    std::vector<float> columnMax(w), weight(w);
    std::vector<double> prefix(w);
    // The next row's texels are only fetched ahead, never read into the results.
    const std::vector<float> ahead = randomTexels(w, random);
    const double total = rowWeightSums(l[0].data(), l[1].data(), l[2].data(), w, sinTheta, columnMax.data(),
                                       weight.data(), prefix.data(), ahead.data());
    // Compared as bits because == would take 0 and -0 for equal.
    ASSERT_EQ(std::bit_cast<uint64_t>(want.total), std::bit_cast<uint64_t>(total));
    for (uint32_t x = 0; x < w; ++x) {
      ASSERT_EQ(std::bit_cast<uint32_t>(want.weight[x]), std::bit_cast<uint32_t>(weight[x]))
          << "weight " << x;
      ASSERT_EQ(std::bit_cast<uint64_t>(want.prefix[x]), std::bit_cast<uint64_t>(prefix[x])) << "sum " << x;
    }
    // A row with no usable texel totals 0 and has no finite inverse.
    if (!(total > 0.0)) continue;
    const double inverse = 1.0 / total;
    // Rows at a cache line's start and one float past it, streamed and stored.
    alignas(64) static float out[2049 + 16 + 1];
    // Offset 0 meets the alignment that streaming needs; offset 1 lies 4 bytes past it, so a
    // request to stream must fall back to ordinary stores.
    for (uint32_t offset : {0u, 1u})
      for (bool stream : {false, true}) {
        float* row = out + offset;
        // No normalised value is negative, so a column left unwritten shows up as -1.
        std::fill(row, row + w, -1.0f);
        normalisedRow(prefix.data(), w, inverse, row, stream);
        for (uint32_t x = 0; x < w; ++x) {
          // `prefix` already matched the plain sums above, so only the scaling, the limit at 1 and
          // the narrowing to float are tested here.
          const double v = prefix[x] * inverse;
          const float expected = float(v < 1.0 ? v : 1.0);
          ASSERT_EQ(std::bit_cast<uint32_t>(expected), std::bit_cast<uint32_t>(row[x]))
              << "normalised " << x << " offset " << offset << " stream " << stream;
        }
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Lanes, ImportanceRows, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Wide" : "Plain";
                         });

}  // namespace
}  // namespace zedx::shaders
