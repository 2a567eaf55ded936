// The spatiotemporal variance-guided filter: the temporal pass reprojects and accumulates
// colour, luminance moments and history length; the spatial pass is one step of a 5 x 5
// a-trous wavelet whose taps stop at edges of instance, normal, depth and luminance.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "renderer/shaders/hlsl_records.h"
#include "renderer/shaders/post/post_common.h"
#include "renderer/shaders/post/post_kernels.h"
#include "renderer/shaders/post/post_rows.h"
#include "renderer/shaders/post/post_simd.h"

namespace post {

namespace {

struct Surface {
  float3 normal;
  float depth;
  float id;
  bool decoded = true;  // false: `normal` not decoded yet (only a differing encoding needs it)
};

Surface surfaceOf(const float4& nd) {
  return {octDecodeNormal({nd.x, nd.y}), nd.z, nd.w};
}

float dot3(const float3& a, const float3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The previous frame's surface (`nd` as stored) may stand for this pixel's: same
// instance, a normal that barely turned, a depth within a few per cent. An encoding equal
// to this pixel's (`encoded`) decodes to the same unit normal, which passes.
[[gnu::always_inline]] inline bool sameSurface(Surface& a, const float2& encoded, const float4& nd) {
  if (a.id != nd.w || a.id == 0.0f) return false;
  const bool sameEncoding =
      nd.x == encoded.x && nd.y == encoded.y && std::fabs(encoded.x) <= 1.0f && std::fabs(encoded.y) <= 1.0f;
  if (!sameEncoding) {
    if (!a.decoded) a.normal = octDecodeNormal(encoded), a.decoded = true;
    if (dot3(a.normal, octDecodeNormal({nd.x, nd.y})) < 0.9f) return false;
  }
  return std::fabs(a.depth - nd.z) <= 0.05f * std::max(std::fabs(a.depth), 1e-3f);
}

// The instances and luminances of rows y - 1 to y + 1 over columns [x0, x0 + span) of a
// run, read once for its pixels' neighbourhoods (columns outside the image are not read),
// in blocks of columns as the pixels that need a neighbourhood reach them.
struct NeighbourRows {
  static constexpr int kBlock = 32;
  int x0 = 0, span = 0;
  std::vector<float> id, lum;   // row r at r * span
  std::vector<uint8_t> filled;  // by block
  void reset(int first, int columns) {
    x0 = first, span = columns;
    filled.assign(size_t((span + kBlock - 1) / kBlock), 0);
    if (id.size() < size_t(span) * 3) id.resize(size_t(span) * 3), lum.resize(size_t(span) * 3);
  }
  // The blocks holding columns x - 1 to x + 1 of the rows around y.
  void need(const TemporalViews& v, const Size& s, int y, int x) {
    for (int b = std::max(x - 1 - x0, 0) / kBlock; b <= std::min(x + 1 - x0, span - 1) / kBlock; ++b)
      if (!filled[size_t(b)]) {
        fill(v, s, y, x0 + b * kBlock, std::min(x0 + (b + 1) * kBlock, x0 + span));
        filled[size_t(b)] = 1;
      }
  }
  void fill(const TemporalViews& v, const Size& s, int y, int from, int to) {
    const int a = std::max(from, 0), b = std::min(to, s.w);  // columns inside
    const Texture2D<float4>& nd = v.currNormDepthId;
    const Texture2D<float4>& colour = v.currColor;
    for (int r = 0; r < 3; ++r) {
      const int ty = y + r - 1;
      if (ty < 0 || ty >= s.h) continue;
      float* ids = id.data() + size_t(r) * span - x0;
      float* lums = lum.data() + size_t(r) * span - x0;
      // The common formats straight from the row, the others through Load.
      const bool ndRow = nd.format0 == DXGI_FORMAT_R32G32B32A32_FLOAT && uint32_t(ty) < nd.height0 &&
                         uint32_t(b) <= nd.width0;
      const bool colourRow = colour.format0 == DXGI_FORMAT_R16G16B16A16_FLOAT &&
                             uint32_t(ty) < colour.height0 && uint32_t(b) <= colour.width0;
      int tx = a;
      if (ndRow && colourRow)  // four texels at a time, luminance in lanes
        for (; tx + simd::kLanes <= b; tx += simd::kLanes) {
          simd::vf colour4[4];
          simd::texelsRGBA16F<simd::kLanes>(colour.texel0(uint32_t(tx), uint32_t(ty)), colour4);
          simd::storeu(&lums[tx], 0.2126f * colour4[0] + 0.7152f * colour4[1] + 0.0722f * colour4[2]);
          for (int j = 0; j < simd::kLanes; ++j)
            std::memcpy(&ids[tx + j], nd.texel0(uint32_t(tx + j), uint32_t(ty)) + 12, 4);
        }
      for (; tx < b; ++tx) {
        if (ndRow) {
          std::memcpy(&ids[tx], nd.texel0(uint32_t(tx), uint32_t(ty)) + 12, 4);
        } else {
          ids[tx] = nd.Load({tx, ty, 0}).w;
        }
        if (colourRow) {
          uint16_t h[4];
          std::memcpy(h, colour.texel0(uint32_t(tx), uint32_t(ty)), 8);
          float c[4];
          simd::storeu(c, simd::halfToFloat(simd::vi4{h[0], h[1], h[2], h[3]}));
          lums[tx] = luminance(float3(c[0], c[1], c[2]));
        } else {
          lums[tx] = luminance(rgb(colour.Load({tx, ty, 0})));
        }
      }
    }
  }
};

// The previous frame's texels the reprojection taps of a run read, converted once for
// the run (all four history textures over the same rows and columns).
struct HistoryRows {
  bool filled = false;
  TexelRows counter, surface, colour, moments;
  void fill(const TemporalViews& v, int r0, int r1, int c0, int c1) {
    counter.fill(v.historyCounter, r0, r1, c0, c1);
    surface.fill(v.prevNormDepthId, r0, r1, c0, c1);
    colour.fill(v.colorHistory, r0, r1, c0, c1);
    moments.fill(v.momentsHistory, r0, r1, c0, c1);
    filled = true;
  }
};

// The current frame's texels of a run's own pixels, converted once for the run.
struct RunRows {
  bool held = false;
  TexelRows colour, surface, velocity;
};

// With too little history for the moments, the variance of the luminances around a pixel
// on its surface (instance `id`) stands in; with `rows`, they come from them. Neighbours
// without a sample (not finite) are left out, bright ones held to the half range.
template <bool Rows>
[[gnu::always_inline]] inline float neighbourhoodVariance(const TemporalViews& v, const Size& s,
                                                          NeighbourRows* rows, float id, const uint2& p,
                                                          float length) {
  float sum = 0.0f, sumSq = 0.0f, count = 0.0f;
  if constexpr (Rows) rows->need(v, s, int(p.y), int(p.x));
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const int x = int(p.x) + dx, y = int(p.y) + dy;
      if (x < 0 || y < 0 || x >= s.w || y >= s.h) continue;
      float l;
      if constexpr (Rows) {
        const size_t at = size_t(dy + 1) * rows->span + size_t(x - rows->x0);
        if (rows->id[at] != id) continue;
        l = rows->lum[at];
      } else {
        if (v.currNormDepthId.Load({x, y, 0}).w != id) continue;
        l = luminance(rgb(v.currColor.Load({x, y, 0})));
      }
      if (!isFinite(l)) continue;
      l = clampHalf(l);
      sum += l;
      sumSq += l * l;
      count += 1.0f;
    }
  if (!(count > 0.0f)) return 0.0f;
  const float mean = sum / count;
  return std::max(sumSq / count - mean * mean, 0.0f) * (4.0f / length);
}

// What stands for a pixel with neither a sample nor a history: the mean of its finite
// neighbours on its surface (instance `id`), else of its other finite neighbours, else
// black.
float3 standIn(const TemporalViews& v, const Size& s, const uint2& p, float id) {
  float3 sum[2] = {float3(0.0f), float3(0.0f)};
  float count[2] = {0.0f, 0.0f};
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const int x = int(p.x) + dx, y = int(p.y) + dy;
      if ((!dx && !dy) || x < 0 || y < 0 || x >= s.w || y >= s.h) continue;
      const float3 c = rgb(v.currColor.Load({x, y, 0}));
      if (!isFinite(c)) continue;
      const int other = v.currNormDepthId.Load({x, y, 0}).w == id ? 0 : 1;
      sum[other] = sum[other] + clampHalf(c);
      count[other] += 1.0f;
    }
  for (int i = 0; i < 2; ++i)
    if (count[i] > 0.0f) return sum[i] / count[i];
  return float3(0.0f);
}

// One pixel of the temporal pass (`s` the size of the current colour); with `rows`, the
// neighbourhood comes from them, with `past` filled, the reprojection taps it holds, and
// with `now` held, its own texels.
template <bool Rows>
[[gnu::always_inline]] inline void temporalPixel(const TemporalViews& v, const TemporalConstants& k,
                                                 const PassPixel& p, const Size& s, float4* out,
                                                 NeighbourRows* rows, const HistoryRows* past,
                                                 const RunRows* now) {
  const bool held = Rows && now->held;
  const int hx = int(p.pixel.x), hy = int(p.pixel.y);
  const float3 raw = rgb(held ? now->colour.at(hy, hx) : load(v.currColor, p.pixel));
  // A colour with a channel not finite is no sample; the others are held to what the half
  // targets keep, so that no sum or square below overflows them.
  const bool sampled = isFinite(raw);
  const float3 current = sampled ? clampHalf(raw) : float3(0.0f);
  const float lum = luminance(current);
  const float4 ndHere = held ? now->surface.at(hy, hx) : load(v.currNormDepthId, p.pixel);
  Surface here{{0.0f, 0.0f, 0.0f}, ndHere.z, ndHere.w, false};
  const float2 encodedHere{ndHere.x, ndHere.y};

  float3 history{0.0f, 0.0f, 0.0f};
  float2 moments{0.0f, 0.0f};
  float length = 0.0f;
  if (k.enabled) {
    // Bilinear reprojection over the taps that show the same surface.
    const float4 vel = held ? now->velocity.at(hy, hx) : load(v.texVelocity, p.pixel);
    const float px = float(p.pixel.x) + vel.x, py = float(p.pixel.y) + vel.y;
    const int x0 = floorToInt(px), y0 = floorToInt(py);
    const float fx = px - float(x0), fy = py - float(y0);
    float weightSum = 0.0f;
    for (int i = 0; i < 4; ++i) {
      const int x = x0 + (i & 1), y = y0 + (i >> 1);
      if (x < 0 || y < 0 || x >= s.w || y >= s.h) continue;
      const float w = ((i & 1) ? fx : 1.0f - fx) * ((i >> 1) ? fy : 1.0f - fy);
      if (w <= 0.0f) continue;
      const bool held = Rows && past->filled && past->counter.holds(y, x);
      const float tapLength = held ? past->counter.at(y, x).x : v.historyCounter.Load({x, y, 0}).x;
      if (!(tapLength >= 1.0f && tapLength <= kFloatMax) ||
          !sameSurface(here, encodedHere, held ? past->surface.at(y, x) : v.prevNormDepthId.Load({x, y, 0})))
        continue;
      const float3 tapColour = rgb(held ? past->colour.at(y, x) : v.colorHistory.Load({x, y, 0}));
      const float4 m = held ? past->moments.at(y, x) : v.momentsHistory.Load({x, y, 0});
      // A texel that is not finite is no history.
      if (!isFinite(tapColour) || !isFinite(m.x) || !isFinite(m.y)) continue;
      history = history + tapColour * w;
      moments = moments + float2(m.x, m.y) * w;
      length += tapLength * w;
      weightSum += w;
    }
    if (weightSum > 0.01f) {
      // Sums are never signalling NaNs, so a division by exactly 1 leaves them as they are
      // (the single tap of a still camera or a whole-pixel motion).
      if (weightSum != 1.0f) {
        history = history / weightSum;
        moments = moments / weightSum;
        length = length / weightSum;
      }
    } else {
      length = 0.0f;
    }
  }

  float3 colour = current;
  float2 m{lum, lum * lum};
  if (length >= 1.0f && sampled) {
    length = std::min(length + 1.0f, kMaxHistoryLength);
    const float alpha = std::max(1.0f / length, 0.05f);
    const float alphaMoments = std::max(1.0f / length, 0.2f);
    colour = history + (current - history) * alpha;
    m = moments + (m - moments) * alphaMoments;
  } else if (length >= 1.0f) {
    // Nothing new to count: the history stands.
    length = std::min(length, kMaxHistoryLength);
    colour = history;
    m = moments;
  } else if (sampled) {
    length = 1.0f;
  } else {
    // Neither: the neighbours stand in for this frame, counted as no history.
    colour = standIn(v, s, p.pixel, here.id);
    const float l = luminance(colour);
    m = float2(l, l * l);
  }

  float variance = std::max(m.y - m.x * m.x, 0.0f);
  if (length < 4.0f)
    variance = neighbourhoodVariance<Rows>(v, s, rows, here.id, p.pixel, std::max(length, 1.0f));
  // Half the samples: twice the variance of the full estimate.
  if (k.isCheckerboard) variance *= 2.0f;
  // Bounded to the half targets: a square past their range would store infinity.
  out[0] = float4(clampHalf(colour), std::min(variance, kHalfMax));
  out[1] = float4(clampHalf(m.x), clampHalf(m.y), 0.0f, 0.0f);
  out[2] = float4(length, 0.0f, 0.0f, 0.0f);
}

}  // namespace

