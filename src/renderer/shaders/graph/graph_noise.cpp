#include "renderer/shaders/graph/graph_noise.h"

#include "renderer/shaders/graph/graph_color.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define GRAPH_NOISE_WIDE 1
#include <immintrin.h>
#endif

namespace zedx::graph {

using swd::float3;

namespace {

float fade(float t) {
  return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

// The lattice cell of a coordinate, taken modulo 256 before any conversion so that huge
// coordinates stay defined. Below 2^24 the floor is taken in integers (a library call
// otherwise); from there on every float is an integer and has no fraction.
inline uint32_t cell(float x, float& frac) {
  if (std::fabs(x) < 16777216.0f) {
    int32_t i = static_cast<int32_t>(x);
    i -= x < static_cast<float>(i) ? 1 : 0;
    frac = x - static_cast<float>(i);
    return static_cast<uint32_t>(i) & 255u;
  }
  frac = 0.0f;
  float m = x - 256.0f * std::floor(x / 256.0f);
  if (!(m >= 0.0f && m < 256.0f)) m = 0.0f;  // infinities and NaN leave NaN here
  return static_cast<uint32_t>(static_cast<int32_t>(m)) & 255u;
}

}  // namespace

float3 GradientNoise::gradient(uint32_t h) const {
  const uint32_t* g = table_ + 256 + 3 * (h & 255u);
  return {std::bit_cast<float>(g[0]), std::bit_cast<float>(g[1]), std::bit_cast<float>(g[2])};
}

float GradientNoise::noise(const float3& p) const {
  if (!table_ || !std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return 0.0f;
  float fx, fy, fz;
  const uint32_t x = cell(p.x, fx), y = cell(p.y, fy), z = cell(p.z, fz);
  // The corner hashes perm(perm(perm(x + dx) + y + dy) + z + dz), their shared inner
  // lookups taken once.
  const uint32_t a = perm(x) + y, b = perm(x + 1) + y;
  const uint32_t aa = perm(a) + z, ab = perm(a + 1) + z, ba = perm(b) + z, bb = perm(b + 1) + z;
  auto corner = [&](uint32_t h, float dx, float dy, float dz) {
    const uint32_t* g = table_ + 256 + 3 * perm(h);
    return std::bit_cast<float>(g[0]) * dx + std::bit_cast<float>(g[1]) * dy + std::bit_cast<float>(g[2]) * dz;
  };
  const float gx = fx - 1.0f, gy = fy - 1.0f, gz = fz - 1.0f;
  const float u = fade(fx), v = fade(fy), w = fade(fz);
  const float x00 = swd::lerp(corner(aa, fx, fy, fz), corner(ba, gx, fy, fz), u);
  const float x10 = swd::lerp(corner(ab, fx, gy, fz), corner(bb, gx, gy, fz), u);
  const float x01 = swd::lerp(corner(aa + 1, fx, fy, gz), corner(ba + 1, gx, fy, gz), u);
  const float x11 = swd::lerp(corner(ab + 1, fx, gy, gz), corner(bb + 1, gx, gy, gz), u);
  const float r = swd::lerp(swd::lerp(x00, x10, v), swd::lerp(x01, x11, v), w);
  return std::isfinite(r) ? r : 0.0f;
}

namespace {

typedef float V4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));

inline V4 fade4(V4 t) {
  return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

inline V4 lerp4(V4 a, V4 b, V4 t) {
  return a + (b - a) * t;
}

}  // namespace

// The lattice arithmetic four lanes wide; the table lookups lane by lane. Points the
// fast lattice path does not cover (non-finite, beyond 2^24) take noise() itself.
void GradientNoise::plainNoise4(const float3 p[4], float out[4]) const {
  bool plain = table_ != nullptr;
  for (int l = 0; l < 4 && plain; ++l)
    plain = std::fabs(p[l].x) < 16777216.0f && std::fabs(p[l].y) < 16777216.0f && std::fabs(p[l].z) < 16777216.0f;
  if (!plain) {
    for (int l = 0; l < 4; ++l) out[l] = noise(p[l]);
    return;
  }
  const V4 px{p[0].x, p[1].x, p[2].x, p[3].x}, py{p[0].y, p[1].y, p[2].y, p[3].y},
      pz{p[0].z, p[1].z, p[2].z, p[3].z};
  auto lattice = [](V4 x, I4& i) {
    i = __builtin_convertvector(x, I4);
    i += x < __builtin_convertvector(i, V4);  // true is -1: the floor below negatives
    return x - __builtin_convertvector(i, V4);
  };
  I4 ix, iy, iz;
  const V4 fx = lattice(px, ix), fy = lattice(py, iy), fz = lattice(pz, iz);
  // The gradients of the eight corners (corner c = dx + 2 dy + 4 dz) of each lane, then
  // gathered into lanes by component from registers (a vector read back from scalar
  // stores would stall).
  const uint32_t* q[8][4];
  for (int l = 0; l < 4; ++l) {
    const uint32_t x = uint32_t(ix[l]) & 255u, y = uint32_t(iy[l]) & 255u, z = uint32_t(iz[l]) & 255u;
    const uint32_t a = perm(x) + y, b = perm(x + 1) + y;
    const uint32_t h[4] = {perm(a) + z, perm(b) + z, perm(a + 1) + z, perm(b + 1) + z};
    for (int c = 0; c < 8; ++c) q[c][l] = table_ + 256 + 3 * perm(h[c & 3] + uint32_t(c >> 2));
  }
  auto lanes = [&](int c, int k) {
    return V4{std::bit_cast<float>(q[c][0][k]), std::bit_cast<float>(q[c][1][k]), std::bit_cast<float>(q[c][2][k]),
              std::bit_cast<float>(q[c][3][k])};
  };
  const V4 gx = fx - 1.0f, gy = fy - 1.0f, gz = fz - 1.0f;
  auto corner = [&](int c, V4 dx, V4 dy, V4 dz) { return lanes(c, 0) * dx + lanes(c, 1) * dy + lanes(c, 2) * dz; };
  const V4 u = fade4(fx), v = fade4(fy), w = fade4(fz);
  const V4 x00 = lerp4(corner(0, fx, fy, fz), corner(1, gx, fy, fz), u);
  const V4 x10 = lerp4(corner(2, fx, gy, fz), corner(3, gx, gy, fz), u);
  const V4 x01 = lerp4(corner(4, fx, fy, gz), corner(5, gx, fy, gz), u);
  const V4 x11 = lerp4(corner(6, fx, gy, gz), corner(7, gx, gy, gz), u);
  const V4 r = lerp4(lerp4(x00, x10, v), lerp4(x01, x11, v), w);
  for (int l = 0; l < 4; ++l) out[l] = std::isfinite(r[l]) ? r[l] : 0.0f;
}

const NoiseLattice* prepareNoiseLattice(const uint32_t* table) {
  if (!table) return nullptr;
  struct Entry {
    uint32_t words[kNoiseTableWords];
    std::unique_ptr<NoiseLattice> lattice;
  };
  // Bindings hold the pointers for as long as they like: entries live for the process.
  static std::mutex lock;
  static auto* entries = new std::vector<std::unique_ptr<Entry>>;
  std::lock_guard<std::mutex> hold(lock);
  for (const auto& e : *entries)
    if (std::memcmp(e->words, table, sizeof e->words) == 0) return e->lattice.get();
  if (entries->size() >= 32) return nullptr;
  auto e = std::make_unique<Entry>();
  std::memcpy(e->words, table, sizeof e->words);
  e->lattice = std::make_unique<NoiseLattice>();
  NoiseLattice& l = *e->lattice;
  bool tame = true;
  for (int i = 0; i < 512; ++i) l.perm[i] = int32_t(table[i & 255] & 255u);
  for (int i = 0; i < 512; ++i) {
    const uint32_t* g = table + 256 + 3 * l.perm[i];
    for (int k = 0; k < 3; ++k) {
      l.grad[i][k] = std::bit_cast<float>(g[k]);
      tame = tame && std::fabs(l.grad[i][k]) < 18446744073709551616.0f;
    }
    l.grad[i][3] = 0.0f;
  }
  for (int i = 0; i < 512; ++i) l.gradOffset[i] = uint32_t(l.perm[i]) * uint32_t(sizeof l.grad[0]);
  for (int i = 0; i < 256; ++i) l.perm8[i] = uint8_t(l.perm[i]);
  l.tame = tame;
  entries->push_back(std::move(e));
  return entries->back()->lattice.get();
}

#if defined(__SSE2__)

namespace {

inline __m128 fadeLanes(__m128 t) {
  const __m128 inner = _mm_add_ps(_mm_mul_ps(t, _mm_sub_ps(_mm_mul_ps(t, _mm_set1_ps(6.0f)), _mm_set1_ps(15.0f))),
                                  _mm_set1_ps(10.0f));
  return _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(t, t), t), inner);
}

inline __m128 lerpLanes(__m128 a, __m128 b, __m128 t) {
  return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), t));
}

