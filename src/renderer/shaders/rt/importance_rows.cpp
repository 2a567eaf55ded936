#include "renderer/shaders/rt/importance_rows.h"

#include <atomic>
#include <cfloat>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#define IMPORTANCE_ROWS_WIDE_BUILD 1
// Products and sums stay apart (no fused multiply-add), so that they round as the plain
// forms round them.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#define ROWS_WIDE __attribute__((target("avx512f,avx512dq")))
#else
#define ROWS_WIDE __attribute__((target("avx512f,avx512dq"), optimize("fp-contract=off")))
// The compiler's own widening and extracting intrinsics start from an undefined vector.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#endif

namespace zedx::shaders {
namespace {

inline float usable(float l) {
  return std::isfinite(l) && l > 0.0f ? l : 0.0f;
}
inline float larger(float a, float b) {
  return a > b ? a : b;
}
inline float luminance(float r, float g, float b) {
  return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

std::atomic<bool>& wideLanes() {
  static std::atomic<bool> on{importanceRowsWideLanesAvailable()};
  return on;
}

// The plain forms of the three steps from column `x` on: four lanes where the build has
// SSE2 (maxps is larger(), minps/minpd v < 1 ? v : 1, cvtpd2ps float(v)), then one by one.

void luminanceFrom(const float* t, uint32_t x, uint32_t w, float* out) {
#if defined(__SSE2__)
  for (; x + 4 <= w; x += 4) {
    __m128 r = _mm_loadu_ps(t + 4 * x), g = _mm_loadu_ps(t + 4 * x + 4), b = _mm_loadu_ps(t + 4 * x + 8),
           a = _mm_loadu_ps(t + 4 * x + 12);
    _MM_TRANSPOSE4_PS(r, g, b, a);
    const __m128 l =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.2126f), r), _mm_mul_ps(_mm_set1_ps(0.7152f), g)),
                   _mm_mul_ps(_mm_set1_ps(0.0722f), b));
    // Finite and positive: above 0 and not above the largest float (NaN fails both).
    const __m128 keep = _mm_and_ps(_mm_cmpgt_ps(l, _mm_setzero_ps()), _mm_cmple_ps(l, _mm_set1_ps(FLT_MAX)));
    _mm_storeu_ps(out + x, _mm_and_ps(l, keep));
  }
#endif
  for (; x < w; ++x) out[x] = usable(luminance(t[4 * x], t[4 * x + 1], t[4 * x + 2]));
}

void columnMaxFrom(const float* l0, const float* l1, const float* l2, uint32_t x, uint32_t w,
                   float* columnMax) {
#if defined(__SSE2__)
  for (; x + 4 <= w; x += 4)
    _mm_storeu_ps(columnMax + x,
                  _mm_max_ps(_mm_max_ps(_mm_loadu_ps(l0 + x), _mm_loadu_ps(l1 + x)), _mm_loadu_ps(l2 + x)));
#endif
  for (; x < w; ++x) columnMax[x] = larger(larger(l0[x], l1[x]), l2[x]);
}

// Weights of columns x to w - 2 (each has both neighbours in the row).
void innerWeightsFrom(const float* columnMax, uint32_t x, uint32_t w, float sinTheta, float* weight) {
#if defined(__SSE2__)
  for (const __m128 scale = _mm_set1_ps(sinTheta); x + 5 <= w; x += 4)
    _mm_storeu_ps(
        weight + x,
        _mm_mul_ps(_mm_max_ps(_mm_max_ps(_mm_loadu_ps(columnMax + x - 1), _mm_loadu_ps(columnMax + x)),
                              _mm_loadu_ps(columnMax + x + 1)),
                   scale));
#endif
  for (; x + 1 < w; ++x)
    weight[x] = larger(larger(columnMax[x - 1], columnMax[x]), columnMax[x + 1]) * sinTheta;
}