void temporalKernel(const TemporalViews& v, const TemporalConstants& k, const PassPixel& p, float4* out) {
  temporalPixel<false>(v, k, p, sizeOf(v.currColor), out, nullptr, nullptr, nullptr);
}

namespace {

// Pixels [x, x + N) of row y of a run in lanes, each lane temporalPixel's operations in
// its order: with the run's own texels held, reprojected by whole-row lane groups (the
// lanes' taps on consecutive columns of one row, held in `past`). False, with nothing
// written, where a group is not so (taps off the held rows or past a border, velocities
// far out or not numbers, a normal that turned and must be decoded); those pixels go one
// by one.
// clampHalf lane by lane.
template <class F>
POST_LANES_INLINE F clampHalfLanes(const F& c) {
  const F halfMax = simd::splat<F>(kHalfMax);
  return simd::min(simd::max(c, -halfMax), halfMax);
}

template <int N>
POST_LANES_INLINE bool temporalLanes(const TemporalViews& v, const TemporalConstants& k, const Size& s, int x,
                                     int y, NeighbourRows& rows, const HistoryRows& past, const RunRows& now,
                                     float4* out) {
  using F = typename simd::Lanes<N>::F;
  using I = typename simd::Lanes<N>::I;
  using simd::abs;
  using simd::any;
  using simd::keep;
  using simd::loadu;
  using simd::select;
  using simd::splat;
  using simd::storeu;
  F cur[4], nd[4];
  simd::texelsRGBA32F<N>(&now.colour.at(y, x).x, cur);
  const F zero = splat<F>(0.0f), one = splat<F>(1.0f);
  const F floatMax = splat<F>(kFloatMax), halfMax = splat<F>(kHalfMax);
  // A lane without a sample goes one by one, where its neighbours stand in.
  if (any(~(abs(cur[0]) <= floatMax) | ~(abs(cur[1]) <= floatMax) | ~(abs(cur[2]) <= floatMax))) return false;
  for (int c = 0; c < 3; ++c) cur[c] = clampHalfLanes(cur[c]);
  simd::texelsRGBA32F<N>(&now.surface.at(y, x).x, nd);
  const F lum = (0.2126f * cur[0] + 0.7152f * cur[1]) + 0.0722f * cur[2];
  F hr = zero, hg = zero, hb = zero, m0 = zero, m1 = zero, len = zero;
  if (k.enabled) {
    F vel[4];
    simd::texelsRGBA32F<N>(&now.velocity.at(y, x).x, vel);
    float columns[N];
    I iota;
    for (int j = 0; j < N; ++j) columns[j] = float(x + j), iota[j] = j;
    const F px = loadu<F>(columns) + vel[0], py = splat<F>(float(y)) + vel[1];
    if (any(~(abs(px) < 4194304.0f) | ~(abs(py) < 4194304.0f))) return false;
    const I x0 = simd::floorToInt(px), y0 = simd::floorToInt(py);
    const F fx = px - __builtin_convertvector(x0, F), fy = py - __builtin_convertvector(y0, F);
    if (any((x0 != x0[0] + iota) | (y0 != y0[0]))) return false;
    F weightSum = zero;
    for (int i = 0; i < 4; ++i) {
      const int tx = x0[0] + (i & 1), ty = y0[0] + (i >> 1);
      const I column = iota + tx;
      I m = (column >= 0) & (column < s.w) & (I{} + (ty >= 0 && ty < s.h ? -1 : 0));
      const F w = ((i & 1) ? fx : 1.0f - fx) * ((i >> 1) ? fy : 1.0f - fy);
      m &= ~(w <= 0.0f);
      if (!any(m)) continue;
      const TexelRows& held = past.counter;
      if (!past.filled || ty < held.r0 || ty > held.r1 || tx < held.c0 || tx + N - 1 > held.c1) return false;
      F counter[4], surface[4], colour[4], moments[4];
      simd::texelsRGBA32F<N>(&past.counter.at(ty, tx).x, counter);
      simd::texelsRGBA32F<N>(&past.surface.at(ty, tx).x, surface);
      simd::texelsRGBA32F<N>(&past.colour.at(ty, tx).x, colour);
      simd::texelsRGBA32F<N>(&past.moments.at(ty, tx).x, moments);
      const F tapLength = counter[0];
      m &= (tapLength >= 1.0f) & (tapLength <= floatMax);
      // sameSurface: the instance, the encoded normal (a differing one is decoded one by
      // one), the depth.
      const I sameInstance = (nd[3] == surface[3]) & (nd[3] != 0.0f);
      const I sameEncoding =
          (surface[0] == nd[0]) & (surface[1] == nd[1]) & (abs(nd[0]) <= 1.0f) & (abs(nd[1]) <= 1.0f);
      if (any(m & sameInstance & ~sameEncoding)) return false;
      m &= sameInstance & sameEncoding &
           (abs(nd[2] - surface[2]) <= 0.05f * simd::max(abs(nd[2]), splat<F>(1e-3f)));
      m &= (abs(colour[0]) <= floatMax) & (abs(colour[1]) <= floatMax) & (abs(colour[2]) <= floatMax) &
           (abs(moments[0]) <= floatMax) & (abs(moments[1]) <= floatMax);
      hr += keep(m, colour[0] * w), hg += keep(m, colour[1] * w), hb += keep(m, colour[2] * w);
      m0 += keep(m, moments[0] * w), m1 += keep(m, moments[1] * w);
      len += keep(m, tapLength * w);
      weightSum += keep(m, w);
    }
    const I enough = weightSum > 0.01f, divide = enough & (weightSum != 1.0f);
    hr = select(divide, hr / weightSum, hr), hg = select(divide, hg / weightSum, hg);
    hb = select(divide, hb / weightSum, hb);
    m0 = select(divide, m0 / weightSum, m0), m1 = select(divide, m1 / weightSum, m1);
    len = select(enough, select(divide, len / weightSum, len), zero);
  }
  const I history = len >= 1.0f;
  const F length = select(history, simd::min(len + 1.0f, splat<F>(kMaxHistoryLength)), one);
  const F inverse = 1.0f / length;
  const F alpha = simd::max(inverse, splat<F>(0.05f)), alphaMoments = simd::max(inverse, splat<F>(0.2f));
  const F lumSq = lum * lum;
  const F cr = select(history, hr + (cur[0] - hr) * alpha, cur[0]);
  const F cg = select(history, hg + (cur[1] - hg) * alpha, cur[1]);
  const F cb = select(history, hb + (cur[2] - hb) * alpha, cur[2]);
  const F mx = select(history, m0 + (lum - m0) * alphaMoments, lum);
  const F my = select(history, m1 + (lumSq - m1) * alphaMoments, lumSq);
  F variance = simd::max(my - mx * mx, zero);
  const I young = length < 4.0f;
  if (any(young)) {
    // Too little history: neighbourhoodVariance in lanes, the neighbours in its order.
    rows.need(v, s, y, x), rows.need(v, s, y, x + N - 1);  // columns x - 1 to x + N
    I iota;
    for (int j = 0; j < N; ++j) iota[j] = j;
    F sum = zero, sumSq = zero, count = zero;
    for (int dy = -1; dy <= 1; ++dy) {
      if (y + dy < 0 || y + dy >= s.h) continue;
      for (int dx = -1; dx <= 1; ++dx) {
        const I column = iota + (x + dx);
        const size_t at = size_t(dy + 1) * rows.span + size_t(x + dx - rows.x0);
        const F raw = loadu<F>(rows.lum.data() + at);
        const I m = (column >= 0) & (column < s.w) & (loadu<F>(rows.id.data() + at) == nd[3]) &
                    (abs(raw) <= floatMax);
        const F l = clampHalfLanes(raw);
        sum += keep(m, l), sumSq += keep(m, l * l), count += keep(m, one);
      }
    }
    const F mean = sum / count;
    const F spread =
        select(count > zero, simd::max(sumSq / count - mean * mean, zero) * (4.0f / length), zero);
    variance = select(young, spread, variance);
  }
  if (k.isCheckerboard) variance *= 2.0f;
  variance = simd::min(variance, halfMax);
  float o[7][N];
  storeu(o[0], clampHalfLanes(cr)), storeu(o[1], clampHalfLanes(cg)), storeu(o[2], clampHalfLanes(cb)),
      storeu(o[3], variance);
  storeu(o[4], clampHalfLanes(mx)), storeu(o[5], clampHalfLanes(my)), storeu(o[6], length);
  for (int j = 0; j < N; ++j) {
    const float variance = o[3][j];
    float4* p = out + 3 * j;
    p[0] = float4(o[0][j], o[1][j], o[2][j], variance);
    p[1] = float4(o[4][j], o[5][j], 0.0f, 0.0f);
    p[2] = float4(o[6][j], 0.0f, 0.0f, 0.0f);
  }
  return true;
}

// The pixels of a run: lane groups where they take them, the others one by one.
template <int N>
POST_LANES_INLINE void temporalPixels(const TemporalViews& v, const TemporalConstants& k, const Size& s,
                                      uint32_t x0, uint32_t y, uint32_t n, NeighbourRows& rows,
                                      const HistoryRows& past, const RunRows& now, float4* out) {
  for (uint32_t i = 0; i < n;) {
    if (now.held && i + N <= n &&
        temporalLanes<N>(v, k, s, int(x0 + i), int(y), rows, past, now, out + 3 * i)) {
      i += N;
      continue;
    }
    temporalPixel<true>(v, k, {uint2(x0 + i, y), float2(0.0f, 0.0f)}, s, out + 3 * i, &rows, &past, &now);
    ++i;
  }
}

void temporalPixels4(const TemporalViews& v, const TemporalConstants& k, const Size& s, uint32_t x0,
                     uint32_t y, uint32_t n, NeighbourRows& rows, const HistoryRows& past, const RunRows& now,
                     float4* out) {
  temporalPixels<4>(v, k, s, x0, y, n, rows, past, now, out);
}

[[gnu::target("avx2")]] void temporalPixels8(const TemporalViews& v, const TemporalConstants& k,
                                             const Size& s, uint32_t x0, uint32_t y, uint32_t n,
                                             NeighbourRows& rows, const HistoryRows& past, const RunRows& now,
                                             float4* out) {
  temporalPixels<8>(v, k, s, x0, y, n, rows, past, now, out);
}

}  // namespace

