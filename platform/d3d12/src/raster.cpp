// The rasteriser: vertex shading, clipping, triangle and line setup, then tiles of the
// render area in parallel, each drawing every primitive in order (so blending keeps
// submission order) with depth test, pixel shading and blending.
#include <immintrin.h>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <swd/hlsl.h>

#include "executor.h"
#include "format.h"
#include "half_lanes.h"
#include "log.h"
#include "objects.h"
#include "raster.h"
#include "raster_lines.h"
#include "resource.h"
#include "worker_pool.h"

namespace swd {
namespace {

constexpr int kTile = 64;
// Bands of a run form's rows: tall enough that the rows a pass reads around a pixel are
// read again for the rows below (the wavelet keeps its tap rows), short enough that the
// workers share the rows of a render evenly.
constexpr int kSpanTileWidth = 2048, kSpanTileHeight = 24;
// Run forms over this few primitives (a full-screen quad) shade a tile row by row.
constexpr size_t kRowMajorPrimitives = 4;

float4 blendFactor(D3D12_BLEND f, const float4& src, const float4& dst, const float* constant, bool alpha) {
  switch (f) {
    case D3D12_BLEND_ZERO:
      return float4(0.0f);
    case D3D12_BLEND_ONE:
      return float4(1.0f);
    case D3D12_BLEND_SRC_COLOR:
      return src;
    case D3D12_BLEND_INV_SRC_COLOR:
      return float4(1.0f) - src;
    case D3D12_BLEND_SRC_ALPHA:
      return float4(src.w);
    case D3D12_BLEND_INV_SRC_ALPHA:
      return float4(1.0f - src.w);
    case D3D12_BLEND_DEST_ALPHA:
      return float4(dst.w);
    case D3D12_BLEND_INV_DEST_ALPHA:
      return float4(1.0f - dst.w);
    case D3D12_BLEND_DEST_COLOR:
      return dst;
    case D3D12_BLEND_INV_DEST_COLOR:
      return float4(1.0f) - dst;
    case D3D12_BLEND_SRC_ALPHA_SAT: {
      float s = std::min(src.w, 1.0f - dst.w);
      return alpha ? float4(1.0f) : float4(s);
    }
    case D3D12_BLEND_BLEND_FACTOR:
      return {constant[0], constant[1], constant[2], constant[3]};
    case D3D12_BLEND_INV_BLEND_FACTOR:
      return {1 - constant[0], 1 - constant[1], 1 - constant[2], 1 - constant[3]};
    default:
      return float4(1.0f);
  }
}

float blendOp(D3D12_BLEND_OP op, float s, float d) {
  switch (op) {
    case D3D12_BLEND_OP_SUBTRACT:
      return s - d;
    case D3D12_BLEND_OP_REV_SUBTRACT:
      return d - s;
    case D3D12_BLEND_OP_MIN:
      return std::min(s, d);
    case D3D12_BLEND_OP_MAX:
      return std::max(s, d);
    default:
      return s + d;
  }
}

float4 blend(const D3D12_RENDER_TARGET_BLEND_DESC& b, const float4& src, const float4& srcPS,
             const float4& dst, const float* constant) {
  float4 sf = blendFactor(b.SrcBlend, srcPS, dst, constant, false);
  float4 df = blendFactor(b.DestBlend, srcPS, dst, constant, false);
  float sa = blendFactor(b.SrcBlendAlpha, srcPS, dst, constant, true).w;
  float da = blendFactor(b.DestBlendAlpha, srcPS, dst, constant, true).w;
  bool minMax = b.BlendOp == D3D12_BLEND_OP_MIN || b.BlendOp == D3D12_BLEND_OP_MAX;
  bool minMaxA = b.BlendOpAlpha == D3D12_BLEND_OP_MIN || b.BlendOpAlpha == D3D12_BLEND_OP_MAX;
  float4 r;
  for (int i = 0; i < 3; ++i)
    r[i] = minMax ? blendOp(b.BlendOp, src[i], dst[i]) : blendOp(b.BlendOp, src[i] * sf[i], dst[i] * df[i]);
  r.w = minMaxA ? blendOp(b.BlendOpAlpha, src.w, dst.w) : blendOp(b.BlendOpAlpha, src.w * sa, dst.w * da);
  return r;
}

bool depthPasses(D3D12_COMPARISON_FUNC f, float z, float stored) {
  switch (f) {
    case D3D12_COMPARISON_FUNC_NEVER:
      return false;
    case D3D12_COMPARISON_FUNC_LESS:
      return z < stored;
    case D3D12_COMPARISON_FUNC_EQUAL:
      return z == stored;
    case D3D12_COMPARISON_FUNC_LESS_EQUAL:
      return z <= stored;
    case D3D12_COMPARISON_FUNC_GREATER:
      return z > stored;
    case D3D12_COMPARISON_FUNC_NOT_EQUAL:
      return z != stored;
    case D3D12_COMPARISON_FUNC_GREATER_EQUAL:
      return z >= stored;
    default:
      return true;
  }
}

struct Target {
  uint8_t* base = nullptr;
  uint32_t rowPitch = 0, bpp = 0, width = 0, height = 0;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  uint8_t* at(int x, int y) const { return base + uint64_t(y) * rowPitch + uint64_t(x) * bpp; }
};

Target targetOf(const Descriptor& d) {
  Target t;
  if (!d.data || !d.subresources) return t;
  const SubresourceLayout& l = d.subresources[d.firstMip + d.firstSlice * d.resourceMips];
  t.base = d.data + l.offset;
  t.rowPitch = l.rowPitch;
  t.bpp = formatSize(d.format);
  t.width = l.width;
  t.height = l.height;
  t.format = d.format;
  return t;
}

struct DrawSetup {
  const PipelineState* pipeline;
  const Bindings* pixelBindings;
  PixelFunction ps;
  PixelSpanFunction span;  // the run form of ps, taken when no depth is tested or written
  uint32_t varyings;       // read by the pixel shader
  uint32_t stride;         // varyings kept per post vertex
  Target targets[8];
  uint32_t targetCount;
  Target depth;
  bool depthTest, depthWrite;
  int x0, y0, x1, y1;  // render area, exclusive end
  const float* blendConstant;
  uint64_t serial;  // the draw's number, for the run forms' caches
};

// Draws are numbered from 1 across devices and queues.
std::atomic<uint64_t> drawSerial{0};

// Perspective-correct interpolation of the varyings the pixel shader reads; `b` are the
// screen weights. Written relative to the first vertex so that a varying equal at all
// vertices comes out exactly.
void interpolate(const DrawSetup& s, const RasterScratch& r, const Primitive& p, uint32_t n, const float* b,
                 float invW, float4* inputs) {
  float pw[3];
  for (uint32_t k = 0; k < n; ++k) pw[k] = invW > 0 ? b[k] * r.post[p.first + k].invW / invW : b[k];
  for (uint32_t v = 0; v < s.varyings; ++v) {
    const float4& v0 = r.postVaryings[size_t(p.first) * s.stride + v];
    float4 a = v0;
    for (uint32_t k = 1; k < n; ++k) a += (r.postVaryings[size_t(p.first + k) * s.stride + v] - v0) * pw[k];
    inputs[v] = a;
  }
}

const D3D12_RENDER_TARGET_BLEND_DESC& blendOf(const DrawSetup& s, uint32_t i) {
  const D3D12_BLEND_DESC& bd = s.pipeline->blend;
  return bd.RenderTarget[bd.IndependentBlendEnable ? i : 0];
}

// Writes output `written` of a shaded pixel to render target i, blended and masked.
void writeTarget(const DrawSetup& s, uint32_t i, const PixelTarget& written, int x, int y) {
  const Target& t = s.targets[i];
  if (!t.base) return;
  const D3D12_RENDER_TARGET_BLEND_DESC& rb = blendOf(s, i);
  uint8_t mask = rb.RenderTargetWriteMask;
  if (!mask) return;
  uint8_t* p8 = t.at(x, y);
  if (written.integer) {  // bit for bit; integer targets do not blend
    uint4 out = written.bits;
    if (mask != D3D12_COLOR_WRITE_ENABLE_ALL) {
      uint4 dst = loadTexelUint(t.format, p8);
      for (int c = 0; c < 4; ++c)
        if (!(mask & (1 << c))) out[c] = dst[c];
    }
    storeTexelUint(t.format, p8, out);
    return;
  }
  float4 out = written.value();
  if (rb.BlendEnable || mask != D3D12_COLOR_WRITE_ENABLE_ALL) {
    float4 dst;
    if (!detail::loadFast(t.format, p8, dst)) dst = loadTexel(t.format, p8);
    if (rb.BlendEnable) out = blend(rb, out, out, dst, s.blendConstant);
    for (int c = 0; c < 4; ++c)
      if (!(mask & (1 << c))) out[c] = dst[c];
  }
  // Blended overlays land on 8-bit targets; the same encoding storeTexel gives, inline.
  if (t.format == DXGI_FORMAT_R8G8B8A8_UNORM) {
    for (int c = 0; c < 4; ++c) p8[c] = uint8_t(uint32_t(std::lrint(std::clamp(out[c], 0.0f, 1.0f) * 255.0f)));
    return;
  }
  if (!detail::storeFast(t.format, p8, out)) storeTexel(t.format, p8, out);
}

// Writes a shaded pixel's outputs to the render targets.
void writeTargets(const DrawSetup& s, const PixelTarget* written, int x, int y) {
  for (uint32_t i = 0; i < s.targetCount; ++i) writeTarget(s, i, written[i], x, y);
}

// The first `halves` of four converted channels into a texel. Sizes the compiler sees,
// so that no copy is a call.
inline void storeHalves(uint8_t* at, const Halves4& h, uint32_t halves) {
  if (halves == 4)
    std::memcpy(at, &h, 8);
  else if (halves == 2)
    std::memcpy(at, &h, 4);
  else
    std::memcpy(at, &h, 2);
}

// Plain writes of target i of a run's pixels to a half format of `halves` channels by the
// F16C conversion, up to the first pixel with an integer output (returned; n when none).
// Four-channel texels go two at a time where neither pixel is discarded or integer.
[[gnu::target("avx,f16c")]] uint32_t writeHalvesF16C(uint8_t* row, const PixelTarget* written, uint32_t i,
                                                     const bool* discarded, uint32_t n, uint32_t halves) {
  uint32_t j = 0;
  if (halves == 4)
    for (; j + 2 <= n; j += 2) {
      const PixelTarget& a = written[size_t(j) * kMaxRenderTargets + i];
      const PixelTarget& b = written[size_t(j + 1) * kMaxRenderTargets + i];
      if (discarded[j] || discarded[j + 1] || a.integer || b.integer) break;
      const __m256 f = _mm256_set_m128(_mm_loadu_ps(reinterpret_cast<const float*>(&b.bits)),
                                       _mm_loadu_ps(reinterpret_cast<const float*>(&a.bits)));
      __m128i h = _mm256_cvtps_ph(f, _MM_FROUND_TO_NEAREST_INT);
      const __m256 unordered = _mm256_cmp_ps(f, f, _CMP_UNORD_Q);
      if (_mm256_movemask_ps(unordered)) {
        // NaNs as floatsToHalvesF16C makes them: the quiet NaN of their sign.
        const __m128i nan = _mm_packs_epi32(_mm_castps_si128(_mm256_castps256_ps128(unordered)),
                                            _mm_castps_si128(_mm256_extractf128_ps(unordered, 1)));
        const __m128i quiet =
            _mm_or_si128(_mm_and_si128(h, _mm_set1_epi16(short(0x8000))), _mm_set1_epi16(0x7E00));
        h = _mm_or_si128(_mm_andnot_si128(nan, h), _mm_and_si128(nan, quiet));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + size_t(j) * 8), h);
    }
  for (; j < n; ++j) {
    if (discarded[j]) continue;
    const PixelTarget& w = written[size_t(j) * kMaxRenderTargets + i];
    if (w.integer) return j;
    Bits4 b;
    std::memcpy(&b, &w.bits, sizeof b);
    storeHalves(row + size_t(j) * halves * 2, floatsToHalvesF16C(b), halves);
  }
  return n;
}

// Writes the outputs of a run's pixels, target by target; plain writes to float formats
// without the per-pixel format switch.
void writeSpanTargets(const DrawSetup& s, const PixelTarget* written, const bool* discarded, int x, int y,
                      uint32_t n) {
  for (uint32_t i = 0; i < s.targetCount; ++i) {
    const Target& t = s.targets[i];
    if (!t.base) continue;
    const D3D12_RENDER_TARGET_BLEND_DESC& rb = blendOf(s, i);
    const bool plain = !rb.BlendEnable && rb.RenderTargetWriteMask == D3D12_COLOR_WRITE_ENABLE_ALL;
    // Channels of a half or float format written (its first ones), 0 for the others.
    uint32_t halves = 0, floats = 0;
    bool unorm8 = false;  // RGBA8_UNORM
    if (plain) {
      switch (t.format) {
        case DXGI_FORMAT_R16G16B16A16_FLOAT:
          halves = 4;
          break;
        case DXGI_FORMAT_R16G16_FLOAT:
          halves = 2;
          break;
        case DXGI_FORMAT_R16_FLOAT:
          halves = 1;
          break;
        case DXGI_FORMAT_R32G32B32A32_FLOAT:
          floats = 4;
          break;
        case DXGI_FORMAT_R32G32_FLOAT:
          floats = 2;
          break;
        case DXGI_FORMAT_R32_FLOAT:
          floats = 1;
          break;
        case DXGI_FORMAT_R8G8B8A8_UNORM:
          unorm8 = true;
          break;
        default:
          break;
      }
    }
    uint8_t* row = t.at(x, y);
    static const bool f16c = processorHasF16C();
    const uint32_t first = halves && f16c ? writeHalvesF16C(row, written, i, discarded, n, halves) : 0;
    for (uint32_t j = first; j < n; ++j) {
      if (discarded[j]) continue;
      const PixelTarget& w = written[size_t(j) * kMaxRenderTargets + i];
      if (w.integer || !(halves || floats || unorm8)) {
        writeTarget(s, i, w, x + int(j), y);
      } else if (unorm8) {
        // storeTexel's lrint(clamp(v, 0, 1) * 255) in four lanes: a NaN, which clamp keeps
        // and lrint makes a value whose low byte is 0, is 0 here as well.
        const __m128 v = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&w.bits)));
        const __m128 c = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
        const __m128i q = _mm_cvtps_epi32(_mm_mul_ps(c, _mm_set1_ps(255.0f)));
        const __m128i b = _mm_packus_epi16(_mm_packs_epi32(q, q), _mm_setzero_si128());
        const uint32_t texel = uint32_t(_mm_cvtsi128_si32(b));
        std::memcpy(row + size_t(j) * 4, &texel, 4);
      } else if (halves) {
        Bits4 b;
        std::memcpy(&b, &w.bits, sizeof b);
        storeHalves(row + size_t(j) * halves * 2, floatsToHalves(b), halves);
      } else {
        uint8_t* at = row + size_t(j) * floats * 4;
        if (floats == 4)
          std::memcpy(at, &w.bits, 16);
        else if (floats == 2)
          std::memcpy(at, &w.bits, 8);
        else
          std::memcpy(at, &w.bits, 4);
      }
    }
  }
}

