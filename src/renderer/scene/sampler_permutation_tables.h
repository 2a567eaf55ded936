#pragma once
// The per-base digit permutations of the quasi-random sampler and their inverses,
// shuffled by a fixed generator so that every run samples alike.

#include <cstdint>

#include "foundation/table.h"

namespace zedx {

class SamplerPermutationTables {
 public:
  using Words = ZE::Table<int32_t, 0>;

  // The list needs six bases or more (the first six are reordered).
  void build(const ZE::Table<int32_t, 0>& baseList);
  // N offsets, then per entry its permutation and its inverse; answers the word count.
  int pack(ZE::Table<uint32_t, 0>& out) const;
  void release();

  ZE::Table<int32_t, 0> bases;
  ZE::Table<int32_t, 0> packedBases;
  ZE::Table<Words, 0> permutations;
  ZE::Table<Words, 0> inverses;
};

}  // namespace zedx
