#include "renderer/shaders/post/post_kernels.h"

#include <algorithm>
#include <cmath>

#include "renderer/shaders/display_transform.h"
#include "renderer/shaders/hlsl_records.h"
#include "renderer/shaders/post/post_common.h"
#include "renderer/shaders/post/post_rows.h"

namespace post {

namespace {

// Texel x of row y of `t`, from `row` (that row converted) where it holds it.
[[gnu::always_inline]] inline float4 loadHeld(const Texture2D<float4>& t, const TexelRows& row, bool held,
                                              const uint2& p) {
  return held ? row.at(int(p.y), int(p.x)) : load(t, p);
}

}  // namespace

namespace {

// A channel as the passes after the combine may take it: in the half range, where the
// display shows infinity as it shows the range's end, and 0 for one that is not a number
// (what the display shows for it), so that no filter spreads either over the image.
[[gnu::always_inline]] inline float boundedChannel(float c) {
  return c == c ? clampHalf(c) : 0.0f;
}

// The combined colour of a pixel from its raw and denoised colours and the frozen image,
// read only where the constants use them.
template <class Raw, class Denoised, class Frozen>
[[gnu::always_inline]] inline float3 combined(const CombineConstants& k, const Raw& raw,
                                              const Denoised& denoised, const Frozen& frozen) {
  float3 colour = k.denoiserEnabled ? rgb(denoised()) : rgb(raw());
  // While the accumulated image takes over, the last image from before the blend fades out.
  if (k.denoiserBlend > 0.00001f) {
    const float3 before = rgb(frozen());
    const float t = std::min(k.denoiserBlend, 1.0f);
    colour = before + (rgb(raw()) - before) * t;
  }
  return {boundedChannel(colour.x), boundedChannel(colour.y), boundedChannel(colour.z)};
}

}  // namespace

void combineKernel(const CombineViews& v, const CombineConstants& k, const PassPixel& p, float4* out) {
  const float3 colour = combined(
      k, [&] { return load(v.texCurrColor, p.pixel); }, [&] { return load(v.tex, p.pixel); },
      [&] { return load(v.texBlend, p.pixel); });
  out[0] = float4(colour, 1.0f);
  const float4 vel = load(v.texVel, p.pixel);
  out[1] = float4(vel.x, vel.y, 0.0f, 0.0f);
}

void combineRun(const CombineViews& v, const CombineConstants& k, uint32_t x, uint32_t y, uint32_t n,
                float4* out) {
  // The rows the run reads, converted once where they lie inside their textures.
  thread_local TexelRows rows[4];
  const Texture2D<float4>* textures[4] = {&v.texCurrColor, &v.tex, &v.texBlend, &v.texVel};
  const bool used[4] = {true, k.denoiserEnabled != 0, k.denoiserBlend > 0.00001f, true};
  bool held[4];
  for (int i = 0; i < 4; ++i) {
    const Texture2D<float4>& t = *textures[i];
    held[i] = used[i] && n > 1 && y < t.height0 && x + n <= t.width0;
    if (held[i]) rows[i].fill(t, int(y), int(y), int(x), int(x + n) - 1);
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint2 p(x + i, y);
    const float3 colour = combined(
        k, [&] { return loadHeld(v.texCurrColor, rows[0], held[0], p); },
        [&] { return loadHeld(v.tex, rows[1], held[1], p); },
        [&] { return loadHeld(v.texBlend, rows[2], held[2], p); });
    out[2 * i] = float4(colour, 1.0f);
    const float4 vel = loadHeld(v.texVel, rows[3], held[3], p);
    out[2 * i + 1] = float4(vel.x, vel.y, 0.0f, 0.0f);
  }
}

void taaKernel(const TAAViews& v, const TAAConstants& k, const PassPixel& p, float4* out) {
  const float4 current = load(v.colorTex, p.pixel);
  if (!k.enabled || k.sampleIdx <= 1) {
    out[0] = out[1] = current;
    return;
  }
  const Size s = sizeOf(v.colorTex);
  const float4 vel = load(v.velocityTex, p.pixel);
  const float2 prevUV{p.uv.x + vel.x / float(s.w), p.uv.y + vel.y / float(s.h)};
  if (!(prevUV.x >= 0.0f && prevUV.x <= 1.0f && prevUV.y >= 0.0f && prevUV.y <= 1.0f)) {
    out[0] = out[1] = current;
    return;
  }
  // The history is held inside the current neighbourhood, so that what was disoccluded
  // or changed does not ghost.
  float3 lo = rgb(current), hi = lo;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      if (!dx && !dy) continue;
      const float3 c = rgb(loadClamped(v.colorTex, s, int(p.pixel.x) + dx, int(p.pixel.y) + dy));
      lo = swd::min(lo, c);
      hi = swd::max(hi, c);
    }
  const float3 history = swd::clamp(rgb(v.prevTex.SampleLevel(v.bilinear, prevUV, 0)), lo, hi);
  const float alpha = std::max(1.0f / float(k.sampleIdx), 0.1f);
  const float3 result = history + (rgb(current) - history) * alpha;
  out[0] = out[1] = float4(result, 1.0f);
}