// The cell of each lane (floor, lanes below 2^24 in size) and the fraction within it.
inline __m128i latticeCell(__m128 x, __m128& frac) {
  __m128i i = _mm_cvttps_epi32(x);
  i = _mm_add_epi32(i, _mm_castps_si128(_mm_cmplt_ps(x, _mm_cvtepi32_ps(i))));  // true is -1
  frac = _mm_sub_ps(x, _mm_cvtepi32_ps(i));
  return _mm_and_si128(i, _mm_set1_epi32(255));
}

// Lane l's cells: x, y and z as a byte offset into the gradients (z times 16).
struct LatticeCells {
  alignas(16) uint32_t x[4], y[4], z16[4];
};

// The gradients of lane l's near corners k = dx + 2 dy (the far face's, z + 1, are
// each the next entry): perm(perm(x + dx) + y + dy) + z, whose second lookup the prepared
// table holds as the gradient's byte offset.
inline __attribute__((always_inline)) void nearGradients(const NoiseLattice& lat, const LatticeCells& c,
                                                         int l, const float* (&g)[4]) {
  // 64-bit indices: the + 1 lookups are the next words, with no wrap to take care of.
  const char* base = reinterpret_cast<const char*>(lat.grad) + c.z16[l];
  const size_t x = c.x[l], y = c.y[l];
  const size_t a = size_t(uint32_t(lat.perm[x])) + y, b = size_t(uint32_t(lat.perm[x + 1])) + y;
  g[0] = reinterpret_cast<const float*>(base + lat.gradOffset[a]);
  g[1] = reinterpret_cast<const float*>(base + lat.gradOffset[b]);
  g[2] = reinterpret_cast<const float*>(base + lat.gradOffset[a + 1]);
  g[3] = reinterpret_cast<const float*>(base + lat.gradOffset[b + 1]);
}

// The near face's four corner terms x dx + y dy of every lane on a face of z: lanes 0
// and 1, then 2 and 3, their gradients paired as soon as they are read.
inline __attribute__((always_inline)) void faceTerms(const NoiseLattice& lat, const LatticeCells& c,
                                                     __m128 fx, __m128 fy, __m128 (&terms)[4]) {
  __m128 low[4], high[4];
  const float* g0[4];
  const float* g1[4];
  nearGradients(lat, c, 0, g0);
  nearGradients(lat, c, 1, g1);
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k)
    low[k] = _mm_unpacklo_ps(_mm_load_ps(g0[k]), _mm_load_ps(g1[k]));  // x0 x1 y0 y1
  nearGradients(lat, c, 2, g0);
  nearGradients(lat, c, 3, g1);
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k)
    high[k] = _mm_unpacklo_ps(_mm_load_ps(g0[k]), _mm_load_ps(g1[k]));  // x2 x3 y2 y3
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 dx[2] = {fx, _mm_sub_ps(fx, one)}, dy[2] = {fy, _mm_sub_ps(fy, one)};
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k)
    terms[k] = _mm_add_ps(_mm_mul_ps(_mm_movelh_ps(low[k], high[k]), dx[k & 1]),
                          _mm_mul_ps(_mm_movehl_ps(high[k], low[k]), dy[k >> 1]));
}

