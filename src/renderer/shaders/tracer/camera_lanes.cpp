/*
 * Makes camera rays for a run of pixels in one row with AVX2, eight per pass. Pixel indices are
 * hashed into two rotation numbers, which are added to the shared sample position, wrapped, turned
 * into an offset inside the pixel, projected through the camera's axes and normalised; the lanes
 * are then copied out to the caller's arrays. One template does the work for both ray layouts, and
 * the overloads of assign hold the difference between them. The float operations keep the
 * one-pixel path's order, because the results must agree to the bit. Nothing here tests the
 * processor, so a caller asks cameraLanes() first.
 */
#include "renderer/shaders/tracer/camera_lanes.h"

#include <immintrin.h>

#include <cstring>

namespace zedx::tracer {
namespace {

// hashWords(a, b, c) of eight a at once, for b and c the same in every lane.
[[gnu::target("avx2")]] inline __m256i hashLanes(__m256i a, uint32_t b, uint32_t c) {
  // The share of b and c is folded once in scalar code. Unsigned products wrap at 2^32, and mullo
  // keeps the low 32 bits as well, so the lanes agree with scalar arithmetic.
  const uint32_t rest = (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
  __m256i h = _mm256_xor_si256(_mm256_mullo_epi32(a, _mm256_set1_epi32(int(0x9E3779B1u))),
                               _mm256_set1_epi32(int(rest)));
  h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 16));
  h = _mm256_mullo_epi32(h, _mm256_set1_epi32(int(0x7FEB352Du)));
  h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 15));
  h = _mm256_mullo_epi32(h, _mm256_set1_epi32(int(0x846CA68Bu)));
  return _mm256_xor_si256(h, _mm256_srli_epi32(h, 16));
}

// randomFloat: the top 24 bits, exactly a float, times 2^-24.
[[gnu::target("avx2")]] inline __m256 randomLanes(__m256i pixels, uint32_t sample, uint32_t dimension) {
  // After the shift the value is below 2^24, so the signed conversion sees no negative number and
  // does not round. The largest result is 16777215 / 16777216, still below 1.
  const __m256i bits = _mm256_srli_epi32(hashLanes(pixels, sample, dimension), 8);
  return _mm256_mul_ps(_mm256_cvtepi32_ps(bits), _mm256_set1_ps(1.0f / 16777216.0f));
}

// The second step matters for tiny negative input: -1e-9 minus its floor of -1 rounds to exactly
// 1.0, which is outside [0, 1). The mask turns such a lane into 0.
[[gnu::target("avx2")]] inline __m256 wrap01Lanes(__m256 v) {
  v = _mm256_sub_ps(v, _mm256_floor_ps(v));
  return _mm256_andnot_ps(_mm256_cmp_ps(v, _mm256_set1_ps(1.0f), _CMP_GE_OQ), v);
}

// filterOffset's one coordinate: u - 0.5 for the box, else the tent's branch by u < 0.5.
[[gnu::target("avx2")]] inline __m256 offsetLanes(int32_t aaFilter, __m256 u) {
  // Both tent branches are computed and the blend picks one. With u = 0.125 the low branch gives
  // sqrt(0.25) - 1 = -0.5; with u = 0.875 the high one gives 1 - sqrt(0.25) = 0.5. For u in [0, 1)
  // neither root sees a negative number.
  const __m256 half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f);
  if (aaFilter == 0) return _mm256_sub_ps(u, half);
  const __m256 low = _mm256_sub_ps(_mm256_sqrt_ps(_mm256_mul_ps(two, u)), one);
  const __m256 high = _mm256_sub_ps(one, _mm256_sqrt_ps(_mm256_sub_ps(two, _mm256_mul_ps(two, u))));
  return _mm256_blendv_ps(high, low, _mm256_cmp_ps(u, half, _CMP_LT_OQ));
}

inline void assign(CameraRay& r, const float3& origin, float dx, float dy, float dz) {
  r = {origin, {dx, dy, dz}};
}
inline void assign(swd::RayDesc& r, const float3& origin, float dx, float dy, float dz) {
  r = swd::RayDesc{origin, 0.0f, {dx, dy, dz}, kForwardRayLength};
}