// Shades one pixel and writes its outputs; `b` are the screen weights.
void shadePixel(const DrawSetup& s, const RasterScratch& r, const Primitive& p, uint32_t n, const float* b,
                float z, float invW, int x, int y, uint32_t worker) {
  if (s.depthTest || s.depthWrite) {
    if (!s.depth.base) return;
    uint8_t* dp = s.depth.at(x, y);
    float stored = loadTexel(s.depth.format, dp).x;
    if (s.depthTest && !depthPasses(s.pipeline->depthStencil.DepthFunc, z, stored)) return;
    if (!s.ps && s.depthWrite) {
      storeTexel(s.depth.format, dp, {z, 0, 0, 0});
      return;
    }
  }
  if (!s.ps) return;
  PixelContext ctx;
  ctx.bindings = s.pixelBindings;
  ctx.worker = worker;
  ctx.position = {float(x) + 0.5f, float(y) + 0.5f, z, invW > 0 ? 1.0f / invW : 0.0f};
  ctx.primitiveID = p.id;
  ctx.frontFace = p.frontFace;
  float4 inputs[kMaxVaryings];
  interpolate(s, r, p, n, b, invW, inputs);
  ctx.inputs = inputs;
  s.ps(ctx);
  if (ctx.discarded) return;
  if (s.depthWrite) storeTexel(s.depth.format, s.depth.at(x, y), {z, 0, 0, 0});
  writeTargets(s, ctx.targets, x, y);
}

