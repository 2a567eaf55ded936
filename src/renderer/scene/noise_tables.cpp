/*
 * Copies two constant tables into run-time arrays and packs them into one block of words. The
 * constructor has to call build before packing, because the packing loops read the arrays that
 * build fills.
 */
#include "renderer/scene/noise_tables.h"

#include <cstring>

#include "foundation/critical_section.h"

namespace zedx {
namespace {

constexpr int32_t kPermutation[NoiseTables::kSize] = {
#include "renderer/scene/noise_permutation.inc"
};

constexpr float kGradients[NoiseTables::kSize][3] = {
#include "renderer/scene/noise_gradients.inc"
};

}  // namespace

NoiseTables::NoiseTables() {
  ZUtils::CriticalSection::init(&lock_);
  build();
  packed.setCount(kPackedWords, true);
  for (int i = 0; i < kSize; ++i) packed[i] = uint32_t(permutation[i]);
  for (int i = 0; i < kSize; ++i) {
    const float xyz[3] = {gradients[i].x, gradients[i].y, gradients[i].z};
    // Copies the float bits unchanged, three words per gradient after the 256 permutation words:
    // gradient 1 fills words 259 to 261 and gradient 255 ends at word 1023, the last one.
    std::memcpy(&packed[kSize + 3 * i], xyz, sizeof xyz);
  }
}

NoiseTables::~NoiseTables() {
  packed.clear();
  ZUtils::CriticalSection::destroy(&lock_);
  gradients.clear();
  permutation.clear();
}

void NoiseTables::build() {
  ZUtils::CriticalSection::enter(&lock_);
  ZUtils::CriticalSectionGuard guard(&lock_);
  if (permutation.count() != 0) return;
  gradients.reserve(kSize, true);
  permutation.reserve(kSize, true);
  for (int32_t value : kPermutation) permutation.append(value);
  for (const auto& g : kGradients) gradients.append(ZUtils::Vector{g[0], g[1], g[2]});
}

}  // namespace zedx