// The noise of four points, each lane the same arithmetic as noise() in the same order.
inline __attribute__((always_inline)) __m128 latticeNoise(const NoiseLattice& lat, __m128 px, __m128 py, __m128 pz) {
  __m128 fx, fy, fz;
  LatticeCells cells;
  _mm_store_si128(reinterpret_cast<__m128i*>(cells.x), latticeCell(px, fx));
  _mm_store_si128(reinterpret_cast<__m128i*>(cells.y), latticeCell(py, fy));
  _mm_store_si128(reinterpret_cast<__m128i*>(cells.z16), _mm_slli_epi32(latticeCell(pz, fz), 4));
  const __m128 u = fadeLanes(fx), v = fadeLanes(fy);
  // Every lane on a cell face of z (surface uvw, whose w is 0): the weight of the far
  // face is 0 and, the gradients tame, its term finite, so the near face is the value,
  // and its corners' z terms are zeros (a zero's sign aside).
  if (lat.tame && _mm_movemask_ps(_mm_cmpeq_ps(fz, _mm_setzero_ps())) == 15) {
    __m128 t[4];
    faceTerms(lat, cells, fx, fy, t);
    return lerpLanes(lerpLanes(t[0], t[1], u), lerpLanes(t[2], t[3], u), v);
  }
  const float* g[4][4];
#pragma GCC unroll 4
  for (int l = 0; l < 4; ++l) {
    const float* lane[4];
    nearGradients(lat, cells, l, lane);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) g[k][l] = lane[k];
  }
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 gx = _mm_sub_ps(fx, one), gy = _mm_sub_ps(fy, one), gz = _mm_sub_ps(fz, one);
  // Corner c = dx + 2 dy + 4 dz: its four lanes' gradients turned into x, y and z lanes.
  auto corner = [&](int c, __m128 dx, __m128 dy, __m128 dz) {
    const int k = c & 3, up = 4 * (c >> 2);
    const __m128 g0 = _mm_load_ps(g[k][0] + up), g1 = _mm_load_ps(g[k][1] + up),
                 g2 = _mm_load_ps(g[k][2] + up), g3 = _mm_load_ps(g[k][3] + up);
    const __m128 t0 = _mm_unpacklo_ps(g0, g1), t1 = _mm_unpacklo_ps(g2, g3);
    const __m128 t2 = _mm_unpackhi_ps(g0, g1), t3 = _mm_unpackhi_ps(g2, g3);
    const __m128 x = _mm_movelh_ps(t0, t1), y = _mm_movehl_ps(t1, t0), z = _mm_movelh_ps(t2, t3);
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, dx), _mm_mul_ps(y, dy)), _mm_mul_ps(z, dz));
  };
  const __m128 x00 = lerpLanes(corner(0, fx, fy, fz), corner(1, gx, fy, fz), u);
  const __m128 x10 = lerpLanes(corner(2, fx, gy, fz), corner(3, gx, gy, fz), u);
  const __m128 w = fadeLanes(fz);
  const __m128 x01 = lerpLanes(corner(4, fx, fy, gz), corner(5, gx, fy, gz), u);
  const __m128 x11 = lerpLanes(corner(6, fx, gy, gz), corner(7, gx, gy, gz), u);
  const __m128 r = lerpLanes(lerpLanes(x00, x10, v), lerpLanes(x01, x11, v), w);
  // Infinite and NaN lanes give 0, as noise() does.
  return _mm_and_ps(r, _mm_cmpeq_ps(_mm_sub_ps(r, r), _mm_setzero_ps()));
}

// The same four points over the plain table: each lookup masked into it, and a corner's
// gradient read as the four words that end with it (the word before it is the last
// permutation entry for gradient 0, so the read stays inside the table).
__m128 tableNoise(const uint32_t* table, __m128 px, __m128 py, __m128 pz) {
  __m128 fx, fy, fz;
  alignas(16) int32_t xs[4], ys[4], zs[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(xs), latticeCell(px, fx));
  _mm_store_si128(reinterpret_cast<__m128i*>(ys), latticeCell(py, fy));
  _mm_store_si128(reinterpret_cast<__m128i*>(zs), latticeCell(pz, fz));
  auto perm = [table](uint32_t i) { return table[i & 255u] & 255u; };
  alignas(16) uint32_t h[4][4];
  for (int l = 0; l < 4; ++l) {
    const uint32_t x = uint32_t(xs[l]), y = uint32_t(ys[l]), z = uint32_t(zs[l]);
    const uint32_t a = perm(x) + y, b = perm(x + 1) + y;
    h[0][l] = perm(a) + z;
    h[1][l] = perm(b) + z;
    h[2][l] = perm(a + 1) + z;
    h[3][l] = perm(b + 1) + z;
  }
  const float* words = reinterpret_cast<const float*>(table) + 255;
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 gx = _mm_sub_ps(fx, one), gy = _mm_sub_ps(fy, one), gz = _mm_sub_ps(fz, one);
  auto corner = [&](int c, __m128 dx, __m128 dy, __m128 dz) {
    const int k = c & 3;
    const uint32_t up = uint32_t(c >> 2);
    const __m128 g0 = _mm_loadu_ps(words + 3 * perm(h[k][0] + up)), g1 = _mm_loadu_ps(words + 3 * perm(h[k][1] + up)),
                 g2 = _mm_loadu_ps(words + 3 * perm(h[k][2] + up)), g3 = _mm_loadu_ps(words + 3 * perm(h[k][3] + up));
    // Lanes (-, x, y, z) of each read into x, y and z lanes.
    const __m128 t0 = _mm_unpacklo_ps(g0, g1), t1 = _mm_unpacklo_ps(g2, g3);
    const __m128 t2 = _mm_unpackhi_ps(g0, g1), t3 = _mm_unpackhi_ps(g2, g3);
    const __m128 x = _mm_movehl_ps(t1, t0), y = _mm_movelh_ps(t2, t3), z = _mm_movehl_ps(t3, t2);
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, dx), _mm_mul_ps(y, dy)), _mm_mul_ps(z, dz));
  };
  const __m128 u = fadeLanes(fx), v = fadeLanes(fy), w = fadeLanes(fz);
  const __m128 x00 = lerpLanes(corner(0, fx, fy, fz), corner(1, gx, fy, fz), u);
  const __m128 x10 = lerpLanes(corner(2, fx, gy, fz), corner(3, gx, gy, fz), u);
  const __m128 x01 = lerpLanes(corner(4, fx, fy, gz), corner(5, gx, fy, gz), u);
  const __m128 x11 = lerpLanes(corner(6, fx, gy, gz), corner(7, gx, gy, gz), u);
  const __m128 r = lerpLanes(lerpLanes(x00, x10, v), lerpLanes(x01, x11, v), w);
  return _mm_and_ps(r, _mm_cmpeq_ps(_mm_sub_ps(r, r), _mm_setzero_ps()));
}