// What a run of pixels is shaded with, kept by each thread across draws.
struct SpanScratch {
  std::vector<float4> inputs, positions;
  std::vector<PixelTarget> targets;
  std::unique_ptr<bool[]> discarded;
  uint32_t pixels = 0;
  void reserve(uint32_t n, uint32_t varyings) {
    if (inputs.size() < size_t(n) * varyings) inputs.resize(size_t(n) * varyings);
    if (n <= pixels) return;
    positions.resize(n);
    targets.resize(size_t(n) * kMaxRenderTargets);
    discarded = std::make_unique<bool[]>(n);
    pixels = n;
  }
  const PixelTarget* targetsOf(uint32_t i) const { return targets.data() + size_t(i) * kMaxRenderTargets; }
};

SpanScratch& spanScratch() {
  thread_local SpanScratch scratch;
  return scratch;
}

// Shades the run of `n` pixels from (x, y) of one primitive with the run form of the shader.
void shadeSpan(const DrawSetup& s, SpanScratch& sc, const Primitive& p, int x, int y, uint32_t n,
               uint32_t worker) {
  std::memset(sc.discarded.get(), 0, n);
  // Target by target, a store a pixel.
  for (uint32_t t = 0; t < s.targetCount; ++t) {
    PixelTarget* target = sc.targets.data() + t;
    for (uint32_t i = 0; i < n; ++i, target += kMaxRenderTargets) *target = PixelTarget{};
  }
  PixelSpanContext ctx;
  ctx.bindings = s.pixelBindings;
  ctx.worker = worker;
  ctx.x = x;
  ctx.y = y;
  ctx.count = n;
  ctx.varyings = s.varyings;
  ctx.inputs = sc.inputs.data();
  ctx.positions = sc.positions.data();
  ctx.targets = sc.targets.data();
  ctx.discarded = sc.discarded.get();
  ctx.primitiveID = p.id;
  ctx.frontFace = p.frontFace;
  ctx.draw = s.serial;
  s.span(ctx);
  writeSpanTargets(s, sc.targets.data(), sc.discarded.get(), x, y, n);
}