void bloomDownKernel(const BloomDownViews& v, const BloomDownConstants& k, const PassPixel& p, float4* out) {
  const Size s = sizeOf(v.tex);
  const float tx = 1.0f / float(std::max(s.w, 1)), ty = 1.0f / float(std::max(s.h, 1));
  float3 sum{0.0f, 0.0f, 0.0f};
  for (int i = 0; i < 4; ++i) {
    const float2 uv{p.uv.x + ((i & 1) ? tx : -tx), p.uv.y + ((i & 2) ? ty : -ty)};
    float3 c = rgb(v.tex.SampleLevel(v.bilinear, uv, 0));
    if (k.iteration == 0) {
      // Only light above the threshold blooms; what lies below adds exactly nothing.
      const float l = luminance(c);
      c = l > k.threshold ? c * ((l - k.threshold) / l) : float3(0.0f);
    }
    sum = sum + c;
  }
  out[0] = float4(sum * 0.25f, 1.0f);
}

void bloomUpKernel(const BloomUpViews& v, const BloomUpConstants& k, const PassPixel& p, float4* out) {
  const Size s = sizeOf(v.smallTex);
  const float tx = 1.0f / float(std::max(s.w, 1)), ty = 1.0f / float(std::max(s.h, 1));
  static constexpr float kTent[3] = {0.25f, 0.5f, 0.25f};
  float3 blur{0.0f, 0.0f, 0.0f};
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const float2 uv{p.uv.x + float(dx) * tx, p.uv.y + float(dy) * ty};
      blur = blur + rgb(v.smallTex.SampleLevel(v.bilinear, uv, 0)) * (kTent[dx + 1] * kTent[dy + 1]);
    }
  const float4 large = load(v.largeTex, p.pixel);
  out[0] = float4(rgb(large) + blur * k.intensity, 1.0f);
}

