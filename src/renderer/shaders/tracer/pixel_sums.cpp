/*
 * Adds one frame's samples to the running sums of eight pixels and derives their means, odd-sample
 * means and relative error with AVX2. Texels are transposed into one vector per channel, worked on
 * there, and the sums transposed back for the caller. Ask pixelLanes() first: tracedPixelsInLanes
 * runs AVX2 instructions without checking the processor. Results must match pixelOutputs bit for
 * bit, NaNs aside, so the order and kind of each operation matter.
 */
#include "renderer/shaders/tracer/pixel_sums.h"

#include <immintrin.h>

namespace zedx::tracer {
namespace {

using swd::float4;

// Lanes holding lane 0's bits.
[[gnu::target("avx2")]] inline __m256i sameBits(__m256 v) {
  const __m256i bits = _mm256_castps_si256(v);
  // An integer compare, so 0.0 and -0.0 differ while NaNs with identical bits match, unlike a
  // float compare.
  return _mm256_cmpeq_epi32(bits, _mm256_permutevar8x32_epi32(bits, _mm256_setzero_si256()));
}

// Eight float4 to four vectors of eight channels, and back.
[[gnu::target("avx2")]] inline void lanesOfTexels(const float4* v, __m256 c[4]) {
  __m256 r[4];
  // Texel k shares a register with texel k + 4 because the unpacks and shuffles below work within
  // 128-bit halves; c[0] thus comes out as x0..x3, x4..x7, in pixel order.
  for (int k = 0; k < 4; ++k)
    r[k] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(&v[k].x)), _mm_loadu_ps(&v[k + 4].x), 1);
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  c[0] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  c[1] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  c[2] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  c[3] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

[[gnu::target("avx2")]] inline void texelsOfLanes(const __m256 c[4], float4* v) {
  const __m256 t0 = _mm256_unpacklo_ps(c[0], c[1]), t1 = _mm256_unpackhi_ps(c[0], c[1]);
  const __m256 t2 = _mm256_unpacklo_ps(c[2], c[3]), t3 = _mm256_unpackhi_ps(c[2], c[3]);
  const __m256 r[4] = {
      _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)), _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)),
      _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)), _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2))};
  for (int k = 0; k < 4; ++k) {
    _mm_storeu_ps(&v[k].x, _mm256_castps256_ps128(r[k]));
    _mm_storeu_ps(&v[k + 4].x, _mm256_extractf128_ps(r[k], 1));
  }
}

[[gnu::target("avx2")]] bool inLanes(const float4* before, const float4* beforeOther, const SpanFrames& f,
                                     uint32_t at, float sampleCount, float perSample, LaneResults& out) {
  __m256 sum[4], other[4];
  // `before` alone decides a restart, so both pointers must be given or both null.
  if (before) {
    lanesOfTexels(before, sum);
    lanesOfTexels(beforeOther, other);
  } else {
    for (int k = 0; k < 4; ++k) sum[k] = other[k] = _mm256_setzero_ps();
  }
  for (int k = 0; k < 3; ++k) {
    sum[k] = _mm256_add_ps(sum[k], _mm256_loadu_ps(f.sum[k] + at));
    other[k] = _mm256_add_ps(other[k], _mm256_loadu_ps(f.odd[k] + at));
  }
  sum[3] = _mm256_add_ps(sum[3], _mm256_set1_ps(sampleCount));
  other[3] = _mm256_add_ps(other[3], _mm256_loadu_ps(f.lum2 + at));
  // std::max(count, 1), a NaN staying: max's second operand is the one kept.
  const __m256 one = _mm256_set1_ps(1.0f), n = _mm256_max_ps(one, sum[3]);
  // The ordered compare also fails for NaN and infinity. One such lane turns down all eight
  // pixels, before anything is written to `out`.
  if (_mm256_movemask_ps(_mm256_cmp_ps(n, _mm256_set1_ps(2147483648.0f), _CMP_LT_OQ)) != 0xFF) return false;
  // Multiplying by the reciprocal, as pixelOutputs does, can round differently from a direct
  // division.
  const __m256 inverse = _mm256_div_ps(one, n);
  __m256 mean[3];
  for (int k = 0; k < 3; ++k) mean[k] = _mm256_mul_ps(sum[k], inverse);
  // Truncate, then halve: n = 3 gives 1 odd sample, n = 1 gives 0.
  const __m256i oddTotal = _mm256_srli_epi32(_mm256_cvttps_epi32(n), 1);
  const __m256 hasOdd = _mm256_castsi256_ps(_mm256_cmpgt_epi32(oddTotal, _mm256_setzero_si256()));
  const __m256 oddInverse = _mm256_div_ps(one, _mm256_cvtepi32_ps(oddTotal));
  __m256i equal = _mm256_set1_epi32(-1);
  for (int k = 0; k < 3; ++k) {
    // With no odd samples oddInverse is infinite; the blend discards that product and takes the
    // mean.
    const __m256 oddMean = _mm256_blendv_ps(mean[k], _mm256_mul_ps(other[k], oddInverse), hasOdd);
    equal = _mm256_and_si256(equal, _mm256_and_si256(sameBits(mean[k]), sameBits(oddMean)));
    _mm256_storeu_ps(out.mean[k], mean[k]);
    _mm256_storeu_ps(out.oddMean[k], oddMean);
    _mm256_storeu_ps(out.additional[k],
                     _mm256_mul_ps(_mm256_loadu_ps(f.additional[k] + at), _mm256_set1_ps(perSample)));
  }
  // relativeErrorOfMean: the luminance's products summed left to right.
  const __m256 meanLum = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.2126f), mean[0]),
                                                     _mm256_mul_ps(_mm256_set1_ps(0.7152f), mean[1])),
                                       _mm256_mul_ps(_mm256_set1_ps(0.0722f), mean[2]));
  // Rounding can push the difference below zero, which the square root would turn into NaN. With n
  // = 4, squares summing to 20 and mean luminance 2, variance is 5 - 4 = 1 and the error sqrt(1 /
  // 4) / 2 = 0.25.
  const __m256 variance = _mm256_max_ps(
      _mm256_setzero_ps(), _mm256_sub_ps(_mm256_div_ps(other[3], n), _mm256_mul_ps(meanLum, meanLum)));
  _mm256_storeu_ps(out.error, _mm256_div_ps(_mm256_sqrt_ps(_mm256_div_ps(variance, n)),
                                            _mm256_max_ps(_mm256_set1_ps(1e-4f), meanLum)));
  // -1 means all 32 byte bits are set: every lane matched in all three channels of both means.
  out.oneMean = _mm256_movemask_epi8(equal) == -1;
  texelsOfLanes(sum, out.sum);
  texelsOfLanes(other, out.other);
  return true;
}

}  // namespace

bool pixelLanes() {
  // Static, so the processor is queried only on the first call.
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

bool tracedPixelsInLanes(const float4* before, const float4* beforeOther, const SpanFrames& f, uint32_t at,
                         float sampleCount, float perSample, LaneResults& out) {
  return inLanes(before, beforeOther, f, at, sampleCount, perSample, out);
}

}  // namespace zedx::tracer
