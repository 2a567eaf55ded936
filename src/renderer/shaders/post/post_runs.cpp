// Run forms of the bloom and TAA passes: the texels a run's pixels share are
// converted once, the bilinear samples computed inline. The arithmetic is the kernels',
// operation for operation, so the results are the same to the bit.
#include <algorithm>
#include <cmath>
#include <vector>

#include "renderer/shaders/post/post_common.h"
#include "renderer/shaders/post/post_kernels.h"
#include "renderer/shaders/post/post_rows.h"

namespace post {

namespace {

// The rows and columns of `t` (w x h) the bilinear samples at uvs [0, n) offset by up to
// one texel either way can touch, or false where they spread over more than a few rows.
bool sampledRange(const float2* uvs, uint32_t n, int w, int h, int& r0, int& r1, int& c0, int& c1,
                  int reach = 2) {
  float uLo = uvs[0].x, uHi = uvs[0].x, vLo = uvs[0].y, vHi = uvs[0].y;
  for (uint32_t i = 1; i < n; ++i) {
    uLo = std::min(uLo, uvs[i].x), uHi = std::max(uHi, uvs[i].x);
    vLo = std::min(vLo, uvs[i].y), vHi = std::max(vHi, uvs[i].y);
  }
  if (!(uLo > -1.0f && uHi < 2.0f && vLo > -1.0f && vHi < 2.0f)) return false;
  // `reach` texels either side: one holds a sample's footprint, two what a sample one
  // texel off reaches (checked per sample).
  r0 = std::clamp(int(std::floor(vLo * float(h))) - reach, 0, h - 1);
  r1 = std::clamp(int(std::floor(vHi * float(h))) + reach, 0, h - 1);
  c0 = std::clamp(int(std::floor(uLo * float(w))) - reach, 0, w - 1);
  c1 = std::clamp(int(std::floor(uHi * float(w))) + reach, 0, w - 1);
  return r1 - r0 <= 8;
}

}  // namespace

namespace {

// The footprints of a bloom-up pixel's nine samples, or false where the kernel must
// take it (a sample off the held rows or not a number).
struct BloomTaps {
  Footprint fx[3], fy[3];
};
[[gnu::always_inline]] inline bool bloomTaps(const float2& uv, float tx, float ty, const Size& s,
                                             const TexelRows& rows, BloomTaps& b) {
  for (int d = -1; d <= 1; ++d)
    if (!(footprint(uv.y + float(d) * ty, s.h, b.fy[d + 1]) &&
          footprint(uv.x + float(d) * tx, s.w, b.fx[d + 1]) && rows.holds(b.fy[d + 1].i0, b.fx[d + 1].i0) &&
          rows.holds(b.fy[d + 1].i1, b.fx[d + 1].i1)))
      return false;
  return true;
}

constexpr float kTent[3] = {0.25f, 0.5f, 0.25f};

// One pixel from its footprints: the kernel's sums in its order.
void bloomUpPixel(const BloomTaps& b, const TexelRows& rows, const float4& large, float intensity,
                  float4& out) {
  __m128 blur = _mm_setzero_ps();
  for (int dy = 0; dy < 3; ++dy)
    for (int dx = 0; dx < 3; ++dx) {
      const __m128 t = bilinearSum(b.fx[dx], b.fy[dy], [&](int r, int c) { return toM128(rows.at(r, c)); });
      blur = _mm_add_ps(blur, _mm_mul_ps(t, _mm_set1_ps(kTent[dx] * kTent[dy])));
    }
  float4 o = fromM128(_mm_add_ps(toM128(large), _mm_mul_ps(blur, _mm_set1_ps(intensity))));
  o.w = 1.0f;
  out = o;
}

// Two pixels side by side in the halves of eight lanes, each half the same operations as
// bloomUpPixel (a zero weight leaves its half of the sum as it was).
[[gnu::target("avx2")]] void bloomUpPair(const BloomTaps& a, const BloomTaps& b, const TexelRows& rows,
                                         const float4& largeA, const float4& largeB, float intensity,
                                         float4* out) {
  const __m256 zero = _mm256_setzero_ps();
  __m256 blur = zero;
  for (int dy = 0; dy < 3; ++dy)
    for (int dx = 0; dx < 3; ++dx) {
      const Footprint &ax = a.fx[dx], &ay = a.fy[dy], &bx = b.fx[dx], &by = b.fy[dy];
      const float wa[4] = {(1 - ax.a) * (1 - ay.a), ax.a * (1 - ay.a), (1 - ax.a) * ay.a, ax.a * ay.a};
      const float wb[4] = {(1 - bx.a) * (1 - by.a), bx.a * (1 - by.a), (1 - bx.a) * by.a, bx.a * by.a};
      const swd::float4* ta[4] = {&rows.at(ay.i0, ax.i0), &rows.at(ay.i0, ax.i1), &rows.at(ay.i1, ax.i0),
                                  &rows.at(ay.i1, ax.i1)};
      const swd::float4* tb[4] = {&rows.at(by.i0, bx.i0), &rows.at(by.i0, bx.i1), &rows.at(by.i1, bx.i0),
                                  &rows.at(by.i1, bx.i1)};
      __m256 acc = zero;
      for (int k = 0; k < 4; ++k) {
        const __m256 w = _mm256_set_m128(_mm_set1_ps(wb[k]), _mm_set1_ps(wa[k]));
        const __m256 t = _mm256_set_m128(_mm_loadu_ps(&tb[k]->x), _mm_loadu_ps(&ta[k]->x));
        acc = _mm256_blendv_ps(acc, _mm256_add_ps(acc, _mm256_mul_ps(t, w)),
                               _mm256_cmp_ps(w, zero, _CMP_NEQ_UQ));
      }
      blur = _mm256_add_ps(blur, _mm256_mul_ps(acc, _mm256_set1_ps(kTent[dx] * kTent[dy])));
    }
  const __m256 large = _mm256_set_m128(_mm_loadu_ps(&largeB.x), _mm_loadu_ps(&largeA.x));
  float o[8];
  _mm256_storeu_ps(o, _mm256_add_ps(large, _mm256_mul_ps(blur, _mm256_set1_ps(intensity))));
  out[0] = float4(o[0], o[1], o[2], 1.0f);
  out[1] = float4(o[4], o[5], o[6], 1.0f);
}

// The red, green and blue of held texel rows, a plane per channel and row.
struct ChannelRows {
  int r0 = 0, c0 = 0, pitch = 0;
  std::vector<float> planes;  // row r, channel c at ((r - r0) * 3 + c) * pitch
  void fill(const TexelRows& rows) {
    r0 = rows.r0, c0 = rows.c0, pitch = rows.pitch;
    const int count = rows.r1 - rows.r0 + 1;
    if (planes.size() < size_t(count) * 3 * pitch) planes.resize(size_t(count) * 3 * pitch);
    for (int r = 0; r < count; ++r) {
      const swd::float4* t = &rows.texels[size_t(r) * rows.pitch];
      float* p = &planes[size_t(r) * 3 * pitch];
      for (int i = 0; i < pitch; ++i) p[i] = t[i].x, p[pitch + i] = t[i].y, p[2 * pitch + i] = t[i].z;
    }
  }
  const float* at(int r, int channel, int c) const {
    return &planes[(size_t(r - r0) * 3 + channel) * pitch + (c - c0)];
  }
};

// Eight bloom-up pixels in lanes, every second one of a run from uvs[0] (uvs[2 j] for lane
// j), whose footprints in the smaller level fall on consecutive columns: each lane the
// operations of bloomUpPixel, blur[c][j] their blurs. False where a footprint leaves the
// held rows or is not a number, clamps at a border, or the lanes' columns or rows do not
// line up; those pixels go one by one.
[[gnu::target("avx2")]] bool bloomUpEight(const TexelRows& rows, const ChannelRows& planes, const float2* uvs,
                                          float tx, float ty, const Size& s, float (*blur)[8]) {
  alignas(32) float u[8], w[8];
  for (int j = 0; j < 8; ++j) u[j] = uvs[2 * j].x, w[j] = uvs[2 * j].y;
  const __m256 uu = _mm256_load_ps(u), vv = _mm256_load_ps(w), half = _mm256_set1_ps(0.5f);
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)),
               limit = _mm256_set1_ps(8388608.0f);
  const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256 ax[3], ay[3];
  int column[3], rowA[3], rowB[3];
  for (int d = 0; d < 3; ++d) {
    // footprint(), lane by lane: x = u n - 1/2, its floor and the clamped neighbours.
    const __m256 x = _mm256_sub_ps(
        _mm256_mul_ps(_mm256_add_ps(uu, _mm256_set1_ps(float(d - 1) * tx)), _mm256_set1_ps(float(s.w))),
        half);
    const __m256 y = _mm256_sub_ps(
        _mm256_mul_ps(_mm256_add_ps(vv, _mm256_set1_ps(float(d - 1) * ty)), _mm256_set1_ps(float(s.h))),
        half);
    const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(x, magnitude), limit, _CMP_LT_OQ),
                                        _mm256_cmp_ps(_mm256_and_ps(y, magnitude), limit, _CMP_LT_OQ));
    if (_mm256_movemask_ps(inside) != 0xFF) return false;
    const __m256 fx = _mm256_floor_ps(x), fy = _mm256_floor_ps(y);
    const __m256i ix = _mm256_cvttps_epi32(fx), iy = _mm256_cvttps_epi32(fy);
    ax[d] = _mm256_sub_ps(x, fx), ay[d] = _mm256_sub_ps(y, fy);
    alignas(32) int32_t cx[8], cy[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(cx), ix);
    _mm256_store_si256(reinterpret_cast<__m256i*>(cy), iy);
    // Columns i, i + 1 consecutive over the lanes and inside; one row pair for all lanes.
    const __m256i expected = _mm256_add_epi32(_mm256_set1_epi32(cx[0]), iota);
    const __m256i sameRow = _mm256_cmpeq_epi32(iy, _mm256_set1_epi32(cy[0]));
    if (_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi32(ix, expected), sameRow)) != -1) return false;
    if (cx[0] < std::max(0, rows.c0) || cx[0] + 8 > std::min(s.w - 1, rows.c1)) return false;
    column[d] = cx[0];
    rowA[d] = std::clamp(cy[0], 0, s.h - 1), rowB[d] = std::clamp(cy[0] + 1, 0, s.h - 1);
    if (rowA[d] < rows.r0 || rowB[d] > rows.r1) return false;
  }
  const __m256 zero = _mm256_setzero_ps(), unit = _mm256_set1_ps(1.0f);
  __m256 sum[3] = {zero, zero, zero};
  for (int dy = 0; dy < 3; ++dy) {
    // The channels of the footprints' two rows, from the first held column.
    const float* rows[2][3];
    for (int c = 0; c < 3; ++c)
      rows[0][c] = planes.at(rowA[dy], c, planes.c0), rows[1][c] = planes.at(rowB[dy], c, planes.c0);
    for (int dx = 0; dx < 3; ++dx) {
      const __m256 a = ax[dx], b = ay[dy];
      const __m256 weights[4] = {_mm256_mul_ps(_mm256_sub_ps(unit, a), _mm256_sub_ps(unit, b)),
                                 _mm256_mul_ps(a, _mm256_sub_ps(unit, b)),
                                 _mm256_mul_ps(_mm256_sub_ps(unit, a), b), _mm256_mul_ps(a, b)};
      // Weights of zero leave their texels out; where no lane has one, nothing is left out.
      const __m256 someZero = _mm256_or_ps(_mm256_or_ps(_mm256_cmp_ps(weights[0], zero, _CMP_EQ_OQ),
                                                        _mm256_cmp_ps(weights[1], zero, _CMP_EQ_OQ)),
                                           _mm256_or_ps(_mm256_cmp_ps(weights[2], zero, _CMP_EQ_OQ),
                                                        _mm256_cmp_ps(weights[3], zero, _CMP_EQ_OQ)));
      const bool all = _mm256_movemask_ps(someZero) == 0;
      const int left = column[dx] - planes.c0;
      const __m256 tent = _mm256_set1_ps(kTent[dx] * kTent[dy]);
      for (int c = 0; c < 3; ++c) {
        const __m256 t[4] = {_mm256_loadu_ps(rows[0][c] + left), _mm256_loadu_ps(rows[0][c] + left + 1),
                             _mm256_loadu_ps(rows[1][c] + left), _mm256_loadu_ps(rows[1][c] + left + 1)};
        __m256 acc = zero;
        for (int q = 0; q < 4; ++q) {
          const __m256 added = _mm256_add_ps(acc, _mm256_mul_ps(t[q], weights[q]));
          acc = all ? added : _mm256_blendv_ps(acc, added, _mm256_cmp_ps(weights[q], zero, _CMP_NEQ_UQ));
        }
        sum[c] = _mm256_add_ps(sum[c], _mm256_mul_ps(acc, tent));
      }
    }
  }
  for (int c = 0; c < 3; ++c) _mm256_storeu_ps(blur[c], sum[c]);
  return true;
}

}  // namespace

