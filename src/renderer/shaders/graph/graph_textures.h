#pragma once
// The texture fetch a graph's bitmap nodes read through: the texture manager's table
// with the scene's default sampler on the GPU, or whatever a test fills in.
#include <swd/hlsl.h>

#include "renderer/shaders/texture_fetch.h"

namespace zedx::graph {

class GraphTextures {
 public:
  virtual ~GraphTextures() = default;
  // The slot's colour at uv (v = 0 the bottom row); zero for a slot without a texture.
  virtual swd::float4 fetch(int32_t slot, const swd::float2& uv) const = 0;
};

// The shaders' fetch: slot words and views of the dispatch, wrapping linear sampler.
class TableTextures final : public GraphTextures {
 public:
  TableTextures(const TextureTable& table, const swd::SamplerState& sampler) : table_(table), sampler_(sampler) {}
  swd::float4 fetch(int32_t slot, const swd::float2& uv) const override { return table_.fetch(slot, sampler_, uv); }

 private:
  const TextureTable& table_;
  const swd::SamplerState& sampler_;
};

}  // namespace zedx::graph
