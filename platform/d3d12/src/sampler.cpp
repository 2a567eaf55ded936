// Texture sampling with the filters and address modes of a sampler description.
#include <immintrin.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include <swd/shader.h>

#include "format.h"

namespace swd {

const Descriptor& nullDescriptor() {
  static const Descriptor d{};
  return d;
}

namespace {

// Maps a texel coordinate outside [0, n) into it by the address mode; -1 means the border.
int addressOutside(int i, int n, D3D12_TEXTURE_ADDRESS_MODE mode) {
  switch (mode) {
    case D3D12_TEXTURE_ADDRESS_MODE_WRAP: {
      if ((n & (n - 1)) == 0) return i & (n - 1);  // the same, without a division
      int m = i % n;
      return m < 0 ? m + n : m;
    }
    case D3D12_TEXTURE_ADDRESS_MODE_MIRROR: {
      int period = 2 * n, m = i % period;
      if (m < 0) m += period;
      return m < n ? m : period - 1 - m;
    }
    case D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE: {
      int m = i < 0 ? -1 - i : i;
      return std::min(m, n - 1);
    }
    case D3D12_TEXTURE_ADDRESS_MODE_BORDER:
      return -1;
    default:  // clamp
      return std::clamp(i, 0, n - 1);
  }
}

// std::floor without a library call; both sampling paths use it, so they agree.
inline float floorOf(float x) {
  if (!(std::fabs(x) < 8388608.0f)) return x;  // already whole, or not a number
  // Truncated, less one where that went up: in SSE registers, so without a branch on the
  // fraction's sign (as good as random for scattered samples).
  __m128 v = _mm_set_ss(x);
  __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(v));
  return _mm_cvtss_f32(_mm_sub_ss(t, _mm_and_ps(_mm_cmpgt_ss(t, v), _mm_set_ss(1.0f))));
}

inline int address(int i, int n, D3D12_TEXTURE_ADDRESS_MODE mode) {
  // The two common modes without a branch on the coordinate (inside or not is as good as
  // random for scattered samples); both give what addressOutside gives.
  if (mode == D3D12_TEXTURE_ADDRESS_MODE_WRAP && (n & (n - 1)) == 0) return i & (n - 1);
  if (mode == D3D12_TEXTURE_ADDRESS_MODE_CLAMP) return std::clamp(i, 0, n - 1);
  if (unsigned(i) < unsigned(n)) return i;
  return addressOutside(i, n, mode);
}

struct Level {
  const uint8_t* base;
  const SubresourceLayout* layout;
  DXGI_FORMAT format;
  uint32_t bpp;
};

// Texel decoders: the generic one through the format table, and inlined ones for the
// formats most sampled, each giving exactly the generic one's values.
struct AnyTexel {
  static constexpr uint32_t kBytes = 0;  // from the format table
  static float4 load(const Level& l, const uint8_t* p) { return loadTexel(l.format, p); }
};
// The value of every 8-bit unorm, divided as the generic decoder divides.
constexpr std::array<float, 256> kUnorm8 = [] {
  std::array<float, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = float(i) / 255.0f;
  return t;
}();
// The value of every half, from the generic conversion.
const float* halfTable() {
  static const std::vector<float> table = [] {
    std::vector<float> t(65536);
    for (uint32_t i = 0; i < 65536; ++i) t[i] = halfToFloat(uint16_t(i));
    return t;
  }();
  return table.data();
}

struct Rgba8Texel {
  static constexpr uint32_t kBytes = 4;
  static float4 load(const Level&, const uint8_t* p) {
    return {kUnorm8[p[0]], kUnorm8[p[1]], kUnorm8[p[2]], kUnorm8[p[3]]};
  }
  // Four bytes widened and divided in one register: each lane is float(byte) / 255.0f.
  static __m128 load4(const uint8_t* p) {
    int32_t word;
    std::memcpy(&word, p, 4);
    __m128i zero = _mm_setzero_si128();
    __m128i bytes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
    return _mm_div_ps(_mm_cvtepi32_ps(bytes), _mm_set1_ps(255.0f));
  }
};
struct R8Texel {
  static constexpr uint32_t kBytes = 1;
  static float4 load(const Level&, const uint8_t* p) { return {kUnorm8[p[0]], 0, 0, 1}; }
  static __m128 load4(const uint8_t* p) { return _mm_setr_ps(kUnorm8[p[0]], 0, 0, 1); }
};
struct Rgba16fTexel {
  static constexpr uint32_t kBytes = 8;
  static float4 load(const Level&, const uint8_t* p) {
    static const float* const half = halfTable();
    uint16_t h[4];
    std::memcpy(h, p, 8);
    return {half[h[0]], half[h[1]], half[h[2]], half[h[3]]};
  }
  static __m128 load4(const uint8_t* p) {
    static const float* const half = halfTable();
    uint16_t h[4];
    std::memcpy(h, p, 8);
    return _mm_setr_ps(half[h[0]], half[h[1]], half[h[2]], half[h[3]]);
  }
};
struct Rgba32fTexel {
  static constexpr uint32_t kBytes = 16;
  static float4 load(const Level&, const uint8_t* p) {
    float4 v;
    std::memcpy(&v, p, 16);
    return v;
  }
  static __m128 load4(const uint8_t* p) { return _mm_loadu_ps(reinterpret_cast<const float*>(p)); }
};
struct R32fTexel {
  static constexpr uint32_t kBytes = 4;
  static float4 load(const Level&, const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return {v, 0, 0, 1};
  }
  static __m128 load4(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return _mm_setr_ps(v, 0, 0, 1);
  }
};

template <class Texel>
inline float4 fetch(const Level& l, int x, int y, int z, const D3D12_SAMPLER_DESC& s) {
  x = address(x, int(l.layout->width), s.AddressU);
  y = address(y, int(l.layout->height), s.AddressV);
  z = address(z, int(l.layout->depth), s.AddressW);
  if (x < 0 || y < 0 || z < 0)
    return {s.BorderColor[0], s.BorderColor[1], s.BorderColor[2], s.BorderColor[3]};
  return Texel::load(l, l.base + uint64_t(z) * l.layout->slicePitch + uint64_t(y) * l.layout->rowPitch +
                            uint64_t(x) * l.bpp);
}

// Reduction: 0 weighted average, 2 minimum, 3 maximum (comparison is averaged).
template <class Texel>
__attribute__((always_inline)) inline float4 filterLevel(const Level& l, float u, float v, float w,
                                                         bool linear, uint32_t reduction,
                                                         const D3D12_SAMPLER_DESC& s) {
  float fx = u * float(l.layout->width), fy = v * float(l.layout->height), fz = w * float(l.layout->depth);
  bool is3d = l.layout->depth > 1;
  if (!linear) return fetch<Texel>(l, int(floorOf(fx)), int(floorOf(fy)), is3d ? int(floorOf(fz)) : 0, s);
  fx -= 0.5f;
  fy -= 0.5f;
  fz -= 0.5f;
  int x0 = int(floorOf(fx)), y0 = int(floorOf(fy)), z0 = is3d ? int(floorOf(fz)) : 0;
  float ax = fx - float(x0), ay = fy - float(y0), az = is3d ? fz - float(z0) : 0.0f;
  if (!is3d && reduction < 2) {
    // A 2D level averaged: the loop below unrolled, each coordinate addressed once.
    const SubresourceLayout& size = *l.layout;
    int xs[2] = {address(x0, int(size.width), s.AddressU), address(x0 + 1, int(size.width), s.AddressU)};
    int ys[2] = {address(y0, int(size.height), s.AddressV), address(y0 + 1, int(size.height), s.AddressV)};
    bool inZ = address(0, int(size.depth), s.AddressW) >= 0;
    auto at = [&](int dx, int dy) {
      if (xs[dx] < 0 || ys[dy] < 0 || !inZ)
        return float4{s.BorderColor[0], s.BorderColor[1], s.BorderColor[2], s.BorderColor[3]};
      return Texel::load(l, l.base + uint64_t(ys[dy]) * size.rowPitch + uint64_t(xs[dx]) * l.bpp);
    };
    float4 acc{0, 0, 0, 0};
    float w;
    if ((w = (1 - ax) * (1 - ay)) != 0) acc += at(0, 0) * w;
    if ((w = ax * (1 - ay)) != 0) acc += at(1, 0) * w;
    if ((w = (1 - ax) * ay) != 0) acc += at(0, 1) * w;
    if ((w = ax * ay) != 0) acc += at(1, 1) * w;
    return acc;
  }
  float4 acc{0, 0, 0, 0};
  bool first = true;
  for (int dz = 0; dz < (is3d ? 2 : 1); ++dz)
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) {
        float weight = (dx ? ax : 1 - ax) * (dy ? ay : 1 - ay) * (is3d ? (dz ? az : 1 - az) : 1.0f);
        if (reduction >= 2) {
          if (weight <= 0) continue;  // only texels inside the footprint take part
          float4 t = fetch<Texel>(l, x0 + dx, y0 + dy, z0 + dz, s);
          acc = first ? t : reduction == 3 ? max(acc, t) : min(acc, t);
          first = false;
        } else {
          if (weight == 0) continue;
          acc += fetch<Texel>(l, x0 + dx, y0 + dy, z0 + dz, s) * weight;
        }
      }
  return acc;
}

