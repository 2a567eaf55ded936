#pragma once
// Emission and sampling of one `HLSLLightData` record seen from a shading point, per
// light type, and the multiple-importance weights that combine light samples with BRDF
// samples. Directions point from the shading point towards the light. pdfs are per solid
// angle; delta lights (points, spots, sharp directional lights, a point sun) answer
// `delta` with the arriving radiance-times-solid-angle in `value`.
//
// Our reading of the per-type fields:
// - omni, IES: intensity `color` falling off as 1 / d^2 (none with `noDecay`); the IES
//   pattern multiplies in (the caller's profile lookup);
// - 3ds Max omni and spot (3, 4): decay by type from decayStart, near and far ramps, the
//   spot's hotspot-to-falloff ramp (circular beams);
// - spot: the cone about -tmZ; linear (falloff 0) or smooth-step (falloff 1) penumbra
//   from `distribution` and `distributionCoeff`; drop-off cos^(c0.x); decay d^(c0.y);
// - directional (2, 5): towards +tmZ; type 2 spreads over a cone of half-angle `uSize`
//   (the light's shadow radius) for soft shadows;
// - rectangle (7): corners c0..c3, emitting towards tmZ (both sides when double-sided),
//   radiance `color` x (n + 2) / 2 x cos^n with n = `distributionCoeff` (n = 0: a
//   diffuse emitter); a disc (bit 24) of radius `uSize` about `pos`; sampled by area
//   (strategy 0) or by solid angle over the spherical rectangle (strategy 2; 1 reads
//   as 2);
// - sphere (8): the visible cap of radius `uSize` about `pos`;
// - sun (10): the disc of cos-radius `uSize` about the direction (c0.z, c1.z, c2.z),
//   pdf `vSize` / 2 pi; vSize -1: a point;
// - types 9 and 11 give no light.

#include <swd/hlsl.h>

#include <cstdint>

#include "renderer/shaders/lightsampling/power_heuristic.h"

#include "renderer/shaders/lightsampling/hlsl_light_records.h"

namespace zedx {

enum RectSampling : int32_t { kRectByArea = 0, kRectBySolidAngle = 2 };

struct LightSample {
  swd::float3 dir{0.0f, 0.0f, 0.0f};
  float dist = 0;  // to the sampled point; 1e30 for lights at infinity
  swd::float3 value{0.0f, 0.0f, 0.0f};
  float pdf = 0;  // 0: no sample
  bool delta = false;
};

// The spherical rectangle of a rectangle seen from a point: its solid angle and the
// sampler of directions uniform over it.
struct SphericalRect {
  swd::float3 o, x, y, z;
  float z0, x0, y0, x1, y1;
  float b0, b1, k, solidAngle;
};
SphericalRect makeSphericalRect(const swd::float3& corner, const swd::float3& ex, const swd::float3& ey,
                                const swd::float3& p);
swd::float3 sampleSphericalRect(const SphericalRect& r, float u, float v);

// Spot attenuation at the angle whose cosine is given (0 outside the cone).
float spotFactor(const HLSLLightData& light, float cosAngle);
// A 3ds Max spot's: 1 inside the hotspot, 0 beyond the falloff (uSize = cos falloff,
// vSize = 1 / (cos falloff - cos hotspot)); everywhere 1 with overshoot.
float maxSpotFactor(const HLSLLightData& light, float cosAngle);

LightSample sampleLight(const HLSLLightData& light, const swd::float3& p, float u, float v, int32_t rectStrategy);

// What a ray from p along dir that hits the light's shape at dist sees: its radiance
// and the pdf `sampleLight` gives that direction (0 when it would never give it).
struct LightHit {
  swd::float3 radiance{0.0f, 0.0f, 0.0f};
  float pdf = 0;
};
LightHit evalLightHit(const HLSLLightData& light, const swd::float3& p, const swd::float3& dir, float dist,
                      int32_t rectStrategy);


}  // namespace zedx
