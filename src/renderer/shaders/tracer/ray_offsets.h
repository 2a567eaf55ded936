#pragma once
// Where a ray leaving a hit point starts, and where a shadow ray stops: off the surface
// by a bound on the point's rounding error, which is relative to the coordinates the
// point was computed from. No fixed length enters, so a scene modelled in millimetres
// or in kilometres gives one image.

#include <swd/hlsl.h>

#include <algorithm>
#include <cmath>

namespace zedx::tracer {

// The bound's share of the largest coordinate: about 128 float steps, room for the
// intersection's and the instance transform's rounding.
inline constexpr float kHitPointRelativeError = 1.0f / 65536.0f;
// Shadow rays stop this share short of the sampled point, so that the light's own
// surface does not shade it.
inline constexpr float kShadowRayShortening = 1e-4f;

// How far off its surface a ray leaves the hit `point` of a ray from `rayOrigin`.
inline float hitPointOffset(const swd::float3& point, const swd::float3& rayOrigin) {
  const float m = std::max({std::fabs(point.x), std::fabs(point.y), std::fabs(point.z), std::fabs(rayOrigin.x),
                            std::fabs(rayOrigin.y), std::fabs(rayOrigin.z)});
  // The smallest normal float keeps a point at the origin off its surface.
  return std::max(m * kHitPointRelativeError, 1e-37f);
}

// The length of a shadow ray to a point `dist` away.
inline float shadowRayLength(float dist) { return dist * (1.0f - kShadowRayShortening); }

}  // namespace zedx::tracer
