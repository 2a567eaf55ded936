#pragma once
// Transmittance of a refracting medium with fog over a distance d inside it:
// fogColor^((fogMult * d)^fogBias), per component. At d = 1 / fogMult it is fogColor
// whatever the bias; a negative product counts as 0 (nothing absorbed).
#include <swd/hlsl.h>

#include <algorithm>
#include <cmath>

#include "renderer/shaders/hlsl_records.h"

namespace zedx {

inline swd::float3 fogTransmittance(swd::float3 fogColor, float fogMult, float fogBias, float d) {
  const float depth = std::pow(std::max(fogMult * d, 0.0f), fogBias);
  return {std::pow(fogColor.x, depth), std::pow(fogColor.y, depth), std::pow(fogColor.z, depth)};
}

inline swd::float3 mediumTransmittance(const HLSLBRDFData& brdf, float d) {
  if (!brdf.hasFog || !brdf.hasRefr) return swd::float3(1.0f);
  return fogTransmittance(brdf.fogColor, brdf.fogMult, brdf.fogBias, d);
}

}  // namespace zedx