// The varyings and positions of the pixels [from, to) of row py of a triangle whose
// vertices all have w = 1: the first vertex's varyings plus its differences d1, d2 to
// the others, by the weights of edges 1 and 2. Four pixels' weights at a time, each lane
// the operations of the pixel alone, so the values are the same to the bit.
void unitWRun(const PostVertex& a, const PostVertex& b, const PostVertex& c, float inv, float py, int from,
              int to, const float4* base, const float4* d1, const float4* d2, uint32_t varyings,
              SpanScratch& spans) {
  // edge 1 = (a.x - c.x) (py - c.y) - (a.y - c.y) (px - c.x), edge 2 likewise from a to b.
  const __m128 e1Row = _mm_set1_ps((a.x - c.x) * (py - c.y)), e1Slope = _mm_set1_ps(a.y - c.y);
  const __m128 e2Row = _mm_set1_ps((b.x - a.x) * (py - a.y)), e2Slope = _mm_set1_ps(b.y - a.y);
  const __m128 cx = _mm_set1_ps(c.x), ax = _mm_set1_ps(a.x), inv4 = _mm_set1_ps(inv);
  const __m128 az = _mm_set1_ps(a.z), dz1 = _mm_set1_ps(b.z - a.z), dz2 = _mm_set1_ps(c.z - a.z);
  const __m128 pyv = _mm_set1_ps(py), one = _mm_set1_ps(1.0f);
  for (int x = from; x < to; x += 4) {
    const __m128 px = _mm_add_ps(
        _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(x), _mm_setr_epi32(0, 1, 2, 3))), _mm_set1_ps(0.5f));
    const __m128 l1 = _mm_mul_ps(_mm_sub_ps(e1Row, _mm_mul_ps(e1Slope, _mm_sub_ps(px, cx))), inv4);
    const __m128 l2 = _mm_mul_ps(_mm_sub_ps(e2Row, _mm_mul_ps(e2Slope, _mm_sub_ps(px, ax))), inv4);
    const __m128 z = _mm_add_ps(_mm_add_ps(az, _mm_mul_ps(l1, dz1)), _mm_mul_ps(l2, dz2));
    // Channel vectors over the four pixels, turned into a float4 per pixel.
    const int count = std::min(4, to - x);
    const size_t first = size_t(x - from);
    auto store = [&](__m128 c0, __m128 c1, __m128 c2, __m128 c3, float4* out, size_t stride) {
      _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
      _mm_storeu_ps(&out[0].x, c0);
      if (count > 1) _mm_storeu_ps(&out[stride].x, c1);
      if (count > 2) _mm_storeu_ps(&out[2 * stride].x, c2);
      if (count > 3) _mm_storeu_ps(&out[3 * stride].x, c3);
    };
    for (uint32_t v = 0; v < varyings; ++v) {
      __m128 ch[4];
      for (int k = 0; k < 4; ++k)
        ch[k] = _mm_add_ps(_mm_add_ps(_mm_set1_ps(base[v][k]), _mm_mul_ps(_mm_set1_ps(d1[v][k]), l1)),
                           _mm_mul_ps(_mm_set1_ps(d2[v][k]), l2));
      store(ch[0], ch[1], ch[2], ch[3], &spans.inputs[first * varyings + v], varyings);
    }
    store(px, pyv, z, one, &spans.positions[first], 1);
  }
}

void rasterTriangle(const DrawSetup& s, const RasterScratch& r, const Primitive& p, int tx0, int ty0, int tx1,
                    int ty1, uint32_t worker, SpanScratch* spans) {
  const PostVertex& a = r.post[p.first];
  const PostVertex& b = r.post[p.first + 1];
  const PostVertex& c = r.post[p.first + 2];
  float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  int x0 = std::max(tx0, int(std::floor(p.minX))), x1 = std::min(tx1, int(std::ceil(p.maxX)) + 1);
  int y0 = std::max(ty0, int(std::floor(p.minY))), y1 = std::min(ty1, int(std::ceil(p.maxY)) + 1);
  // Top-left rule for the clockwise (positive area) order the setup guarantees.
  auto edgeBias = [](const PostVertex& u, const PostVertex& v) {
    float dy = v.y - u.y, dx = v.x - u.x;
    return (dy == 0 && dx > 0) || dy < 0;
  };
  bool tl0 = edgeBias(b, c), tl1 = edgeBias(c, a), tl2 = edgeBias(a, b);
  float inv = 1.0f / area;
  // Runs of a triangle whose vertices all have w = 1 (full-screen passes): the
  // perspective weights are the screen weights, so the varyings are the first vertex's
  // plus its differences to the others, weighted; the same values interpolate gives.
  const bool unitW =
      spans && a.invW == 1.0f && b.invW == 1.0f && c.invW == 1.0f && s.varyings <= kMaxVaryings;
  float4 base[kMaxVaryings], d1[kMaxVaryings], d2[kMaxVaryings];
  if (unitW)
    for (uint32_t v = 0; v < s.varyings; ++v) {
      base[v] = r.postVaryings[size_t(p.first) * s.stride + v];
      d1[v] = r.postVaryings[size_t(p.first + 1) * s.stride + v] - base[v];
      d2[v] = r.postVaryings[size_t(p.first + 2) * s.stride + v] - base[v];
    }
  auto edge = [&](int k, float px, float py) {
    return k == 0   ? (c.x - b.x) * (py - b.y) - (c.y - b.y) * (px - b.x)
           : k == 1 ? (a.x - c.x) * (py - c.y) - (a.y - c.y) * (px - c.x)
                    : (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
  };
  const bool tl[3] = {tl0, tl1, tl2};
  auto passes = [&](int k, int x, float py) {
    const float e = edge(k, float(x) + 0.5f, py);
    return !(e < 0 || (e == 0 && !tl[k]));
  };
  // Along a row an edge function is a row constant less a fixed multiple of the column,
  // each step rounded, so it is monotone and its test passes over a prefix or a suffix of
  // the row: the covered pixels are one interval, bounded by bisection. Vertices that
  // are not finite take the test at every pixel.
  const bool finite = std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(b.x) && std::isfinite(b.y) &&
                      std::isfinite(c.x) && std::isfinite(c.y);
  for (int y = y0; y < y1; ++y) {
    float py = float(y) + 0.5f;
    int from = x0, to = x1;
    const bool bounded = finite && x1 - x0 > 2;
    if (bounded) {
      for (int k = 0; k < 3 && from < to; ++k) {
        const bool first = passes(k, x0, py), last = passes(k, x1 - 1, py);
        if (first == last) {
          if (!first) to = from;
          continue;
        }
        // The first column whose test differs from column x0's.
        int lo = x0, hi = x1 - 1;
        while (hi - lo > 1) {
          const int mid = lo + (hi - lo) / 2;
          (passes(k, mid, py) == first ? lo : hi) = mid;
        }
        if (first)
          to = std::min(to, hi);
        else
          from = std::max(from, hi);
      }
      if (from >= to) continue;
      if (unitW) {
        // Every pixel of the interval passes: its run without the tests.
        unitWRun(a, b, c, inv, py, from, to, base, d1, d2, s.varyings, *spans);
        shadeSpan(s, *spans, p, from, y, uint32_t(to - from), worker);
        continue;
      }
    }
    int runX = from;
    uint32_t run = 0;  // pixels gathered for the run form, from runX on
    for (int x = from; x < to; ++x) {
      float px = float(x) + 0.5f;
      float e0 = edge(0, px, py);
      float e1 = edge(1, px, py);
      float e2 = edge(2, px, py);
      if (e0 < 0 || e1 < 0 || e2 < 0 || (e0 == 0 && !tl0) || (e1 == 0 && !tl1) || (e2 == 0 && !tl2)) {
        if (run) shadeSpan(s, *spans, p, runX, y, run, worker);
        run = 0;
        continue;
      }
      float l0 = e0 * inv, l1 = e1 * inv, l2 = e2 * inv;
      float z = a.z + l1 * (b.z - a.z) + l2 * (c.z - a.z);
      float invW = a.invW + l1 * (b.invW - a.invW) + l2 * (c.invW - a.invW);
      float weights[3] = {l0, l1, l2};
      if (!spans) {
        shadePixel(s, r, p, 3, weights, z, invW, x, y, worker);
        continue;
      }
      if (!run) runX = x;
      if (unitW) {
        float4* in = &spans->inputs[run * s.varyings];
        for (uint32_t v = 0; v < s.varyings; ++v) in[v] = base[v] + d1[v] * l1 + d2[v] * l2;
        spans->positions[run] = {px, py, z, 1.0f};
      } else {
        interpolate(s, r, p, 3, weights, invW, &spans->inputs[run * s.varyings]);
        spans->positions[run] = {px, py, z, invW > 0 ? 1.0f / invW : 0.0f};
      }
      ++run;
    }
    if (run) shadeSpan(s, *spans, p, runX, y, run, worker);
  }
}

// The line walk (raster_lines.cpp) with this draw's targets; pixels that test depth and
// targets that blend or mask come back to shadePixel and writeTarget.
void rasterLines(const DrawSetup& s, const RasterScratch& r, int tx0, int ty0, int tx1, int ty1,
                 uint32_t worker) {
  LineShading l;
  l.ps = s.ps;
  l.pixelEntry = s.pipeline ? s.pipeline->ps : nullptr, l.serial = s.serial;
  l.bindings = s.pixelBindings;
  l.varyings = s.varyings;
  l.stride = s.stride;
  l.scratch = &r;
  l.targetCount = s.targetCount;
  for (uint32_t i = 0; i < s.targetCount; ++i) {
    const Target& t = s.targets[i];
    const D3D12_RENDER_TARGET_BLEND_DESC& rb = blendOf(s, i);
    l.targets[i] = {t.base, t.rowPitch, t.bpp, t.format,
                    !rb.BlendEnable && rb.RenderTargetWriteMask == D3D12_COLOR_WRITE_ENABLE_ALL};
  }
  l.perPixel = s.depthTest || s.depthWrite;
  struct Draw {
    const DrawSetup& s;
    const RasterScratch& r;
  } draw{s, r};
  l.draw = &draw;
  l.shadePixel = [](const void* d, const Primitive& p, const float* weights, float z, float invW, int x,
                    int y, uint32_t w) {
    const Draw& dr = *static_cast<const Draw*>(d);
    shadePixel(dr.s, dr.r, p, 2, weights, z, invW, x, y, w);
  };
  l.writeTarget = [](const void* d, uint32_t i, const PixelTarget& written, int x, int y) {
    writeTarget(static_cast<const Draw*>(d)->s, i, written, x, y);
  };
  swd::rasterLines(l, tx0, ty0, tx1, ty1, worker);
}

}  // namespace

