#pragma once
// Ambient occlusion for the dirt texture (graph node TexDirt), with the settings of
// `HLSLTexDirtData` (b14). From the shading point, `numSamples` rays (at least 1) leave
// about the normal, bent by the bias (normal + (biasX, biasY, biasZ)), with a density in
// cos^`distribution` of their angle to it (0 uniform over the hemisphere, 1 cosine;
// negative values read 0). `invert` traces into the surface instead of out of it;
// `doubleSided` traces half the rays to each side. A ray reaches the radius times a
// random fraction drawn so that an occluder at fraction d of the radius hides the point
// by (1 - d)^`falloff` on average (falloff 0: anything within the radius hides it).
// The visibility v is the share of rays that reach their end; the texture answers
//   occludedColor + (white_color × unoccludedColor - occludedColor) × v,
// with alpha v under `affectAlpha`. A radius of 0 (the default) traces nothing: v = 1.
//
// The rays are of ray type 3: its miss program signs the payload and its hit groups have
// no programs, so an unsigned payload is a hit. Every hit blocks (no any-hit runs).

#include <swd/raytracing.h>

#include <cstdint>

#include "renderer/shaders/graph/graph_context.h"
#include "renderer/shaders/hlsl_records.h"

namespace zedx::tracer {

inline constexpr uint32_t kRegTexDirt = 14;  // b, s_dirt
inline constexpr uint32_t kOcclusionRayType = 3;
// Rays one point traces at most, whatever the record asks.
inline constexpr int32_t kMaxOcclusionSamples = 256;

// A unit direction about the unit axis with density in cos^distribution.
swd::float3 occlusionDirection(const swd::float3& axis, float distribution, swd::float2 u);
// The fraction of the radius a ray reaches for the uniform number u.
float falloffReach(float falloff, float u);
// The texture's colour at visibility v.
swd::float4 dirtBlend(const HLSLTexDirtData& d, const swd::float4& unoccluded, float v);

// Whether something lies on a segment (the tracer's rays, or a test's shapes).
class OcclusionRays {
 public:
  virtual bool blocked(const swd::float3& origin, const swd::float3& direction, float tMax) const = 0;

 protected:
  ~OcclusionRays() = default;
};

// The point's visibility through `rays`: `normal` the shading normal and `gnormal` the
// geometric one, on the side the point is seen from; the origins move off the surface
// by `offset` along the geometric normal. `seed` draws the rays.
float occlusionVisibility(const HLSLTexDirtData& d, const OcclusionRays& rays, const swd::float3& position,
                          const swd::float3& normal, const swd::float3& gnormal, float offset, uint32_t seed);

// Rays of ray type 3 through a scene's structure, from a ray generation.
class TracedOcclusionRays final : public OcclusionRays {
 public:
  TracedOcclusionRays(const swd::RayContext& c, const swd::RaytracingAccelerationStructure& scene)
      : c_(c), scene_(scene) {}
  bool blocked(const swd::float3& origin, const swd::float3& direction, float tMax) const override;

 private:
  const swd::RayContext& c_;
  const swd::RaytracingAccelerationStructure& scene_;
};

// The ray generation's occlusion source: traces the rays through the scene.
class AmbientOcclusion final : public graph::OcclusionSource {
 public:
  AmbientOcclusion(const swd::RayGenContext& c, const swd::RaytracingAccelerationStructure& scene, float epsilon);
  // The camera sample the next shading points belong to: their rays' numbers.
  void beginSample(uint32_t pixel, uint32_t sample) {
    pixel_ = pixel;
    sample_ = sample;
    calls_ = 0;
  }
  swd::float4 dirtColor(const graph::ShadingContext& c, const swd::float4& unoccluded) const override;

 private:
  // The record, read at the first dirt texture: most invocations shade none.
  void load() const;

  const swd::RayContext& c_;
  TracedOcclusionRays rays_;
  mutable HLSLTexDirtData data_{};
  mutable bool loaded_ = false, active_ = false;
  float epsilon_;
  uint32_t pixel_ = 0, sample_ = 0;
  mutable uint32_t calls_ = 0;
};

}  // namespace zedx::tracer