// Inclusive sums from column x0 (a multiple of four) on, `sum` the total before it. In
// lanes: the sums within a group (a = w0, b = a + w1, c = b + w2, d = c + w3), then the
// running total added to each, so that one addition per group, not four, waits for the
// one before. Weights are never -0, so the lanes that add 0 to a weight leave it as it is.
double prefixFrom(const float* weight, uint32_t x0, uint32_t w, double sum, double* prefix,
                  const float* ahead) {
#if defined(__SSE2__)
  {
    const __m128d zero = _mm_setzero_pd();
    __m128d sums = _mm_set1_pd(sum);  // the running total in both lanes
    for (; x0 + 4 <= w; x0 += 4) {
      if (ahead) _mm_prefetch(reinterpret_cast<const char*>(ahead + 4 * x0), _MM_HINT_T0);
      const __m128 q = _mm_loadu_ps(weight + x0);
      const __m128d w01 = _mm_cvtps_pd(q), w23 = _mm_cvtps_pd(_mm_movehl_ps(q, q));
      const __m128d ab = _mm_add_pd(w01, _mm_unpacklo_pd(zero, w01));  // w0, w0 + w1
      const __m128d cw = _mm_add_pd(w23, _mm_unpackhi_pd(ab, zero));   // b + w2, w3
      const __m128d cd = _mm_add_pd(cw, _mm_unpacklo_pd(zero, cw));    // c, w3 + c
      _mm_storeu_pd(prefix + x0, _mm_add_pd(sums, ab));
      _mm_storeu_pd(prefix + x0 + 2, _mm_add_pd(sums, cd));
      sums = _mm_add_pd(sums, _mm_unpackhi_pd(cd, cd));
    }
    sum = _mm_cvtsd_f64(sums);
  }
#endif
  for (; x0 + 4 <= w; x0 += 4) {
    const double a = weight[x0], b = a + double(weight[x0 + 1]), c = b + double(weight[x0 + 2]),
                 d = c + double(weight[x0 + 3]);
    prefix[x0] = sum + a;
    prefix[x0 + 1] = sum + b;
    prefix[x0 + 2] = sum + c;
    prefix[x0 + 3] = sum + d;
    sum += d;
  }
  for (; x0 < w; ++x0) prefix[x0] = sum += double(weight[x0]);
  return sum;
}

void normalisedFrom(const double* prefix, uint32_t x, uint32_t w, double inverse, float* row, bool stream) {
#if defined(__SSE2__)
  const __m128d scale = _mm_set1_pd(inverse), one = _mm_set1_pd(1.0);
  auto four = [&](uint32_t at) {
    const __m128 lo = _mm_cvtpd_ps(_mm_min_pd(_mm_mul_pd(_mm_loadu_pd(prefix + at), scale), one));
    const __m128 hi = _mm_cvtpd_ps(_mm_min_pd(_mm_mul_pd(_mm_loadu_pd(prefix + at + 2), scale), one));
    return _mm_movelh_ps(lo, hi);
  };
  if (stream && reinterpret_cast<uintptr_t>(row + x) % 16 == 0) {
    for (; x + 4 <= w; x += 4) _mm_stream_ps(row + x, four(x));
    _mm_sfence();
  }
  for (; x + 4 <= w; x += 4) _mm_storeu_ps(row + x, four(x));
#endif
  for (; x < w; ++x) {
    const double v = prefix[x] * inverse;
    row[x] = float(v < 1.0 ? v : 1.0);
  }
}

#if defined(IMPORTANCE_ROWS_WIDE_BUILD)

