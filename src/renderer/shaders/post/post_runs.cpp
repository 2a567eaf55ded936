// Run forms of the bloom and TAA passes: the texels a run's pixels share are
// converted once, the bilinear samples computed inline. The arithmetic is the kernels',
// operation for operation, so the results are the same to the bit.
#include <algorithm>
#include <cmath>

#include "renderer/shaders/post/post_common.h"
#include "renderer/shaders/post/post_kernels.h"
#include "renderer/shaders/post/post_rows.h"

namespace post {

namespace {

// The rows and columns of `t` (w x h) the bilinear samples at uvs [0, n) offset by up to
// one texel either way can touch, or false where they spread over more than a few rows.
bool sampledRange(const float2* uvs, uint32_t n, int w, int h, int& r0, int& r1, int& c0, int& c1) {
  float uLo = uvs[0].x, uHi = uvs[0].x, vLo = uvs[0].y, vHi = uvs[0].y;
  for (uint32_t i = 1; i < n; ++i) {
    uLo = std::min(uLo, uvs[i].x), uHi = std::max(uHi, uvs[i].x);
    vLo = std::min(vLo, uvs[i].y), vHi = std::max(vHi, uvs[i].y);
  }
  if (!(uLo > -1.0f && uHi < 2.0f && vLo > -1.0f && vHi < 2.0f)) return false;
  // Two texels either side hold what a sample one texel off reaches (checked per sample).
  r0 = std::clamp(int(std::floor(vLo * float(h))) - 2, 0, h - 1);
  r1 = std::clamp(int(std::floor(vHi * float(h))) + 2, 0, h - 1);
  c0 = std::clamp(int(std::floor(uLo * float(w))) - 2, 0, w - 1);
  c1 = std::clamp(int(std::floor(uHi * float(w))) + 2, 0, w - 1);
  return r1 - r0 <= 8;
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
  static constexpr float kTent[3] = {0.25f, 0.5f, 0.25f};
  const __m128 intensity = _mm_set1_ps(k.intensity);
  for (uint32_t i = 0; i < n; ++i) {
    const float2 uv = uvs[i];
    Footprint fy[3], fx[3];
    bool inside = true;
    for (int d = -1; d <= 1 && inside; ++d)
      inside = footprint(uv.y + float(d) * ty, s.h, fy[d + 1]) &&
               footprint(uv.x + float(d) * tx, s.w, fx[d + 1]) && rows.holds(fy[d + 1].i0, fx[d + 1].i0) &&
               rows.holds(fy[d + 1].i1, fx[d + 1].i1);
    if (!inside) {
      bloomUpKernel(v, k, {uint2(x0 + i, y), uv}, out + i);
      continue;
    }
    __m128 blur = _mm_setzero_ps();
    for (int dy = 0; dy < 3; ++dy)
      for (int dx = 0; dx < 3; ++dx) {
        const __m128 t = bilinearSum(fx[dx], fy[dy], [&](int r, int c) { return toM128(rows.at(r, c)); });
        blur = _mm_add_ps(blur, _mm_mul_ps(t, _mm_set1_ps(kTent[dx] * kTent[dy])));
      }
    const float4 large = v.largeTex.Load({int(x0 + i), int(y), 0});
    float4 o = fromM128(_mm_add_ps(toM128(large), _mm_mul_ps(blur, intensity)));
    o.w = 1.0f;
    out[i] = o;
  }
}

void bloomDownRun(const BloomDownViews& v, const BloomDownConstants& k, uint32_t x0, uint32_t y, uint32_t n,
                  const float2* uvs, float4* out) {
  const Size s = sizeOf(v.tex);
  thread_local TexelRows rows;
  int r0, r1, c0, c1;
  if (n == 0 || !bilinearClampedApplies(v.tex, v.bilinear) || !sampledRange(uvs, n, s.w, s.h, r0, r1, c0, c1)) {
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
  auto texel = [&](int x, int yy) { return rows.at(std::clamp(yy, 0, s.h - 1), std::clamp(x, 0, s.w - 1)); };
  const float alpha = std::max(1.0f / float(k.sampleIdx), 0.1f);
  for (uint32_t i = 0; i < n; ++i) {
    const int px = int(x0 + i);
    const float4 current = texel(px, int(y));
    const float4 vel = load(v.velocityTex, uint2(uint32_t(px), y));
    const float2 prevUV{uvs[i].x + vel.x / float(s.w), uvs[i].y + vel.y / float(s.h)};
    float4* o = out + 2 * i;
    if (!(prevUV.x >= 0.0f && prevUV.x <= 1.0f && prevUV.y >= 0.0f && prevUV.y <= 1.0f)) {
      o[0] = o[1] = current;
      continue;
    }
    float3 lo = rgb(current), hi = lo;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        if (!dx && !dy) continue;
        const float3 c = rgb(texel(px + dx, int(y) + dy));
        lo = swd::min(lo, c);
        hi = swd::max(hi, c);
      }
    const float3 history =
        swd::clamp(rgb(bilinearClamped(v.prevTex, v.bilinear, prevUV.x, prevUV.y)), lo, hi);
    const float3 result = history + (rgb(current) - history) * alpha;
    o[0] = o[1] = float4(result, 1.0f);
  }
}

}  // namespace post