void temporalRun(const TemporalViews& v, const TemporalConstants& k, uint32_t x0, uint32_t y, uint32_t n,
                 float4* out, int lanes) {
  thread_local NeighbourRows rows;
  rows.reset(int(x0) - 1, int(n) + 2);
  // The rows and columns the reprojection taps reach, when they lie within a few rows.
  thread_local HistoryRows past;
  past.filled = false;
  const Size s = sizeOf(v.currColor);
  // The run's own texels, converted once where the textures are the colour's size.
  thread_local RunRows now;
  auto sized = [&](const Texture2D<float4>& t) {
    return uint32_t(s.w) == t.width0 && uint32_t(s.h) == t.height0;
  };
  now.held = n > 1 && int(y) < s.h && int(x0 + n) <= s.w && sized(v.currColor) && sized(v.currNormDepthId) &&
             sized(v.texVelocity);
  if (now.held) {
    now.colour.fill(v.currColor, int(y), int(y), int(x0), int(x0 + n) - 1);
    now.surface.fill(v.currNormDepthId, int(y), int(y), int(x0), int(x0 + n) - 1);
    now.velocity.fill(v.texVelocity, int(y), int(y), int(x0), int(x0 + n) - 1);
  }
  if (k.enabled && n > 1 && s.w > 0 && s.h > 0 && int(y) < s.h && int(x0 + n) <= s.w) {
    float xLo = INFINITY, xHi = -INFINITY, yLo = INFINITY, yHi = -INFINITY;
    // Whether a tap falls between columns or rows: otherwise the second column or row of
    // its footprint weighs nothing and is not read (a still camera's taps).
    bool betweenColumns = false, betweenRows = false;
    for (uint32_t i = 0; i < n; ++i) {
      const float4 vel =
          now.held ? now.velocity.at(int(y), int(x0 + i)) : v.texVelocity.Load({int(x0 + i), int(y), 0});
      const float px = float(x0 + i) + vel.x, py = float(y) + vel.y;
      if (!(std::fabs(px) < 1e6f && std::fabs(py) < 1e6f)) continue;  // left to the texture's loads
      xLo = std::min(xLo, px), xHi = std::max(xHi, px), yLo = std::min(yLo, py), yHi = std::max(yHi, py);
      betweenColumns = betweenColumns || px != float(floorToInt(px));
      betweenRows = betweenRows || py != float(floorToInt(py));
    }
    if (xLo <= xHi) {
      const int r0 = std::clamp(floorToInt(yLo), 0, s.h - 1),
                r1 = std::clamp(floorToInt(yHi) + int(betweenRows), 0, s.h - 1);
      const int c0 = std::clamp(floorToInt(xLo), 0, s.w - 1),
                c1 = std::clamp(floorToInt(xHi) + int(betweenColumns), 0, s.w - 1);
      if (r1 - r0 <= 4 && c1 - c0 <= int(n) + 64) past.fill(v, r0, r1, c0, c1);
    }
  }
  static const bool wide = __builtin_cpu_supports("avx2");
  if (lanes == 1) {
    for (uint32_t i = 0; i < n; ++i)
      temporalPixel<true>(v, k, {uint2(x0 + i, y), float2(0.0f, 0.0f)}, s, out + 3 * i, &rows, &past, &now);
  } else if (lanes == 8 || (lanes == 0 && wide)) {
    temporalPixels8(v, k, s, x0, y, n, rows, past, now, out);
  } else {
    temporalPixels4(v, k, s, x0, y, n, rows, past, now, out);
  }
}