void bloomUpRun(const BloomUpViews& v, const BloomUpConstants& k, uint32_t x0, uint32_t y, uint32_t n,
                const float2* uvs, float4* out) {
  const Size s = sizeOf(v.smallTex);
  thread_local TexelRows rows;
  int r0, r1, c0, c1;
  if (n == 0 || !bilinearClampedApplies(v.smallTex, v.bilinear) ||
      !sampledRange(uvs, n, s.w, s.h, r0, r1, c0, c1)) {
    for (uint32_t i = 0; i < n; ++i) bloomUpKernel(v, k, {uint2(x0 + i, y), uvs[i]}, out + i);
    return;
  }
  rows.fill(v.smallTex, r0, r1, c0, c1);
  const float tx = 1.0f / float(std::max(s.w, 1)), ty = 1.0f / float(std::max(s.h, 1));
  static const bool pairs = __builtin_cpu_supports("avx2");
  // Pixels [i, end) one or two at a time.
  auto some = [&](uint32_t i, uint32_t end) {
    while (i < end) {
      BloomTaps a, b;
      if (!bloomTaps(uvs[i], tx, ty, s, rows, a)) {
        bloomUpKernel(v, k, {uint2(x0 + i, y), uvs[i]}, out + i);
        ++i;
        continue;
      }
      const float4 largeA = v.largeTex.Load({int(x0 + i), int(y), 0});
      if (pairs && i + 1 < end && bloomTaps(uvs[i + 1], tx, ty, s, rows, b)) {
        bloomUpPair(a, b, rows, largeA, v.largeTex.Load({int(x0 + i + 1), int(y), 0}), k.intensity, out + i);
        i += 2;
        continue;
      }
      bloomUpPixel(a, rows, largeA, k.intensity, out[i]);
      ++i;
    }
  };
  uint32_t i = 0;
  if (pairs && n >= 16) {
    // Sixteen pixels at a time: the even and the odd ones each in eight lanes.
    thread_local ChannelRows planes;
    planes.fill(rows);
    // The larger level's texels of the run, converted once.
    thread_local TexelRows larges;
    const bool largeHeld = y < v.largeTex.height0 && x0 + n <= v.largeTex.width0;
    if (largeHeld) larges.fill(v.largeTex, int(y), int(y), int(x0), int(x0 + n) - 1);
    for (; i + 16 <= n; i += 16) {
      float blur[2][3][8];
      if (!bloomUpEight(rows, planes, uvs + i, tx, ty, s, blur[0]) ||
          !bloomUpEight(rows, planes, uvs + i + 1, tx, ty, s, blur[1])) {
        some(i, i + 16);
        continue;
      }
      for (int j = 0; j < 16; ++j) {
        const float(&b)[3][8] = blur[j % 2];
        const float4 large =
            largeHeld ? larges.at(int(y), int(x0 + i) + j) : v.largeTex.Load({int(x0 + i) + j, int(y), 0});
        out[i + j] = float4(large.x + b[0][j / 2] * k.intensity, large.y + b[1][j / 2] * k.intensity,
                            large.z + b[2][j / 2] * k.intensity, 1.0f);
      }
    }
  }
  some(i, n);
}

