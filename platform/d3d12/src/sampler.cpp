// Texture sampling with the filters and address modes of a sampler description.
#include <cmath>
#include <cstring>

#include <swd/shader.h>

#include "format.h"

namespace swd {

const Descriptor& nullDescriptor() {
  static const Descriptor d{};
  return d;
}

namespace {

// Maps a texel coordinate into [0, n) by the address mode; -1 means the border.
int address(int i, int n, D3D12_TEXTURE_ADDRESS_MODE mode) {
  if (i >= 0 && i < n) return i;
  switch (mode) {
    case D3D12_TEXTURE_ADDRESS_MODE_WRAP: {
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

struct Level {
  const uint8_t* base;
  const SubresourceLayout* layout;
  DXGI_FORMAT format;
  uint32_t bpp;
};

// Texel decoders: the generic one through the format table, and inlined ones for the
// formats most sampled, each giving exactly the generic one's values.
struct AnyTexel {
  static float4 load(const Level& l, const uint8_t* p) { return loadTexel(l.format, p); }
};
struct Rgba8Texel {
  static float4 load(const Level&, const uint8_t* p) {
    return {float(p[0]) / 255.0f, float(p[1]) / 255.0f, float(p[2]) / 255.0f, float(p[3]) / 255.0f};
  }
};
struct R8Texel {
  static float4 load(const Level&, const uint8_t* p) { return {float(p[0]) / 255.0f, 0, 0, 1}; }
};
inline float half(uint16_t h) {
  uint32_t e = (h >> 10) & 0x1F;
  if (e == 0 || e == 31) return halfToFloat(h);  // zero, subnormal, infinity, NaN
  uint32_t bits = uint32_t(h & 0x8000) << 16 | (e + 127 - 15) << 23 | uint32_t(h & 0x3FF) << 13;
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
struct Rgba16fTexel {
  static float4 load(const Level&, const uint8_t* p) {
    uint16_t h[4];
    std::memcpy(h, p, 8);
    return {half(h[0]), half(h[1]), half(h[2]), half(h[3])};
  }
};
struct Rgba32fTexel {
  static float4 load(const Level&, const uint8_t* p) {
    float4 v;
    std::memcpy(&v, p, 16);
    return v;
  }
};
struct R32fTexel {
  static float4 load(const Level&, const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return {v, 0, 0, 1};
  }
};

template <class Texel>
float4 fetch(const Level& l, int x, int y, int z, const D3D12_SAMPLER_DESC& s) {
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
float4 filterLevel(const Level& l, float u, float v, float w, bool linear, uint32_t reduction,
                   const D3D12_SAMPLER_DESC& s) {
  float fx = u * float(l.layout->width), fy = v * float(l.layout->height), fz = w * float(l.layout->depth);
  bool is3d = l.layout->depth > 1;
  if (!linear)
    return fetch<Texel>(l, int(std::floor(fx)), int(std::floor(fy)), is3d ? int(std::floor(fz)) : 0, s);
  fx -= 0.5f;
  fy -= 0.5f;
  fz -= 0.5f;
  int x0 = int(std::floor(fx)), y0 = int(std::floor(fy)), z0 = is3d ? int(std::floor(fz)) : 0;
  float ax = fx - float(x0), ay = fy - float(y0), az = is3d ? fz - float(z0) : 0.0f;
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
  const FormatInfo* info = formatInfo(t.format);
  if (!info) return {0, 0, 0, 0};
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
    return Level{t.data + t.subresources[index].offset, &t.subresources[index], t.format, info->bytes};
  };
  if (!mipLinear || level == std::floor(level)) {
    uint32_t m = mipLinear ? uint32_t(level) : uint32_t(std::floor(level + 0.5f));
    return filterLevel<Texel>(levelOf(m), u, v, w, linear, reduction, s);
  }
  uint32_t m0 = uint32_t(std::floor(level));
  float f = level - float(m0);
  float4 a = filterLevel<Texel>(levelOf(m0), u, v, w, linear, reduction, s);
  float4 b = filterLevel<Texel>(levelOf(m0 + 1), u, v, w, linear, reduction, s);
  if (reduction == 3) return max(a, b);
  if (reduction == 2) return min(a, b);
  return a + (b - a) * f;
}

}  // namespace

float4 sampleTexture(const Descriptor& t, const D3D12_SAMPLER_DESC& s, float u, float v, float w, float lod,
                     uint32_t slice) {
  return sampleWith<AnyTexel>(t, s, u, v, w, lod, slice);
}

SampleFunction sampleFunctionFor(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
      return sampleWith<Rgba8Texel>;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
      return sampleWith<Rgba16fTexel>;
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
      return sampleWith<Rgba32fTexel>;
    case DXGI_FORMAT_R32_FLOAT:
      return sampleWith<R32fTexel>;
    case DXGI_FORMAT_R8_UNORM:
      return sampleWith<R8Texel>;
    default:
      return sampleTexture;
  }
}

}  // namespace swd
