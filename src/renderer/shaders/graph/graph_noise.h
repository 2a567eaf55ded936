#pragma once
// Gradient noise over the uploaded noise table ("Perlin Noise Data", s_perlinNoiseArrs):
// words 0-255 a permutation of 0..255, words 256-1023 the 256 unit gradients as x, y, z.
// Noise repeats every 256 units on each axis and is 0 on the integer lattice.
#include <swd/hlsl.h>

#include <cstdint>

namespace zedx::graph {

inline constexpr int32_t kNoiseTableWords = 1024;

class GradientNoise {
 public:
  // A null table gives noise 0 everywhere.
  explicit GradientNoise(const uint32_t* table = nullptr) : table_(table) {}

  bool valid() const { return table_ != nullptr; }
  // In about [-1, 1]; NaN and infinite coordinates give 0.
  float noise(const swd::float3& p) const;
  // Sum of `octaves` noises, each at twice the frequency and half the amplitude of the
  // one before; a fractional last octave counts by its fraction. At most 16 octaves.
  float fbm(const swd::float3& p, float octaves, float lacunarity = 2.0f, float gain = 0.5f) const;
  // The same sum of absolute noises.
  float turbulence(const swd::float3& p, float octaves, float lacunarity = 2.0f, float gain = 0.5f) const;

 private:
  uint32_t perm(uint32_t i) const { return table_[i & 255u] & 255u; }
  swd::float3 gradient(uint32_t h) const;
  const uint32_t* table_;
};

}  // namespace zedx::graph