void clipPolygon(std::vector<float4>& in, std::vector<float4>& out, uint32_t stride, bool depthClip) {
  auto planes = depthClip ? 3 : 2;
  for (int plane = 0; plane < planes; ++plane) {
    out.clear();
    size_t n = in.size() / stride;
    auto dist = [&](size_t v) {
      const float4& p = in[v * stride];
      return plane == 0 ? p.w - 1e-6f : plane == 1 ? p.z : p.w - p.z;
    };
    for (size_t i = 0; i < n; ++i) {
      size_t j = (i + 1) % n;
      float di = dist(i), dj = dist(j);
      if (di >= 0) out.insert(out.end(), in.begin() + i * stride, in.begin() + (i + 1) * stride);
      if ((di >= 0) != (dj >= 0)) {
        float t = di / (di - dj);
        for (uint32_t k = 0; k < stride; ++k)
          out.push_back(in[i * stride + k] + (in[j * stride + k] - in[i * stride + k]) * t);
      }
    }
    std::swap(in, out);
    if (in.empty()) return;
  }
}

namespace {

// The front half of a draw: bindings resolved, vertices shaded, primitives set up and
// the area they can reach. False when there is nothing to shade.
bool prepareDraw(Executor& ex, const DrawCmd& c, RasterScratch& r, DrawSetup& s, bool& triangles) {
  RasterState& st = ex.raster;
  PipelineState* pipeline = st.pipeline;
  if (!pipeline || !pipeline->vs || !ex.graphics.signature) {
    log("Draw without a graphics pipeline and root signature; skipped");
    return false;
  }
  if (c.count == 0 || c.instances == 0) return false;
  bool strip;
  switch (st.topology) {
    case D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST:
      triangles = true, strip = false;
      break;
    case D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP:
      triangles = true, strip = true;
      break;
    case D3D_PRIMITIVE_TOPOLOGY_LINELIST:
      triangles = false, strip = false;
      break;
    case D3D_PRIMITIVE_TOPOLOGY_LINESTRIP:
      triangles = false, strip = true;
      break;
    default:
      notImplemented("Draw with this primitive topology");
      return false;
  }
  if (st.viewportCount == 0) return false;
  if (st.scissorCount == 0) {
    notImplemented("Draw without scissor rectangles (nothing is drawn)");
    return false;
  }
  const RootLayout& layout = ex.graphics.signature->layout();
  if (ex.graphicsDirty) {
    resolveBindings(layout, ex.graphics.arguments, D3D12_SHADER_VISIBILITY_VERTEX, &ex.vertexBindings);
    resolveBindings(layout, ex.graphics.arguments, D3D12_SHADER_VISIBILITY_PIXEL, &ex.pixelBindings);
    ex.graphicsDirty = false;
  }

  // Vertex shading: every vertex of every instance once, in parallel.
  const ShaderEntry& vs = *pipeline->vs;
  uint32_t io = vs.ioCount, stride = 1 + io;
  uint64_t total = uint64_t(c.count) * c.instances;
  // Grown, never shrunk: each vertex's outputs are cleared by the worker that shades it.
  if (r.vertexOut.size() < total * stride) r.vertexOut.resize(total * stride);
  const auto& elements = pipeline->inputLayout;
  // Each element's fetch, found once: its size, whether it is read as integers, and the
  // channels of 32-bit formats, which are copied as they are (the rest 0, w 1).
  struct Fetch {
    uint32_t size = 0, words = 0;
    bool integer = false;
  };
  const size_t elementCount =
      std::min<size_t>(elements.size(), D3D12_IA_VERTEX_INPUT_STRUCTURE_ELEMENT_COUNT);
  Fetch fetches[D3D12_IA_VERTEX_INPUT_STRUCTURE_ELEMENT_COUNT];
  for (size_t e = 0; e < elementCount; ++e) {
    const FormatInfo* info = formatInfo(elements[e].format);
    Fetch& f = fetches[e];
    f.size = formatSize(elements[e].format);
    f.integer = info && (info->numeric == Numeric::Uint || info->numeric == Numeric::Sint);
    if (info && info->bits == 32 && !info->bgra && info->bytes == 4 * info->channels &&
        (f.integer || info->numeric == Numeric::Float))
      f.words = info->channels;
  }
  const uint8_t* indices =
      c.indexed ? reinterpret_cast<const uint8_t*>(st.indexBuffer.BufferLocation) : nullptr;
  uint32_t indexSize = st.indexBuffer.Format == DXGI_FORMAT_R16_UINT ? 2 : 4;
  uint64_t indexCount = c.indexed ? st.indexBuffer.SizeInBytes / indexSize : 0;
  auto vsFn = reinterpret_cast<VertexFunction>(vs.function);
  const Bindings* vb = &ex.vertexBindings.bindings;
  ex.pool().run(total, 256, [&](uint64_t begin, uint64_t end, uint32_t worker) {
    float4 inputs[D3D12_IA_VERTEX_INPUT_STRUCTURE_ELEMENT_COUNT];
    VertexContext ctx;
    ctx.bindings = vb;
    ctx.worker = worker;
    uint32_t instance = uint32_t(begin / c.count), k = uint32_t(begin % c.count);
    for (uint64_t i = begin; i < end; ++i, ++k) {
      if (k == c.count) k = 0, ++instance;
      uint32_t vertex = c.first + k;
      if (c.indexed) {
        uint64_t at = uint64_t(c.first) + k;
        uint32_t idx = 0;
        if (at < indexCount) {
          if (indexSize == 2) {
            uint16_t v16;
            std::memcpy(&v16, indices + at * 2, 2);
            idx = v16;
          } else {
            std::memcpy(&idx, indices + at * 4, 4);
          }
        }
        vertex = uint32_t(int64_t(idx) + c.baseVertex);
      }
      for (size_t e = 0; e < elementCount; ++e) {
        const InputElement& el = elements[e];
        const Fetch& f = fetches[e];
        const D3D12_VERTEX_BUFFER_VIEW& view = st.vertexBuffers[el.slot];
        uint64_t element =
            el.perInstance ? c.firstInstance + (el.stepRate ? instance / el.stepRate : 0) : vertex;
        uint64_t at = element * view.StrideInBytes + el.offset;
        if (!view.BufferLocation || at + f.size > view.SizeInBytes) {
          inputs[e] = {0, 0, 0, 1};  // out-of-range fetches read zero
          continue;
        }
        const uint8_t* p = reinterpret_cast<const uint8_t*>(view.BufferLocation) + at;
        if (f.words) {
          // Word by word, each of fixed size: no call, and the shader's reads of single
          // channels find the stores they follow.
          float4& in = inputs[e];
          const uint32_t zero = 0, one = f.integer ? 1u : 0x3F800000u;
          std::memcpy(&in.x, p, 4);
          std::memcpy(&in.y, f.words > 1 ? p + 4 : reinterpret_cast<const uint8_t*>(&zero), 4);
          std::memcpy(&in.z, f.words > 2 ? p + 8 : reinterpret_cast<const uint8_t*>(&zero), 4);
          std::memcpy(&in.w, f.words > 3 ? p + 12 : reinterpret_cast<const uint8_t*>(&one), 4);
        } else if (f.integer) {
          uint4 bits = loadTexelUint(el.format, p);
          std::memcpy(static_cast<void*>(&inputs[e]), &bits, 16);
        } else {
          inputs[e] = loadTexel(el.format, p);
        }
      }
      ctx.vertexID = vertex;
      ctx.instanceID = instance;
      ctx.inputs = inputs;
      ctx.position = {0, 0, 0, 1};
      ctx.outputs = &r.vertexOut[i * stride + 1];
      std::fill_n(ctx.outputs, io, float4(0.0f));
      vsFn(ctx);
      r.vertexOut[i * stride] = ctx.position;
    }
  });

  // Primitive assembly, clipping and setup, in order.
  const D3D12_VIEWPORT& vp = st.viewports[0];
  const D3D12_RASTERIZER_DESC& rs = pipeline->rasterizer;
  auto toScreen = [&](const float4* v) {
    r.post.push_back(toViewport(v[0], vp));
    for (uint32_t k = 0; k < io; ++k) r.postVaryings.push_back(v[1 + k]);
  };
  uint32_t perPrim = triangles ? 3 : 2;
  uint32_t primitiveId = 0;
  // Line lists are assembled in parallel (raster_lines.cpp).
  const bool lineList = !triangles && !strip;
  if (lineList) {
    const uint32_t compared = pipeline->ps ? std::min(pipeline->ps->ioCount, kMaxVaryings) : 0;
    assembleLineList(
        ex.pool(), {r.vertexOut.data(), io, compared, c.count, c.instances, vp, rs.DepthClipEnable != 0}, r);
  } else {
    r.post.clear();
    r.postVaryings.clear();
    r.primitives.clear();
    r.bins.runs.clear();
  }
  for (uint32_t inst = 0; inst < (lineList ? 0 : c.instances); ++inst) {
    const float4* base = &r.vertexOut[uint64_t(inst) * c.count * stride];
    uint32_t prims = strip ? (c.count >= perPrim ? c.count - perPrim + 1 : 0) : c.count / perPrim;
    for (uint32_t pi = 0; pi < prims; ++pi, ++primitiveId) {
      uint32_t v[3];
      for (uint32_t k = 0; k < perPrim; ++k) v[k] = strip ? pi + k : pi * perPrim + k;
      if (strip && triangles && (pi & 1)) std::swap(v[1], v[2]);  // keep the winding of odd strip triangles
      r.clipIn.clear();
      for (uint32_t k = 0; k < perPrim; ++k)
        r.clipIn.insert(r.clipIn.end(), base + size_t(v[k]) * stride, base + size_t(v[k] + 1) * stride);
      bool inside = true;
      for (uint32_t k = 0; k < perPrim; ++k) {
        const float4& p = base[size_t(v[k]) * stride];
        if (!(p.w > 1e-6f && p.z >= 0 && (!rs.DepthClipEnable || p.z <= p.w))) inside = false;
      }
      if (!inside) {
        if (!triangles) {
          // Lines clip to a segment: clip the two ends as a degenerate polygon.
          r.clipIn.insert(r.clipIn.end(), r.clipIn.begin(), r.clipIn.begin() + stride);
        }
        clipPolygon(r.clipIn, r.clipOut, stride, rs.DepthClipEnable);
        if (r.clipIn.empty()) continue;
      }
      size_t n = r.clipIn.size() / stride;
      if (triangles) {
        // Fan the clipped polygon into triangles.
        for (size_t k = 1; k + 1 < n; ++k) {
          uint32_t first = uint32_t(r.post.size());
          toScreen(&r.clipIn[0]);
          toScreen(&r.clipIn[k * stride]);
          toScreen(&r.clipIn[(k + 1) * stride]);
          PostVertex* q = &r.post[first];
          float area = (q[1].x - q[0].x) * (q[2].y - q[0].y) - (q[1].y - q[0].y) * (q[2].x - q[0].x);
          bool clockwise = area > 0;
          bool front = rs.FrontCounterClockwise ? !clockwise : clockwise;
          bool culled = area == 0 || (rs.CullMode == D3D12_CULL_MODE_BACK && !front) ||
                        (rs.CullMode == D3D12_CULL_MODE_FRONT && front);
          if (culled) {
            r.post.resize(first);
            r.postVaryings.resize(size_t(first) * io);
            continue;
          }
          if (!clockwise) {  // the rasteriser walks clockwise triangles
            std::swap(q[1], q[2]);
            for (uint32_t k2 = 0; k2 < io; ++k2)
              std::swap(r.postVaryings[(size_t(first) + 1) * io + k2],
                        r.postVaryings[(size_t(first) + 2) * io + k2]);
          }
          Primitive p{first,
                      primitiveId,
                      front,
                      std::min({q[0].x, q[1].x, q[2].x}),
                      std::min({q[0].y, q[1].y, q[2].y}),
                      std::max({q[0].x, q[1].x, q[2].x}),
                      std::max({q[0].y, q[1].y, q[2].y})};
          r.primitives.push_back(p);
        }
      } else {
        uint32_t first = uint32_t(r.post.size());
        toScreen(&r.clipIn[0]);
        toScreen(&r.clipIn[(n >= 2 ? 1 : 0) * stride]);
        PostVertex* q = &r.post[first];
        r.primitives.push_back({first, primitiveId, true, std::min(q[0].x, q[1].x), std::min(q[0].y, q[1].y),
                                std::max(q[0].x, q[1].x), std::max(q[0].y, q[1].y)});
      }
    }
  }
  if (r.primitives.empty()) return false;

  s = DrawSetup{};
  s.pipeline = pipeline;
  s.pixelBindings = &ex.pixelBindings.bindings;
  s.ps = pipeline->ps ? reinterpret_cast<PixelFunction>(pipeline->ps->function) : nullptr;
  s.span = pipeline->ps ? pipeline->ps->span : nullptr;
  s.varyings = pipeline->ps ? pipeline->ps->ioCount : 0;
  s.stride = io;
  s.blendConstant = st.blendFactor;
  s.serial = drawSerial.fetch_add(1, std::memory_order_relaxed) + 1;
  s.targetCount = std::min(st.targetCount, pipeline->renderTargetCount);
  const D3D12_RECT& sc = st.scissors[0];
  s.x0 = std::max<int>({0, int(sc.left), int(std::ceil(vp.TopLeftX - 0.5f))});
  s.y0 = std::max<int>({0, int(sc.top), int(std::ceil(vp.TopLeftY - 0.5f))});
  s.x1 = std::min<int>(int(sc.right), int(std::ceil(vp.TopLeftX + vp.Width - 0.5f)));
  s.y1 = std::min<int>(int(sc.bottom), int(std::ceil(vp.TopLeftY + vp.Height - 0.5f)));
  for (uint32_t i = 0; i < s.targetCount; ++i) {
    s.targets[i] = targetOf(st.targets[i]);
    if (s.targets[i].base) {
      s.x1 = std::min<int>(s.x1, int(s.targets[i].width));
      s.y1 = std::min<int>(s.y1, int(s.targets[i].height));
    }
  }
  s.depthTest = pipeline->depthStencil.DepthEnable && st.hasDepth;
  s.depthWrite = s.depthTest && pipeline->depthStencil.DepthWriteMask == D3D12_DEPTH_WRITE_MASK_ALL;
  if (s.depthTest || s.depthWrite || s.varyings > kMaxVaryings) s.span = nullptr;
  if (st.hasDepth) {
    s.depth = targetOf(st.depth);
    if (s.depth.base) {
      s.x1 = std::min<int>(s.x1, int(s.depth.width));
      s.y1 = std::min<int>(s.y1, int(s.depth.height));
    }
  }
  // Only the pixels the primitives can reach (their boxes and a pixel beyond): a small
  // draw, such as a marker, leaves the rest of the target alone.
  // (NaN bounds are passed over, as fmin and fmax would, without their calls; the bounds
  // stay inside the target's before conversion.)
  // A line list's come from its assembly.
  float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  if (lineList) {
    minX = r.bins.box.x, minY = r.bins.box.y, maxX = r.bins.box.z, maxY = r.bins.box.w;
  } else {
    for (const Primitive& p : r.primitives) {
      minX = p.minX < minX ? p.minX : minX, minY = p.minY < minY ? p.minY : minY;
      maxX = p.maxX > maxX ? p.maxX : maxX, maxY = p.maxY > maxY ? p.maxY : maxY;
    }
  }
  if (!(minX <= maxX && minY <= maxY)) return false;
  auto within = [](float v, int lo, int hi) { return int(std::fmin(std::fmax(v, float(lo)), float(hi))); };
  const int x0 = s.x0, y0 = s.y0, x1 = s.x1, y1 = s.y1;
  s.x0 = within(std::floor(minX) - 1.0f, x0, x1), s.y0 = within(std::floor(minY) - 1.0f, y0, y1);
  s.x1 = within(std::ceil(maxX) + 2.0f, x0, x1), s.y1 = within(std::ceil(maxY) + 2.0f, y0, y1);
  if (s.x1 <= s.x0 || s.y1 <= s.y0) return false;

  return true;
}

// Draws every primitive of r that meets the tile, in order.
void shadeTile(const DrawSetup& s, const RasterScratch& r, bool triangles, int tx0, int ty0, int tx1, int ty1,
               uint32_t worker, SpanScratch* spans) {
  tx0 = std::max(tx0, s.x0), ty0 = std::max(ty0, s.y0);
  tx1 = std::min(tx1, s.x1), ty1 = std::min(ty1, s.y1);
  if (tx1 <= tx0 || ty1 <= ty0) return;
  if (!triangles) return rasterLines(s, r, tx0, ty0, tx1, ty1, worker);
  if (spans && r.primitives.size() <= kRowMajorPrimitives) {
    // Row by row, each row's primitives in order (a pixel still sees them in submission
    // order): a run form reads the rows around its runs once for both halves of a quad.
    for (int y = ty0; y < ty1; ++y)
      for (const Primitive& p : r.primitives) {
        if (p.maxX < float(tx0) || p.minX > float(tx1) || p.maxY < float(y) || p.minY > float(y + 1)) continue;
        rasterTriangle(s, r, p, tx0, y, tx1, y + 1, worker, spans);
      }
    return;
  }
  for (const Primitive& p : r.primitives) {
    if (p.maxX < float(tx0) || p.minX > float(tx1) || p.maxY < float(ty0) || p.minY > float(ty1)) continue;
    rasterTriangle(s, r, p, tx0, ty0, tx1, ty1, worker, spans);
  }
}

// A small draw costs less on the calling thread than waking the workers: a few thousand
// pixels of triangles, or lines (which touch only their length) over a larger box.
bool shadedInline(const DrawSetup& s, bool triangles) {
  const int64_t inlinePixels = triangles ? 4096 : 65536;
  return int64_t(s.x1 - s.x0) * (s.y1 - s.y0) <= inlinePixels;
}

}  // namespace

