#pragma once
// Opacity in the any-hit programs.
// - Forward rays: a hit is ignored with probability 1 - opacity, decided by a hash of
//   (pixel, sample, depth) so a pixel's samples are stratified across frames and no
//   state is kept; with `enableClipOpacityMaps` a hit is ignored exactly when the
//   opacity is below 0.5.
// - Shadow rays pass 1 - opacity (clipped: 1 below 0.5, else 0); of the opaque part a
//   `hasRefr` 2 material lets the refraction colour through when
//   `enableTranspShadows` is on.
#include <swd/hlsl.h>

#include <cstdint>

#include "renderer/shaders/brdf/shading_options.h"
#include "renderer/shaders/brdf/texture_input.h"
#include "renderer/shaders/hlsl_records.h"

namespace zedx {

// A uniform number in [0, 1) from the pixel, the sample index and the path depth.
float opacityHash(swd::uint2 pixel, uint32_t sample, uint32_t depth);

bool forwardHitIgnored(float opacity, float hash, const ShadingOptions& options);

swd::float3 shadowTransmittance(const HLSLBRDFData& brdf, swd::float2 uv, const TextureSource* textures,
                                const ShadingOptions& options);

}  // namespace zedx
