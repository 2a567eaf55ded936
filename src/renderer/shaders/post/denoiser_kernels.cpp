// The spatiotemporal variance-guided filter: the temporal pass reprojects and accumulates
// colour, luminance moments and history length; the spatial pass is one step of a 5 x 5
// a-trous wavelet whose taps stop at edges of instance, normal, depth and luminance.
#include <algorithm>
#include <cmath>
#include <vector>

#include "renderer/shaders/hlsl_records.h"
#include "renderer/shaders/post/post_common.h"
#include "renderer/shaders/post/post_kernels.h"
#include "renderer/shaders/post/post_simd.h"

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

using namespace simd;

// The texels of one tap row as the wavelet reads them, a plane per quantity. Columns
// outside the image carry a NaN instance, which no pixel's matches.
struct TapRow {
  float* ex;  // encoded normal
  float* ey;
  float* z;   // depth
  float* id;
  float* xr;  // demodulated light
  float* xg;
  float* xb;
  float* l;   // its luminance
  float* variance;
  float* ar;  // safe albedo and additional light, for the centre row only
  float* ag;
  float* ab;
  float* dr;
  float* dg;
  float* db;
};
constexpr int kPlanes = 15;

// Fills columns [c0, c0 + span) of row `ty` (inside the image) of `row`, and its padding
// up to `pitch` as outside.
void fillTapRow(const SpatialViews& v, const Size& s, int ty, int c0, int span, int pitch, bool centre,
                const TapRow& row) {
  const float nan = __builtin_nanf("");
  for (int i = 0; i < pitch; ++i) {
    const int tx = c0 + i;
    if (i >= span || tx < 0 || tx >= s.w) {
      row.id[i] = nan;
      row.ex[i] = row.ey[i] = row.z[i] = row.xr[i] = row.xg[i] = row.xb[i] = row.variance[i] = 0.0f;
      row.ar[i] = row.ag[i] = row.ab[i] = 1.0f, row.dr[i] = row.dg[i] = row.db[i] = 0.0f;
      continue;
    }
    const float4 nd = v.normDepthId.Load({tx, ty, 0});
    const float4 c = v.colorVar.Load({tx, ty, 0});
    const float4 a = v.texAlbedo.Load({tx, ty, 0});
    const float4 d = v.texAdditional.Load({tx, ty, 0});
    row.ex[i] = nd.x, row.ey[i] = nd.y, row.z[i] = nd.z, row.id[i] = nd.w;
    row.xr[i] = c.x, row.xg[i] = c.y, row.xb[i] = c.z, row.variance[i] = c.w;
    row.ar[i] = a.x, row.ag[i] = a.y, row.ab[i] = a.z;
    row.dr[i] = d.x, row.dg[i] = d.y, row.db[i] = d.z;
  }
  // Demodulation as the pixel kernel's, four columns at a time (the planes are padded).
  const vf threshold = splat(1e-3f), one = splat(1.0f), zero = splat(0.0f);
  for (int i = 0; i < pitch; i += kLanes) {
    const vf ar = loadu(row.ar + i), ag = loadu(row.ag + i), ab = loadu(row.ab + i);
    const vf sr = select(ar > threshold, ar, one), sg = select(ag > threshold, ag, one),
             sb = select(ab > threshold, ab, one);
    const vf xr = max(loadu(row.xr + i) - loadu(row.dr + i), zero) / sr;
    const vf xg = max(loadu(row.xg + i) - loadu(row.dg + i), zero) / sg;
    const vf xb = max(loadu(row.xb + i) - loadu(row.db + i), zero) / sb;
    storeu(row.xr + i, xr), storeu(row.xg + i, xg), storeu(row.xb + i, xb);
    storeu(row.l + i, xr * 0.2126f + xg * 0.7152f + xb * 0.0722f);
    storeu(row.variance + i, max(loadu(row.variance + i), zero));
    if (centre) storeu(row.ar + i, sr), storeu(row.ag + i, sg), storeu(row.ab + i, sb);
  }
}

struct Normals {
  vf x, y, z;
};

// octDecodeNormal, lane by lane.
Normals octDecode(const vf& ex, const vf& ey) {
  const vf zero = splat(0.0f);
  vf x = ex, y = ey;
  const vf z = (splat(1.0f) - abs(ex)) - abs(ey);
  const vf t = select(z < zero, -z, zero);
  x = x + select(x >= zero, -t, t);
  y = y + select(y >= zero, -t, t);
  const vf l = simd::sqrt((x * x + y * y) + z * z);
  const vi some = l > zero;
  return {select(some, x / l, zero), select(some, y / l, zero), select(some, z / l, splat(1.0f))};
}

}  // namespace

