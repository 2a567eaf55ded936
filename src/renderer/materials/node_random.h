#pragma once

// The deterministic generator of the node tables (tile holes, smoke velocities,
// jitter): a 48-bit state advanced by a drand48-style linear congruential step
// mixed with the sine of the state, so that one seed always yields one pattern.

#include <cstdint>

class NodeRandom {
 public:
  // A 32-bit seed is sign-extended.
  explicit NodeRandom(int64_t seed) { setSeed(seed); }

  void setSeed(int64_t seed) {
    state_ = static_cast<uint64_t>(seed);
    step();
  }
  // One step; a value in [0, 1).
  float draw() {
    step();
    return unitOf(state_);
  }
  uint64_t state() const { return state_; }

  // The draw of a state: its upper 30 of 48 bits as a fraction. The nearest
  // float of the largest fractions is 1, so those give the float just below.
  static float unitOf(uint64_t state);

 private:
  void step();

  uint64_t state_ = 0;
};