void bloomDownRun(const BloomDownViews& v, const BloomDownConstants& k, uint32_t x0, uint32_t y, uint32_t n,
                  const float2* uvs, float4* out) {
  const Size s = sizeOf(v.tex);
  thread_local TexelRows rows;
  int r0, r1, c0, c1;
  if (n == 0 || !bilinearClampedApplies(v.tex, v.bilinear) ||
      !sampledRange(uvs, n, s.w, s.h, r0, r1, c0, c1)) {
    for (uint32_t i = 0; i < n; ++i) bloomDownKernel(v, k, {uint2(x0 + i, y), uvs[i]}, out + i);
    return;
  }
  rows.fill(v.tex, r0, r1, c0, c1);
  const float tx = 1.0f / float(std::max(s.w, 1)), ty = 1.0f / float(std::max(s.h, 1));
  for (uint32_t i = 0; i < n; ++i) {
    const float2 uv = uvs[i];
    Footprint fx[2], fy[2];
    bool inside = true;
    for (int d = 0; d < 2 && inside; ++d)
      inside = footprint(uv.x + (d ? tx : -tx), s.w, fx[d]) && footprint(uv.y + (d ? ty : -ty), s.h, fy[d]) &&
               rows.holds(fy[d].i0, fx[d].i0) && rows.holds(fy[d].i1, fx[d].i1);
    if (!inside) {
      bloomDownKernel(v, k, {uint2(x0 + i, y), uv}, out + i);
      continue;
    }
    float3 sum{0.0f, 0.0f, 0.0f};
    for (int j = 0; j < 4; ++j) {
      float3 c = rgb(fromM128(
          bilinearSum(fx[j & 1], fy[(j >> 1) & 1], [&](int r, int col) { return toM128(rows.at(r, col)); })));
      if (k.iteration == 0) {
        const float l = luminance(c);
        c = l > k.threshold ? c * ((l - k.threshold) / l) : float3(0.0f);
      }
      sum = sum + c;
    }
    out[i] = float4(sum * 0.25f, 1.0f);
  }
}

