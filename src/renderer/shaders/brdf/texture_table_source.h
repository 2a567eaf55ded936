#pragma once
// The shaders' texture table with the sampler of a dispatch, as a folded input's fetch.
#include "renderer/shaders/brdf/texture_input.h"
#include "renderer/shaders/texture_fetch.h"

namespace zedx {

class TableTextureSource final : public TextureSource {
 public:
  TableTextureSource(const TextureTable& table, const swd::SamplerState& sampler)
      : table_(table), sampler_(sampler) {}
  bool loaded(int slot) const override { return table_.loaded(slot); }
  swd::float4 fetch(int slot, swd::float2 uv) const override { return table_.fetch(slot, sampler_, uv); }

 private:
  const TextureTable& table_;
  swd::SamplerState sampler_;
};

}  // namespace zedx
