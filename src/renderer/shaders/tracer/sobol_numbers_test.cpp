// The paths' low-discrepancy pairs: nets over every power-of-two prefix, a function of
// pixel, sample and pair only, and faster convergence than white noise.
#include "renderer/shaders/tracer/sobol_numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zedx::tracer {
namespace {

// The first 2^k samples of a pixel's pair put one point in every elementary interval of
// area 2^-k, for every split of the k digits between the axes.
TEST(SobolPairs, EveryPowerOfTwoPrefixIsANet) {
  for (uint32_t pixel : {0u, 7u, 123456u})
    for (uint32_t pair : {0u, 3u, 0x40001002u})
      for (int k = 1; k <= 8; ++k) {
        const uint32_t n = 1u << k;
        for (int xBits = 0; xBits <= k; ++xBits) {
          std::vector<int> cells(n, 0);
          for (uint32_t s = 0; s < n; ++s) {
            const float2 p = sobolPair(pixel, s, pair);
            ASSERT_GE(p.x, 0.0f);
            ASSERT_LT(p.x, 1.0f);
            ASSERT_GE(p.y, 0.0f);
            ASSERT_LT(p.y, 1.0f);
            const uint32_t cx = uint32_t(p.x * float(1u << xBits)), cy = uint32_t(p.y * float(1u << (k - xBits)));
            ++cells[(cy << xBits) | cx];
          }
          for (uint32_t c = 0; c < n; ++c)
            ASSERT_EQ(cells[c], 1) << "pixel " << pixel << " pair " << pair << " 2^" << k << " x bits " << xBits;
        }
      }
}

// The folded form gives the numbers of the plain one bit for bit: the images and their
// references rest on them.
TEST(SobolPairs, FoldedFormKeepsThePlainNumbers) {
  uint32_t state = 12345;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  for (int n = 0; n < 100000; ++n) {
    const uint32_t pixel = next(), sample = n < 1000 ? uint32_t(n) : next(), pair = next();
    const uint32_t seed = hashWords(pixel, pair, 0x50B01u);
    const uint32_t i = owenScramble(sample, seed);
    const uint32_t x = owenScramble(reverseBits(i), hashWords(seed, 1u, 0x0DD5u));
    const uint32_t y = owenScramble(sobolSecond(i), hashWords(seed, 2u, 0x0DD5u));
    const float2 p = sobolPair(pixel, sample, pair);
    ASSERT_EQ(p.x, float(x >> 8) * (1.0f / 16777216.0f)) << n;
    ASSERT_EQ(p.y, float(y >> 8) * (1.0f / 16777216.0f)) << n;
  }
}

// Other pixels and pairs are scrambled apart; the same ones repeat exactly.
TEST(SobolPairs, DependOnPixelSampleAndPairOnly) {
  EXPECT_EQ(sobolPair(5, 9, 2).x, sobolPair(5, 9, 2).x);
  EXPECT_NE(sobolPair(5, 9, 2).x, sobolPair(6, 9, 2).x);
  EXPECT_NE(sobolPair(5, 9, 2).y, sobolPair(5, 9, 3).y);
}

// The mean of a smooth integrand over 256 samples: its error over many pixels is well
// below white noise's 1/sqrt(N).
TEST(SobolPairs, ConvergeFasterThanWhiteNoise) {
  auto f = [](float2 p) { return std::cos(3.0 * p.x) * std::exp(p.y); };
  const double exact = std::sin(3.0) / 3.0 * (std::exp(1.0) - 1.0);
  double sobol2 = 0, white2 = 0;
  constexpr int kPixels = 200, kSamples = 256;
  for (uint32_t pixel = 0; pixel < kPixels; ++pixel) {
    double a = 0, b = 0;
    for (uint32_t s = 0; s < kSamples; ++s) {
      a += f(sobolPair(pixel, s, 1));
      b += f(float2{randomFloat(pixel, s, 10), randomFloat(pixel, s, 11)});
    }
    sobol2 += std::pow(a / kSamples - exact, 2);
    white2 += std::pow(b / kSamples - exact, 2);
  }
  EXPECT_LT(std::sqrt(sobol2), 0.1 * std::sqrt(white2));
}

}  // namespace
}  // namespace zedx::tracer