namespace {

// The largest velocity of a tile's texels [x0, x1) x [y0, y1) of an RG16F texture, the first
// in row order where several are as long, (0, 0) where none is longer than 0: each lane
// keeps its columns' longest and where it lies, then the lanes' are compared.
[[gnu::target("avx2,f16c")]] float4 tileMaximumF16C(const Texture2D<float4>& t, int x0, int x1, int y0,
                                                    int y1) {
  __m256 bestSq = _mm256_setzero_ps(), bestX = bestSq, bestY = bestSq;
  __m256i bestAt = _mm256_set1_epi32(-1);  // -1: none yet, before any texel
  const int groups = (x1 - x0) / 8;
  for (int y = y0; y < y1; ++y) {
    const uint8_t* row = t.texel0(uint32_t(x0), uint32_t(y));
    for (int g = 0; g < groups; ++g) {
      const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + size_t(g) * 32));
      const __m256 a = _mm256_cvtph_ps(_mm256_castsi256_si128(h)),
                   b = _mm256_cvtph_ps(_mm256_extracti128_si256(h, 1));
      // x and y of texels 0-3 and 4-7 apart; the lanes' order is the columns' 0, 1, 4, 5, 2, 3, 6, 7.
      const __m256 vx = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
                   vy = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
      const __m256 sq = _mm256_add_ps(_mm256_mul_ps(vx, vx), _mm256_mul_ps(vy, vy));
      const __m256 longer = _mm256_cmp_ps(sq, bestSq, _CMP_GT_OQ);
      const __m256i at = _mm256_add_epi32(_mm256_set1_epi32((y - y0) * (x1 - x0) + g * 8),
                                          _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
      bestSq = _mm256_blendv_ps(bestSq, sq, longer);
      bestX = _mm256_blendv_ps(bestX, vx, longer);
      bestY = _mm256_blendv_ps(bestY, vy, longer);
      bestAt =
          _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(bestAt), _mm256_castsi256_ps(at), longer));
    }
  }
  alignas(32) float sq[8], bx[8], by[8];
  alignas(32) int32_t at[8];
  _mm256_store_ps(sq, bestSq), _mm256_store_ps(bx, bestX), _mm256_store_ps(by, bestY);
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), bestAt);
  float s = 0.0f, bxs = 0.0f, bys = 0.0f;
  int32_t first = -1;
  auto consider = [&](float q, float vx, float vy, int32_t where) {
    if (q > s || (q == s && where < first && q > 0.0f)) s = q, bxs = vx, bys = vy, first = where;
  };
  for (int j = 0; j < 8; ++j)
    if (at[j] >= 0) consider(sq[j], bx[j], by[j], at[j]);
  // The columns past the last whole group, a texel at a time.
  for (int y = y0; y < y1; ++y)
    for (int x = x0 + groups * 8; x < x1; ++x) {
      const float4 vel = t.Load({x, y, 0});
      consider(vel.x * vel.x + vel.y * vel.y, vel.x, vel.y, (y - y0) * (x1 - x0) + (x - x0));
    }
  return float4(bxs, bys, 0.0f, 0.0f);
}

}  // namespace