template <class Texel>
float4 sampleWith(const Descriptor& t, const D3D12_SAMPLER_DESC& s, float u, float v, float w, float lod,
                  uint32_t slice) {
  if (!t.data || t.mipCount == 0 || slice >= std::max(1u, t.sliceCount)) return {0, 0, 0, 0};
  uint32_t bytes = Texel::kBytes;
  if (!bytes) {
    const FormatInfo* info = formatInfo(t.format);
    if (!info) return {0, 0, 0, 0};
    bytes = info->bytes;
  }
  uint32_t filter = uint32_t(s.Filter);
  uint32_t reduction = (filter >> 7) & 3;
  bool mipLinear = filter & 1, magLinear = (filter >> 2) & 1, minLinear = (filter >> 4) & 1;
  if (s.Filter == D3D12_FILTER_ANISOTROPIC || s.Filter == D3D12_FILTER_COMPARISON_ANISOTROPIC ||
      s.Filter == D3D12_FILTER_MINIMUM_ANISOTROPIC || s.Filter == D3D12_FILTER_MAXIMUM_ANISOTROPIC)
    mipLinear = magLinear = minLinear = true;
  float level = std::clamp(lod + s.MipLODBias, s.MinLOD, s.MaxLOD);
  level = std::clamp(level, 0.0f, float(t.mipCount - 1));
  bool linear = level > 0 ? minLinear : magLinear;
  auto levelOf = [&](uint32_t m) {
    uint32_t index = t.firstMip + m + (t.firstSlice + slice) * t.resourceMips;
    return Level{t.data + t.subresources[index].offset, &t.subresources[index], t.format, bytes};
  };
  if (!mipLinear || level == floorOf(level)) {
    uint32_t m = mipLinear ? uint32_t(level) : uint32_t(floorOf(level + 0.5f));
    return filterLevel<Texel>(levelOf(m), u, v, w, linear, reduction, s);
  }
  uint32_t m0 = uint32_t(floorOf(level));
  float f = level - float(m0);
  float4 a = filterLevel<Texel>(levelOf(m0), u, v, w, linear, reduction, s);
  float4 b = filterLevel<Texel>(levelOf(m0 + 1), u, v, w, linear, reduction, s);
  if (reduction == 3) return max(a, b);
  if (reduction == 2) return min(a, b);
  return a + (b - a) * f;
}