// Whether every lane lies below 2^24 in size (NaN does not).
inline bool latticeLanes(__m128 x, __m128 y, __m128 z) {
  const __m128 limit = _mm_set1_ps(16777216.0f);
  const __m128 sign = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmplt_ps(_mm_and_ps(x, sign), limit), _mm_cmplt_ps(_mm_and_ps(y, sign), limit)),
                               _mm_cmplt_ps(_mm_and_ps(z, sign), limit));
  return _mm_movemask_ps(in) == 15;
}

}  // namespace


#if defined(GRAPH_NOISE_WIDE)

// Byte permutes over the whole permutation and 16-lane corner terms. Products and sums
// stay apart (no fused multiply-add) so that they round as the SSE2 lanes round them.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#define GRAPH_WIDE __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))
#else
#define GRAPH_WIDE __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"), optimize("fp-contract=off")))
// The compiler's own narrowing and extracting intrinsics start from an undefined vector.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// The permutation at each of 16 byte indices: the entries 0-127 and 128-255 each taken
// by a two-register permute, bit 7 choosing between them.
GRAPH_WIDE inline __m128i permBytes(const __m512i (&t)[4], __m128i idx) {
  const __m512i i = _mm512_castsi128_si512(idx);
  const __m128i lo = _mm512_castsi512_si128(_mm512_permutex2var_epi8(t[0], i, t[1]));
  const __m128i hi = _mm512_castsi512_si128(_mm512_permutex2var_epi8(t[2], i, t[3]));
  return _mm_mask_blend_epi8(_mm_movepi8_mask(idx), lo, hi);
}

GRAPH_WIDE inline __m256 high(__m512 a) {
  return _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(a), 1));
}

// The four gradients as the four 128-bit parts of one register.
GRAPH_WIDE inline __m512 fourGradients(const float* g0, const float* g1, const float* g2, const float* g3) {
  __m512 a = _mm512_castps128_ps512(_mm_load_ps(g0));
  a = _mm512_insertf32x4(a, _mm_load_ps(g1), 1);
  a = _mm512_insertf32x4(a, _mm_load_ps(g2), 2);
  return _mm512_insertf32x4(a, _mm_load_ps(g3), 3);
}

// Lane l's four corner gradients (hashes h[l + 4 k]).
GRAPH_WIDE inline __m512 laneGradients(const NoiseLattice& lat, const uint8_t (&h)[16], int l) {
  return fourGradients(lat.grad[h[l]], lat.grad[h[l + 4]], lat.grad[h[l + 8]], lat.grad[h[l + 12]]);
}

// Two gradient pairs (each an entry and the next) as (first, first's next, second, second's next).
GRAPH_WIDE inline __m512 twoPairs(const float* g0, const float* g1) {
  const __m512d a = _mm512_castpd256_pd512(_mm256_castps_pd(_mm256_loadu_ps(g0)));
  return _mm512_castpd_ps(_mm512_insertf64x4(a, _mm256_castps_pd(_mm256_loadu_ps(g1)), 1));
}

// Lane l's (x, y, z, 0) in part k of g[l] turned into x, y and z registers whose lane
// l + 4 k is that gradient's component.
struct Components {
  __m512 x, y, z;
};
GRAPH_WIDE inline Components components(const __m512 (&g)[4]) {
  const __m512 t0 = _mm512_unpacklo_ps(g[0], g[1]), t1 = _mm512_unpacklo_ps(g[2], g[3]);
  const __m512 t2 = _mm512_unpackhi_ps(g[0], g[1]), t3 = _mm512_unpackhi_ps(g[2], g[3]);
  return {_mm512_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0)), _mm512_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2)),
          _mm512_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0))};
}

// latticeNoise() with the 16 corner hashes (lane l + 4 k: lane l's corner k = dx + 2 dy)
// taken as one byte vector, each wrapped at 256 where the repeated table would have read
// on (the same entry), and each face's corner terms 16 lanes wide. The far face's
// gradient is the entry after the near one's: one 32-byte read holds both.
// latticeCell() with the floor taken first, so that the fraction does not wait for the
// conversions. The floor plus 0 is the cell's float (-0 becomes 0, as a converted integer).
GRAPH_WIDE inline __m128i wideCell(__m128 x, __m128& frac) {
  const __m128 floor = _mm_floor_ps(x);
  frac = _mm_sub_ps(x, _mm_add_ps(floor, _mm_setzero_ps()));
  return _mm_cvtepi32_epi8(_mm_cvttps_epi32(floor));
}

