#pragma once

namespace ZUtils {

// 81 samples from 380 nm to 780 nm every 5 nm, then a closing 0 for 785 nm.
inline constexpr int kCieSampleCount = 82;

struct CieObserver {
  float bar[3][kCieSampleCount];  // x̄, ȳ, z̄
};

extern const CieObserver kCie1964Observer10;
extern const CieObserver kCie1931Observer2;

}  // namespace ZUtils