// Sixteen texels at a time: the channels gathered by two rounds of permutes, the same
// products and sums as the plain form, lane by lane. Answers the columns done.
ROWS_WIDE uint32_t luminanceWide(const float* t, uint32_t w, float* out) {
  const __m512i pairsRG = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29);
  const __m512i pairsBA = _mm512_setr_epi32(2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31);
  const __m512i lows = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
  const __m512i highs = _mm512_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31);
  const __m512 kr = _mm512_set1_ps(0.2126f), kg = _mm512_set1_ps(0.7152f), kb = _mm512_set1_ps(0.0722f);
  const __m512 zero = _mm512_setzero_ps(), largest = _mm512_set1_ps(FLT_MAX);
  uint32_t x = 0;
  for (; x + 16 <= w; x += 16) {
    const float* p = t + 4 * x;
    const __m512 a = _mm512_loadu_ps(p), b = _mm512_loadu_ps(p + 16), c = _mm512_loadu_ps(p + 32),
                 d = _mm512_loadu_ps(p + 48);
    const __m512 abRG = _mm512_permutex2var_ps(a, pairsRG, b), abBA = _mm512_permutex2var_ps(a, pairsBA, b);
    const __m512 cdRG = _mm512_permutex2var_ps(c, pairsRG, d), cdBA = _mm512_permutex2var_ps(c, pairsBA, d);
    const __m512 r = _mm512_permutex2var_ps(abRG, lows, cdRG), g = _mm512_permutex2var_ps(abRG, highs, cdRG),
                 bl = _mm512_permutex2var_ps(abBA, lows, cdBA);
    const __m512 l =
        _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(kr, r), _mm512_mul_ps(kg, g)), _mm512_mul_ps(kb, bl));
    const __mmask16 keep =
        _mm512_cmp_ps_mask(l, zero, _CMP_GT_OQ) & _mm512_cmp_ps_mask(l, largest, _CMP_LE_OQ);
    _mm512_storeu_ps(out + x, _mm512_maskz_mov_ps(keep, l));
  }
  return x;
}

ROWS_WIDE uint32_t columnMaxWide(const float* l0, const float* l1, const float* l2, uint32_t w,
                                 float* columnMax) {
  uint32_t x = 0;
  for (; x + 16 <= w; x += 16)
    _mm512_storeu_ps(columnMax + x,
                     _mm512_max_ps(_mm512_max_ps(_mm512_loadu_ps(l0 + x), _mm512_loadu_ps(l1 + x)),
                                   _mm512_loadu_ps(l2 + x)));
  return x;
}

// From column 1: answers the first column left.
ROWS_WIDE uint32_t innerWeightsWide(const float* columnMax, uint32_t w, float sinTheta, float* weight) {
  const __m512 scale = _mm512_set1_ps(sinTheta);
  uint32_t x = 1;
  for (; x + 17 <= w; x += 16)
    _mm512_storeu_ps(weight + x, _mm512_mul_ps(_mm512_max_ps(_mm512_max_ps(_mm512_loadu_ps(columnMax + x - 1),
                                                                           _mm512_loadu_ps(columnMax + x)),
                                                             _mm512_loadu_ps(columnMax + x + 1)),
                                               scale));
  return x;
}

// Eight weights, two groups of four: each group's sums built lane by lane in three
// masked steps (lane k adds weight k to the sum of lane k - 1), then the running total
// added; `total` carried past both groups.
ROWS_WIDE inline void eightSums(__m512d v, double* out, __m512d& total) {
  const __m512i before = _mm512_setr_epi64(0, 0, 1, 2, 4, 4, 5, 6);
  __m512d p = _mm512_mask_add_pd(v, 0x22, v, _mm512_permutexvar_pd(before, v));
  p = _mm512_mask_add_pd(p, 0x44, v, _mm512_permutexvar_pd(before, p));
  p = _mm512_mask_add_pd(p, 0x88, v, _mm512_permutexvar_pd(before, p));
  const __m512d next = _mm512_add_pd(total, _mm512_permutexvar_pd(_mm512_set1_epi64(3), p));
  _mm512_storeu_pd(out, _mm512_add_pd(_mm512_mask_blend_pd(0xF0, total, next), p));
  total = _mm512_add_pd(next, _mm512_permutexvar_pd(_mm512_set1_epi64(7), p));
}

// Sixteen weights at a time. Answers the columns done and the total in `sum`.
ROWS_WIDE uint32_t prefixWide(const float* weight, uint32_t w, double* prefix, double* sum,
                              const float* ahead) {
  __m512d total = _mm512_setzero_pd();
  uint32_t x = 0;
  for (; x + 16 <= w; x += 16) {
    if (ahead)
      for (int line = 0; line < 4; ++line)
        _mm_prefetch(reinterpret_cast<const char*>(ahead + 4 * x) + 64 * line, _MM_HINT_T0);
    const __m512 q = _mm512_loadu_ps(weight + x);
    eightSums(_mm512_cvtps_pd(_mm512_castps512_ps256(q)), prefix + x, total);
    eightSums(_mm512_cvtps_pd(_mm512_extractf32x8_ps(q, 1)), prefix + x + 8, total);
  }
  *sum = _mm512_cvtsd_f64(total);
  return x;
}