void draw(Executor& ex, const DrawCmd& c) {
  RasterScratch& r = ex.scratch;
  DrawSetup s;
  bool triangles = false;
  if (!prepareDraw(ex, c, r, s, triangles)) return;
  // A shader with a run form shades bands of whole rows (a run per row and primitive);
  // others square tiles.
  int tileW = kTile, tileH = kTile;
  if (s.span) {
    // Bands of about kSpanTileHeight rows, as many as whole rounds over the threads, so
    // that no thread waits through a last round the others do not share.
    const int rows = s.y1 - s.y0, threads = int(std::max(ex.pool().concurrency(), 1u));
    const int rounds = std::max((rows + kSpanTileHeight * threads / 2) / (kSpanTileHeight * threads), 1);
    tileW = std::min(s.x1 - s.x0, kSpanTileWidth);
    tileH = std::max((rows + rounds * threads - 1) / (rounds * threads), 1);
  }
  int tilesX = (s.x1 - s.x0 + tileW - 1) / tileW, tilesY = (s.y1 - s.y0 + tileH - 1) / tileH;
  const uint64_t tiles = uint64_t(tilesX) * tilesY;
  if (!triangles)
    sortLinesIntoTiles(ex.pool(), r, s.serial, std::min(s.varyings, kMaxVaryings), s.stride, s.x0, s.y0, s.x1,
                       s.y1, tileW, tileH);
  ex.pool().run(tiles, shadedInline(s, triangles) ? tiles : 1,
                [&](uint64_t begin, uint64_t end, uint32_t worker) {
                  SpanScratch* spans = nullptr;
                  if (s.span) {
                    spans = &spanScratch();
                    spans->reserve(uint32_t(tileW), std::max(s.varyings, 1u));
                  }
                  for (uint64_t t = begin; t < end; ++t) {
                    int tx0 = s.x0 + int(t % tilesX) * tileW, ty0 = s.y0 + int(t / tilesX) * tileH;
                    shadeTile(s, r, triangles, tx0, ty0, tx0 + tileW, ty0 + tileH, worker, spans);
                  }
                });
}

