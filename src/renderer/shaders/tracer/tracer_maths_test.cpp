// The tracer's own fast paths against the plain forms they stand for.
#include "renderer/shaders/tracer/tracer_maths.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace zedx::tracer {
namespace {

// Every 97th float of the whole range (all exponents, both signs, subnormals, the
// rounding ties of each half exponent among them) and the edges by name.
TEST(HalfTexels, TheProcessorsConversionGivesThePlainBitsAndLeavesNaNsToIt) {
  if (!hardwareHalves()) GTEST_SKIP() << "no F16C";
  auto check = [](float a, float b, float c, float d) {
    uint16_t got[4] = {0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD};
    const swd::float4 v{a, b, c, d};
    const bool stored = storeHalf4Hardware(reinterpret_cast<uint8_t*>(got), v);
    if (std::isnan(a) || std::isnan(b) || std::isnan(c) || std::isnan(d)) {
      EXPECT_FALSE(stored);
      EXPECT_EQ(got[0], 0xDEAD) << "nothing written";
      return true;
    }
    EXPECT_TRUE(stored);
    const float in[4] = {a, b, c, d};
    for (int i = 0; i < 4; ++i)
      if (got[i] != swd::floatToHalf(in[i])) {
        ADD_FAILURE() << std::hex << std::bit_cast<uint32_t>(in[i]) << " gives " << got[i] << " not "
                      << swd::floatToHalf(in[i]);
        return false;
      }
    return true;
  };
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float named[] = {0.0f, -0.0f, 1.0f, -1.0f, 65504.0f, 65519.99f, 65520.0f, -65520.0f, inf, -inf,
                         5.96046448e-8f, 2.98023224e-8f, 2.98023259e-8f, 8.94069672e-8f, 6.10351562e-5f,
                         6.09755516e-5f, 1.0e-40f, -1.0e-40f, std::numeric_limits<float>::max(), 1.00048828f,
                         1.00146484f};
  for (float x : named) check(x, -x, x * 0.5f, 3.0f);
  check(1.0f, nan, 2.0f, 3.0f);
  check(-nan, 1.0f, 1.0f, 1.0f);
  uint64_t compared = 0;
  for (uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 4 * 97) {
    float v[4];
    for (int i = 0; i < 4; ++i) v[i] = std::bit_cast<float>(uint32_t(bits + uint64_t(i) * 97));
    if (!check(v[0], v[1], v[2], v[3])) break;
    ++compared;
  }
  EXPECT_GT(compared, 10000000u);
}

// Divisors from 1 to the largest, table sizes and slot strides among them, against `%`
// over the dividends' edges.
TEST(Modulo, TheRemainderByMultiplicationIsTheRemainder) {
  const uint32_t divisors[] = {1u,          2u,          3u,         7u,          64u,
                               192u,        331776u,     3686400u,   0x7FFFFFFFu, 0x80000000u,
                               0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  for (uint32_t d : divisors) {
    const Modulo m(d);
    const uint32_t dividends[] = {0u,        1u,          d - 1,       d,           d + 1,
                                  2 * d - 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (uint32_t a : dividends) ASSERT_EQ(a % d, m.of(a)) << a << " mod " << d;
    for (uint32_t i = 0; i < 5000; ++i) {
      const uint32_t a = hashWords(i, d, 17);
      ASSERT_EQ(a % d, m.of(a)) << a << " mod " << d;
    }
  }
}

}  // namespace
}  // namespace zedx::tracer
