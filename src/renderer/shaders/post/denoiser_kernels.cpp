// The spatiotemporal variance-guided filter: the temporal pass reprojects and accumulates
// colour, luminance moments and history length; the spatial pass is one step of a 5 x 5
// a-trous wavelet whose taps stop at edges of instance, normal, depth and luminance.
#include <algorithm>
#include <cmath>
#include <vector>

#include "renderer/shaders/hlsl_records.h"
#include "renderer/shaders/post/post_common.h"
#include "renderer/shaders/post/post_kernels.h"

namespace post {

namespace {

struct Surface {
  float3 normal;
  float depth;
  float id;
};

Surface surfaceOf(const float4& nd) { return {octDecodeNormal({nd.x, nd.y}), nd.z, nd.w}; }

float dot3(const float3& a, const float3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The previous frame's surface may stand for this pixel's: same instance, a normal that
// barely turned, a depth within a few per cent.
bool sameSurface(const Surface& a, const Surface& b) {
  if (a.id != b.id || a.id == 0.0f) return false;
  if (dot3(a.normal, b.normal) < 0.9f) return false;
  return std::fabs(a.depth - b.depth) <= 0.05f * std::max(std::fabs(a.depth), 1e-3f);
}

}  // namespace

void temporalKernel(const TemporalViews& v, const TemporalConstants& k, const PassPixel& p, float4* out) {
  const float3 current = rgb(load(v.currColor, p.pixel));
  const float lum = luminance(current);
  const Surface here = surfaceOf(load(v.currNormDepthId, p.pixel));
  const Size s = sizeOf(v.currColor);

  float3 history{0.0f, 0.0f, 0.0f};
  float2 moments{0.0f, 0.0f};
  float length = 0.0f;
  if (k.enabled) {
    // Bilinear reprojection over the taps that show the same surface.
    const float4 vel = load(v.texVelocity, p.pixel);
    const float px = float(p.pixel.x) + vel.x, py = float(p.pixel.y) + vel.y;
    const int x0 = int(std::floor(px)), y0 = int(std::floor(py));
    const float fx = px - float(x0), fy = py - float(y0);
    float weightSum = 0.0f;
    for (int i = 0; i < 4; ++i) {
      const int x = x0 + (i & 1), y = y0 + (i >> 1);
      if (x < 0 || y < 0 || x >= s.w || y >= s.h) continue;
      const float w = ((i & 1) ? fx : 1.0f - fx) * ((i >> 1) ? fy : 1.0f - fy);
      if (w <= 0.0f) continue;
      const float tapLength = v.historyCounter.Load({x, y, 0}).x;
      if (tapLength < 1.0f || !sameSurface(here, surfaceOf(v.prevNormDepthId.Load({x, y, 0})))) continue;
      history = history + rgb(v.colorHistory.Load({x, y, 0})) * w;
      const float4 m = v.momentsHistory.Load({x, y, 0});
      moments = moments + float2(m.x, m.y) * w;
      length += tapLength * w;
      weightSum += w;
    }
    if (weightSum > 0.01f) {
      history = history / weightSum;
      moments = moments / weightSum;
      length = length / weightSum;
    } else {
      length = 0.0f;
    }
  }

  float3 colour = current;
  float2 m{lum, lum * lum};
  if (length >= 1.0f) {
    length = std::min(length + 1.0f, kMaxHistoryLength);
    const float alpha = std::max(1.0f / length, 0.05f);
    const float alphaMoments = std::max(1.0f / length, 0.2f);
    colour = history + (current - history) * alpha;
    m = moments + (m - moments) * alphaMoments;
  } else {
    length = 1.0f;
  }

  float variance = std::max(m.y - m.x * m.x, 0.0f);
  if (length < 4.0f) {
    // Too little history for the moments: the neighbourhood on the same surface stands in.
    float sum = 0.0f, sumSq = 0.0f, count = 0.0f;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int x = int(p.pixel.x) + dx, y = int(p.pixel.y) + dy;
        if (x < 0 || y < 0 || x >= s.w || y >= s.h) continue;
        if (v.currNormDepthId.Load({x, y, 0}).w != here.id) continue;
        const float l = luminance(rgb(v.currColor.Load({x, y, 0})));
        sum += l;
        sumSq += l * l;
        count += 1.0f;
      }
    const float mean = sum / count;
    variance = std::max(sumSq / count - mean * mean, 0.0f) * (4.0f / length);
  }
  // Half the samples: twice the variance of the full estimate.
  if (k.isCheckerboard) variance *= 2.0f;
  out[0] = float4(colour, variance);
  out[1] = float4(m.x, m.y, 0.0f, 0.0f);
  out[2] = float4(length, 0.0f, 0.0f, 0.0f);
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
  out[0] = float4(filtered * albedoC + additionalC, varianceSum / (weightSum * weightSum));
}

namespace {

// A texel as the taps of the wavelet read it.
struct TapTexel {
  float4 nd;
  float3 x;  // demodulated light
  float l;   // its luminance
  float variance;
};

}  // namespace

void spatialRun(const SpatialViews& v, const SpatialConstants& k, uint32_t x0, uint32_t y, uint32_t n, float4* out) {
  const Size s = sizeOf(v.colorVar);
  const int step = 1 << std::clamp(k.waveletIteration, 0, 15);
  const int lo = std::max(int(x0) - 2 * step, 0), hi = std::min(int(x0 + n) + 2 * step, s.w);
  // Worth it only while the taps of the run overlap; otherwise pixel by pixel.
  if (!k.enabled || int(y) >= s.h || hi - lo >= 3 * int(n)) {
    for (uint32_t i = 0; i < n; ++i) spatialKernel(v, k, {uint2(x0 + i, y), float2(0.0f, 0.0f)}, out + i);
    return;
  }
  const int span = hi - lo;
  thread_local std::vector<TapTexel> cache;
  cache.resize(size_t(span) * 5);
  bool rowInside[5];
  for (int r = 0; r < 5; ++r) {
    const int ty = int(y) + (r - 2) * step;
    rowInside[r] = ty >= 0 && ty < s.h;
    if (!rowInside[r]) continue;
    TapTexel* row = &cache[size_t(r) * span];
    for (int tx = lo; tx < hi; ++tx) {
      const float4 tap = v.colorVar.Load({tx, ty, 0});
      TapTexel& t = row[tx - lo];
      t.nd = v.normDepthId.Load({tx, ty, 0});
      t.x = demodulate(rgb(tap), rgb(v.texAdditional.Load({tx, ty, 0})), safeAlbedo(v.texAlbedo.Load({tx, ty, 0})));
      t.l = luminance(t.x);
      t.variance = std::max(tap.w, 0.0f);
    }
  }
  float reach[5][5];
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) reach[dy + 2][dx + 2] = float(step) * std::sqrt(float(dx * dx + dy * dy));

