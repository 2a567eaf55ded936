/*
 * Converts single texels between their stored bytes and the four-component values shaders work
 * with. A table indexed by format number gives each texel's layout. Loads read the raw bits of
 * each channel, decode them by numeric kind and then put the channels in shader order; stores
 * reorder first, then encode and write. Packed formats take their own branch, since their channels
 * don't fall on byte boundaries. The uint variants move integers without numeric conversion.
 */
#include "format.h"

#include <cmath>
#include <cstring>

#include <swd/shader.h>

namespace swd {
namespace {

// Columns: format, bytes per texel, channels, bits per channel, numeric kind, and whether blue is
// stored before red. Bits are 0 where the channels differ in width.
constexpr FormatInfo kFormats[] = {
    {DXGI_FORMAT_R32G32B32A32_TYPELESS, 16, 4, 32, Numeric::Typeless, false},
    {DXGI_FORMAT_R32G32B32A32_FLOAT, 16, 4, 32, Numeric::Float, false},
    {DXGI_FORMAT_R32G32B32A32_UINT, 16, 4, 32, Numeric::Uint, false},
    {DXGI_FORMAT_R32G32B32A32_SINT, 16, 4, 32, Numeric::Sint, false},
    {DXGI_FORMAT_R32G32B32_TYPELESS, 12, 3, 32, Numeric::Typeless, false},
    {DXGI_FORMAT_R32G32B32_FLOAT, 12, 3, 32, Numeric::Float, false},
    {DXGI_FORMAT_R32G32B32_UINT, 12, 3, 32, Numeric::Uint, false},
    {DXGI_FORMAT_R32G32B32_SINT, 12, 3, 32, Numeric::Sint, false},
    {DXGI_FORMAT_R16G16B16A16_TYPELESS, 8, 4, 16, Numeric::Typeless, false},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, 8, 4, 16, Numeric::Float, false},
    {DXGI_FORMAT_R16G16B16A16_UNORM, 8, 4, 16, Numeric::Unorm, false},
    {DXGI_FORMAT_R16G16B16A16_UINT, 8, 4, 16, Numeric::Uint, false},
    {DXGI_FORMAT_R16G16B16A16_SNORM, 8, 4, 16, Numeric::Snorm, false},
    {DXGI_FORMAT_R16G16B16A16_SINT, 8, 4, 16, Numeric::Sint, false},
    {DXGI_FORMAT_R32G32_TYPELESS, 8, 2, 32, Numeric::Typeless, false},
    {DXGI_FORMAT_R32G32_FLOAT, 8, 2, 32, Numeric::Float, false},
    {DXGI_FORMAT_R32G32_UINT, 8, 2, 32, Numeric::Uint, false},
    {DXGI_FORMAT_R32G32_SINT, 8, 2, 32, Numeric::Sint, false},
    {DXGI_FORMAT_R10G10B10A2_TYPELESS, 4, 4, 0, Numeric::Typeless, false},
    {DXGI_FORMAT_R10G10B10A2_UNORM, 4, 4, 0, Numeric::Packed, false},
    {DXGI_FORMAT_R11G11B10_FLOAT, 4, 3, 0, Numeric::Packed, false},
    {DXGI_FORMAT_R8G8B8A8_TYPELESS, 4, 4, 8, Numeric::Typeless, false},
    {DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 8, Numeric::Unorm, false},
    {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 4, 4, 8, Numeric::Srgb, false},
    {DXGI_FORMAT_R8G8B8A8_UINT, 4, 4, 8, Numeric::Uint, false},
    {DXGI_FORMAT_R8G8B8A8_SNORM, 4, 4, 8, Numeric::Snorm, false},
    {DXGI_FORMAT_R8G8B8A8_SINT, 4, 4, 8, Numeric::Sint, false},
    {DXGI_FORMAT_R16G16_TYPELESS, 4, 2, 16, Numeric::Typeless, false},
    {DXGI_FORMAT_R16G16_FLOAT, 4, 2, 16, Numeric::Float, false},
    {DXGI_FORMAT_R16G16_UNORM, 4, 2, 16, Numeric::Unorm, false},
    {DXGI_FORMAT_R16G16_UINT, 4, 2, 16, Numeric::Uint, false},
    {DXGI_FORMAT_R16G16_SNORM, 4, 2, 16, Numeric::Snorm, false},
    {DXGI_FORMAT_R16G16_SINT, 4, 2, 16, Numeric::Sint, false},
    {DXGI_FORMAT_R32_TYPELESS, 4, 1, 32, Numeric::Typeless, false},
    {DXGI_FORMAT_D32_FLOAT, 4, 1, 32, Numeric::Float, false},
    {DXGI_FORMAT_R32_FLOAT, 4, 1, 32, Numeric::Float, false},
    {DXGI_FORMAT_R32_UINT, 4, 1, 32, Numeric::Uint, false},
    {DXGI_FORMAT_R32_SINT, 4, 1, 32, Numeric::Sint, false},
    {DXGI_FORMAT_R8G8_TYPELESS, 2, 2, 8, Numeric::Typeless, false},
    {DXGI_FORMAT_R8G8_UNORM, 2, 2, 8, Numeric::Unorm, false},
    {DXGI_FORMAT_R8G8_UINT, 2, 2, 8, Numeric::Uint, false},
    {DXGI_FORMAT_R8G8_SNORM, 2, 2, 8, Numeric::Snorm, false},
    {DXGI_FORMAT_R8G8_SINT, 2, 2, 8, Numeric::Sint, false},
    {DXGI_FORMAT_R16_TYPELESS, 2, 1, 16, Numeric::Typeless, false},
    {DXGI_FORMAT_R16_FLOAT, 2, 1, 16, Numeric::Float, false},
    {DXGI_FORMAT_D16_UNORM, 2, 1, 16, Numeric::Unorm, false},
    {DXGI_FORMAT_R16_UNORM, 2, 1, 16, Numeric::Unorm, false},
    {DXGI_FORMAT_R16_UINT, 2, 1, 16, Numeric::Uint, false},
    {DXGI_FORMAT_R16_SNORM, 2, 1, 16, Numeric::Snorm, false},
    {DXGI_FORMAT_R16_SINT, 2, 1, 16, Numeric::Sint, false},
    {DXGI_FORMAT_R8_TYPELESS, 1, 1, 8, Numeric::Typeless, false},
    {DXGI_FORMAT_R8_UNORM, 1, 1, 8, Numeric::Unorm, false},
    {DXGI_FORMAT_R8_UINT, 1, 1, 8, Numeric::Uint, false},
    {DXGI_FORMAT_R8_SNORM, 1, 1, 8, Numeric::Snorm, false},
    {DXGI_FORMAT_R8_SINT, 1, 1, 8, Numeric::Sint, false},
    {DXGI_FORMAT_A8_UNORM, 1, 1, 8, Numeric::Unorm, false},
    {DXGI_FORMAT_B8G8R8A8_UNORM, 4, 4, 8, Numeric::Unorm, true},
    {DXGI_FORMAT_B8G8R8X8_UNORM, 4, 4, 8, Numeric::Unorm, true},
    {DXGI_FORMAT_B8G8R8A8_TYPELESS, 4, 4, 8, Numeric::Typeless, true},
    {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, 4, 4, 8, Numeric::Srgb, true},
};

// Direct lookup by format number, filled once during static initialization. Formats missing from
// kFormats stay null, and every format listed there must have a number below 256.
struct FormatTable {
  const FormatInfo* byFormat[256] = {};
  FormatTable() {
    for (const FormatInfo& f : kFormats) byFormat[f.format] = &f;
  }
};
const FormatTable g_table;

// The sRGB curve: linear near black, a power function above. A stored byte of 128 is 0.502 here
// and comes out near 0.216.
float srgbToLinear(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
float linearToSrgb(float c) {
  // Clamped first, so the result scaled by maxU fits the channel.
  c = std::clamp(c, 0.0f, 1.0f);
  return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// `i` counts channels, not bytes. The wider cases go through memcpy because a texel pointer need
// not be aligned for the type.
uint32_t readBits(const uint8_t* p, int bits, int i) {
  switch (bits) {
    case 8:
      return p[i];
    case 16: {
      uint16_t v;
      std::memcpy(&v, p + 2 * i, 2);
      return v;
    }
    default: {
      uint32_t v;
      std::memcpy(&v, p + 4 * i, 4);
      return v;
    }
  }
}
void writeBits(uint8_t* p, int bits, int i, uint32_t v) {
  switch (bits) {
    case 8:
      p[i] = uint8_t(v);
      break;
    case 16: {
      uint16_t s = uint16_t(v);
      std::memcpy(p + 2 * i, &s, 2);
      break;
    }
    default:
      std::memcpy(p + 4 * i, &v, 4);
  }
}

float decode(const FormatInfo& f, uint32_t raw, int channel) {
  // Largest raw value of a channel, 255 for 8 bits. 32 bits is a separate case because shifting a
  // 32-bit value by 32 is undefined.
  uint32_t maxU = f.bits == 32 ? 0xFFFFFFFFu : (1u << f.bits) - 1;
  switch (f.numeric) {
    case Numeric::Float:
      if (f.bits == 16) return halfToFloat(uint16_t(raw));
      float v;
      std::memcpy(&v, &raw, 4);
      return v;
    case Numeric::Unorm:
      return float(raw) / float(maxU);
    case Numeric::Srgb:  // alpha stays linear
      return channel == 3 ? float(raw) / float(maxU) : srgbToLinear(float(raw) / float(maxU));
    case Numeric::Snorm: {
      // Moves the channel's sign bit up to bit 31, then shifts back arithmetically to extend it:
      // 0x81 in 8 bits becomes -127.
      int32_t s = int32_t(raw << (32 - f.bits)) >> (32 - f.bits);
      // There is one more negative code than positive: 0x80 gives -128 / 127, just below -1, so it
      // is clamped and both 0x80 and 0x81 read as -1.
      return std::max(-1.0f, float(s) / float(maxU >> 1));
    }
    case Numeric::Uint:
      // A float holds integers exactly only up to 2^24; loadTexelUint keeps all the bits of larger
      // ones.
      return float(raw);
    case Numeric::Sint:
      return float(int32_t(raw << (32 - f.bits)) >> (32 - f.bits));
    default: {
      float t;
      std::memcpy(&t, &raw, 4);
      return f.bits == 32 ? t : float(raw);
    }
  }
}

uint32_t encode(const FormatInfo& f, float v, int channel) {
  uint32_t maxU = f.bits == 32 ? 0xFFFFFFFFu : (1u << f.bits) - 1;
  switch (f.numeric) {
    case Numeric::Float:
      if (f.bits == 16) return floatToHalf(v);
      uint32_t r;
      std::memcpy(&r, &v, 4);
      return r;
    case Numeric::Unorm:
      // Rounds to nearest instead of truncating, so a decoded value encodes back to the same 8-bit
      // code.
      return uint32_t(std::lrint(std::clamp(v, 0.0f, 1.0f) * float(maxU)));
    case Numeric::Srgb:
      return uint32_t(std::lrint((channel == 3 ? std::clamp(v, 0.0f, 1.0f) : linearToSrgb(v)) * float(maxU)));
    case Numeric::Snorm: {
      float m = float(maxU >> 1);
      // The mask drops the extended sign bits: -1 in 8 bits is -127, stored as 0x81. The code 0x80
      // is never produced.
      return uint32_t(int32_t(std::lrint(std::clamp(v, -1.0f, 1.0f) * m))) & maxU;
    }
    case Numeric::Uint:
      // Negative values become 0, and so does NaN, because max returns its first argument when the
      // comparison fails. Fractions are cut off.
      return uint32_t(std::max(0.0f, v));
    case Numeric::Sint:
      return uint32_t(int32_t(v)) & maxU;
    default:
      return 0;
  }
}

// Unsigned small floats of R11G11B10: 5-bit exponent, 6 or 5 bits of mantissa.
float smallFloatToFloat(uint32_t v, int mantissaBits) {
  // Callers pass only the bits of this channel, since anything above them would end up in the
  // exponent. With 6 mantissa bits 0x3E0 splits into e = 15, m = 32, which is 1.5.
  uint32_t e = v >> mantissaBits, m = v & ((1u << mantissaBits) - 1);
  // Exponent 0 means zero or a denormal, with no implied leading 1: m = 1 with 6 mantissa bits is
  // 2^-20.
  if (e == 0) return std::ldexp(float(m), -14 - mantissaBits);
  if (e == 31) return m ? NAN : INFINITY;
  return std::ldexp(1.0f + float(m) / float(1u << mantissaBits), int(e) - 15);
}
uint32_t floatToSmallFloat(float f, int mantissaBits) {
  // The format has no sign bit, so negatives become 0. Written as a negated test so that NaN takes
  // this path too.
  if (!(f > 0)) return 0;
  uint32_t h = floatToHalf(f);  // same exponent range as a half
  if ((h >> 10) >= 31) return 31u << mantissaBits;
  // Cuts the half's 10 mantissa bits down, rounding toward zero. 1.0 is 0x3C00 as a half and 0x3C0
  // with 6 mantissa bits.
  return (h >> (10 - mantissaBits)) & ((1u << (5 + mantissaBits)) - 1);
}

}  // namespace

// The unsigned cast turns a negative number into a large one, so one comparison covers both ends.
// Null means the format is not in the table.
const FormatInfo* formatInfo(DXGI_FORMAT format) {
  return uint32_t(format) < 256 ? g_table.byFormat[format] : nullptr;
}

uint32_t formatSize(DXGI_FORMAT format) {
  const FormatInfo* f = formatInfo(format);
  return f ? f->bytes : 0;
}

float4 loadTexel(DXGI_FORMAT format, const void* texel) {
  const FormatInfo* f = formatInfo(format);
  // Channels the format lacks keep these defaults, so a two-channel texel reads as (x, y, 0, 1).
  // An unknown format returns them unchanged.
  float4 r{0, 0, 0, 1};
  if (!f) return r;
  auto* p = static_cast<const uint8_t*>(texel);
  if (f->numeric == Numeric::Packed) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if (format == DXGI_FORMAT_R10G10B10A2_UNORM)
      return {float(v & 1023) / 1023.f, float((v >> 10) & 1023) / 1023.f, float((v >> 20) & 1023) / 1023.f,
              float(v >> 30) / 3.f};
    // The top field needs no mask, as only its 10 bits are left after the shift.
    return {smallFloatToFloat(v & 0x7FF, 6), smallFloatToFloat((v >> 11) & 0x7FF, 6),
            smallFloatToFloat(v >> 22, 5), 1};
  }
  for (int i = 0; i < f->channels; ++i) r[i] = decode(*f, readBits(p, f->bits, i), i);
  // Decoding ran in memory order, blue first. Alpha is channel 3 in either order, so the sRGB
  // exception for it still holds.
  if (f->bgra) std::swap(r.x, r.z);
  // The single stored channel was decoded into x but is the alpha.
  if (format == DXGI_FORMAT_A8_UNORM) r = {0, 0, 0, r.x};
  // The fourth byte is padding; whatever it holds, the texel reads as opaque.
  if (format == DXGI_FORMAT_B8G8R8X8_UNORM) r.w = 1;
  return r;
}

uint4 loadTexelUint(DXGI_FORMAT format, const void* texel) {
  const FormatInfo* f = formatInfo(format);
  uint4 r{0, 0, 0, 1};
  if (!f || f->numeric == Numeric::Packed) return r;
  auto* p = static_cast<const uint8_t*>(texel);
  for (int i = 0; i < f->channels; ++i) {
    uint32_t raw = readBits(p, f->bits, i);
    // Narrow signed channels are widened to 32 bits, so 0xFFFF in 16 bits arrives as 0xFFFFFFFF,
    // still -1 when read as an int.
    if (f->numeric == Numeric::Sint && f->bits < 32)
      raw = uint32_t(int32_t(raw << (32 - f->bits)) >> (32 - f->bits));
    r[i] = raw;
  }
  return r;
}

void storeTexel(DXGI_FORMAT format, void* texel, const float4& value) {
  const FormatInfo* f = formatInfo(format);
  if (!f) return;
  auto* p = static_cast<uint8_t*>(texel);
  float4 v = value;
  if (f->numeric == Numeric::Packed) {
    uint32_t r;
    if (format == DXGI_FORMAT_R10G10B10A2_UNORM) {
      // The clamp keeps each field within its own bits; a larger value would spill into its
      // neighbour when the fields are combined.
      auto q = [](float c, float m) { return uint32_t(std::lrint(std::clamp(c, 0.0f, 1.0f) * m)); };
      r = q(v.x, 1023) | q(v.y, 1023) << 10 | q(v.z, 1023) << 20 | q(v.w, 3) << 30;
    } else {
      r = floatToSmallFloat(v.x, 6) | floatToSmallFloat(v.y, 6) << 11 | floatToSmallFloat(v.z, 5) << 22;
    }
    std::memcpy(p, &r, 4);
    return;
  }
  // Mirrors the reordering in loadTexel, and has to precede the loop because encode and writeBits
  // work in memory order.
  if (f->bgra) std::swap(v.x, v.z);
  if (format == DXGI_FORMAT_A8_UNORM) v.x = v.w;
  for (int i = 0; i < f->channels; ++i) writeBits(p, f->bits, i, encode(*f, v[i], i));
}

void storeTexelUint(DXGI_FORMAT format, void* texel, const uint4& value) {
  const FormatInfo* f = formatInfo(format);
  if (!f || f->numeric == Numeric::Packed) return;
  auto* p = static_cast<uint8_t*>(texel);
  // Values too wide for the channel keep their low bits: 0x1FF stored in 8 bits becomes 0xFF.
  // Components beyond the format's channels are ignored.
  for (int i = 0; i < f->channels; ++i) writeBits(p, f->bits, i, value[i]);
}

}  // namespace swd
