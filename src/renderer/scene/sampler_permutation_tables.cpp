/*
 * Makes a shuffled digit table and its inverse for each base and packs them into one flat word
 * array. build fills four parallel tables and has to run before pack, which writes offsets
 * followed by data. The generator restarts from the same seed in each build, so equal lists give
 * equal tables.
 */
#include "renderer/scene/sampler_permutation_tables.h"

#include <bit>
#include <cmath>
#include <utility>

namespace zedx {
namespace {

uint64_t upperBits(double x) {
  return std::bit_cast<uint64_t>(x) >> 32;
}

class Shuffler {
 public:
  Shuffler() : s_(upperBits(std::sin(192374450.0)) + 0xB7766B20CEFull) {}

  // The next value in [0, 1), as the float the shuffle multiplies.
  float next() {
    s_ *= 0x5DEECE66Dull;
    const uint64_t t = s_ + 11;
    const double x = std::sin(double(int64_t(t) >> 16));
    s_ = (upperBits(x) + t) & 0xFFFFFFFFFFFFull;
    return float(double(s_ >> 18) * 0x1p-30);
  }

 private:
  uint64_t s_;
};

template <class T>
void moveFirstSix(ZE::Table<T, 0>& table) {
  // 4, 5, 0, 1, 2, 3
  T first[6];
  for (int i = 0; i < 6; ++i) first[i] = std::move(table[i]);
  const int from[6] = {4, 5, 0, 1, 2, 3};
  for (int i = 0; i < 6; ++i) table[i] = std::move(first[from[i]]);
}

}  // namespace

void SamplerPermutationTables::build(const ZE::Table<int32_t, 0>& baseList) {
  const int n = baseList.count();
  packedBases = baseList;
  bases.setCount(n, true);
  permutations.setCount(n, true);
  inverses.setCount(n, true);
  Shuffler random;
  for (int e = 0; e < n; ++e) {
    const int32_t b = baseList[e];
    bases[e] = b;
    Words& perm = permutations[e];
    Words& inverse = inverses[e];
    perm.setCount(b, true);
    inverse.setCount(b, true);
    for (int32_t j = 0; j < b; ++j) perm[j] = j;
    // The first entry stays the identity and uses up no draws.
    if (e >= 1) {
      for (int32_t j = 0; j + 1 < b; ++j) {
        const float r = random.next();
        int32_t k = j + int32_t(r * float(b - j));
        // A draw close to 1 can round up to 1.0f, since next() squeezes 30 bits into a float, and
        // k would then be b, one past the end.
        if (k >= b) k = b - 1;
        std::swap(perm[j], perm[k]);
      }
    }
    // For perm {2, 0, 1} the inverse is {1, 2, 0}.
    for (int32_t j = 0; j < b; ++j) inverse[perm[j]] = j;
  }
  // Reordering follows the shuffle, so the draws keep the caller's order, and all four tables move
  // alike to stay matched.
  if (n >= 6) {
    moveFirstSix(bases);
    moveFirstSix(packedBases);
    moveFirstSix(permutations);
    moveFirstSix(inverses);
  }
}

int SamplerPermutationTables::pack(ZE::Table<uint32_t, 0>& out) const {
  const int n = packedBases.count();
  int64_t words = n;
  // Bases 2 and 3 need 2 + 4 + 6 = 12 words, with offsets 2 and 6.
  for (int e = 0; e < n; ++e) words += 2 * int64_t(permutations[e].count());
  out.setCount(int(words), true);
  uint32_t at = uint32_t(n);
  for (int e = 0; e < n; ++e) {
    out[e] = at;
    for (int32_t v : permutations[e]) out[int(at++)] = uint32_t(v);
    for (int32_t v : inverses[e]) out[int(at++)] = uint32_t(v);
  }
  return int(words);
}

void SamplerPermutationTables::release() {
  bases.clear();
  packedBases.clear();
  permutations.clear();
  inverses.clear();
}

}  // namespace zedx