ROWS_WIDE inline __m512 sixteenNormalised(const double* prefix, __m512d scale) {
  const __m512d one = _mm512_set1_pd(1.0);
  const __m256 lo = _mm512_cvtpd_ps(_mm512_min_pd(_mm512_mul_pd(_mm512_loadu_pd(prefix), scale), one));
  const __m256 hi = _mm512_cvtpd_ps(_mm512_min_pd(_mm512_mul_pd(_mm512_loadu_pd(prefix + 8), scale), one));
  return _mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1);
}

ROWS_WIDE uint32_t normalisedWide(const double* prefix, uint32_t w, double inverse, float* row, bool stream) {
  const __m512d scale = _mm512_set1_pd(inverse);
  uint32_t x = 0;
  if (stream && reinterpret_cast<uintptr_t>(row) % 64 == 0) {
    for (; x + 16 <= w; x += 16) _mm512_stream_ps(row + x, sixteenNormalised(prefix + x, scale));
    _mm_sfence();
  }
  for (; x + 16 <= w; x += 16) _mm512_storeu_ps(row + x, sixteenNormalised(prefix + x, scale));
  return x;
}

#endif

bool wide() {
#if defined(IMPORTANCE_ROWS_WIDE_BUILD)
  return wideLanes().load(std::memory_order_relaxed);
#else
  return false;
#endif
}

}  // namespace

bool importanceRowsWideLanesAvailable() {
#if defined(IMPORTANCE_ROWS_WIDE_BUILD)
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
#else
  return false;
#endif
}

void setImportanceRowsWideLanes(bool on) {
  wideLanes().store(on && importanceRowsWideLanesAvailable(), std::memory_order_relaxed);
}

void luminanceOfTexels(const float* texels, uint32_t w, float* out) {
  uint32_t x = 0;
#if defined(IMPORTANCE_ROWS_WIDE_BUILD)
  if (wide()) x = luminanceWide(texels, w, out);
#endif
  luminanceFrom(texels, x, w, out);
}

double rowWeightSums(const float* l0, const float* l1, const float* l2, uint32_t w, float sinTheta,
                     float* columnMax, float* weight, double* prefix, const float* ahead) {
  if (w == 0) return 0.0;
  const bool lanes = wide();
  uint32_t x = 0;
#if defined(IMPORTANCE_ROWS_WIDE_BUILD)
  if (lanes) x = columnMaxWide(l0, l1, l2, w, columnMax);
#endif
  columnMaxFrom(l0, l1, l2, x, w, columnMax);
  weight[0] = larger(larger(columnMax[w - 1], columnMax[0]), columnMax[w > 1 ? 1 : 0]) * sinTheta;
  x = 1;
#if defined(IMPORTANCE_ROWS_WIDE_BUILD)
  if (lanes) x = innerWeightsWide(columnMax, w, sinTheta, weight);
#endif
  innerWeightsFrom(columnMax, x, w, sinTheta, weight);
  if (w > 1) weight[w - 1] = larger(larger(columnMax[w - 2], columnMax[w - 1]), columnMax[0]) * sinTheta;
  double sum = 0.0;
  x = 0;
#if defined(IMPORTANCE_ROWS_WIDE_BUILD)
  if (lanes) x = prefixWide(weight, w, prefix, &sum, ahead);
#endif
  return prefixFrom(weight, x, w, sum, prefix, ahead);
}

void normalisedRow(const double* prefix, uint32_t w, double inverse, float* row, bool stream) {
  uint32_t x = 0;
#if defined(IMPORTANCE_ROWS_WIDE_BUILD)
  if (wide()) x = normalisedWide(prefix, w, inverse, row, stream);
#endif
  normalisedFrom(prefix, x, w, inverse, row, stream);
}

}  // namespace zedx::shaders