namespace {

constexpr float kAtrous[5] = {1.0f / 16.0f, 1.0f / 4.0f, 3.0f / 8.0f, 1.0f / 4.0f, 1.0f / 16.0f};

float3 safeAlbedo(const float4& a) {
  return {a.x > 1e-3f ? a.x : 1.0f, a.y > 1e-3f ? a.y : 1.0f, a.z > 1e-3f ? a.z : 1.0f};
}

// Light the filter may spread: what is left after the additional light, per unit albedo.
float3 demodulate(const float3& colour, const float3& additional, const float3& albedo) {
  return swd::max(colour - additional, float3(0.0f)) / albedo;
}

}  // namespace

void spatialKernel(const SpatialViews& v, const SpatialConstants& k, const PassPixel& p, float4* out) {
  const float4 centre = load(v.colorVar, p.pixel);
  const float4 nd = load(v.normDepthId, p.pixel);
  if (!k.enabled || nd.w == 0.0f) {
    out[0] = centre;
    return;
  }
  const Surface here = surfaceOf(nd);
  const Size s = sizeOf(v.colorVar);
  const float3 albedoC = safeAlbedo(load(v.texAlbedo, p.pixel));
  const float3 additionalC = rgb(load(v.texAdditional, p.pixel));
  const float3 xC = demodulate(rgb(centre), additionalC, albedoC);
  const float lC = luminance(xC);
  const float albedoLum = std::max(luminance(albedoC), 1e-3f);
  const float varianceC = std::max(centre.w, 0.0f) / (albedoLum * albedoLum);
  const float sigmaL = std::max(8.0f * k.strength, 1e-3f) * std::sqrt(varianceC) + 1e-6f;
  const int step = 1 << std::clamp(k.waveletIteration, 0, 15);

  float weightSum = kAtrous[2] * kAtrous[2];
  float3 sum = xC * weightSum;
  float varianceSum = weightSum * weightSum * std::max(centre.w, 0.0f);
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      if (!dx && !dy) continue;
      const int x = int(p.pixel.x) + dx * step, y = int(p.pixel.y) + dy * step;
      if (x < 0 || y < 0 || x >= s.w || y >= s.h) continue;
      const float4 ndQ = v.normDepthId.Load({x, y, 0});
      if (ndQ.w != here.id) continue;
      // The same encoded normal needs no decoding; otherwise cos^128 by squaring.
      float wN = 1.0f;
      if (ndQ.x != nd.x || ndQ.y != nd.y) {
        wN = std::max(dot3(here.normal, octDecodeNormal({ndQ.x, ndQ.y})), 0.0f);
        for (int k = 0; k < 7; ++k) wN *= wN;
        if (wN <= 0.0f) continue;
      }
      const float reach = float(step) * std::sqrt(float(dx * dx + dy * dy));
      const float depthTerm =
          std::fabs(here.depth - ndQ.z) / (0.02f * std::max(std::fabs(here.depth), 1e-3f) * reach + 1e-4f);
      const float4 tap = v.colorVar.Load({x, y, 0});
      const float3 xQ =
          demodulate(rgb(tap), rgb(v.texAdditional.Load({x, y, 0})), safeAlbedo(v.texAlbedo.Load({x, y, 0})));
      const float w = kAtrous[dx + 2] * kAtrous[dy + 2] * wN *
                      std::exp(-(depthTerm + std::fabs(lC - luminance(xQ)) / sigmaL));
      weightSum += w;
      sum = sum + xQ * w;
      varianceSum += w * w * std::max(tap.w, 0.0f);
    }
  const float3 filtered = sum / weightSum;
  // Held to the half target: light spread from a dark-albedo neighbour can pass its range.
  out[0] = float4(clampHalf(filtered * albedoC + additionalC),
                  std::min(varianceSum / (weightSum * weightSum), kHalfMax));
}