namespace {

DisplayTransformParams finalParams(const FinalConstants& k) {
  DisplayTransformParams d;
  d.exposure = k.exposure;
  d.hilightBurn = k.hilightBurn;
  d.applyLUT = k.shouldApplyLUT;
  d.lutAmount = k.lutAmount;
  d.lutIs3D = k.lutIs3D;
  d.lutSideSize = k.lutSideSize;
  d.lutDomainMin = k.lutDomainMin.xyz();
  d.lutScale = k.lutCubeSideInv.xyz();
  return d;
}

float3 debugView(const FinalViews& v, int id, const uint2& q) {
  switch (id) {
    case kDebugRawColour:
      return rgb(load(v.texCurrColor, q));
    case kDebugAlbedo:
      return rgb(load(v.texAlbedo, q));
    case kDebugColourHistory:
      return rgb(load(v.texColorHistory, q));
    case kDebugHistoryLength:
      return float3(load(v.texHistoryCounter, q).x / kMaxHistoryLength);
    case kDebugFiltered:
      return rgb(load(v.texColorVar, q));
    case kDebugVariance:
      return float3(std::sqrt(std::max(load(v.texColorVar, q).w, 0.0f)));
    case kDebugNormal: {
      const float4 nd = load(v.texNormDepthId, q);
      const float3 n = octDecodeNormal({nd.x, nd.y});
      return n * 0.5f + float3(0.5f);
    }
    case kDebugDepth:
      return float3(1.0f / (1.0f + load(v.texNormDepthId, q).z));
    case kDebugVelocity: {
      const float4 vel = load(v.texVel, q);
      return {0.5f + vel.x * 0.05f, 0.5f + vel.y * 0.05f, 0.5f};
    }
    case kDebugAdditional:
      return rgb(load(v.texAdditional, q));
    case kDebugCheckerRaw:
      return rgb(load(v.texCurrColorChecker, q));
    case kDebugCheckerFiltered:
      return rgb(load(v.texColorVarChecker, q));
    case kDebugNoiseLevel:
      return float3(load(v.texNoiseLevel, q).x);
    default:
      return {0.0f, 0.0f, 0.0f};
  }
}

}  // namespace

namespace {

// One pixel of the final pass, the exposure's scale given; `held`, when not null, is the
// pixel's source texel as Load reads it (a pass without overscan).
[[gnu::always_inline]] inline void finalPixel(const FinalViews& v, const FinalConstants& k,
                                              const PassPixel& p, const DisplayTransformParams& d,
                                              float scale, const float4* held, float4* out) {
  const Size s = sizeOf(v.tex);
  uint2 q = p.pixel;
  float4 source;
  if (held) {
    source = *held;
  } else if (k.overscan[0] || k.overscan[1]) {
    // The border rendered for the temporal passes is cut off: the inner image fills the target.
    const float ox = float(k.overscan[0]) / float(std::max(s.w, 1)), oy = float(k.overscan[1]) / float(std::max(s.h, 1));
    const float2 uv{ox + p.uv.x * std::max(1.0f - 2.0f * ox, 0.0f), oy + p.uv.y * std::max(1.0f - 2.0f * oy, 0.0f)};
    source = v.tex.SampleLevel(v.bilinear, uv, 0);
    q = uint2(uint32_t(std::clamp(int(uv.x * float(s.w)), 0, std::max(s.w - 1, 0))),
              uint32_t(std::clamp(int(uv.y * float(s.h)), 0, std::max(s.h - 1, 0))));
  } else {
    source = load(v.tex, q);
  }
  float3 linear = k.debugTextureId == kDebugNone ? rgb(source) : debugView(v, k.debugTextureId, q);
  auto entry = [&](uint32_t i) { return v.lutData[i]; };
  float3 c;
  if (k.debugTextureId == kDebugNone || k.debugTextureId == kDebugRawColour || k.debugTextureId == kDebugColourHistory ||
      k.debugTextureId == kDebugFiltered || k.debugTextureId == kDebugCheckerRaw ||
      k.debugTextureId == kDebugCheckerFiltered || k.debugTextureId == kDebugAdditional) {
    c = displayTransformScaled(linear, d, scale, entry);
  } else {
    c = linear;
  }
  out[0] = float4(swd::saturate(c), 1.0f);
}

}  // namespace

void finalKernel(const FinalViews& v, const FinalConstants& k, const PassPixel& p, float4* out) {
  const DisplayTransformParams d = finalParams(k);
  finalPixel(v, k, p, d, displayExposureScale(d), nullptr, out);
}