GRAPH_WIDE __m128 wideLatticeNoise(const NoiseLattice& lat, __m128 px, __m128 py, __m128 pz) {
  __m128 fx, fy, fz;
  const __m128i x = wideCell(px, fx), y = wideCell(py, fy), z = wideCell(pz, fz);
  const __m512i t[4] = {_mm512_load_si512(lat.perm8), _mm512_load_si512(lat.perm8 + 64),
                        _mm512_load_si512(lat.perm8 + 128), _mm512_load_si512(lat.perm8 + 192)};
  const __m128i one = _mm_set1_epi8(1);
  // (a, b) = perm(x, x + 1) + y, then the hashes perm(a, b, a + 1, b + 1) + z.
  const __m128i ab = _mm_add_epi8(permBytes(t, _mm_unpacklo_epi32(x, _mm_add_epi8(x, one))), _mm_unpacklo_epi32(y, y));
  alignas(16) uint8_t h[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(h),
                  _mm_add_epi8(permBytes(t, _mm_unpacklo_epi64(ab, _mm_add_epi8(ab, one))), _mm_shuffle_epi32(z, 0)));
  const __m512 dx = _mm512_sub_ps(_mm512_broadcast_f32x4(fx),
                                  _mm512_setr_ps(0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1));
  const __m512 dy = _mm512_sub_ps(_mm512_broadcast_f32x4(fy),
                                  _mm512_setr_ps(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
  const __m128 u = fadeLanes(fx), v = fadeLanes(fy);
  if (lat.tame && _mm_movemask_ps(_mm_cmpeq_ps(fz, _mm_setzero_ps())) == 15) {
    const __m512 t0 = _mm512_unpacklo_ps(laneGradients(lat, h, 0), laneGradients(lat, h, 1)),
                 t1 = _mm512_unpacklo_ps(laneGradients(lat, h, 2), laneGradients(lat, h, 3));
    const __m512 c = _mm512_add_ps(_mm512_mul_ps(_mm512_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0)), dx),
                                   _mm512_mul_ps(_mm512_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2)), dy));
    // Corners (0, 2) against (1, 3), then along y.
    const __m512 s = _mm512_shuffle_f32x4(c, c, _MM_SHUFFLE(3, 1, 2, 0));
    const __m256 a = _mm512_castps512_ps256(s), b = high(s);
    const __m256 along = _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), _mm256_set_m128(u, u)));
    return lerpLanes(_mm256_castps256_ps128(along), _mm256_extractf128_ps(along, 1), v);
  }
  __m512 near[4], far[4];
  for (int l = 0; l < 4; ++l) {
    const __m512 a = twoPairs(lat.grad[h[l]], lat.grad[h[l + 4]]), b = twoPairs(lat.grad[h[l + 8]], lat.grad[h[l + 12]]);
    near[l] = _mm512_shuffle_f32x4(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    far[l] = _mm512_shuffle_f32x4(a, b, _MM_SHUFFLE(3, 1, 3, 1));
  }
  const Components n = components(near), f = components(far);
  const __m512 fz4 = _mm512_broadcast_f32x4(fz);
  const __m512 c0 = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(n.x, dx), _mm512_mul_ps(n.y, dy)), _mm512_mul_ps(n.z, fz4));
  const __m512 c1 = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(f.x, dx), _mm512_mul_ps(f.y, dy)),
                                  _mm512_mul_ps(f.z, _mm512_sub_ps(fz4, _mm512_set1_ps(1.0f))));
  // (x00, x10, x01, x11) along x, then (x00, x01) against (x10, x11) along y.
  const __m512 a = _mm512_shuffle_f32x4(c0, c1, _MM_SHUFFLE(2, 0, 2, 0)),
               b = _mm512_shuffle_f32x4(c0, c1, _MM_SHUFFLE(3, 1, 3, 1));
  const __m512 along = _mm512_add_ps(a, _mm512_mul_ps(_mm512_sub_ps(b, a), _mm512_broadcast_f32x4(u)));
  const __m512 s = _mm512_shuffle_f32x4(along, along, _MM_SHUFFLE(3, 1, 2, 0));
  const __m256 p = _mm512_castps512_ps256(s), q = high(s);
  const __m256 faces = _mm256_add_ps(p, _mm256_mul_ps(_mm256_sub_ps(q, p), _mm256_set_m128(v, v)));
  const __m128 r = lerpLanes(_mm256_castps256_ps128(faces), _mm256_extractf128_ps(faces, 1), fadeLanes(fz));
  return _mm_and_ps(r, _mm_cmpeq_ps(_mm_sub_ps(r, r), _mm_setzero_ps()));
}

bool wideLanesSupported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
}

std::atomic<bool> wideLanes{wideLanesSupported()};

bool avx2Supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// The octave sums in AVX2's encoding (weightedOctaves).
std::atomic<bool> avx2Lanes{avx2Supported()};

}  // namespace

bool noiseWideLanes() {
  return wideLanes.load(std::memory_order_relaxed) || avx2Lanes.load(std::memory_order_relaxed);
}