namespace {

using simd::abs;
using simd::any;
using simd::bits;
using simd::fromBits;
using simd::keep;
using simd::loadu;
using simd::max;
using simd::select;
using simd::splat;
using simd::storeu;

// The planes of a run are padded to this many columns, the widest lane group.
constexpr int kPad = 8;

// The texels of one tap row as the wavelet reads them, a plane per quantity. Columns
// outside the image carry a NaN instance, which no pixel's matches.
struct TapRow {
  float* ex;  // encoded normal
  float* ey;
  float* z;  // depth
  float* id;
  float* xr;  // demodulated light
  float* xg;
  float* xb;
  float* l;  // its luminance
  float* variance;
  // int32: how many columns up to this one have its instance and encoded normal, bit for
  // bit (a window of taps all on the centre's surface needs no per-tap tests).
  float* run;
  // The centre row's alone (null in the others): safe albedo and additional light.
  float* ar;
  float* ag;
  float* ab;
  float* dr;
  float* dg;
  float* db;
};
// The planes every tap row has, and the centre row's own.
constexpr int kPlanes = 10, kCentrePlanes = 6;

// Texels [x, x + n) of row y of `t` into four planes, as Load reads them.
template <int N>
POST_LANES_INLINE void loadRow(const Texture2D<float4>& t, int x, int y, int n, float* d0, float* d1,
                               float* d2, float* d3) {
  using F = typename simd::Lanes<N>::F;
  const uint8_t* p = t.base0 && uint32_t(y) < t.height0 && uint32_t(x + n) <= t.width0
                         ? t.base0 + uint64_t(y) * t.pitch0 + uint64_t(x) * t.texelSize
                         : nullptr;
  if (p && t.format0 == DXGI_FORMAT_R32G32B32A32_FLOAT) {
    // N texels at a time, their channels apart by shuffles.
    int i = 0;
    for (; i + N <= n; i += N) {
      F c[4];
      simd::texelsRGBA32F<N>(reinterpret_cast<const float*>(p + size_t(i) * 16), c);
      storeu(d0 + i, c[0]), storeu(d1 + i, c[1]), storeu(d2 + i, c[2]), storeu(d3 + i, c[3]);
    }
    for (; i < n; ++i) {
      float c[4];
      std::memcpy(c, p + size_t(i) * 16, 16);
      d0[i] = c[0], d1[i] = c[1], d2[i] = c[2], d3[i] = c[3];
    }
  } else if (p && t.format0 == DXGI_FORMAT_R16G16B16A16_FLOAT) {
    float* d[4] = {d0, d1, d2, d3};
    int i = 0;
    for (; i + N <= n; i += N) {
      F c[4];
      simd::texelsRGBA16F<N>(p + size_t(i) * 8, c);
      for (int ch = 0; ch < 4; ++ch) storeu(d[ch] + i, c[ch]);
    }
    for (; i < n; ++i) {
      uint16_t c[4];
      std::memcpy(c, p + size_t(i) * 8, 8);
      for (int ch = 0; ch < 4; ++ch) d[ch][i] = swd::halfToFloat(c[ch]);
    }
  } else {
    for (int i = 0; i < n; ++i) {
      const float4 c = t.Load({x + i, y, 0});
      d0[i] = c.x, d1[i] = c.y, d2[i] = c.z, d3[i] = c.w;
    }
  }
}

// The start of texels [x, x + n) of row y of `t` when they lie inside it, else null.
inline const uint8_t* rowTexels(const Texture2D<float4>& t, int x, int y, int n) {
  return t.base0 && x >= 0 && uint32_t(y) < t.height0 && uint64_t(x) + uint64_t(n) <= t.width0
             ? t.base0 + uint64_t(y) * t.pitch0 + uint64_t(x) * t.texelSize
             : nullptr;
}

// Fills columns [c0, c0 + span) of row `ty` (inside the image) of `row`, and its padding
// up to `pitch` as outside.
template <int N>
POST_LANES_INLINE void fillTapPlanes(const SpatialViews& v, const Size& s, int ty, int c0, int span,
                                     int pitch, const TapRow& tapRow, float* unused, float* spare) {
  using F = typename simd::Lanes<N>::F;
  const float nan = __builtin_nanf("");
  // A row without centre planes takes its albedo and additional light through `spare`.
  const bool centre = tapRow.ar != nullptr;
  TapRow row = tapRow;
  if (!centre) {
    float** f = &row.ar;
    for (int q = 0; q < kCentrePlanes; ++q) f[q] = spare + size_t(q) * pitch;
  }
  const int a = std::max(c0, 0) - c0, b = std::max(std::min(c0 + span, s.w) - c0, a);
  // Columns outside: what demodulation leaves of no light on unit albedo.
  for (int i = 0; i < pitch; ++i) {
    if (i >= a && i < b) {
      i = b - 1;
      continue;
    }
    row.id[i] = nan;
    row.ex[i] = row.ey[i] = row.z[i] = row.xr[i] = row.xg[i] = row.xb[i] = row.variance[i] = row.l[i] = 0.0f;
    if (centre) row.ar[i] = row.ag[i] = row.ab[i] = 1.0f, row.dr[i] = row.dg[i] = row.db[i] = 0.0f;
  }
  if (b <= a) return;
  const int x = c0 + a, n = b - a;
  const F threshold = splat<F>(1e-3f), one = splat<F>(1.0f), zero = splat<F>(0.0f);
  // Demodulation as the pixel kernel's, a lane group at a time, from channel vectors.
  auto demodulate = [&](int i, const F(&colour)[4], const F(&albedo)[4], const F(&additional)[4]) {
    const F sr = select(albedo[0] > threshold, albedo[0], one),
            sg = select(albedo[1] > threshold, albedo[1], one),
            sb = select(albedo[2] > threshold, albedo[2], one);
    const F xr = max(colour[0] - additional[0], zero) / sr;
    const F xg = max(colour[1] - additional[1], zero) / sg;
    const F xb = max(colour[2] - additional[2], zero) / sb;
    storeu(row.xr + i, xr), storeu(row.xg + i, xg), storeu(row.xb + i, xb);
    storeu(row.l + i, xr * 0.2126f + xg * 0.7152f + xb * 0.0722f);
    storeu(row.variance + i, max(colour[3], zero));
    if (centre) {
      storeu(row.ar + i, sr), storeu(row.ag + i, sg), storeu(row.ab + i, sb);
      storeu(row.dr + i, additional[0]), storeu(row.dg + i, additional[1]), storeu(row.db + i, additional[2]);
    }
  };
  // The formats the denoiser binds straight from their rows, in registers.
  const uint8_t* nd =
      v.normDepthId.format0 == DXGI_FORMAT_R32G32B32A32_FLOAT ? rowTexels(v.normDepthId, x, ty, n) : nullptr;
  const uint8_t* cv =
      v.colorVar.format0 == DXGI_FORMAT_R16G16B16A16_FLOAT ? rowTexels(v.colorVar, x, ty, n) : nullptr;
  const uint8_t* al =
      v.texAlbedo.format0 == DXGI_FORMAT_R32G32B32A32_FLOAT ? rowTexels(v.texAlbedo, x, ty, n) : nullptr;
  const uint8_t* ad = v.texAdditional.format0 == DXGI_FORMAT_R32G32B32A32_FLOAT
                          ? rowTexels(v.texAdditional, x, ty, n)
                          : nullptr;
  int done = 0;
  if (nd && cv && al && ad)
    for (; done + N <= n; done += N) {
      const int i = a + done;
      F surface[4], colour[4], albedo[4], additional[4];
      simd::texelsRGBA32F<N>(reinterpret_cast<const float*>(nd + size_t(done) * 16), surface);
      simd::texelsRGBA16F<N>(cv + size_t(done) * 8, colour);
      simd::texelsRGBA32F<N>(reinterpret_cast<const float*>(al + size_t(done) * 16), albedo);
      simd::texelsRGBA32F<N>(reinterpret_cast<const float*>(ad + size_t(done) * 16), additional);
      storeu(row.ex + i, surface[0]), storeu(row.ey + i, surface[1]), storeu(row.z + i, surface[2]),
          storeu(row.id + i, surface[3]);
      demodulate(i, colour, albedo, additional);
    }
  // The rest through the planes, a column at a time.
  const int i0 = a + done, rest = n - done;
  if (rest == 0) return;
  loadRow<N>(v.normDepthId, x + done, ty, rest, row.ex + i0, row.ey + i0, row.z + i0, row.id + i0);
  loadRow<N>(v.colorVar, x + done, ty, rest, row.xr + i0, row.xg + i0, row.xb + i0, row.variance + i0);
  loadRow<N>(v.texAlbedo, x + done, ty, rest, row.ar + i0, row.ag + i0, row.ab + i0, unused);
  loadRow<N>(v.texAdditional, x + done, ty, rest, row.dr + i0, row.dg + i0, row.db + i0, unused);
  for (int i = i0; i < i0 + rest; ++i) {
    const float ar = row.ar[i] > 1e-3f ? row.ar[i] : 1.0f, ag = row.ag[i] > 1e-3f ? row.ag[i] : 1.0f,
                ab = row.ab[i] > 1e-3f ? row.ab[i] : 1.0f;
    const float xr = std::max(row.xr[i] - row.dr[i], 0.0f) / ar;
    const float xg = std::max(row.xg[i] - row.dg[i], 0.0f) / ag;
    const float xb = std::max(row.xb[i] - row.db[i], 0.0f) / ab;
    row.xr[i] = xr, row.xg[i] = xg, row.xb[i] = xb;
    row.l[i] = xr * 0.2126f + xg * 0.7152f + xb * 0.0722f;
    row.variance[i] = std::max(row.variance[i], 0.0f);
    row.ar[i] = ar, row.ag[i] = ag, row.ab[i] = ab;
  }
}

// The bits of a column's instance and encoded normal.
struct SurfaceKey {
  uint32_t id, ex, ey;
  bool operator==(const SurfaceKey&) const = default;
};
inline SurfaceKey keyAt(const TapRow& row, int i) {
  SurfaceKey k;
  std::memcpy(&k.id, row.id + i, 4);
  std::memcpy(&k.ex, row.ex + i, 4);
  std::memcpy(&k.ey, row.ey + i, 4);
  return k;
}

template <int N>
POST_LANES_INLINE void fillTapRow(const SpatialViews& v, const Size& s, int ty, int c0, int span, int pitch,
                                  const TapRow& row, float* unused, float* spare) {
  fillTapPlanes<N>(v, s, ty, c0, span, pitch, row, unused, spare);
  // Whether each column's key is its left neighbour's (all ones or 0), in lanes, then the
  // runs: (run & same) + 1.
  using F = typename simd::Lanes<N>::F;
  int i = 1;
  for (; i + N <= pitch; i += N) {
    const auto same = (bits(loadu<F>(row.id + i)) == bits(loadu<F>(row.id + i - 1))) &
                      (bits(loadu<F>(row.ex + i)) == bits(loadu<F>(row.ex + i - 1))) &
                      (bits(loadu<F>(row.ey + i)) == bits(loadu<F>(row.ey + i - 1)));
    storeu(row.run + i, fromBits(same));
  }
  for (; i < pitch; ++i) {
    const int32_t same = keyAt(row, i) == keyAt(row, i - 1) ? -1 : 0;
    std::memcpy(row.run + i, &same, 4);
  }
  // A column's run reaches back to the last column whose key differs from its left
  // neighbour's (column 0 counts as one): that column's index, the largest up to this one,
  // by a prefix maximum in lanes carried from group to group.
  using I = typename simd::Lanes<N>::I;
  const int32_t none = 0;
  std::memcpy(row.run, &none, 4);
  I iota;
  for (int j = 0; j < N; ++j) iota[j] = j;
  int32_t carry = 0;
  for (i = 0; i < pitch; i += N) {  // pitch is a multiple of N
    const I index = iota + i;
    I last = bits(loadu<F>(row.run + i)) ? I{} : index, shifted;
    if constexpr (N == 8) {
      shifted = __builtin_shufflevector(last, I{}, 8, 0, 1, 2, 3, 4, 5, 6),
      last = last > shifted ? last : shifted;
      shifted = __builtin_shufflevector(last, I{}, 8, 8, 0, 1, 2, 3, 4, 5),
      last = last > shifted ? last : shifted;
      shifted = __builtin_shufflevector(last, I{}, 8, 8, 8, 8, 0, 1, 2, 3),
      last = last > shifted ? last : shifted;
    } else {
      shifted = __builtin_shufflevector(last, I{}, 4, 0, 1, 2), last = last > shifted ? last : shifted;
      shifted = __builtin_shufflevector(last, I{}, 4, 4, 0, 1), last = last > shifted ? last : shifted;
    }
    shifted = I{} + carry, last = last > shifted ? last : shifted;
    storeu(row.run + i, fromBits(index - last + 1));
    carry = last[N - 1];
  }
}

template <class F>
struct Normals {
  F x, y, z;
};

// Segments of a row the wavelet shades from one fill of its tap rows: columns
// [256 k, 256 k + 256), with the taps' reach either side and a lane group's padding.
constexpr int kSegment = 256;
int segmentSpan(int step) {
  return kSegment + 4 * step + kPad;
}
int segmentPitch(int step) {
  return (segmentSpan(step) + kPad - 1) / kPad * kPad;
}

// Filled tap rows of segments, kept by a thread through one draw: the rows of a segment
// serve the five output rows that read them, which lie within 4 steps. An image row's
// segments have their entries at (row modulo 4 steps + 1): the rows an output row reads
// are still held, and no more (the planes stay in the core's caches). Larger steps than
// the entries hold fill every time.
struct TapRowCache {
  static constexpr int kEntries = 336;
  uint64_t draw = 0;
  int step = 0, pitch = 0, segments = 1, rowsHeld = 0;
  struct Entry {
    int ty = -1, segment = -1;
  };
  Entry entries[kEntries];
  // Entry i at i * kPlanes * pitch, then one unused plane and the spare centre planes.
  std::vector<float> planes;
  static bool holds(int step, int segments) { return (4 * step + 1) * segments <= kEntries; }
  float* planesOf(int i) { return planes.data() + size_t(i) * kPlanes * pitch; }
  float* unused() { return planes.data() + size_t(rowsHeld * segments) * kPlanes * pitch; }
  float* spare() { return unused() + pitch; }
  void reset(uint64_t d, int s, int rowSegments) {
    draw = d, step = s, pitch = segmentPitch(s), segments = rowSegments, rowsHeld = 4 * s + 1;
    for (Entry& e : entries) e = Entry{};
    const size_t need = size_t(rowsHeld * segments * kPlanes + 1 + kCentrePlanes) * pitch;
    if (planes.size() < need) planes.resize(need);
  }
  // The entry of (ty, segment), and whether it holds that row already.
  int find(int ty, int segment, bool& held) {
    const int i = (ty % rowsHeld) * segments + segment;
    held = entries[i].ty == ty && entries[i].segment == segment;
    entries[i] = {ty, segment};
    return i;
  }
};

// The centre planes of row y over columns [from, to) of planes whose column 0 is image
// column c0 (safe albedo and additional light as fillTapPlanes makes them); columns past
// the image as outside.
template <int N>
POST_LANES_INLINE void fillCentrePlanes(const SpatialViews& v, const Size& s, int y, int c0, int from, int to,
                                        const TapRow& row, float* unused) {
  using F = typename simd::Lanes<N>::F;
  const int inside = std::max(std::min(to, s.w - c0), from);
  for (int i = inside; i < to; ++i) row.ar[i] = row.ag[i] = row.ab[i] = 1.0f, row.dr[i] = row.dg[i] = row.db[i] = 0.0f;
  const int x = c0 + from, n = inside - from;
  if (n <= 0) return;
  const uint8_t* al =
      v.texAlbedo.format0 == DXGI_FORMAT_R32G32B32A32_FLOAT ? rowTexels(v.texAlbedo, x, y, n) : nullptr;
  const uint8_t* ad = v.texAdditional.format0 == DXGI_FORMAT_R32G32B32A32_FLOAT
                          ? rowTexels(v.texAdditional, x, y, n)
                          : nullptr;
  const F threshold = splat<F>(1e-3f), one = splat<F>(1.0f);
  int done = 0;
  if (al && ad)
    for (; done + N <= n; done += N) {
      const int i = from + done;
      F albedo[4], additional[4];
      simd::texelsRGBA32F<N>(reinterpret_cast<const float*>(al + size_t(done) * 16), albedo);
      simd::texelsRGBA32F<N>(reinterpret_cast<const float*>(ad + size_t(done) * 16), additional);
      storeu(row.ar + i, select(albedo[0] > threshold, albedo[0], one));
      storeu(row.ag + i, select(albedo[1] > threshold, albedo[1], one));
      storeu(row.ab + i, select(albedo[2] > threshold, albedo[2], one));
      storeu(row.dr + i, additional[0]), storeu(row.dg + i, additional[1]), storeu(row.db + i, additional[2]);
    }
  const int i0 = from + done, rest = n - done;
  if (rest == 0) return;
  loadRow<N>(v.texAlbedo, x + done, y, rest, row.ar + i0, row.ag + i0, row.ab + i0, unused);
  loadRow<N>(v.texAdditional, x + done, y, rest, row.dr + i0, row.dg + i0, row.db + i0, unused);
  for (int i = i0; i < i0 + rest; ++i) {
    row.ar[i] = row.ar[i] > 1e-3f ? row.ar[i] : 1.0f;
    row.ag[i] = row.ag[i] > 1e-3f ? row.ag[i] : 1.0f;
    row.ab[i] = row.ab[i] > 1e-3f ? row.ab[i] : 1.0f;
  }
}

TapRow tapRowAt(float* p, int pitch) {
  TapRow row;
  float** f = &row.ex;
  for (int q = 0; q < kPlanes; ++q) f[q] = p + size_t(q) * pitch;
  row.ar = row.ag = row.ab = row.dr = row.dg = row.db = nullptr;
  return row;
}

// The a-trous weights as 2^e times an odd factor (1 or 3): the power of two joins the
// exponent of the edge-stopping weight.
constexpr int kAtrousExp[5] = {-4, -2, -3, -2, -4};
constexpr int kAtrousOdd[5] = {1, 1, 3, 1, 1};
constexpr float pow2(int e) {
  return e >= 0 ? float(1 << e) : 1.0f / float(1 << -e);
}
static_assert([] {
  for (int i = 0; i < 5; ++i)
    if (kAtrous[i] != float(kAtrousOdd[i]) * pow2(kAtrousExp[i])) return false;
  return true;
}());
constexpr float kLog2e = 1.44269504088896341f;

// The key and run planes of a segment's tap rows inside the image, the centre row's first.
struct WindowRows {
  int count = 0;
  const float *id[5], *ex[5], *ey[5], *run[5];
  WindowRows(const TapRow* rows, const bool* rowInside) {
    for (int r : {2, 0, 1, 3, 4})
      if (rowInside[r])
        id[count] = rows[r].id, ex[count] = rows[r].ex, ey[count] = rows[r].ey, run[count] = rows[r].run,
        ++count;
  }
};

// Whether the columns [lo, hi) of every tap row inside the image have one instance and
// encoded normal, bit for bit, and those compare equal (no NaN): then every tap of the
// lane groups there matches every centre.
inline bool uniformWindow(const WindowRows& rows, int lo, int hi) {
  const int last = hi - 1;
  const float id = rows.id[0][last], ex = rows.ex[0][last], ey = rows.ey[0][last];
  if (!(id == id && ex == ex && ey == ey)) return false;
  uint32_t key[3];
  std::memcpy(&key[0], &rows.id[0][last], 4), std::memcpy(&key[1], &rows.ex[0][last], 4);
  std::memcpy(&key[2], &rows.ey[0][last], 4);
  for (int r = 0; r < rows.count; ++r) {
    int32_t run;
    uint32_t at[3];
    std::memcpy(&run, rows.run[r] + last, 4);
    std::memcpy(&at[0], rows.id[r] + last, 4), std::memcpy(&at[1], rows.ex[r] + last, 4);
    std::memcpy(&at[2], rows.ey[r] + last, 4);
    if (run < hi - lo || ((at[0] ^ key[0]) | (at[1] ^ key[1]) | (at[2] ^ key[2]))) return false;
  }
  return true;
}

namespace plain {
using simd::sqrt;
constexpr bool kFused = false;
template <class F>
POST_LANES_INLINE F madd(const F& a, const F& b, const F& c) {
  return c + a * b;
}
template <class F>
POST_LANES_INLINE F nmadd(const F& a, const F& b, const F& c) {
  return c - a * b;
}
#include "renderer/shaders/post/wavelet_taps.inc"

void spatialLanes4(const SpatialViews& v, const SpatialConstants& k, uint32_t x0, uint32_t y, uint32_t n,
                   float4* out, uint64_t draw) {
  spatialLanes<4>(v, k, x0, y, n, out, draw);
}

[[gnu::target("avx2")]] void spatialLanes8(const SpatialViews& v, const SpatialConstants& k, uint32_t x0,
                                           uint32_t y, uint32_t n, float4* out, uint64_t draw) {
  spatialLanes<8>(v, k, x0, y, n, out, draw);
}

// The same eight lanes with the AVX-512 register file (twice the registers, so the taps'
// operands stay in them).
[[gnu::target("avx2,avx512f,avx512vl,avx512dq,avx512bw")]] void spatialLanes8Wide(const SpatialViews& v,
                                                                                  const SpatialConstants& k,
                                                                                  uint32_t x0, uint32_t y,
                                                                                  uint32_t n, float4* out,
                                                                                  uint64_t draw) {
  spatialLanes<8>(v, k, x0, y, n, out, draw);
}
}  // namespace plain

// The same with fused multiply-adds: every function of this namespace is built for AVX2
// and FMA, so that the taps' templates reach the processor's fused operations.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
namespace fused {
using simd::vf4;
using simd::vf8;
constexpr bool kFused = true;
// The lane helpers again, built for this target: a call that passes lanes by value from
// one target to another would change how they are passed.
template <class F>
POST_LANES_INLINE F splat(float v) {
  return F{} + v;
}
template <class F>
POST_LANES_INLINE F loadu(const float* p) {
  F v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class F>
POST_LANES_INLINE auto bits(const F& v) {
  typename simd::Lanes<int(sizeof(F) / 4)>::I i;
  std::memcpy(&i, &v, sizeof v);
  return i;
}
template <class I>
POST_LANES_INLINE auto fromBits(const I& v) {
  typename simd::Lanes<int(sizeof(I) / 4)>::F f;
  std::memcpy(&f, &v, sizeof v);
  return f;
}
template <class F, class I>
POST_LANES_INLINE F select(const I& m, const F& a, const F& b) {
  return m ? a : b;
}
template <class F, class I>
POST_LANES_INLINE F keep(const I& m, const F& a) {
  return fromBits(m & bits(a));
}
template <class F>
POST_LANES_INLINE F max(const F& a, const F& b) {
  return select(a < b, b, a);
}
template <class F>
POST_LANES_INLINE F abs(const F& v) {
  return fromBits(bits(v) & 0x7FFFFFFF);
}
POST_LANES_INLINE vf4 sqrt(const vf4& v) {
  return vf4(_mm_sqrt_ps(__m128(v)));
}
POST_LANES_INLINE vf8 sqrt(const vf8& v) {
  return vf8(_mm256_sqrt_ps(__m256(v)));
}
POST_LANES_INLINE vf4 madd(const vf4& a, const vf4& b, const vf4& c) {
  return vf4(_mm_fmadd_ps(__m128(a), __m128(b), __m128(c)));
}
POST_LANES_INLINE vf8 madd(const vf8& a, const vf8& b, const vf8& c) {
  return vf8(_mm256_fmadd_ps(__m256(a), __m256(b), __m256(c)));
}
POST_LANES_INLINE vf4 nmadd(const vf4& a, const vf4& b, const vf4& c) {
  return vf4(_mm_fnmadd_ps(__m128(a), __m128(b), __m128(c)));
}
POST_LANES_INLINE vf8 nmadd(const vf8& a, const vf8& b, const vf8& c) {
  return vf8(_mm256_fnmadd_ps(__m256(a), __m256(b), __m256(c)));
}
// max(lo, t) as the instruction orders it: t where t is not a number.
POST_LANES_INLINE vf4 atLeast(const vf4& t, float lo) {
  return vf4(_mm_max_ps(_mm_set1_ps(lo), __m128(t)));
}
POST_LANES_INLINE vf8 atLeast(const vf8& t, float lo) {
  return vf8(_mm256_max_ps(_mm256_set1_ps(lo), __m256(t)));
}
#include "renderer/shaders/post/wavelet_taps.inc"

void spatialLanes4(const SpatialViews& v, const SpatialConstants& k, uint32_t x0, uint32_t y, uint32_t n,
                   float4* out, uint64_t draw) {
  spatialLanes<4>(v, k, x0, y, n, out, draw);
}

void spatialLanes8(const SpatialViews& v, const SpatialConstants& k, uint32_t x0, uint32_t y, uint32_t n,
                   float4* out, uint64_t draw) {
  spatialLanes<8>(v, k, x0, y, n, out, draw);
}
}  // namespace fused
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

[[gnu::target("avx2,fma,avx512f,avx512vl,avx512dq,avx512bw")]] void spatialLanes8WideFused(
    const SpatialViews& v, const SpatialConstants& k, uint32_t x0, uint32_t y, uint32_t n, float4* out,
    uint64_t draw) {
  fused::spatialLanes<8>(v, k, x0, y, n, out, draw);
}

}  // namespace

void spatialRun(const SpatialViews& v, const SpatialConstants& k, uint32_t x0, uint32_t y, uint32_t n,
                float4* out, int lanes, uint64_t draw, MultiplyAdd arithmetic) {
  const Size s = sizeOf(v.colorVar);
  const int step = 1 << std::clamp(k.waveletIteration, 0, 15);
  // Worth it only while the taps of the run overlap; otherwise pixel by pixel.
  if (!k.enabled || int(y) >= s.h || 4 * step >= 3 * int(n) || n == 0) {
    for (uint32_t i = 0; i < n; ++i) spatialKernel(v, k, {uint2(x0 + i, y), float2(0.0f, 0.0f)}, out + i);
    return;
  }
  static const bool wide = __builtin_cpu_supports("avx2");
  static const bool wider = wide && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
  static const bool fma = wide && __builtin_cpu_supports("fma");
  if (fma && arithmetic == MultiplyAdd::fusedWhereAvailable) {
    if (lanes == 0 && wider)
      spatialLanes8WideFused(v, k, x0, y, n, out, draw);
    else if (lanes == 8 || lanes == 0)
      fused::spatialLanes8(v, k, x0, y, n, out, draw);
    else
      fused::spatialLanes4(v, k, x0, y, n, out, draw);
  } else if (lanes == 0 && wider) {
    plain::spatialLanes8Wide(v, k, x0, y, n, out, draw);
  } else if (lanes == 8 || (lanes == 0 && wide)) {
    plain::spatialLanes8(v, k, x0, y, n, out, draw);
  } else {
    plain::spatialLanes4(v, k, x0, y, n, out, draw);
  }
}

}  // namespace post
