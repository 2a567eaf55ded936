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
//   pdf `vSize` / 2 pi, radiance `c3`; vSize -1: a point of irradiance pi x `color`;
// - types 9 and 11 give no light.
//
// With a `LightPatterns` (the shaders' textures) the records' patterns multiply in:
// - IES (6): the profile texture (index in uSize's bits, -1 none) looked up along the
//   light's local direction towards the point, u = polar angle from straight down / pi,
//   v = azimuth / 2 pi;
// - spot (1): barn doors (flag Type1): the horizontal angle of the local direction within
//   [-left, right] (c0.z, c1.x), the vertical one within [-bottom, top] (c1.z, c1.y),
//   each door's edge softened over the penumbra (1 / vSize); decay regions (flag Type2):
//   light only where d^2 lies in [c2.x, c2.y], [c2.z, c3.x] or [c3.y, c3.z];
// - 3ds Max spot and directional (4, 5): rectangular beams (shape type 1 or 2 in bits
//   27-28) end where the larger of |x| distribution and |y| distributionCoeff (x, y the
//   tangents of the local direction for spots, local positions for directional lights)
//   reaches 1, fully lit below the hotspot ratio c0.x; circular directional beams end at
//   the local radius uSize; a projector texture (texID) maps [-1, 1] of those to [0, 1]
//   (omni: latitude-longitude), decoded from sRGB with its flag;
// - rectangle or disc with a baked texture (flag Type0, texID, impMapTexID): radiance
//   times the texture at the point's uv (c0 + u (c1 - c0) + v (c3 - c0); a disc's square
//   about pos), points drawn from the texture's importance map;
// - portal: the environment seen through the shape (its front side) in place of the colour.

#include <swd/hlsl.h>

#include <cstdint>

#include "renderer/shaders/lightsampling/power_heuristic.h"

#include "renderer/shaders/environment/environment.h"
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

// The offset from an IES light's position of a point of its emitting shape, from two
// uniform numbers (zero unless both its area and shape shadow flags are set). Shape class
// (bits 24-26) and axis (bits 27-28) with the sizes |c0|, in the light's unit axes:
// 0 a rectangle c0.x by c0.y across z; 1 a disc or ellipse of radii c0.x, c0.y across z
// (axis 0), c0.x, c0.z across y (axis 1), c0.y, c0.z across x (axis 2); 2 the surface of
// the ellipsoid of radii c0; 3 the side of a cylinder along z, x or y (axis 0, 1, 2), its
// length the component along it and its radii the others; 4 the surface of the box of
// half sizes c0. Shadow rays aim at the point; the light's intensity and pattern fall
// off from it as from a point light.
swd::float3 iesShapePoint(const HLSLLightData& light, float u, float v);

// Spot attenuation at the angle whose cosine is given (0 outside the cone).
float spotFactor(const HLSLLightData& light, float cosAngle);
// A 3ds Max spot's: 1 inside the hotspot, 0 beyond the falloff (uSize = cos falloff,
// vSize = 1 / (cos falloff - cos hotspot)); everywhere 1 with overshoot.
float maxSpotFactor(const HLSLLightData& light, float cosAngle);

// What sampling reads besides the record: the shaders' textures, or a test's.
class LightPatterns {
 public:
  // A light or projector texture (linear, wrapping); zero for a slot not loaded.
  virtual swd::float4 texture(int32_t slot, swd::float2 uv) const = 0;
  virtual bool loaded(int32_t slot) const = 0;
  // An IES profile texture's value (polar angle clamped, azimuth wrapping).
  virtual float profile(int32_t slot, swd::float2 uv) const = 0;
  // A light texture's importance map (empty view when the slot holds none).
  virtual ImportanceMapView importanceMap(int32_t slot, int32_t resolution) const = 0;
  virtual swd::float3 environment(const swd::float3& dir) const = 0;

 protected:
  ~LightPatterns() = default;
};

LightSample sampleLight(const HLSLLightData& light, const swd::float3& p, float u, float v, int32_t rectStrategy,
                        const LightPatterns* patterns = nullptr);

// The pattern factors on their own (1 where a light has none).
float barnDoorFactor(const HLSLLightData& light, const swd::float3& local);
float decayRegionFactor(const HLSLLightData& light, float d2);
float maxBeamFactor(const HLSLLightData& light, const swd::float3& local, bool directional);
// The point of a rectangle or disc at a texture uv, and back (false off the square).
swd::float3 rectPointAtUV(const HLSLLightData& light, swd::float2 uv);
bool rectUVAtPoint(const HLSLLightData& light, const swd::float3& q, swd::float2& uv);
// Whether the ray from p along dir crosses the shape in front of its normal, and where.
bool rayCrossesRect(const HLSLLightData& light, const swd::float3& p, const swd::float3& dir, float& dist);
// The light's local coordinates of a world point (its inverse transform).
swd::float3 lightLocal(const HLSLLightData& light, const swd::float3& q);

// What a ray from p along dir that hits the light's shape at dist sees: its radiance
// and the pdf `sampleLight` gives that direction (0 when it would never give it).
struct LightHit {
  swd::float3 radiance{0.0f, 0.0f, 0.0f};
  float pdf = 0;
};
LightHit evalLightHit(const HLSLLightData& light, const swd::float3& p, const swd::float3& dir, float dist,
                      int32_t rectStrategy, const LightPatterns* patterns = nullptr);


}  // namespace zedx
