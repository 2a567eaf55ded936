#pragma once
// What every colour-table fuzzer does with a filled record: the loader's check and
// resampling, then evaluations inside, at and beyond the table's domain. It aborts when
// the loader accepts an entry it should have refused (not finite, or beyond the bound),
// or when a finite colour comes out of the accepted table not finite.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "renderer/post/colour_lut.h"

namespace zedx {

inline void exerciseLUT(ColorLUT& lut, int space) {
  const std::vector<ColorLUTEntry> read(lut.entries.items(), lut.entries.items() + lut.entries.count());
  if (!finishLUTLoad(lut, space)) return;
  for (const ColorLUTEntry& e : read)
    for (float v : {e.r, e.g, e.b})
      if (!(std::fabs(v) < kMaxLUTEntry)) std::abort();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float probes[][3] = {{0, 0, 0},     {1, 1, 1},          {0.5f, 0.25f, 0.75f},
                             {-1, 2, 0.5f}, {1e30f, -1e30f, 3}, {nan, inf, -inf}};
  for (const auto& p : probes) {
    float out[3];
    evaluateLUT(lut, p, out);
    const bool finiteIn = std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
    if (finiteIn && !(std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]))) std::abort();
  }
}

}  // namespace zedx