// One draw of a batch: its primitives, its setup and the root arguments its pixel shader
// reads (later commands of the run change the executor's).
struct BatchedDraw {
  RasterScratch scratch;
  DrawSetup setup;
  bool triangles = false;
  alignas(8) uint8_t arguments[kMaxRootArgumentBytes];
  BindingStorage pixelBindings;
};

DrawBatch::DrawBatch() = default;
DrawBatch::~DrawBatch() = default;

void DrawBatch::add(Executor& ex, const DrawCmd& c) {
  if (used_ == draws_.size()) draws_.push_back(std::make_unique<BatchedDraw>());
  BatchedDraw& d = *draws_[used_];
  if (!prepareDraw(ex, c, d.scratch, d.setup, d.triangles)) return;
  std::memcpy(d.arguments, ex.graphics.arguments, sizeof d.arguments);
  resolveBindings(ex.graphics.signature->layout(), d.arguments, D3D12_SHADER_VISIBILITY_PIXEL,
                  &d.pixelBindings);
  d.setup.pixelBindings = &d.pixelBindings.bindings;
  ++used_;
}

void DrawBatch::shade(Executor& ex) {
  const size_t n = used_;
  used_ = 0;
  if (n == 0) return;
  // Square tiles over the area of all the draws; each tile draws them in submission
  // order, so every pixel sees the order of the command list. Run forms are not taken.
  int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
  bool small = true;
  for (size_t i = 0; i < n; ++i) {
    DrawSetup& s = draws_[i]->setup;
    s.span = nullptr;
    x0 = std::min(x0, s.x0), y0 = std::min(y0, s.y0), x1 = std::max(x1, s.x1), y1 = std::max(y1, s.y1);
    small = small && shadedInline(s, draws_[i]->triangles);
  }
  const int tilesX = (x1 - x0 + kTile - 1) / kTile, tilesY = (y1 - y0 + kTile - 1) / kTile;
  const uint64_t tiles = uint64_t(tilesX) * tilesY;
  const bool inlineBatch = small && int64_t(x1 - x0) * (y1 - y0) <= 65536;
  ex.pool().run(tiles, inlineBatch ? tiles : 1, [&](uint64_t begin, uint64_t end, uint32_t worker) {
    for (uint64_t t = begin; t < end; ++t) {
      const int tx0 = x0 + int(t % tilesX) * kTile, ty0 = y0 + int(t / tilesX) * kTile;
      for (size_t i = 0; i < n; ++i) {
        const BatchedDraw& d = *draws_[i];
        shadeTile(d.setup, d.scratch, d.triangles, tx0, ty0, tx0 + kTile, ty0 + kTile, worker, nullptr);
      }
    }
  });
}

}  // namespace swd
