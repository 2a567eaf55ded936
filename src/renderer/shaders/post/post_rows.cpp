/*
 * Widens packed half floats to float4s, whole groups first and the remainder singly, while one
 * mask gathers every NaN met. The mask is read only at the end, so a false return leaves output
 * the caller must write again, as TexelRows::fill does.
 */
#include "renderer/shaders/post/post_rows.h"

#include <immintrin.h>

namespace post {

[[gnu::target("avx,f16c")]] bool halfTexelsF16C(const uint8_t* p, int count, int channels, swd::float4* out) {
  __m128 nan = _mm_setzero_ps();  // any lane unordered with itself
  float* f = &out->x;
  int i = 0;
  if (channels == 4) {
    // With count 5, pairs start at 0 and 2, and texel 4 falls to the last loop.
    for (; i + 2 <= count; i += 2) {
      const __m256 v = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + size_t(i) * 8)));
      nan = _mm_or_ps(nan, _mm256_castps256_ps128(_mm256_cmp_ps(v, v, _CMP_UNORD_Q)));
      nan = _mm_or_ps(nan, _mm256_extractf128_ps(_mm256_cmp_ps(v, v, _CMP_UNORD_Q), 1));
      _mm256_storeu_ps(f + size_t(i) * 4, v);
    }
  } else {
    // Four halves at a time: two texels of two channels or four of one, spread to float4s.
    const int perGroup = 4 / channels;
    const __m128 zeroOne = _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f);
    for (; i + perGroup <= count; i += perGroup) {
      // A group is 8 bytes for either channel count, so this load stays within the count texels.
      const __m128 v =
          _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + size_t(i) * 2 * channels)));
      nan = _mm_or_ps(nan, _mm_cmpunord_ps(v, v));
      if (channels == 2) {
        // The movehl yields (0, 1, 0, 1), whose low half becomes blue 0 and alpha 1.
        _mm_storeu_ps(f + size_t(i) * 4, _mm_movelh_ps(v, _mm_movehl_ps(zeroOne, zeroOne)));
        _mm_storeu_ps(f + size_t(i + 1) * 4, _mm_shuffle_ps(v, zeroOne, _MM_SHUFFLE(3, 2, 3, 2)));
      } else {
        _mm_storeu_ps(f + size_t(i) * 4, _mm_move_ss(zeroOne, v));
        _mm_storeu_ps(f + size_t(i + 1) * 4,
                      _mm_move_ss(zeroOne, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1))));
        _mm_storeu_ps(f + size_t(i + 2) * 4,
                      _mm_move_ss(zeroOne, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2))));
        _mm_storeu_ps(f + size_t(i + 3) * 4,
                      _mm_move_ss(zeroOne, _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3))));
      }
    }
  }
  // The rest a texel at a time.
  for (; i < count; ++i) {
    // Copying just the texel's own bytes avoids reading past the row; the zeroed halves cannot
    // raise the NaN mask.
    uint16_t h[4] = {0, 0, 0, 0};
    std::memcpy(h, p + size_t(i) * 2 * channels, size_t(channels) * 2);
    __m128 v = _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(h)));
    nan = _mm_or_ps(nan, _mm_cmpunord_ps(v, v));
    // Mask 0xC replaces lanes 2 and 3, 0xE below lanes 1 to 3.
    if (channels == 2) v = _mm_blend_ps(v, _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f), 0xC);
    if (channels == 1) v = _mm_blend_ps(v, _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f), 0xE);
    _mm_storeu_ps(f + size_t(i) * 4, v);
  }
  return _mm_movemask_ps(nan) == 0;
}

}  // namespace post
