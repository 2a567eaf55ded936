#pragma once
// Four floats to half floats at once, as floatToHalf converts each (render-target writes
// of runs of pixels).

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace swd {

typedef uint32_t Bits4 __attribute__((vector_size(16)));
typedef uint16_t Halves4 __attribute__((vector_size(8)));

// floatToHalf of four float bit patterns, to the bit.
inline Halves4 floatsToHalves(const Bits4& x) {
  typedef float Floats4 __attribute__((vector_size(16)));
  const Bits4 sign = (x >> 16) & 0x8000, absx = x & 0x7FFFFFFF;
  // Normal halves: exponent rebiased, mantissa rounded to nearest even.
  const Bits4 normal = (absx - ((127u - 15u) << 23) + 0xFFF + ((absx >> 13) & 1)) >> 13;
  // Subnormal halves: adding 0.5 leaves a * 2^24 rounded to nearest even in the low bits.
  Floats4 a;
  std::memcpy(&a, &absx, sizeof a);
  a += 0.5f;
  Bits4 sub;
  std::memcpy(&sub, &a, sizeof sub);
  sub -= 0x3F000000u;
  const Bits4 isNormal = Bits4((absx - 0x38800000u) < (0x477FF000u - 0x38800000u));
  const Bits4 isInfNan = Bits4(absx >= 0x7F800000u), isNan = Bits4(absx > 0x7F800000u);
  const Bits4 isOver = Bits4(absx >= 0x477FF000u);
  Bits4 r = (isNormal & normal) | (~isNormal & sub);
  r = (isOver & 0x7C00u) | (~isOver & r);
  r = (isInfNan & (0x7C00u | (isNan & 0x200u))) | (~isInfNan & r);
  return __builtin_convertvector(r | sign, Halves4);
}

// The same by the F16C conversion (round to nearest even, as floatToHalf), for callers
// built for it: NaNs become floatToHalf's quiet NaN of their sign, not a truncated payload.
[[gnu::target("f16c")]] inline Halves4 floatsToHalvesF16C(const Bits4& x) {
  const __m128 f = __m128(x);
  const __m128i h = _mm_cvtps_ph(f, _MM_FROUND_TO_NEAREST_INT);
  const __m128i nan = _mm_packs_epi32(_mm_castps_si128(_mm_cmpunord_ps(f, f)), _mm_setzero_si128());
  const __m128i quiet = _mm_or_si128(_mm_and_si128(h, _mm_set1_epi16(short(0x8000))), _mm_set1_epi16(0x7E00));
  const __m128i r = _mm_or_si128(_mm_andnot_si128(nan, h), _mm_and_si128(nan, quiet));
  Halves4 out;
  std::memcpy(&out, &r, sizeof out);
  return out;
}

}  // namespace swd
