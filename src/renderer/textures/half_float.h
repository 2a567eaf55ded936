#pragma once
// The texture path's own 16-bit floats: rounding to nearest with ties away from zero,
// no subnormal halves (anything below 2^-14 is written, and read, as zero).
#include <cstdint>

namespace zedx {

struct Half {
  uint16_t bits = 0;
  bool operator==(const Half&) const = default;
};

Half floatToHalf(float value);
float halfToFloat(Half value);

}  // namespace zedx
