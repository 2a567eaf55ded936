#pragma once
// The one texture fetch every shader uses. A slot's word in `s_texInfos` (t24, space 0)
// says whether its view in `s_textures` (t67 up, space 0) is valid (bit 2) and how its
// stored channels spread to red, green, blue, alpha (bits 0 and 1). Textures have one
// level: the fetch samples it bilinearly through the caller's sampler, and the pixel
// footprint is integrated by the jittered, accumulated camera samples. v = 0 is the
// image's bottom row, which the texture manager stores first.
#include <swd/shader.h>

#include <cstdint>

namespace zedx {

inline constexpr uint32_t kTexInfosRegister = 24;
inline constexpr uint32_t kTexturesRegister = 67;
inline constexpr uint32_t kTexInfoLoaded = 4;

// A texel as stored, spread by the slot's channel layout: 0 grey, 1 grey and alpha,
// 2 colour, 3 colour and alpha.
inline swd::float4 expandTexel(const swd::float4& t, uint32_t info) {
  switch (info & 3u) {
    case 0:
      return {t.x, t.x, t.x, 1.0f};
    case 1:
      return {t.x, t.x, t.x, t.y};
    case 2:
      return {t.x, t.y, t.z, 1.0f};
    default:
      return t;
  }
}

// The texture bindings of a dispatch, resolved once and then used for every fetch.
struct TextureTable {
  swd::StructuredBuffer<uint32_t> s_texInfos;
  // The view of slot 0; slot i's view follows it i descriptors on.
  const swd::Descriptor* s_textures = nullptr;

  TextureTable() = default;
  explicit TextureTable(const swd::ShaderContext& c)
      : s_texInfos(c.srv<swd::StructuredBuffer<uint32_t>>(kTexInfosRegister)),
        s_textures(c.find(swd::RegisterClass::Srv, kTexturesRegister, 0)) {}

  // 0 (not loaded) for a slot outside the table, -1 included.
  uint32_t info(int slot) const { return slot >= 0 ? s_texInfos[uint32_t(slot)] : 0u; }
  bool loaded(int slot) const { return (info(slot) & kTexInfoLoaded) != 0; }

  // The slot's colour at (u, v); zero for a slot that is not loaded, as an empty view
  // reads on the GPU.
  swd::float4 fetch(int slot, const swd::SamplerState& sampler, const swd::float2& uv) const {
    const uint32_t word = info(slot);
    if (!(word & kTexInfoLoaded) || !s_textures || !sampler.desc) return {0.0f, 0.0f, 0.0f, 0.0f};
    const swd::float4 texel = swd::sampleTexture(s_textures[slot], *sampler.desc, uv.x, uv.y, 0.0f, 0.0f, 0);
    return expandTexel(texel, word);
  }
};

}  // namespace zedx
