#pragma once
// IEEE binary16 values held as their bit patterns.
#include <bit>
#include <cstdint>
#include <cstring>

namespace ZUtils {

// Exact widening: subnormals, infinities and NaNs keep their values.
inline float halfBitsToFloat(uint16_t h) {
  uint32_t sign = uint32_t(h & 0x8000u) << 16;
  uint32_t exponent = (h >> 10) & 0x1Fu, mantissa = h & 0x3FFu;
  if (exponent == 0) {
    float magnitude = float(mantissa) * 0x1p-24f;
    return sign ? -magnitude : magnitude;
  }
  uint32_t bits =
      exponent == 0x1F ? sign | 0x7F800000u | mantissa << 13 : sign | (exponent + 112) << 23 | mantissa << 13;
  return std::bit_cast<float>(bits);
}

// Whether any of the four halves packed in a word is an infinity or a NaN.
inline bool anyHalfSpecial(uint64_t four) {
  // A lane is zero exactly where its exponent bits are all ones.
  uint64_t e = ~four & 0x7C007C007C007C00ull;
  return ((e - 0x0001000100010001ull) & ~e & 0x8000800080008000ull) != 0;
}

// Whether red + green + blue + alpha of a half pixel is NaN: a NaN component, or
// infinities of both signs.
inline bool halfPixelSumIsNan(const uint16_t* rgba) {
  bool positive = false, negative = false;
  for (int k = 0; k < 4; ++k) {
    uint16_t h = rgba[k];
    if ((h & 0x7C00u) != 0x7C00u) continue;
    if (h & 0x3FFu) return true;
    (h & 0x8000u ? negative : positive) = true;
  }
  return positive && negative;
}

}  // namespace ZUtils
