/*
 * Turns one folded input record into a value at a uv: early exits return the constant colour
 * alone, otherwise one texel is fetched, put through the flagged operations and mixed with that
 * colour.
 */
#include "renderer/shaders/brdf/texture_input.h"

#include <cmath>

namespace zedx {

float srgbDecode(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

swd::float3 evalTextureInput(const HLSLTextureData& t, swd::float2 uv, const TextureSource* textures) {
  const int flags = t.flagsAndColorspace;
  const swd::float3 constant = t.color * t.resultMult;
  if (t.textureID < 0 || !textures || t.texMult == 0.0f) return constant;
  const swd::float2 st = {uv.x * t.repeatUV.x + t.offsetUV.x, uv.y * t.repeatUV.y + t.offsetUV.y};
  // The negated range test also sends a NaN coordinate to the constant.
  if ((flags & kTexCropU) && !(st.x >= 0.0f && st.x < 1.0f)) return constant;
  if ((flags & kTexCropV) && !(st.y >= 0.0f && st.y < 1.0f)) return constant;
  if (!textures->loaded(t.textureID)) return constant;

  const swd::float4 s = textures->fetch(t.textureID, st);
  swd::float3 v = {s.x, s.y, s.z};
  switch (flags & kTexColorSpaceMask) {
    case 1:
      for (int i = 0; i < 3; ++i) v[i] = std::pow(v[i], t.invGamma);
      break;
    case 2:
      for (int i = 0; i < 3; ++i) v[i] = srgbDecode(v[i]);
      break;
    default:
      break;
  }
  // Alpha replaces the decoded colour here, which keeps it undecoded, and it wins over intensity
  // when both bits are set.
  if (flags & kTexAlpha) {
    v = swd::float3(s.w);
  } else if (flags & kTexIntensity) {
    v = swd::float3((v.x + v.y + v.z) / 3.0f);
  }
  if (flags & kTexInvert) v = swd::float3(1.0f) - v;
  if (flags & kTexColorCorrect) {
    // Contrast pivots on 0.5 and nothing is clamped: 0.8 at contrast 1.5 and brightness 0.1 gives
    // 1.05.
    for (int i = 0; i < 3; ++i) v[i] = (v[i] - 0.5f) * t.ccContrast + 0.5f + t.ccBrightness;
  }
  const swd::float3 mixed = t.color * (1.0f - t.texMult) + v * t.texMult;
  return mixed * t.resultMult;
}

float evalScalarInput(const HLSLTextureData& t, swd::float2 uv, const TextureSource* textures) {
  return evalTextureInput(t, uv, textures).x;
}

}  // namespace zedx
