#pragma once
// Low-discrepancy numbers for the paths: pairs of the first two dimensions of Sobol's
// sequence over a pixel's samples, Owen-scrambled and shuffled by hashes of the pixel and
// the pair (Burley, "Practical hash-based Owen scrambling", 2020). A pixel's first 2^k
// samples of one pair are stratified in every elementary interval of the square, the
// error then falls faster than 1/sqrt(N), and like randomFloat the numbers depend on
// pixel, sample and pair only (any device, worker or slot gives the same).

#include <swd/hlsl.h>

#include <cstdint>

#include "renderer/shaders/tracer/tracer_maths.h"

namespace zedx::tracer {

constexpr uint32_t reverseBits(uint32_t x) {
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
  x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
  return (x >> 16) | (x << 16);
}

// Laine and Karras's hash: each bit flips by the bits below it.
constexpr uint32_t laineKarras(uint32_t x, uint32_t seed) {
  x += seed;
  x ^= x * 0x6C50B47Cu;
  x ^= x * 0xB82F1E52u;
  x ^= x * 0xC7AFE638u;
  x ^= x * 0x8D22F6E6u;
  return x;
}

// An Owen scramble in base 2 of a number whose first digit is its top bit (each bit flips
// by the bits above it).
constexpr uint32_t owenScramble(uint32_t x, uint32_t seed) { return reverseBits(laineKarras(reverseBits(x), seed)); }

// Sobol's second dimension of index i (its first is reverseBits(i)), top bit first.
constexpr uint32_t sobolSecond(uint32_t i) {
  uint32_t r = 0;
  for (uint32_t v = 1u << 31; i; i >>= 1, v ^= v >> 1)
    if (i & 1u) r ^= v;
  return r;
}

// reverseBits(sobolSecond(i)) a byte of i at a time: both are linear over the bits, so the
// four bytes' parts XOR together.
struct SobolSecondReversed {
  uint32_t byte[4][256] = {};
  constexpr SobolSecondReversed() {
    for (uint32_t b = 0; b < 4; ++b)
      for (uint32_t v = 0; v < 256; ++v) byte[b][v] = reverseBits(sobolSecond(v << (8 * b)));
  }
  constexpr uint32_t operator()(uint32_t i) const {
    return byte[0][i & 0xFF] ^ byte[1][(i >> 8) & 0xFF] ^ byte[2][(i >> 16) & 0xFF] ^ byte[3][i >> 24];
  }
};
inline constexpr SobolSecondReversed kSobolSecondReversed{};

// Pair `pair` of the pixel's sample `sample`, each number in [0, 1).
inline float2 sobolPair(uint32_t pixel, uint32_t sample, uint32_t pair) {
  const uint32_t seed = hashWords(pixel, pair, 0x50B01u);
  // The shuffle keeps each aligned run of 2^k indices together: their points stay a net.
  const uint32_t i = owenScramble(sample, seed);
  // owenScramble(reverseBits(i), s) and owenScramble(sobolSecond(i), s), their inner
  // reversals folded away.
  const uint32_t x = reverseBits(laineKarras(i, hashWords(seed, 1u, 0x0DD5u)));
  const uint32_t y = reverseBits(laineKarras(kSobolSecondReversed(i), hashWords(seed, 2u, 0x0DD5u)));
  return {float(x >> 8) * (1.0f / 16777216.0f), float(y >> 8) * (1.0f / 16777216.0f)};
}

}  // namespace zedx::tracer
