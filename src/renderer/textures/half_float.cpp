#include "renderer/textures/half_float.h"

#include <bit>

namespace zedx {

Half floatToHalf(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const uint32_t sign = (bits >> 16) & 0x8000u;
  uint32_t magnitude = bits & 0x7FFFFFFFu;
  // Round the 13 dropped mantissa bits; a carry past the exponent would reach the sign.
  if ((bits & 0x1000u) && magnitude + 0x1000u <= 0x7FFFFFFFu) magnitude += 0x1000u;
  const uint32_t exponent = magnitude >> 23;
  const uint32_t mantissa = magnitude & 0x7FFFFFu;
  if (exponent < 113) return Half{uint16_t(sign)};
  if (exponent <= 142) return Half{uint16_t(sign | (exponent - 112) << 10 | mantissa >> 13)};
  if (exponent == 255) {
    if (mantissa == 0) return Half{uint16_t(sign | 0x7C00u)};
    // A NaN stays a NaN even when only its low mantissa bits were set.
    return Half{uint16_t(sign | 0x7C00u | mantissa >> 13 | ((mantissa & 0x1FFFu) ? 1u : 0u))};
  }
  return Half{uint16_t(sign | 0x7C00u)};
}

float halfToFloat(Half value) {
  const uint32_t h = value.bits;
  const uint32_t sign = (h & 0x8000u) << 16;
  const uint32_t exponent = (h >> 10) & 0x1Fu;
  const uint32_t mantissa = h & 0x3FFu;
  if (exponent == 0) return std::bit_cast<float>(sign);
  if (exponent == 31) return std::bit_cast<float>(sign | 0x7F800000u | mantissa << 13);
  return std::bit_cast<float>(sign | (exponent + 112) << 23 | mantissa << 13);
}

}  // namespace zedx