void finalRun(const FinalViews& v, const FinalConstants& k, uint32_t x, uint32_t y, uint32_t n,
              const float2* uvs, float4* out) {
  const DisplayTransformParams d = finalParams(k);
  const float scale = displayExposureScale(d);
  // Without overscan each pixel reads its own texel: the run's row converted once.
  thread_local TexelRows row;
  const Size s = sizeOf(v.tex);
  const bool held = n > 1 && !k.overscan[0] && !k.overscan[1] && int(y) < s.h && int(x + n) <= s.w &&
                    uint32_t(s.w) == v.tex.width0 && uint32_t(s.h) == v.tex.height0;
  if (held) row.fill(v.tex, int(y), int(y), int(x), int(x + n) - 1);
  for (uint32_t i = 0; i < n; ++i)
    finalPixel(v, k, {uint2(x + i, y), uvs[i]}, d, scale, held ? &row.at(int(y), int(x + i)) : nullptr,
               out + i);
}

namespace {

// The composition of one pixel; `rows`, when not null, the run's samples of the image,
// the overlay and the gizmos.
[[gnu::always_inline]] inline void composePixel(const ComposeViews& v, const ComposeConstants& k,
                                                const PassPixel& p, const SampledRows* rows, float4* out) {
  auto sample = [&](const Texture2D<float4>& t, int i) {
    return rows ? rows[i].sample(t, v.linear, p.uv) : t.SampleLevel(v.linear, p.uv, 0);
  };
  float3 c = rgb(sample(v.tex, 0));
  if (k.doBlend) {
    const float4 o = sample(v.texOverlay, 1);
    c = c + (rgb(o) - c) * o.w;
  }
  if (k.renderRasterGizmos) {
    const float4 g = sample(v.texRasterGizmos, 2);
    c = c + (rgb(g) - c) * g.w;
  }
  if (k.displayActivePixels) {
    // The maximum filter keeps a single still-sampled pixel visible when the view shrinks.
    const float noise = v.texNoiseLevel.SampleLevel(v.max, p.uv, 0).x;
    if (noise > k.noiseThreshold) c = c + (float3(1.0f, 0.2f, 0.2f) - c) * 0.35f;
  }
  out[0] = float4(c, 1.0f);
}

}  // namespace

void composeKernel(const ComposeViews& v, const ComposeConstants& k, const PassPixel& p, float4* out) {
  composePixel(v, k, p, nullptr, out);
}

void composeRun(const ComposeViews& v, const ComposeConstants& k, uint32_t x, uint32_t y, uint32_t n,
                const float2* uvs, float4* out) {
  thread_local SampledRows rows[3];
  rows[0].prepare(v.tex, v.linear, uvs, n);
  rows[1].held = rows[2].held = false;
  if (k.doBlend) rows[1].prepare(v.texOverlay, v.linear, uvs, n);
  if (k.renderRasterGizmos) rows[2].prepare(v.texRasterGizmos, v.linear, uvs, n);
  for (uint32_t i = 0; i < n; ++i) composePixel(v, k, {uint2(x + i, y), uvs[i]}, rows, out + i);
}

namespace {
float2 xy(const float4& v) { return {v.x, v.y}; }
float lengthSq(const float2& v) { return v.x * v.x + v.y * v.y; }
}  // namespace

void tileMaxKernel(const TileMaxViews& v, const TileMaxConstants& k, const PassPixel& p, float4* out) {
  const Size s = sizeOf(v.velocity);
  const int tile = int(std::max(k.tileSize, 1u));
  const int tilesX = std::max(s.w / tile, 1), tilesY = std::max(s.h / tile, 1);
  // The last tile of a row or column also takes the pixels the division left over.
  const int x0 = int(p.pixel.x) * tile, y0 = int(p.pixel.y) * tile;
  const int x1 = int(p.pixel.x) + 1 >= tilesX ? s.w : std::min(x0 + tile, s.w);
  const int y1 = int(p.pixel.y) + 1 >= tilesY ? s.h : std::min(y0 + tile, s.h);
  float2 best{0.0f, 0.0f};
  float bestSq = 0.0f;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const float2 vel = xy(v.velocity.Load({x, y, 0}));
      const float sq = lengthSq(vel);
      if (sq > bestSq) {
        bestSq = sq;
        best = vel;
      }
    }
  out[0] = float4(best.x, best.y, 0.0f, 0.0f);
}

