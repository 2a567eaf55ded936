#pragma once
// Texel rows of a texture converted to floats once for a run of pixels, and the bilinear
// clamping sampler over them: what Texture2D::Load and SampleLevel give, to the bit, for
// the run forms of the kernels that read a neighbourhood or sample a smaller level.

#include <immintrin.h>

#include <swd/shader.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "renderer/shaders/post/post_common.h"
#include "renderer/shaders/post/post_simd.h"

namespace post {

// `count` texels of `channels` halves each (1, 2 or 4) from `p` as Load reads them (the
// channels a format lacks 0, alpha 1), converted by the processor (F16C, which
// processorHasF16C tells). False, with `out` partly written, where a half is not a number:
// the processor quiets a signalling one, Load keeps it as it is.
bool halfTexelsF16C(const uint8_t* p, int count, int channels, swd::float4* out);

// Columns [c0, c1] of rows [r0, r1] (inside the texture) as Load reads them.
struct TexelRows {
  int r0 = 0, r1 = -1, c0 = 0, c1 = -1, pitch = 0;
  std::vector<swd::float4> texels;
  void fill(const swd::Texture2D<swd::float4>& t, int rowFirst, int rowLast, int colFirst, int colLast) {
    r0 = rowFirst, r1 = rowLast, c0 = colFirst, c1 = colLast;
    pitch = c1 - c0 + 1;
    const size_t need = size_t(std::max(r1 - r0 + 1, 0)) * size_t(std::max(pitch, 0));
    if (texels.size() < need) texels.resize(need);
    const bool inside = r0 >= 0 && c0 >= 0 && uint32_t(r1) < t.height0 && uint32_t(c1) < t.width0;
    const int halves = t.format0 == DXGI_FORMAT_R16G16B16A16_FLOAT ? 4
                       : t.format0 == DXGI_FORMAT_R16G16_FLOAT     ? 2
                       : t.format0 == DXGI_FORMAT_R16_FLOAT        ? 1
                                                                   : 0;
    static const bool f16c = swd::processorHasF16C();
    for (int r = r0; r <= r1; ++r) {
      swd::float4* out = texels.data() + size_t(r - r0) * pitch;
      if (inside && halves && f16c && halfTexelsF16C(t.texel0(uint32_t(c0), uint32_t(r)), pitch, halves, out))
        continue;
      if (inside && t.format0 == DXGI_FORMAT_R16G16B16A16_FLOAT) {
        // A texel's four halves in the lanes of one register.
        const uint8_t* p = t.texel0(uint32_t(c0), uint32_t(r));
        for (int i = 0; i < pitch; ++i) {
          uint16_t h[4];
          std::memcpy(h, p + size_t(i) * 8, 8);
          const simd::vi4 lanes{h[0], h[1], h[2], h[3]};
          const simd::vf4 f = simd::halfToFloat(lanes);
          std::memcpy(static_cast<void*>(&out[i]), &f, 16);
        }
      } else if (inside && (t.format0 == DXGI_FORMAT_R16G16_FLOAT || t.format0 == DXGI_FORMAT_R16_FLOAT)) {
        // Four halves to a register: two texels of two channels or four of one; the
        // channels a format lacks read as 0, alpha as 1.
        const int channels = t.format0 == DXGI_FORMAT_R16G16_FLOAT ? 2 : 1, perGroup = 4 / channels;
        const uint8_t* p = t.texel0(uint32_t(c0), uint32_t(r));
        for (int i = 0; i < pitch; i += perGroup) {
          const int texels = std::min(perGroup, pitch - i);
          uint16_t h[4] = {0, 0, 0, 0};
          std::memcpy(h, p + size_t(i) * 2 * channels, size_t(texels) * 2 * channels);
          float f[4];
          simd::storeu(f, simd::halfToFloat(simd::vi4{h[0], h[1], h[2], h[3]}));
          for (int j = 0; j < texels; ++j)
            out[i + j] = channels == 2 ? swd::float4(f[2 * j], f[2 * j + 1], 0.0f, 1.0f)
                                       : swd::float4(f[j], 0.0f, 0.0f, 1.0f);
        }
      } else if (inside && t.format0 == DXGI_FORMAT_R8G8B8A8_UNORM) {
        // Four bytes over 255 in the lanes of one register, as Load divides each.
        const uint8_t* p = t.texel0(uint32_t(c0), uint32_t(r));
        for (int i = 0; i < pitch; ++i) {
          int32_t word;
          std::memcpy(&word, p + size_t(i) * 4, 4);
          const __m128i zero = _mm_setzero_si128();
          const __m128i bytes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
          _mm_storeu_ps(&out[i].x, _mm_div_ps(_mm_cvtepi32_ps(bytes), _mm_set1_ps(255.0f)));
        }
      } else if (inside && t.format0 == DXGI_FORMAT_R32G32B32A32_FLOAT) {
        std::memcpy(static_cast<void*>(out), t.texel0(uint32_t(c0), uint32_t(r)), size_t(pitch) * 16);
      } else if (inside && t.format0 == DXGI_FORMAT_R32G32_FLOAT) {
        const uint8_t* p = t.texel0(uint32_t(c0), uint32_t(r));
        for (int i = 0; i < pitch; ++i) {
          float xy[2];
          std::memcpy(xy, p + size_t(i) * 8, 8);
          out[i] = swd::float4(xy[0], xy[1], 0.0f, 1.0f);
        }
      } else {
        for (int c = c0; c <= c1; ++c) out[c - c0] = t.Load({c, r, 0});
      }
    }
  }
  bool holds(int r, int c) const { return r >= r0 && r <= r1 && c >= c0 && c <= c1; }
  const swd::float4& at(int r, int c) const { return texels[size_t(r - r0) * pitch + size_t(c - c0)]; }
};

// Whether SampleLevel(s, uv, 0) of `t` is the plain bilinear filter with clamped
// coordinates of one 2D level, which bilinearClamped computes.
inline bool bilinearClampedApplies(const swd::Texture2D<swd::float4>& t, const swd::SamplerState& s) {
  if (!t.d || !s.desc || !t.base0 || t.d->mipCount != 1 || t.width0 == 0 || t.height0 == 0) return false;
  const uint32_t filter = uint32_t(s.desc->Filter);
  const bool plain = (filter & 0x180) == 0 && (filter & 0x55) != 0x55;
  return plain && ((filter >> 2) & 1) && s.desc->AddressU == D3D12_TEXTURE_ADDRESS_MODE_CLAMP &&
         s.desc->AddressV == D3D12_TEXTURE_ADDRESS_MODE_CLAMP && !std::isnan(s.desc->MipLODBias) &&
         t.level(0, 0)->depth == 1;
}

// The texel position and weights of a bilinear sample at u (texels from 0 to n), false
// where the sampler's own path must decide (far outside or not a number).
struct Footprint {
  int i0, i1;
  float a;
};
[[gnu::always_inline]] inline bool footprint(float u, int n, Footprint& f) {
  float x = u * float(n);
  x -= 0.5f;
  if (!(std::fabs(x) < 8388608.0f)) return false;
  const int i = floorToInt(x);
  f.i0 = std::clamp(i, 0, n - 1);
  f.i1 = std::clamp(i + 1, 0, n - 1);
  f.a = x - float(i);
  return true;
}

// The four weighted texels in the sampler's order, zero weights left out.
template <class Fetch>
[[gnu::always_inline]] inline __m128 bilinearSum(const Footprint& fx, const Footprint& fy, Fetch&& fetch) {
  const float ax = fx.a, ay = fy.a;
  __m128 acc = _mm_setzero_ps();
  float w;
  if ((w = (1 - ax) * (1 - ay)) != 0) acc = _mm_add_ps(acc, _mm_mul_ps(fetch(fy.i0, fx.i0), _mm_set1_ps(w)));
  if ((w = ax * (1 - ay)) != 0) acc = _mm_add_ps(acc, _mm_mul_ps(fetch(fy.i0, fx.i1), _mm_set1_ps(w)));
  if ((w = (1 - ax) * ay) != 0) acc = _mm_add_ps(acc, _mm_mul_ps(fetch(fy.i1, fx.i0), _mm_set1_ps(w)));
  if ((w = ax * ay) != 0) acc = _mm_add_ps(acc, _mm_mul_ps(fetch(fy.i1, fx.i1), _mm_set1_ps(w)));
  return acc;
}

inline __m128 toM128(const swd::float4& v) {
  return _mm_loadu_ps(&v.x);
}
inline swd::float4 fromM128(__m128 v) {
  swd::float4 r;
  _mm_storeu_ps(&r.x, v);
  return r;
}

// Bilinear samples of one texture at the texture coordinates of a run, from its rows the
// samples reach converted once; samples off those rows, and textures or samplers
// bilinearClampedApplies does not take, go to SampleLevel.
struct SampledRows {
  TexelRows rows;
  bool held = false;
  void prepare(const swd::Texture2D<swd::float4>& t, const swd::SamplerState& s, const swd::float2* uvs,
               uint32_t n);
  swd::float4 sample(const swd::Texture2D<swd::float4>& t, const swd::SamplerState& s,
                     const swd::float2& uv) const;
};

// SampleLevel(s, {u, v}, 0) of a texture bilinearClampedApplies to, its texels loaded
// directly.
inline swd::float4 bilinearClamped(const swd::Texture2D<swd::float4>& t, const swd::SamplerState& s, float u,
                                   float v) {
  Footprint fx, fy;
  if (!footprint(u, int(t.width0), fx) || !footprint(v, int(t.height0), fy))
    return t.SampleLevel(s, {u, v}, 0);
  return fromM128(bilinearSum(fx, fy, [&](int r, int c) { return toM128(t.Load({c, r, 0})); }));
}

inline void SampledRows::prepare(const swd::Texture2D<swd::float4>& t, const swd::SamplerState& s,
                                 const swd::float2* uvs, uint32_t n) {
  held = false;
  if (n == 0 || !bilinearClampedApplies(t, s)) return;
  const int w = int(t.width0), h = int(t.height0);
  float uLo = uvs[0].x, uHi = uvs[0].x, vLo = uvs[0].y, vHi = uvs[0].y;
  for (uint32_t i = 1; i < n; ++i) {
    uLo = std::min(uLo, uvs[i].x), uHi = std::max(uHi, uvs[i].x);
    vLo = std::min(vLo, uvs[i].y), vHi = std::max(vHi, uvs[i].y);
  }
  if (!(uLo > -1.0f && uHi < 2.0f && vLo > -1.0f && vHi < 2.0f)) return;
  const int r0 = std::clamp(int(std::floor(vLo * float(h))) - 1, 0, h - 1),
            r1 = std::clamp(int(std::floor(vHi * float(h))) + 1, 0, h - 1);
  const int c0 = std::clamp(int(std::floor(uLo * float(w))) - 1, 0, w - 1),
            c1 = std::clamp(int(std::floor(uHi * float(w))) + 1, 0, w - 1);
  if (r1 - r0 > 4) return;
  rows.fill(t, r0, r1, c0, c1);
  held = true;
}

inline swd::float4 SampledRows::sample(const swd::Texture2D<swd::float4>& t, const swd::SamplerState& s,
                                       const swd::float2& uv) const {
  Footprint fx, fy;
  if (held && footprint(uv.x, int(t.width0), fx) && footprint(uv.y, int(t.height0), fy) &&
      rows.holds(fy.i0, fx.i0) && rows.holds(fy.i1, fx.i1))
    return fromM128(bilinearSum(fx, fy, [&](int r, int c) { return toM128(rows.at(r, c)); }));
  return t.SampleLevel(s, uv, 0);
}

}  // namespace post