// Both output arrays need room for n elements; n may be any count, and 0 writes nothing.
template <class Ray>
[[gnu::target("avx2")]] void rowCameraRaysAvx2(const CameraRaySetup& s, int32_t aaFilter,
                                               const float shifted[2], uint32_t x, uint32_t y, uint32_t index,
                                               uint32_t n, float2* rotations, Ray* rays) {
  const __m256i step = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 width = _mm256_set1_ps(s.width), height = _mm256_set1_ps(s.height),
               scale = _mm256_set1_ps(s.scale);
  const __m256 one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f), half = _mm256_set1_ps(0.5f);
  // The row's v is the same in every lane but for the filter's offset.
  for (uint32_t i = 0; i < n; i += 8) {
    // The sums wrap modulo 2^32, so a run that passes the last index goes on at 0, as index + i
    // does in scalar code.
    const __m256i pixels = _mm256_add_epi32(_mm256_set1_epi32(int(index + i)), step);
    const __m256 r0 = randomLanes(pixels, 0xFFFFFFFFu, 0), r1 = randomLanes(pixels, 0xFFFFFFFFu, 1);
    const __m256 ox = offsetLanes(aaFilter, wrap01Lanes(_mm256_add_ps(_mm256_set1_ps(shifted[0]), r0)));
    const __m256 oy = offsetLanes(aaFilter, wrap01Lanes(_mm256_add_ps(_mm256_set1_ps(shifted[1]), r1)));
    // float(x + i + lane): exact, the columns being far below 2^24.
    const __m256 column = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(int(x + i)), step));
    // The half is added before the filter's offset; adding the two small terms first could round
    // differently.
    const __m256 px = _mm256_add_ps(_mm256_add_ps(column, half), ox);
    const __m256 py = _mm256_add_ps(_mm256_set1_ps(float(y) + 0.5f), oy);
    const __m256 u = _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_div_ps(px, width), two), one), scale);
    // The sign is flipped against u, so the top row has the largest v. At 1280 x 720, py = 180
    // gives 1 - 0.5 = 0.5, then 0.5 * scale * 720 / 1280 = 0.28125 * scale.
    const __m256 v = _mm256_div_ps(
        _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(one, _mm256_mul_ps(_mm256_div_ps(py, height), two)), scale),
                      height),
        width);
    __m256 d[3];
    for (int c = 0; c < 3; ++c)
      d[c] = _mm256_add_ps(_mm256_add_ps(_mm256_set1_ps(s.z[c]), _mm256_mul_ps(_mm256_set1_ps(s.x[c]), u)),
                           _mm256_mul_ps(_mm256_set1_ps(s.y[c]), v));
    const __m256 dot =
        _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_setzero_ps(), _mm256_mul_ps(d[0], d[0])),
                                    _mm256_mul_ps(d[1], d[1])),
                      _mm256_mul_ps(d[2], d[2]));
    // A full division and square root: the approximate reciprocal root instruction would not give
    // the scalar path's bits.
    const __m256 inverse = _mm256_div_ps(one, _mm256_sqrt_ps(dot));
    alignas(32) float lanes[7][8];
    _mm256_store_ps(lanes[0], r0);
    _mm256_store_ps(lanes[1], r1);
    for (int c = 0; c < 3; ++c) _mm256_store_ps(lanes[2 + c], _mm256_mul_ps(d[c], inverse));
    // The last pass may be partial: with n = 13 the second one stores five lanes and drops three,
    // so nothing is written past the caller's n elements.
    for (uint32_t k = 0; k < 8 && i + k < n; ++k) {
      rotations[i + k] = {lanes[0][k], lanes[1][k]};
      assign(rays[i + k], s.origin, lanes[2][k], lanes[3][k], lanes[4][k]);
    }
  }
}

}  // namespace

// The processor is asked once, at the first call; later calls return the stored answer.
bool cameraLanes() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// Carries no AVX2 target itself, so it can be called from code built for the baseline processor.
void rowCameraRays(const CameraRaySetup& camera, int32_t aaFilter, const float shifted[2], uint32_t x,
                   uint32_t y, uint32_t index, uint32_t n, float2* rotations, CameraRay* rays) {
  rowCameraRaysAvx2(camera, aaFilter, shifted, x, y, index, n, rotations, rays);
}

void rowCameraRays(const CameraRaySetup& camera, int32_t aaFilter, const float shifted[2], uint32_t x,
                   uint32_t y, uint32_t index, uint32_t n, float2* rotations, swd::RayDesc* rays) {
  rowCameraRaysAvx2(camera, aaFilter, shifted, x, y, index, n, rotations, rays);
}

}  // namespace zedx::tracer
