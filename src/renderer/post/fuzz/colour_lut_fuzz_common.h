#pragma once
// What every colour-table fuzzer does with a filled record: the loader's check and
// resampling, then evaluations inside, at and beyond the table's domain.
#include <cmath>
#include <limits>

#include "renderer/post/colour_lut.h"

namespace zedx {

inline void exerciseLUT(ColorLUT& lut, int space) {
  if (!finishLUTLoad(lut, space)) return;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float probes[][3] = {{0, 0, 0}, {1, 1, 1}, {0.5f, 0.25f, 0.75f}, {-1, 2, 0.5f}, {nan, inf, -inf}};
  for (const auto& p : probes) {
    float out[3];
    evaluateLUT(lut, p, out);
  }
}

}  // namespace zedx