// Views of one 2D level, sampled with a plain filter, go straight to the level and
// filter in SSE registers: what sampleWith computes for them lane by lane (the same
// operations in the same order), without its level selection and without a float4 that
// crosses the call in halves.
template <class Texel>
void sampleInto(const Descriptor& t, const D3D12_SAMPLER_DESC& s, float u, float v, float w, float lod,
                uint32_t slice, float4* out) {
  uint32_t filter = uint32_t(s.Filter);
  bool plain = (filter & 0x180) == 0 && (filter & 0x55) != 0x55;  // averaging, not anisotropic
  const SubresourceLayout* level = t.subresources + t.firstMip + t.firstSlice * t.resourceMips;
  if (t.mipCount != 1 || slice != 0 || !t.data || !plain || std::isnan(lod + s.MipLODBias) ||
      level->depth != 1) {
    *out = sampleWith<Texel>(t, s, u, v, w, lod, slice);
    return;
  }
  const uint8_t* base = t.data + level->offset;
  int width = int(level->width), height = int(level->height);
  __m128 border = _mm_loadu_ps(s.BorderColor);
  auto at = [&](int x, int y) {
    return x < 0 || y < 0 ? border
                          : Texel::load4(base + uint64_t(y) * level->rowPitch + uint64_t(x) * Texel::kBytes);
  };
  float fx = u * float(width), fy = v * float(height);
  if (!((filter >> 2) & 1)) {  // point
    _mm_storeu_ps(&out->x, at(address(int(floorOf(fx)), width, s.AddressU),
                              address(int(floorOf(fy)), height, s.AddressV)));
    return;
  }
  fx -= 0.5f;
  fy -= 0.5f;
  int x0 = int(floorOf(fx)), y0 = int(floorOf(fy));
  float ax = fx - float(x0), ay = fy - float(y0);
  int xs[2] = {address(x0, width, s.AddressU), address(x0 + 1, width, s.AddressU)};
  int ys[2] = {address(y0, height, s.AddressV), address(y0 + 1, height, s.AddressV)};
  __m128 acc = _mm_setzero_ps();
  float weight;
  if ((weight = (1 - ax) * (1 - ay)) != 0)
    acc = _mm_add_ps(acc, _mm_mul_ps(at(xs[0], ys[0]), _mm_set1_ps(weight)));
  if ((weight = ax * (1 - ay)) != 0) acc = _mm_add_ps(acc, _mm_mul_ps(at(xs[1], ys[0]), _mm_set1_ps(weight)));
  if ((weight = (1 - ax) * ay) != 0) acc = _mm_add_ps(acc, _mm_mul_ps(at(xs[0], ys[1]), _mm_set1_ps(weight)));
  if ((weight = ax * ay) != 0) acc = _mm_add_ps(acc, _mm_mul_ps(at(xs[1], ys[1]), _mm_set1_ps(weight)));
  _mm_storeu_ps(&out->x, acc);
}

void sampleAnyInto(const Descriptor& t, const D3D12_SAMPLER_DESC& s, float u, float v, float w, float lod,
                   uint32_t slice, float4* out) {
  *out = sampleWith<AnyTexel>(t, s, u, v, w, lod, slice);
}

}  // namespace

float4 sampleTexture(const Descriptor& t, const D3D12_SAMPLER_DESC& s, float u, float v, float w, float lod,
                     uint32_t slice) {
  return sampleWith<AnyTexel>(t, s, u, v, w, lod, slice);
}

SampleFunction sampleFunctionFor(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
      return sampleInto<Rgba8Texel>;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
      return sampleInto<Rgba16fTexel>;
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
      return sampleInto<Rgba32fTexel>;
    case DXGI_FORMAT_R32_FLOAT:
      return sampleInto<R32fTexel>;
    case DXGI_FORMAT_R8_UNORM:
      return sampleInto<R8Texel>;
    default:
      return sampleAnyInto;
  }
}

}  // namespace swd