void spatialRun(const SpatialViews& v, const SpatialConstants& k, uint32_t x0, uint32_t y, uint32_t n, float4* out) {
  const Size s = sizeOf(v.colorVar);
  const int step = 1 << std::clamp(k.waveletIteration, 0, 15);
  // Worth it only while the taps of the run overlap; otherwise pixel by pixel.
  if (!k.enabled || int(y) >= s.h || 4 * step >= 3 * int(n) || n == 0) {
    for (uint32_t i = 0; i < n; ++i) spatialKernel(v, k, {uint2(x0 + i, y), float2(0.0f, 0.0f)}, out + i);
    return;
  }
  // Columns the taps of the run's lane groups read (the last group padded to four).
  const int groups = int(n + kLanes - 1) / kLanes;
  const int c0 = int(x0) - 2 * step;
  const int span = groups * kLanes + 4 * step;
  const int pitch = (span + kLanes - 1) / kLanes * kLanes;
  thread_local std::vector<float> planes;
  planes.resize(size_t(pitch) * kPlanes * 5);
  TapRow rows[5];
  bool rowInside[5];
  for (int r = 0; r < 5; ++r) {
    float* p = planes.data() + size_t(r) * kPlanes * pitch;
    float** f = &rows[r].ex;
    for (int q = 0; q < kPlanes; ++q) f[q] = p + size_t(q) * pitch;
    const int ty = int(y) + (r - 2) * step;
    rowInside[r] = ty >= 0 && ty < s.h;
    if (rowInside[r]) fillTapRow(v, s, ty, c0, span, pitch, r == 2, rows[r]);
  }
  float reach[5][5];
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) reach[dy + 2][dx + 2] = float(step) * std::sqrt(float(dx * dx + dy * dy));

  // spatialKernel's arithmetic in its order, four pixels a time; the exponential is the
  // polynomial's.
  const TapRow& c = rows[2];
  const vf zero = splat(0.0f);
  const float sigmaScale = std::max(8.0f * k.strength, 1e-3f);
  for (int g = 0; g < groups; ++g) {
    const int at = 2 * step + g * kLanes;  // the group's centre column in the planes
    const vf ex = loadu(c.ex + at), ey = loadu(c.ey + at), depth = loadu(c.z + at), id = loadu(c.id + at);
    const Normals here = octDecode(ex, ey);
    const vf xr = loadu(c.xr + at), xg = loadu(c.xg + at), xb = loadu(c.xb + at);
    const vf lC = loadu(c.l + at), varianceC0 = loadu(c.variance + at);
    const vf ar = loadu(c.ar + at), ag = loadu(c.ag + at), ab = loadu(c.ab + at);
    const vf albedoLum = max(ar * 0.2126f + ag * 0.7152f + ab * 0.0722f, splat(1e-3f));
    const vf varianceC = varianceC0 / (albedoLum * albedoLum);
    const vf sigmaL = sigmaScale * simd::sqrt(varianceC) + 1e-6f;
    const vf depthScale = 0.02f * max(abs(depth), splat(1e-3f));

    const float w0 = kAtrous[2] * kAtrous[2];
    vf weightSum = splat(w0);
    vf sr = xr * w0, sg = xg * w0, sb = xb * w0;
    vf varianceSum = (w0 * w0) * varianceC0;
    for (int dy = -2; dy <= 2; ++dy) {
      if (!rowInside[dy + 2]) continue;
      const TapRow& row = rows[dy + 2];
      for (int dx = -2; dx <= 2; ++dx) {
        if (!dx && !dy) continue;
        const int q = at + dx * step;
        vi m = loadu(row.id + q) == id;
        if (!any(m)) continue;
        const vf qx = loadu(row.ex + q), qy = loadu(row.ey + q);
        const vi differs = (qx != ex) | (qy != ey);
        vf wN = splat(1.0f);
        if (any(differs & m)) {
          const Normals nq = octDecode(qx, qy);
          vf d = max((here.x * nq.x + here.y * nq.y) + here.z * nq.z, zero);
          for (int j = 0; j < 7; ++j) d *= d;
          wN = select(differs, d, wN);
          m &= ~(differs & (d <= zero));
        }
        const vf depthTerm = abs(depth - loadu(row.z + q)) / (depthScale * reach[dy + 2][dx + 2] + 1e-4f);
        const vf e = expNonPositive(-(depthTerm + abs(lC - loadu(row.l + q)) / sigmaL));
        const vf w = select(m, (kAtrous[dx + 2] * kAtrous[dy + 2]) * wN * e, zero);
        weightSum += w;
        sr += select(m, loadu(row.xr + q) * w, zero);
        sg += select(m, loadu(row.xg + q) * w, zero);
        sb += select(m, loadu(row.xb + q) * w, zero);
        varianceSum += select(m, w * w * loadu(row.variance + q), zero);
      }
    }
    float o[4][kLanes], idL[kLanes];
    storeu(o[0], sr / weightSum * ar + loadu(c.dr + at));
    storeu(o[1], sg / weightSum * ag + loadu(c.dg + at));
    storeu(o[2], sb / weightSum * ab + loadu(c.db + at));
    storeu(o[3], varianceSum / (weightSum * weightSum));
    storeu(idL, id);
    const int first = g * kLanes, count = std::min(kLanes, int(n) - first);
    for (int j = 0; j < count; ++j) {
      const int px = int(x0) + first + j;
      out[first + j] = idL[j] == 0.0f ? v.colorVar.Load({px, int(y), 0}) : float4(o[0][j], o[1][j], o[2][j], o[3][j]);
    }
  }
}

}  // namespace post
