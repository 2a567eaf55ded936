/*
 * Pins the half conversions down to single bits. A table drives floatToHalf through rounding,
 * overflow, underflow, signed zeros and NaNs; separate tests read chosen halves back and send the
 * halves with a nonzero exponent through both directions.
 */
#include "renderer/textures/half_float.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace zedx {
namespace {

// Builds floats that a decimal literal cannot spell, such as a NaN with a chosen mantissa.
float bits(uint32_t pattern) {
  return std::bit_cast<float>(pattern);
}

// One table row. The name becomes the test's suffix, so it must be unique and hold only characters
// gtest accepts there.
struct ToHalf {
  const char* name;
  float value;
  uint16_t half;
};

class FloatToHalf : public ::testing::TestWithParam<ToHalf> {};

TEST_P(FloatToHalf, GivesTheExpectedPattern) {
  // Compares patterns, not floats: a NaN equals nothing, and -0 would pass for +0.
  EXPECT_EQ(floatToHalf(GetParam().value).bits, GetParam().half)
      << std::hex << floatToHalf(GetParam().value).bits;
}

// The ties turn on bit 0x1000 of the float. 1 + 2^-11 is 0x3F801000; adding 0x1000 gives
// 0x3F802000, hence 0x3C01, while 0x3F800FFF has the bit clear and truncates to 0x3C00. For
// 0x7FFFF000 the same addition would reach 0x80000000, so rounding is skipped and the NaN keeps
// its sign.
INSTANTIATE_TEST_SUITE_P(
    Table, FloatToHalf,
    ::testing::Values(ToHalf{"one", 1.0f, 0x3C00}, ToHalf{"minusTwo", -2.0f, 0xC000},
                      ToHalf{"largest", 65504.0f, 0x7BFF},
                      // Halfway to the next step past 65504 rounds away from zero, to infinity.
                      ToHalf{"roundsToInfinity", 65520.0f, 0x7C00},
                      ToHalf{"justBelowRounding", 65519.0f, 0x7BFF}, ToHalf{"farTooLarge", 1e10f, 0x7C00},
                      ToHalf{"negativeTooLarge", -1e10f, 0xFC00}, ToHalf{"smallestNormal", 0x1p-14f, 0x0400},
                      // No subnormal halves: below 2^-14 is zero, keeping the sign.
                      ToHalf{"belowSmallestNormal", 0x1p-15f, 0x0000}, ToHalf{"negativeTiny", -1e-6f, 0x8000},
                      // Rounding up may lift a value over 2^-14.
                      ToHalf{"roundsUpToSmallestNormal", bits(0x387FF000), 0x0400},
                      ToHalf{"tieAwayFromZero", 1.0f + 0x1p-11f, 0x3C01},
                      ToHalf{"negativeTieAwayFromZero", -(1.0f + 0x1p-11f), 0xBC01},
                      ToHalf{"belowTieTruncates", bits(0x3F800FFF), 0x3C00},
                      ToHalf{"pointNineNineNine", 0.999f, 0x3BFE}, ToHalf{"zero", 0.0f, 0x0000},
                      ToHalf{"minusZero", -0.0f, 0x8000},
                      ToHalf{"infinity", std::numeric_limits<float>::infinity(), 0x7C00},
                      ToHalf{"minusInfinity", -std::numeric_limits<float>::infinity(), 0xFC00},
                      ToHalf{"quietNan", bits(0x7FC00000), 0x7E00},
                      // A NaN whose set bits are all below the kept ten stays a NaN.
                      ToHalf{"lowBitNan", bits(0x7F800001), 0x7C01},
                      ToHalf{"nanWithCarryIntoSign", bits(0x7FFFF000), 0x7FFF}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HalfToFloat, ReadsNormalsExactlyAndSubnormalsAsZero) {
  EXPECT_EQ(halfToFloat(Half{0x3C00}), 1.0f);
  EXPECT_EQ(halfToFloat(Half{0x7BFF}), 65504.0f);
  EXPECT_EQ(halfToFloat(Half{0x3BFE}), 0.9990234375f);
  EXPECT_EQ(halfToFloat(Half{0x0400}), 0x1p-14f);
  EXPECT_EQ(halfToFloat(Half{0x03FF}), 0.0f);
  // Zero compares equal whatever its sign, so only signbit shows that a negative subnormal keeps
  // it.
  EXPECT_TRUE(std::signbit(halfToFloat(Half{0x8001})));
  EXPECT_EQ(halfToFloat(Half{0xFC00}), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(halfToFloat(Half{0x7C01})));
}

TEST(HalfToFloat, EveryNormalHalfSurvivesTheRoundTrip) {
  for (uint32_t h = 0; h < 0x10000; ++h) {
    const uint32_t exponent = (h >> 10) & 0x1F;
    // Subnormals read as zero and cannot come back: 0x0001 would return as 0x0000. Infinities and
    // NaNs stay in the loop, since widening leaves the 13 low bits clear and nothing is rounded.
    if (exponent == 0) continue;
    Half back = floatToHalf(halfToFloat(Half{uint16_t(h)}));
    ASSERT_EQ(back.bits, h) << std::hex << h;
  }
}

}  // namespace
}  // namespace zedx