void tileMaxRun(const TileMaxViews& v, const TileMaxConstants& k, uint32_t x, uint32_t y, uint32_t n,
                float4* out) {
  const Size s = sizeOf(v.velocity);
  static const bool f16c = __builtin_cpu_supports("avx2") && swd::processorHasF16C();
  if (!f16c || v.velocity.format0 != DXGI_FORMAT_R16G16_FLOAT || uint32_t(s.w) != v.velocity.width0 ||
      uint32_t(s.h) != v.velocity.height0) {
    for (uint32_t i = 0; i < n; ++i) tileMaxKernel(v, k, {uint2(x + i, y), float2(0.0f, 0.0f)}, out + i);
    return;
  }
  // The tiles as tileMaxKernel bounds them.
  const int tile = int(std::max(k.tileSize, 1u));
  const int tilesX = std::max(s.w / tile, 1), tilesY = std::max(s.h / tile, 1);
  const int y0 = int(y) * tile, y1 = int(y) + 1 >= tilesY ? s.h : std::min(y0 + tile, s.h);
  for (uint32_t i = 0; i < n; ++i) {
    const int px = int(x + i), x0 = px * tile;
    const int x1 = px + 1 >= tilesX ? s.w : std::min(x0 + tile, s.w);
    out[i] =
        x0 < x1 && y0 < y1 ? tileMaximumF16C(v.velocity, x0, x1, y0, y1) : float4(0.0f, 0.0f, 0.0f, 0.0f);
  }
}