void neighbourMaxKernel(const NeighbourMaxViews& v, const NeighbourMaxConstants&, const PassPixel& p, float4* out) {
  const Size s = sizeOf(v.tileMax);
  float2 best{0.0f, 0.0f};
  float bestSq = -1.0f;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const int x = int(p.pixel.x) + dx, y = int(p.pixel.y) + dy;
      if (x < 0 || y < 0 || x >= s.w || y >= s.h) continue;
      const float2 vel = xy(v.tileMax.Load({x, y, 0}));
      const float sq = lengthSq(vel);
      if (sq > bestSq) {
        bestSq = sq;
        best = vel;
      }
    }
  out[0] = float4(best.x, best.y, 0.0f, 0.0f);
}

namespace {
float cone(float distance, float speed) { return std::clamp(1.0f - distance / std::max(speed, 1e-3f), 0.0f, 1.0f); }
float cylinder(float distance, float speed) { return 1.0f - swd::smoothstep(0.95f * speed, 1.05f * speed, distance); }
}  // namespace

void motionBlurKernel(const MotionBlurViews& v, const MotionBlurConstants& k, const PassPixel& p, float4* out) {
  const float4 centre = load(v.color, p.pixel);
  // Velocities are per frame; the shutter is open for exposure time x frame rate of it.
  const float shutter = std::clamp(k.exposureTime * k.frameRate, 0.0f, 4.0f);
  const Size tiles = sizeOf(v.neighborMax);
  const int tile = int(std::max(k.tileSize, 1u));
  const int tx = std::min(int(p.pixel.x) / tile, std::max(tiles.w - 1, 0));
  const int ty = std::min(int(p.pixel.y) / tile, std::max(tiles.h - 1, 0));
  const float2 vn = xy(v.neighborMax.Load({tx, ty, 0})) * shutter;
  const float vnLength = std::sqrt(lengthSq(vn));
  if (vnLength < 0.5f) {
    out[0] = centre;
    return;
  }
  const Size s = sizeOf(v.color);
  const float speedC = std::sqrt(lengthSq(xy(load(v.velocity, p.pixel)))) * shutter;
  const float depthC = load(v.nrmDepthId, p.pixel).z;
  float weight = 1.0f / std::max(speedC, 1.0f);
  float3 sum = rgb(centre) * weight;
  constexpr int kSamples = 15;
  for (int i = 0; i < kSamples; ++i) {
    const float t = -0.5f + (float(i) + 0.5f) / float(kSamples);
    // Compared as floats first: a non-finite velocity must not reach the conversion.
    const float fx = std::floor(float(p.pixel.x) + 0.5f + vn.x * t);
    const float fy = std::floor(float(p.pixel.y) + 0.5f + vn.y * t);
    if (!(fx >= 0.0f && fy >= 0.0f && fx < float(s.w) && fy < float(s.h))) continue;
    const int x = int(fx), y = int(fy);
    const float distance = vnLength * std::fabs(t);
    const float depthS = v.nrmDepthId.Load({x, y, 0}).z;
    const float speedS = std::sqrt(lengthSq(xy(v.velocity.Load({x, y, 0})))) * shutter;
    // A sample in front smears over this pixel by its own speed; one behind is seen
    // through this pixel's smear; both moving blur into each other.
    const float front = depthS < depthC ? 1.0f : 0.0f;
    const float w = front * cone(distance, speedS) + (1.0f - front) * cone(distance, speedC) +
                    2.0f * cylinder(distance, speedS) * cylinder(distance, speedC);
    weight += w;
    sum = sum + rgb(v.color.Load({x, y, 0})) * w;
  }
  out[0] = float4(sum / weight, 1.0f);
}

}  // namespace post
