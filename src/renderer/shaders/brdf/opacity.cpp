/*
 * Turns a material's opacity into a decision for each ray: a forward hit is kept or ignored by
 * comparing opacity with a repeatable hash, while a shadow ray gets a colour factor instead.
 */
#include "renderer/shaders/brdf/opacity.h"

#include <algorithm>

namespace zedx {
namespace {

// The PCG output permutation as a hash of one word.
uint32_t pcgHash(uint32_t v) {
  const uint32_t state = v * 747796405u + 2891336453u;
  const uint32_t word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
  return (word >> 22u) ^ word;
}

}  // namespace

float opacityHash(swd::uint2 pixel, uint32_t sample, uint32_t depth) {
  const uint32_t h = pcgHash(pixel.x + pcgHash(pixel.y + pcgHash(sample + pcgHash(depth))));
  // Only the top 24 bits are kept, which a float holds exactly, so the result peaks at
  // 16777215/16777216 and a hit of opacity 1 is never ignored.
  return float(h >> 8) * (1.0f / 16777216.0f);
}

bool forwardHitIgnored(float opacity, float hash, const ShadingOptions& options) {
  if (options.enableClipOpacityMaps) return opacity < 0.5f;
  return hash >= opacity;
}

swd::float3 shadowTransmittance(const HLSLBRDFData& brdf, swd::float2 uv, const TextureSource* textures,
                                const ShadingOptions& options) {
  float opacity = std::clamp(evalScalarInput(brdf.opacity, uv, textures), 0.0f, 1.0f);
  if (options.enableClipOpacityMaps) opacity = opacity < 0.5f ? 0.0f : 1.0f;
  swd::float3 through(1.0f - opacity);
  if (brdf.hasRefr == 2 && options.enableTranspShadows) {
    // Opacity 0.25 with refraction 0.8 passes 0.75 + 0.2 = 0.95; saturating keeps the sum within
    // 1.
    through = through + swd::saturate(evalTextureInput(brdf.refractionColor, uv, textures)) * opacity;
  }
  return through;
}

}  // namespace zedx