  // What follows is spatialKernel's arithmetic, in its order, on the cached texels.
  for (uint32_t i = 0; i < n; ++i) {
    const int px = int(x0 + i);
    const float4 centre = v.colorVar.Load({px, int(y), 0});
    const float4 nd = v.normDepthId.Load({px, int(y), 0});
    if (nd.w == 0.0f) {
      out[i] = centre;
      continue;
    }
    const Surface here = surfaceOf(nd);
    const float3 albedoC = safeAlbedo(v.texAlbedo.Load({px, int(y), 0}));
    const float3 additionalC = rgb(v.texAdditional.Load({px, int(y), 0}));
    const float3 xC = demodulate(rgb(centre), additionalC, albedoC);
    const float lC = luminance(xC);
    const float albedoLum = std::max(luminance(albedoC), 1e-3f);
    const float varianceC = std::max(centre.w, 0.0f) / (albedoLum * albedoLum);
    const float sigmaL = std::max(8.0f * k.strength, 1e-3f) * std::sqrt(varianceC) + 1e-6f;
    const float depthScale = 0.02f * std::max(std::fabs(here.depth), 1e-3f);

    float weightSum = kAtrous[2] * kAtrous[2];
    float3 sum = xC * weightSum;
    float varianceSum = weightSum * weightSum * std::max(centre.w, 0.0f);
    for (int dy = -2; dy <= 2; ++dy) {
      if (!rowInside[dy + 2]) continue;
      const TapTexel* row = &cache[size_t(dy + 2) * span];
      for (int dx = -2; dx <= 2; ++dx) {
        if (!dx && !dy) continue;
        const int x = px + dx * step;
        if (x < 0 || x >= s.w) continue;
        const TapTexel& q = row[x - lo];
        if (q.nd.w != here.id) continue;
        float wN = 1.0f;
        if (q.nd.x != nd.x || q.nd.y != nd.y) {
          wN = std::max(dot3(here.normal, octDecodeNormal({q.nd.x, q.nd.y})), 0.0f);
          for (int j = 0; j < 7; ++j) wN *= wN;
          if (wN <= 0.0f) continue;
        }
        const float depthTerm = std::fabs(here.depth - q.nd.z) / (depthScale * reach[dy + 2][dx + 2] + 1e-4f);
        const float w = kAtrous[dx + 2] * kAtrous[dy + 2] * wN * std::exp(-(depthTerm + std::fabs(lC - q.l) / sigmaL));
        weightSum += w;
        sum = sum + q.x * w;
        varianceSum += w * w * q.variance;
      }
    }
    const float3 filtered = sum / weightSum;
    out[i] = float4(filtered * albedoC + additionalC, varianceSum / (weightSum * weightSum));
  }
}

}  // namespace post