void setNoiseWideLanes(bool on) {
  wideLanes.store(on && wideLanesSupported(), std::memory_order_relaxed);
  avx2Lanes.store(on && avx2Supported(), std::memory_order_relaxed);
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif

namespace {

// The prepared table's noise of four points, on the widest lanes there are.
inline __attribute__((always_inline)) __m128 preparedNoise(const NoiseLattice& lat, __m128 x, __m128 y,
                                                           __m128 z) {
#if defined(GRAPH_NOISE_WIDE)
  if (wideLanes.load(std::memory_order_relaxed)) return wideLatticeNoise(lat, x, y, z);
#endif
  return latticeNoise(lat, x, y, z);
}

}  // namespace

void GradientNoise::noise4(const float3 p[4], float out[4]) const {
  const __m128 x = _mm_setr_ps(p[0].x, p[1].x, p[2].x, p[3].x), y = _mm_setr_ps(p[0].y, p[1].y, p[2].y, p[3].y),
               z = _mm_setr_ps(p[0].z, p[1].z, p[2].z, p[3].z);
  if (!table_ || !latticeLanes(x, y, z)) return plainNoise4(p, out);
  _mm_storeu_ps(out, lattice_ ? preparedNoise(*lattice_, x, y, z) : tableNoise(table_, x, y, z));
}

// octaves4() in a register.
inline __attribute__((always_inline)) __m128 GradientNoise::octaveLanes(float px, float py, float pz,
                                                                        float f0, float f1, float f2,
                                                                        float f3) const {
  const __m128 f = _mm_setr_ps(f0, f1, f2, f3);
  const __m128 x = _mm_mul_ps(_mm_set1_ps(px), f), y = _mm_mul_ps(_mm_set1_ps(py), f),
               z = _mm_mul_ps(_mm_set1_ps(pz), f);
  if (table_ && latticeLanes(x, y, z))
    return lattice_ ? preparedNoise(*lattice_, x, y, z) : tableNoise(table_, x, y, z);
  alignas(16) float xs[4], ys[4], zs[4];
  _mm_store_ps(xs, x);
  _mm_store_ps(ys, y);
  _mm_store_ps(zs, z);
  const float3 points[4] = {{xs[0], ys[0], zs[0]}, {xs[1], ys[1], zs[1]}, {xs[2], ys[2], zs[2]}, {xs[3], ys[3], zs[3]}};
  alignas(16) float out[4];
  plainNoise4(points, out);
  return _mm_load_ps(out);
}

void GradientNoise::octaves4(const float3& p, float f0, float f1, float f2, float f3, float out[4]) const {
  _mm_storeu_ps(out, octaveLanes(p.x, p.y, p.z, f0, f1, f2, f3));
}

// One group of up to four octaves of weightedOctaves(): their noises in one register, then
// each octave's weight, its product and both sums in octave order, as one at a time.
inline __attribute__((always_inline)) void GradientNoise::octaveGroup(float px, float py, float pz,
                                                                      int32_t lanes, OctaveSteps& at,
                                                                      bool inflect, Octaves& r) const {
  const float f0 = at.frequency, f1 = f0 * at.frequencyRatio, f2 = lanes > 1 ? f1 * at.frequencyRatio : f1,
              f3 = lanes > 2 ? f2 * at.frequencyRatio : f2;
  at.frequency = lanes > 3 ? f3 * at.frequencyRatio : f3;
  __m128 v = octaveLanes(px, py, pz, f0, f1, f2, f3);
  if (inflect)
    v = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(2.0f), _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)))),
                   _mm_set1_ps(1.0f));
  const float a0 = at.amplitude, a1 = a0 * at.amplitudeRatio, a2 = a1 * at.amplitudeRatio,
              a3 = a2 * at.amplitudeRatio;
  const __m128 weighted = _mm_mul_ps(_mm_setr_ps(a0, a1, a2, a3), v);
  r.sum += _mm_cvtss_f32(weighted);
  r.norm += std::fabs(a0);
  if (lanes > 1) {
    r.sum += _mm_cvtss_f32(_mm_shuffle_ps(weighted, weighted, _MM_SHUFFLE(1, 1, 1, 1)));
    r.norm += std::fabs(a1);
  }
  if (lanes > 2) {
    r.sum += _mm_cvtss_f32(_mm_movehl_ps(weighted, weighted));
    r.norm += std::fabs(a2);
  }
  if (lanes > 3) {
    r.sum += _mm_cvtss_f32(_mm_shuffle_ps(weighted, weighted, _MM_SHUFFLE(3, 3, 3, 3)));
    r.norm += std::fabs(a3);
  }
  at.amplitude = lanes == 1 ? a1 : lanes == 2 ? a2 : lanes == 3 ? a3 : a3 * at.amplitudeRatio;
}

// Any other count, apart: the loop's registers do not burden the usual four.
__attribute__((noinline)) GradientNoise::Octaves GradientNoise::octaveGroups(float px, float py, float pz,
                                                                             int32_t octaves, OctaveSteps at,
                                                                             bool inflect) const {
  Octaves r;
  for (int32_t k = 0; k < octaves;) {
    const int32_t lanes = std::min(octaves - k, 4);
    octaveGroup(px, py, pz, lanes, at, inflect, r);
    k += lanes;
  }
  return r;
}

// Four octaves, the usual count, straight through.
__attribute__((noinline)) GradientNoise::Octaves GradientNoise::fourOctaves(float px, float py, float pz,
                                                                            OctaveSteps at,
                                                                            bool inflect) const {
  Octaves r;
  octaveGroup(px, py, pz, 4, at, inflect, r);
  return r;
}

#if defined(GRAPH_NOISE_WIDE)
// The same four octaves in AVX2's encoding: three-operand forms and fewer register
// copies, the same operations in the same order (AVX2 brings no fused multiply-add), so
// the SSE2 lanes' bits.
__attribute__((target("avx2"))) GradientNoise::Octaves GradientNoise::fourOctavesAvx2(float px, float py,
                                                                                      float pz,
                                                                                      OctaveSteps at,
                                                                                      bool inflect) const {
  Octaves r;
  octaveGroup(px, py, pz, 4, at, inflect, r);
  return r;
}
#endif

GradientNoise::Octaves GradientNoise::weightedOctaves(float px, float py, float pz, int32_t octaves,
                                                      float frequency, float frequencyRatio, float amplitude,
                                                      float amplitudeRatio, bool inflect) const {
  OctaveSteps at{frequency, frequencyRatio, amplitude, amplitudeRatio};
  if (octaves != 4) return octaveGroups(px, py, pz, octaves, at, inflect);
#if defined(GRAPH_NOISE_WIDE)
  if (avx2Lanes.load(std::memory_order_relaxed)) return fourOctavesAvx2(px, py, pz, at, inflect);
#endif
  return fourOctaves(px, py, pz, at, inflect);
}

#else

void GradientNoise::noise4(const float3 p[4], float out[4]) const {
  plainNoise4(p, out);
}

void GradientNoise::octaves4(const float3& p, float f0, float f1, float f2, float f3, float out[4]) const {
  const float frequency[4] = {f0, f1, f2, f3};
  float3 points[4];
  for (int l = 0; l < 4; ++l) points[l] = float3(p.x * frequency[l], p.y * frequency[l], p.z * frequency[l]);
  plainNoise4(points, out);
}

