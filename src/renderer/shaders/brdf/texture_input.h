#pragma once
// A folded BRDF input evaluated at a texture coordinate. A sampled value goes through
// the record's operations in the order the manager folds constants with, so a 1 x 1
// texture and the constant it holds give the same value:
//   uv' = uv * repeatUV + offsetUV; with a crop bit, u' (v') outside [0, 1) has no
//   texture; then colour space (alpha is never decoded), alpha or intensity, invert,
//   brightness and contrast, the mix (1 - texMult) * color + texMult * value, and last
//   * resultMult.
// A slot that is not loaded (or cropped away) counts as texMult 0: the constant alone.
// A scalar input is the first component of that value.
#include <swd/hlsl.h>

#include "renderer/shaders/hlsl_records.h"

namespace zedx {

// The texture fetch a folded input needs. The shaders' TextureTable with a sampler
// satisfies it (TableTextureSource in texture_table_source.h).
class TextureSource {
 public:
  virtual bool loaded(int slot) const = 0;
  // Red, green, blue, alpha at (u, v), as the slot stores them (colour space untouched).
  virtual swd::float4 fetch(int slot, swd::float2 uv) const = 0;

 protected:
  ~TextureSource() = default;
};

// sRGB to linear, the curve the manager folds constants with.
float srgbDecode(float c);

swd::float3 evalTextureInput(const HLSLTextureData& t, swd::float2 uv, const TextureSource* textures);
float evalScalarInput(const HLSLTextureData& t, swd::float2 uv, const TextureSource* textures);

}  // namespace zedx
