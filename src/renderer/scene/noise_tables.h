#pragma once
// The gradient-noise table the shading graphs' noise nodes read ("Perlin Noise Data"):
// a fixed permutation of 0..255 and 256 fixed unit gradients, packed into 1024 words.

#include <cstdint>

#include "foundation/table.h"
#include "win/critical_section.h"
#include "zeth/math_types.h"

namespace zedx {

class NoiseTables {
 public:
  static constexpr int kSize = 256;
  static constexpr int kPackedWords = 1024;

  NoiseTables();
  ~NoiseTables();
  NoiseTables(const NoiseTables&) = delete;
  NoiseTables& operator=(const NoiseTables&) = delete;

  // Fills both arrays once, whoever calls first; later calls do nothing.
  void build();

  ZE::Table<ZUtils::Vector, 0> gradients;
  ZE::Table<int32_t, 0> permutation;
  ZE::Table<uint32_t, 100> packed;

 private:
  win::CRITICAL_SECTION lock_;
};

}  // namespace zedx