GradientNoise::Octaves GradientNoise::weightedOctaves(float px, float py, float pz, int32_t octaves,
                                                      float frequency, float frequencyRatio, float amplitude,
                                                      float amplitudeRatio, bool inflect) const {
  const float3 p(px, py, pz);
  Octaves r;
  for (int32_t k = 0; k < octaves;) {
    const int32_t lanes = std::min(octaves - k, 4);
    const float f0 = frequency, f1 = f0 * frequencyRatio, f2 = lanes > 1 ? f1 * frequencyRatio : f1,
                f3 = lanes > 2 ? f2 * frequencyRatio : f2;
    frequency = lanes > 3 ? f3 * frequencyRatio : f3;
    float values[4];
    octaves4(p, f0, f1, f2, f3, values);
    for (int32_t l = 0; l < lanes; ++l) {
      const float v = inflect ? 2.0f * std::fabs(values[l]) - 1.0f : values[l];
      r.sum += amplitude * v;
      r.norm += std::fabs(amplitude);
      amplitude *= amplitudeRatio;
    }
    k += lanes;
  }
  return r;
}

#endif

#if !defined(GRAPH_NOISE_WIDE)
bool noiseWideLanes() {
  return false;
}

void setNoiseWideLanes(bool) {}
#endif

namespace {

template <class F>
float octaveSum(const GradientNoise& n, const float3& p, float octaves, float lacunarity, float gain,
                F shape) {
  if (!(octaves > 0.0f)) return 0.0f;
  octaves = std::fmin(octaves, 16.0f);
  // The octaves' noises four at a time, then summed in order.
  float values[16];
  float3 points[4];
  float frequency = 1.0f;
  int count = 0;
  while (float(count) < octaves) {
    int lanes = 0;
    for (; lanes < 4 && float(count + lanes) < octaves; ++lanes) {
      points[lanes] = float3(p.x * frequency, p.y * frequency, p.z * frequency);
      frequency *= lacunarity;
    }
    if (lanes == 1) {
      values[count] = n.noise(points[0]);
    } else {
      for (int l = lanes; l < 4; ++l) points[l] = points[0];
      float four[4];
      n.noise4(points, four);
      for (int l = 0; l < lanes; ++l) values[count + l] = four[l];
    }
    count += lanes;
  }
  float sum = 0.0f, amplitude = 1.0f;
  for (int i = 0; i < count; ++i) {
    float weight = std::fmin(octaves - float(i), 1.0f);
    sum += weight * amplitude * shape(values[i]);
    amplitude *= gain;
  }
  return std::isfinite(sum) ? sum : 0.0f;
}

}  // namespace

float GradientNoise::fbm(const float3& p, float octaves, float lacunarity, float gain) const {
  return octaveSum(*this, p, octaves, lacunarity, gain, [](float v) { return v; });
}

float GradientNoise::turbulence(const float3& p, float octaves, float lacunarity, float gain) const {
  return octaveSum(*this, p, octaves, lacunarity, gain, [](float v) { return std::fabs(v); });
}

}  // namespace zedx::graph

