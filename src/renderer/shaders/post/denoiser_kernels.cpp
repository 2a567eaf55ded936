// The spatiotemporal variance-guided filter: the temporal pass reprojects and accumulates
// colour, luminance moments and history length; the spatial pass is one step of a 5 x 5
// a-trous wavelet whose taps stop at edges of instance, normal, depth and luminance.
#include <algorithm>
#include <cmath>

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

}  // namespace post
