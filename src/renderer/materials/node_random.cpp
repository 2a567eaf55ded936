/*
 * Advances the state and turns it into floats; the raw bits of a sine feed back into the state, so
 * results depend on std::sin to the last bit.
 */
#include "renderer/materials/node_random.h"

#include <cmath>
#include <cstring>

namespace {
constexpr uint64_t kMultiplier = 0x5DEECE66Dull;
constexpr uint64_t kAddend = 11;
constexpr uint64_t kStateMask = (uint64_t(1) << 48) - 1;
constexpr float kBelowOne = 0x1.fffffep-1f;
}  // namespace

void NodeRandom::step() {
  uint64_t t = state_ * kMultiplier + kAddend;
  // The shift is arithmetic, so a set top bit gives a negative angle.
  double angle = static_cast<double>(static_cast<int64_t>(t) >> 16);
  double sine = std::sin(angle);
  uint64_t bits;
  std::memcpy(&bits, &sine, sizeof bits);
  state_ = (t + (bits >> 32)) & kStateMask;
}

float NodeRandom::unitOf(uint64_t state) {
  auto unit = static_cast<float>(static_cast<double>((state & kStateMask) >> 18) * 0x1p-30);
  return unit < 1.0f ? unit : kBelowOne;
}