namespace zedx::graph {

// Simplex noise ---------------------------------------------------------------------

namespace {

// The lattice index of a skewed coordinate, modulo 256 as the gradient noise takes it.
int32_t wrapCell(double f) {
  double m = f - 256.0 * std::floor(f / 256.0);
  if (!(m >= 0.0 && m < 256.0)) m = 0.0;  // infinities leave NaN here
  return static_cast<int32_t>(m) & 255;
}

}  // namespace

float GradientNoise::simplex(const float3& p) const {
  if (!table_ || !std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return 0.0f;
  constexpr float G3 = 1.0f / 6.0f;
  // The skewed lattice in double precision: its cell indices wrap at 256, which keeps the
  // noise continuous everywhere, and the offsets stay exact for large coordinates.
  const double s = (double(p.x) + double(p.y) + double(p.z)) / 3.0;
  const double i = std::floor(p.x + s), j = std::floor(p.y + s), k = std::floor(p.z + s);
  const double t = (i + j + k) / 6.0;
  const float3 d0{float(p.x - (i - t)), float(p.y - (j - t)), float(p.z - (k - t))};
  int i1, j1, k1, i2, j2, k2;
  if (d0.x >= d0.y) {
    if (d0.y >= d0.z) {
      i1 = 1;
      j1 = 0;
      k1 = 0;
      i2 = 1;
      j2 = 1;
      k2 = 0;
    } else if (d0.x >= d0.z) {
      i1 = 1;
      j1 = 0;
      k1 = 0;
      i2 = 1;
      j2 = 0;
      k2 = 1;
    } else {
      i1 = 0;
      j1 = 0;
      k1 = 1;
      i2 = 1;
      j2 = 0;
      k2 = 1;
    }
  } else {
    if (d0.y < d0.z) {
      i1 = 0;
      j1 = 0;
      k1 = 1;
      i2 = 0;
      j2 = 1;
      k2 = 1;
    } else if (d0.x < d0.z) {
      i1 = 0;
      j1 = 1;
      k1 = 0;
      i2 = 0;
      j2 = 1;
      k2 = 1;
    } else {
      i1 = 0;
      j1 = 1;
      k1 = 0;
      i2 = 1;
      j2 = 1;
      k2 = 0;
    }
  }
  const uint32_t ii = uint32_t(wrapCell(i)), jj = uint32_t(wrapCell(j)), kk = uint32_t(wrapCell(k));
  auto corner = [&](const float3& d, uint32_t di, uint32_t dj, uint32_t dk) {
    float a = 0.6f - d.x * d.x - d.y * d.y - d.z * d.z;
    if (a <= 0.0f) return 0.0f;
    const float3 g = gradient(perm(perm(perm(ii + di) + jj + dj) + kk + dk));
    a *= a;
    return a * a * (g.x * d.x + g.y * d.y + g.z * d.z);
  };
  const float3 d1{d0.x - i1 + G3, d0.y - j1 + G3, d0.z - k1 + G3};
  const float3 d2{d0.x - i2 + 2 * G3, d0.y - j2 + 2 * G3, d0.z - k2 + 2 * G3};
  const float3 d3{d0.x - 1 + 3 * G3, d0.y - 1 + 3 * G3, d0.z - 1 + 3 * G3};
  const float r = 32.0f * (corner(d0, 0, 0, 0) + corner(d1, uint32_t(i1), uint32_t(j1), uint32_t(k1)) +
                           corner(d2, uint32_t(i2), uint32_t(j2), uint32_t(k2)) + corner(d3, 1, 1, 1));
  return std::isfinite(r) ? std::fmin(std::fmax(r, -1.0f), 1.0f) : 0.0f;
}

// Cellular noise --------------------------------------------------------------------

namespace {

uint32_t mix32(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}

uint32_t cellHash(int32_t x, int32_t y, int32_t z, uint32_t salt) {
  uint32_t h = mix32(uint32_t(x) * 0x8da6b343u ^ salt);
  h = mix32(h ^ uint32_t(y) * 0xd8163841u);
  return mix32(h ^ uint32_t(z) * 0xcb1ab31fu);
}

float unitOf(uint32_t h) {
  return float(h >> 8) * (1.0f / 16777216.0f);
}

struct CubeTable {
  int32_t words[kNeighbourCubes * 4];
  CubeTable() {
    struct Cell {
      int dx, dy, dz, m, r;
    };
    Cell cells[kNeighbourCubes];
    int n = 0;
    for (int dx = -3; dx <= 3; ++dx)
      for (int dy = -3; dy <= 3; ++dy)
        for (int dz = -3; dz <= 3; ++dz) {
          int m = 0;
          for (int d : {dx, dy, dz}) {
            const int gap = std::abs(d) > 1 ? std::abs(d) - 1 : 0;
            m += gap * gap;
          }
          cells[n++] = {dx, dy, dz, m, dx * dx + dy * dy + dz * dz};
        }
    std::sort(cells, cells + n, [](const Cell& a, const Cell& b) {
      return std::tie(a.m, a.r, a.dx, a.dy, a.dz) < std::tie(b.m, b.r, b.dx, b.dy, b.dz);
    });
    for (int i = 0; i < n; ++i) {
      words[4 * i] = cells[i].dx;
      words[4 * i + 1] = cells[i].dy;
      words[4 * i + 2] = cells[i].dz;
      words[4 * i + 3] = cells[i].m;
    }
  }
};

}  // namespace

const int32_t* builtinNeighbourCubes() {
  static const CubeTable table;
  return table.words;
}

int32_t cellPointCount(int32_t x, int32_t y, int32_t z, const float* cumulative, int32_t count) {
  if (!cumulative || count <= 0) return 1;
  const float u = unitOf(cellHash(x, y, z, 0x51ed270bu));
  for (int32_t k = 0; k < count - 1; ++k)
    if (u < cumulative[k]) return k;
  return count - 1;
}

namespace {

float3 cellFraction(int32_t x, int32_t y, int32_t z, int32_t k) {
  const uint32_t salt = 0x9e3779b9u * uint32_t(k + 1);
  return {unitOf(cellHash(x, y, z, salt ^ 0x1u)), unitOf(cellHash(x, y, z, salt ^ 0x2u)),
          unitOf(cellHash(x, y, z, salt ^ 0x3u))};
}

}  // namespace

float3 cellPoint(int32_t x, int32_t y, int32_t z, int32_t k) {
  const float3 f = cellFraction(x, y, z, k);
  return {float(x) + f.x, float(y) + f.y, float(z) + f.z};
}

uint32_t cellPointId(int32_t x, int32_t y, int32_t z, int32_t k) {
  return cellHash(x, y, z, 0x2545f491u + uint32_t(k));
}

namespace {

template <bool kThird>
CellularHit searchCells(const float3& p, const float* cumulative, int32_t count, const int32_t* cubes,
                        int32_t* cubesSearched) {
  if (!cubes) cubes = builtinNeighbourCubes();
  CellularHit hit{4.0f, 4.0f, 4.0f, 0};
  if (cubesSearched) *cubesSearched = 0;
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return hit;
  const int32_t cx = floorToInt(p.x), cy = floorToInt(p.y), cz = floorToInt(p.z);
  // Work relative to the cell so that large coordinates keep their precision.
  const float3 f{p.x - float(cx), p.y - float(cy), p.z - float(cz)};
  float d1 = INFINITY, d2 = INFINITY, d3 = INFINITY;
  int32_t searched = 0;
  for (int32_t i = 0; i < kNeighbourCubes; ++i) {
    const int32_t* c = cubes + 4 * i;
    if (float(c[3]) > (kThird ? d3 : d2)) break;
    ++searched;
    // A bound buffer is the scene's; still, an offset beyond the cubes would overflow.
    if (uint32_t(c[0]) + 3u > 6u || uint32_t(c[1]) + 3u > 6u || uint32_t(c[2]) + 3u > 6u) continue;
    const int32_t x = cx + c[0], y = cy + c[1], z = cz + c[2];
    const int32_t points = cellPointCount(x, y, z, cumulative, count);
    for (int32_t k = 0; k < points; ++k) {
      const float3 q = cellFraction(x, y, z, k);
      const float dx = float(c[0]) + q.x - f.x, dy = float(c[1]) + q.y - f.y, dz = float(c[2]) + q.z - f.z;
      const float d = dx * dx + dy * dy + dz * dz;
      if (d < d1) {
        d3 = d2;
        d2 = d1;
        d1 = d;
        hit.id = cellPointId(x, y, z, k);
      } else if (d < d2) {
        d3 = d2;
        d2 = d;
      } else if (kThird && d < d3) {
        d3 = d;
      }
    }
  }
  if (cubesSearched) *cubesSearched = searched;
  if (d1 < 16.0f) hit.f1 = std::sqrt(d1);
  if (d2 < 16.0f) hit.f2 = std::sqrt(d2);
  if (kThird && d3 < 16.0f) hit.f3 = std::sqrt(d3);
  if (!kThird) hit.f3 = 0.0f;
  return hit;
}

}  // namespace

CellularHit cellular(const float3& p, const float* cumulative, int32_t count, const int32_t* cubes,
                     int32_t* cubesSearched) {
  return searchCells<false>(p, cumulative, count, cubes, cubesSearched);
}

CellularHit cellular3(const float3& p, const float* cumulative, int32_t count, const int32_t* cubes,
                      int32_t* cubesSearched) {
  return searchCells<true>(p, cumulative, count, cubes, cubesSearched);
}

}  // namespace zedx::graph
