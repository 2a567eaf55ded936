// The motion blur over a run of a row, a lane group of pixels at a time: the samples'
// positions and weights in lanes, their texels fetched lane by lane. The arithmetic is
// motionBlurKernel's, operation for operation, so the result is the same to the bit.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "renderer/shaders/post/post_common.h"
#include "renderer/shaders/post/post_kernels.h"
#include "renderer/shaders/post/post_rows.h"
#include "renderer/shaders/post/post_simd.h"

namespace post {

namespace {

using simd::keep;
using simd::loadu;
using simd::select;
using simd::splat;
using simd::storeu;

template <class F>
POST_LANES_INLINE F clamp01(const F& v) {
  const F zero = splat<F>(0.0f), one = splat<F>(1.0f);
  return select(v < zero, zero, select(one < v, one, v));
}
template <class F>
POST_LANES_INLINE F cone(const F& distance, const F& speed) {
  return clamp01(1.0f - distance / simd::max(speed, splat<F>(1e-3f)));
}
template <class F>
POST_LANES_INLINE F cylinder(const F& distance, const F& speed) {
  const F lo = 0.95f * speed, hi = 1.05f * speed;
  const F t = clamp01((distance - lo) / (hi - lo));
  return 1.0f - t * t * (3.0f - 2.0f * t);
}

// A texel's channels `first` to `first + count` for the lanes in `m`, as Load reads them.
template <int N, class I>
POST_LANES_INLINE void gather(const Texture2D<float4>& t, const I& m, const int* xs, const int* ys, int first,
                              int count, float (*out)[N]) {
  // Half formats: the lanes' halves first, then converted together.
  const int halves = t.format0 == DXGI_FORMAT_R16G16B16A16_FLOAT ? 4
                     : t.format0 == DXGI_FORMAT_R16G16_FLOAT     ? 2
                     : t.format0 == DXGI_FORMAT_R16_FLOAT        ? 1
                                                                 : 0;
  if (halves && first + count <= halves) {
    int32_t h[4][N] = {};
    for (int j = 0; j < N; ++j) {
      if (!m[j]) continue;
      const uint8_t* p = t.texel0(uint32_t(xs[j]), uint32_t(ys[j]));
      if (!p) continue;  // Load reads zero there
      uint16_t texel[4];
      std::memcpy(texel, p, size_t(halves) * 2);
      for (int i = 0; i < count; ++i) h[i][j] = texel[first + i];
    }
    for (int i = 0; i < count; ++i) {
      I lanes;
      std::memcpy(&lanes, h[i], sizeof lanes);
      storeu(out[i], simd::halfToFloat(lanes));
    }
    return;
  }
  const bool f32x4 = t.format0 == DXGI_FORMAT_R32G32B32A32_FLOAT,
             f32x2 = t.format0 == DXGI_FORMAT_R32G32_FLOAT;
  const bool f16x4 = t.format0 == DXGI_FORMAT_R16G16B16A16_FLOAT;
  for (int j = 0; j < N; ++j) {
    if (!m[j]) continue;
    const uint8_t* p = t.texel0(uint32_t(xs[j]), uint32_t(ys[j]));
    if (p && (f32x4 || (f32x2 && first + count <= 2))) {
      float c[4];
      std::memcpy(c, p, size_t(first + count) * 4);
      for (int i = 0; i < count; ++i) out[i][j] = c[first + i];
    } else if (p && f16x4) {
      uint16_t h[4];
      std::memcpy(h, p, 8);
      for (int i = 0; i < count; ++i) out[i][j] = swd::halfToFloat(h[first + i]);
    } else {
      const float4 c = t.Load({xs[j], ys[j], 0});
      for (int i = 0; i < count; ++i) out[i][j] = c[first + i];
    }
  }
}

// Channels `first` to `first + count` of the N texels from column x of row y, as Load
// reads them, straight from the row for the formats the chain binds; false for others
// or when the texels leave the texture.
template <int N>
POST_LANES_INLINE bool rowTexels(const Texture2D<float4>& t, int x, int y, int first, int count,
                                 float (*out)[N]) {
  using F = typename simd::Lanes<N>::F;
  if (!t.base0 || x < 0 || y < 0 || uint32_t(y) >= t.height0 || uint64_t(x) + N > t.width0) return false;
  const uint8_t* p = t.base0 + uint64_t(y) * t.pitch0 + uint64_t(x) * t.texelSize;
  F c[4];
  if (t.format0 == DXGI_FORMAT_R32G32B32A32_FLOAT) {
    simd::texelsRGBA32F<N>(reinterpret_cast<const float*>(p), c);
  } else if (t.format0 == DXGI_FORMAT_R32G32_FLOAT && first + count <= 2) {
    F two[2];
    simd::texelsRG32F<N>(reinterpret_cast<const float*>(p), two);
    c[0] = two[0], c[1] = two[1];
  } else if (t.format0 == DXGI_FORMAT_R16G16B16A16_FLOAT) {
    simd::texelsRGBA16F<N>(p, c);
  } else if (t.format0 == DXGI_FORMAT_R16G16_FLOAT && first + count <= 2) {
    typename simd::Lanes<N>::U pairs;
    std::memcpy(&pairs, p, sizeof pairs);
    using I = typename simd::Lanes<N>::I;
    c[0] = simd::halfToFloat(I(pairs & 0xFFFFu));
    c[1] = simd::halfToFloat(I(pairs >> 16));
  } else {
    return false;
  }
  for (int i = 0; i < count; ++i) storeu(out[i], c[first + i]);
  return true;
}

// What the samples of a run read of the rows they reach, computed once a row: a texel's
// speed (as the samples compute it), depth and colour, over the run's columns and some
// reach either side, or within one draw (`draw` not 0) over whole rows kept for the runs
// after. Rows are held direct-mapped by their index, built when first read.
struct SampleRows {
  static constexpr int kSlots = 16, kPlanes = 5, kReach = 64;
  int c0 = 0, span = 0, lanes = 0;
  uint64_t draw = 0;
  int rowOf[kSlots];
  bool readable[kSlots];      // whether the textures' rows could be read directly
  std::vector<float> planes;  // slot i, plane q at (i * kPlanes + q) * span
  void reset(int first, int columns, uint64_t forDraw, int width) {
    c0 = first, span = columns, draw = forDraw, lanes = width;
    for (int& r : rowOf) r = -1;
    const size_t need = size_t(kSlots) * kPlanes * span;
    if (planes.size() < need) planes.resize(need);
  }
};

// The planes of row ty (inside the textures) for columns [a, b) (at least N), from the
// textures' rows converted once, N at a time, the last group ending at b.
template <int N>
POST_LANES_INLINE bool buildSampleRow(const MotionBlurViews& v, float shutter, int ty, int a, int b,
                                      float* planes, int span, int c0) {
  using F = typename simd::Lanes<N>::F;
  if (b - a < N) return false;
  thread_local TexelRows surface, velocity, colour;
  surface.fill(v.nrmDepthId, ty, ty, a, b - 1);
  velocity.fill(v.velocity, ty, ty, a, b - 1);
  colour.fill(v.color, ty, ty, a, b - 1);
  for (int x = a;; x += N) {
    x = std::min(x, b - N);
    F d[4], vel[4], c[4];
    simd::texelsRGBA32F<N>(&surface.at(ty, x).x, d);
    simd::texelsRGBA32F<N>(&velocity.at(ty, x).x, vel);
    simd::texelsRGBA32F<N>(&colour.at(ty, x).x, c);
    float* at = planes + (x - c0);
    storeu(at, simd::sqrt(vel[0] * vel[0] + vel[1] * vel[1]) * shutter);
    storeu(at + span, d[2]);
    storeu(at + 2 * span, c[0]), storeu(at + 3 * span, c[1]), storeu(at + 4 * span, c[2]);
    if (x + N >= b) return true;
  }
}

template <int N>
POST_LANES_INLINE void motionBlurLanes(const MotionBlurViews& v, const MotionBlurConstants& k, uint32_t x0,
                                       uint32_t y, uint32_t n, float4* out, uint64_t draw) {
  using F = typename simd::Lanes<N>::F;
  using I = typename simd::Lanes<N>::I;
  const float shutter = std::clamp(k.exposureTime * k.frameRate, 0.0f, 4.0f);
  const Size tiles = sizeOf(v.neighborMax);
  const Size s = sizeOf(v.color);
  const int tile = int(std::max(k.tileSize, 1u));
  constexpr int kSamples = 15;
  thread_local SampleRows rows;
  if (draw == 0)
    rows.reset(int(x0) - SampleRows::kReach, int(n) + 2 * SampleRows::kReach, 0, N);
  else if (rows.draw != draw || rows.lanes != N || rows.c0 != 0 || rows.span != s.w)
    rows.reset(0, s.w, draw, N);
  // The planes of row ty holding columns [x, x + N), or null.
  const int heldFirst = std::max(rows.c0, 0), heldEnd = std::min(rows.c0 + rows.span, s.w);
  // Building a row is rare beside looking one up: out of the samples' line.
  auto build = [&](int slot, int ty) __attribute__((noinline)) {
    rows.rowOf[slot] = ty;
    rows.readable[slot] = buildSampleRow<N>(
        v, shutter, ty, heldFirst, heldEnd,
        rows.planes.data() + size_t(slot) * SampleRows::kPlanes * rows.span, rows.span, rows.c0);
  };
  auto heldRow = [&](int ty, int x) -> const float* {
    if (x < heldFirst || x + N > heldEnd || ty < 0 || ty >= s.h) return nullptr;
    const int slot = int(uint32_t(ty) % SampleRows::kSlots);
    if (rows.rowOf[slot] != ty) [[unlikely]]
      build(slot, ty);
    return rows.readable[slot]
               ? rows.planes.data() + size_t(slot) * SampleRows::kPlanes * rows.span + (x - rows.c0)
               : nullptr;
  };
  // The samples' |t|, and the first sample with each (mirrored samples share the centre's
  // weights).
  float along[kSamples];
  int first[kSamples];
  for (int i = 0; i < kSamples; ++i) {
    along[i] = std::fabs(-0.5f + (float(i) + 0.5f) / float(kSamples));
    first[i] = i;
    for (int j = 0; j < i && first[i] == i; ++j)
      if (along[j] == along[i]) first[i] = j;
  }
  I iota;
  for (int j = 0; j < N; ++j) iota[j] = j;
  const int ty = std::min(int(y) / tile, std::max(tiles.h - 1, 0));
  for (uint32_t g = 0; g < n; g += N) {
    const int count = int(std::min<uint32_t>(N, n - g));
    float lane[8][N] = {};
    int pxs[N];
    for (int j = 0, lastTile = -1; j < N; ++j) {
      const int px = int(x0 + g) + std::min(j, count - 1);
      pxs[j] = px;
      const int tx = std::min(px / tile, std::max(tiles.w - 1, 0));
      if (tx != lastTile) {
        const float4 vn = v.neighborMax.Load({tx, ty, 0});
        lane[0][j] = vn.x, lane[1][j] = vn.y, lastTile = tx;
      } else {
        lane[0][j] = lane[0][j - 1], lane[1][j] = lane[1][j - 1];
      }
    }
    // The centres' texels from their row where the group is whole.
    float centre[4][N], velocity[2][N], depth[1][N];
    const int px0 = int(x0 + g);
    if (count < N || !rowTexels<N>(v.color, px0, int(y), 0, 4, centre) ||
        !rowTexels<N>(v.velocity, px0, int(y), 0, 2, velocity) ||
        !rowTexels<N>(v.nrmDepthId, px0, int(y), 2, 1, depth))
      for (int j = 0; j < N; ++j) {
        const float4 c = v.color.Load({pxs[j], int(y), 0}), vel = v.velocity.Load({pxs[j], int(y), 0});
        for (int i = 0; i < 4; ++i) centre[i][j] = c[i];
        velocity[0][j] = vel.x, velocity[1][j] = vel.y;
        depth[0][j] = v.nrmDepthId.Load({pxs[j], int(y), 0}).z;
      }
    const F vnx = loadu<F>(lane[0]) * shutter, vny = loadu<F>(lane[1]) * shutter;
    const F vnLength = simd::sqrt(vnx * vnx + vny * vny);
    const I moving = ~(vnLength < 0.5f);
    if (simd::any(moving)) {
      const F velx = loadu<F>(velocity[0]), vely = loadu<F>(velocity[1]);
      const F speedC = simd::sqrt(velx * velx + vely * vely) * shutter;
      const F depthC = loadu<F>(depth[0]);
      F pxf, pyf = splat<F>(float(y)) + 0.5f;
      {
        float f[N];
        for (int j = 0; j < N; ++j) f[j] = float(pxs[j]);
        pxf = loadu<F>(f) + 0.5f;
      }
      F weight = 1.0f / simd::max(speedC, splat<F>(1.0f));
      F sr = loadu<F>(centre[0]) * weight, sg = loadu<F>(centre[1]) * weight,
        sb = loadu<F>(centre[2]) * weight;
      // The centre's weights depend on the sample only through |t|.
      F coneC[kSamples], cylinderC[kSamples];
      for (int i = 0; i < kSamples; ++i) {
        if (first[i] < i) {
          coneC[i] = coneC[first[i]], cylinderC[i] = cylinderC[first[i]];
        } else {
          const F distance = vnLength * along[i];
          coneC[i] = cone(distance, speedC), cylinderC[i] = cylinder(distance, speedC);
        }
      }
      for (int i = 0; i < kSamples; ++i) {
        const float t = -0.5f + (float(i) + 0.5f) / float(kSamples);
        const I xs = simd::floorToInt(pxf + vnx * t), ys = simd::floorToInt(pyf + vny * t);
        const I m = moving & (xs >= 0) & (ys >= 0) & (xs < s.w) & (ys < s.h);
        if (!simd::any(m)) continue;
        // Lanes that sample consecutive texels of one row (a tile's velocity moves them
        // together) read them as a row.
        const bool row = !simd::any(~(m & (xs == xs[0] + iota) & (ys == ys[0])));
        const float* held = row ? heldRow(ys[0], xs[0]) : nullptr;
        F speedS, depthS, cr, cg, cb;
        if (held) {
          const int span = rows.span;
          speedS = loadu<F>(held), depthS = loadu<F>(held + span);
          cr = loadu<F>(held + 2 * span), cg = loadu<F>(held + 3 * span), cb = loadu<F>(held + 4 * span);
        } else {
          int xa[N], ya[N];
          std::memcpy(xa, &xs, sizeof xa);
          std::memcpy(ya, &ys, sizeof ya);
          float d[1][N] = {}, vel[2][N] = {}, colour[3][N] = {};
          if (!row || !rowTexels<N>(v.nrmDepthId, xa[0], ya[0], 2, 1, d))
            gather<N>(v.nrmDepthId, m, xa, ya, 2, 1, d);
          if (!row || !rowTexels<N>(v.velocity, xa[0], ya[0], 0, 2, vel))
            gather<N>(v.velocity, m, xa, ya, 0, 2, vel);
          if (!row || !rowTexels<N>(v.color, xa[0], ya[0], 0, 3, colour))
            gather<N>(v.color, m, xa, ya, 0, 3, colour);
          const F vsx = loadu<F>(vel[0]), vsy = loadu<F>(vel[1]);
          speedS = simd::sqrt(vsx * vsx + vsy * vsy) * shutter, depthS = loadu<F>(d[0]);
          cr = loadu<F>(colour[0]), cg = loadu<F>(colour[1]), cb = loadu<F>(colour[2]);
        }
        const F distance = vnLength * std::fabs(t);
        const F front = keep(depthS < depthC, splat<F>(1.0f));
        // Where every lane's sample moves as fast as its centre, the centre's cone and
        // cylinder are the sample's.
        F coneS = coneC[i], cylinderS = cylinderC[i];
        if (simd::any(m & ~(speedS == speedC)))
          coneS = cone(distance, speedS), cylinderS = cylinder(distance, speedS);
        const F w = front * coneS + (1.0f - front) * coneC[i] + 2.0f * cylinderS * cylinderC[i];
        weight += keep(m, w);
        sr += keep(m, cr * w);
        sg += keep(m, cg * w);
        sb += keep(m, cb * w);
      }
      storeu(lane[0], sr / weight);
      storeu(lane[1], sg / weight);
      storeu(lane[2], sb / weight);
    }
    // Moving pixels their blur with alpha 1, still ones their colour: texels from the lanes.
    const F one = splat<F>(1.0f);
    const F texel[4] = {select(moving, loadu<F>(lane[0]), loadu<F>(centre[0])),
                        select(moving, loadu<F>(lane[1]), loadu<F>(centre[1])),
                        select(moving, loadu<F>(lane[2]), loadu<F>(centre[2])),
                        select(moving, one, loadu<F>(centre[3]))};
    float texels[4 * N];
    simd::texelsOfChannels<N>(texel, texels);
    if (count == N)
      std::memcpy(static_cast<void*>(out + g), texels, sizeof texels);
    else
      for (int j = 0; j < count; ++j) std::memcpy(static_cast<void*>(out + g + j), texels + 4 * j, 16);
  }
}

void motionBlurLanes4(const MotionBlurViews& v, const MotionBlurConstants& k, uint32_t x0, uint32_t y,
                      uint32_t n, float4* out, uint64_t draw) {
  motionBlurLanes<4>(v, k, x0, y, n, out, draw);
}

[[gnu::target("avx2")]] void motionBlurLanes8(const MotionBlurViews& v, const MotionBlurConstants& k,
                                              uint32_t x0, uint32_t y, uint32_t n, float4* out,
                                              uint64_t draw) {
  motionBlurLanes<8>(v, k, x0, y, n, out, draw);
}

}  // namespace

void motionBlurRun(const MotionBlurViews& v, const MotionBlurConstants& k, uint32_t x0, uint32_t y,
                   uint32_t n, float4* out, int lanes, uint64_t draw) {
  static const bool wide = __builtin_cpu_supports("avx2");
  if (lanes == 8 || (lanes == 0 && wide))
    motionBlurLanes8(v, k, x0, y, n, out, draw);
  else
    motionBlurLanes4(v, k, x0, y, n, out, draw);
}

}  // namespace post