void taaRun(const TAAViews& v, const TAAConstants& k, uint32_t x0, uint32_t y, uint32_t n, const float2* uvs,
            float4* out) {
  const Size s = sizeOf(v.colorTex);
  if (n == 0 || !k.enabled || k.sampleIdx <= 1 || s.w == 0 || s.h == 0 ||
      !bilinearClampedApplies(v.prevTex, v.bilinear) || int(y) >= s.h || int(x0 + n) > s.w) {
    for (uint32_t i = 0; i < n; ++i) taaKernel(v, k, {uint2(x0 + i, y), uvs[i]}, out + 2 * i);
    return;
  }
  // The neighbourhood rows of the run, clamped to the texture as loadClamped clamps.
  thread_local TexelRows rows;
  rows.fill(v.colorTex, std::max(int(y) - 1, 0), std::min(int(y) + 1, s.h - 1), std::max(int(x0) - 1, 0),
            std::min(int(x0 + n), s.w - 1));
  const float alpha = std::max(1.0f / float(k.sampleIdx), 0.1f);
  // The history rows the run's reprojected samples reach, converted once, when they lie
  // within a few rows (the sampler's path decides the others).
  thread_local TexelRows past;
  const Size ps{int(v.prevTex.width0), int(v.prevTex.height0)};
  thread_local std::vector<float2> prevUVs;
  if (prevUVs.size() < n) prevUVs.resize(n);
  // The run's velocities, converted once where their texture is the colour's size.
  thread_local TexelRows velocities;
  const bool velocityRow = uint32_t(s.w) == v.velocityTex.width0 && uint32_t(s.h) == v.velocityTex.height0;
  if (velocityRow) velocities.fill(v.velocityTex, int(y), int(y), int(x0), int(x0 + n) - 1);
  for (uint32_t i = 0; i < n; ++i) {
    const float4 vel =
        velocityRow ? velocities.at(int(y), int(x0 + i)) : load(v.velocityTex, uint2(x0 + i, y));
    prevUVs[i] = {uvs[i].x + vel.x / float(s.w), uvs[i].y + vel.y / float(s.h)};
  }
  int p0, p1, q0, q1;
  const bool pastHeld = sampledRange(prevUVs.data(), n, ps.w, ps.h, p0, p1, q0, q1, 1);
  if (pastHeld) past.fill(v.prevTex, p0, p1, q0, q1);
  // The neighbourhood's rows, clamped as loadClamped clamps; min and max in four lanes
  // (swd::min's l < m ? l : m is minps's), in the kernel's order.
  const swd::float4* rowOf[3];
  for (int dy = -1; dy <= 1; ++dy) {
    const int r = std::clamp(int(y) + dy, 0, s.h - 1);
    rowOf[dy + 1] = &rows.at(r, rows.c0);
  }
  for (uint32_t i = 0; i < n; ++i) {
    const int px = int(x0 + i);
    const float4 current = rowOf[1][px - rows.c0];
    const float2 prevUV = prevUVs[i];
    float4* o = out + 2 * i;
    if (!(prevUV.x >= 0.0f && prevUV.x <= 1.0f && prevUV.y >= 0.0f && prevUV.y <= 1.0f)) {
      o[0] = o[1] = current;
      continue;
    }
    const int left = std::max(px - 1, 0) - rows.c0, centre = px - rows.c0,
              right = std::min(px + 1, s.w - 1) - rows.c0;
    __m128 low = toM128(current), high = low;
    auto take = [&](const swd::float4& t) {
      const __m128 c = toM128(t);
      low = _mm_min_ps(low, c);
      high = _mm_max_ps(high, c);
    };
    take(rowOf[0][left]), take(rowOf[0][centre]), take(rowOf[0][right]);
    take(rowOf[1][left]), take(rowOf[1][right]);
    take(rowOf[2][left]), take(rowOf[2][centre]), take(rowOf[2][right]);
    const float3 lo = rgb(fromM128(low)), hi = rgb(fromM128(high));
    Footprint fx, fy;
    const bool held = pastHeld && footprint(prevUV.x, ps.w, fx) && footprint(prevUV.y, ps.h, fy) &&
                      past.holds(fy.i0, fx.i0) && past.holds(fy.i1, fx.i1);
    const float4 sample =
        held ? fromM128(bilinearSum(fx, fy, [&](int r, int c) { return toM128(past.at(r, c)); }))
             : bilinearClamped(v.prevTex, v.bilinear, prevUV.x, prevUV.y);
    const float3 history = swd::clamp(rgb(sample), lo, hi);
    const float3 result = history + (rgb(current) - history) * alpha;
    o[0] = o[1] = float4(result, 1.0f);
  }
}

}  // namespace post
