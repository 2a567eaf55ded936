/*
 * Estimates how open a shading point is by tracing short rays around its normal, and blends the
 * dirt texture's two colours by the share that get through. dirtColor loads the settings on first
 * use, seeds the rays from pixel, sample and call number, and passes the visibility to dirtBlend.
 * occlusionVisibility sees the scene only through OcclusionRays, so the sampling does not depend
 * on how a ray is traced.
 */
#include "renderer/shaders/tracer/ambient_occlusion.h"

#include <algorithm>
#include <cmath>

#include "renderer/shaders/brdf/shading_frame.h"
#include "renderer/shaders/rt/rt_records.h"
#include "renderer/shaders/tracer/tracer_maths.h"

namespace zedx::tracer {

using swd::float2;
using swd::float3;
using swd::float4;

// Inverts the distribution function: with d = 1, u.x = 0.25 gives a cosine of 0.25^(1/2) = 0.5.
float3 occlusionDirection(const float3& axis, float distribution, float2 u) {
  const float d = std::isfinite(distribution) ? std::max(distribution, 0.0f) : 0.0f;
  // The cosine's distribution function is cos^(d + 1).
  const float cosTheta = std::pow(std::max(u.x, 0.0f), 1.0f / (d + 1.0f));
  const float sinTheta = std::sqrt(std::max(0.0f, 1.0f - cosTheta * cosTheta));
  const float phi = 2.0f * kPi * u.y;
  return ShadingFrame(axis).toWorld({sinTheta * std::cos(phi), sinTheta * std::sin(phi), cosTheta});
}

float falloffReach(float falloff, float u) {
  // P(reach > d) = (1 - d)^falloff: reach = 1 - (1 - u)^(1 / falloff).
  if (!(falloff > 0.0f) || !std::isfinite(falloff)) return 1.0f;
  // With falloff 2, u = 0.75 reaches 1 - 0.25^(1/2) = 0.5 of the radius.
  return 1.0f - std::pow(std::clamp(1.0f - u, 0.0f, 1.0f), 1.0f / falloff);
}

float4 dirtBlend(const HLSLTexDirtData& d, const float4& unoccluded, float v) {
  v = std::clamp(v, 0.0f, 1.0f);
  const float4 open = unoccluded * d.unoccludedColor;
  float4 r = d.occludedColor + (open - d.occludedColor) * v;
  if (d.affectAlpha) r.w = v;
  return r;
}

float occlusionVisibility(const HLSLTexDirtData& d, const OcclusionRays& rays, const float3& position,
                          const float3& normal, const float3& gnormal, float offset, uint32_t seed) {
  // The negated comparison turns away a NaN radius as well as zero and negative ones.
  if (!(d.radius > 0.0f) || !std::isfinite(d.radius)) return 1.0f;
  const int32_t n = std::clamp(d.numSamples, 1, kMaxOcclusionSamples);
  const float3 bias{d.biasX, d.biasY, d.biasZ};
  const float outward = d.invert ? -1.0f : 1.0f;
  // Double-sided rays alternate sides from a random first one.
  const uint32_t firstSide = d.doubleSided ? hashWords(seed, 0x51DEu, 0) & 1u : 0u;
  const float2 turn{randomFloat(seed, 0x7E57u, 0), randomFloat(seed, 0x7E57u, 1)};
  int32_t open = 0;
  for (int32_t i = 0; i < n; ++i) {
    const bool flipped = d.doubleSided && ((uint32_t(i) + firstSide) & 1u) != 0;
    const float side = flipped ? -outward : outward;
    // The bias is added after the side is chosen, so it bends the rays of both sides the same way.
    float3 axis = normal * side + bias;
    const float len = swd::length(axis);
    // A bias that cancels the normal leaves no direction to normalise, so the plain normal stands
    // in.
    axis = len > 1e-12f && std::isfinite(len) ? axis * (1.0f / len) : normal * side;
    // A Fibonacci lattice over the lobe, turned at random for each point.
    const float u0 = wrap01((float(i) + 0.5f) / float(n) + turn.x);
    const float u1 = wrap01(float(i) * 0.618034f + turn.y);
    const float3 dir = occlusionDirection(axis, d.distribution, {u0, u1});
    const float reach = d.radius * falloffReach(d.falloff, randomFloat(seed, uint32_t(i), 2));
    // A ray of no length can hide nothing, so it counts as open without a trace.
    if (!(reach > 0.0f)) {
      ++open;
      continue;
    }
    // The origin moves to the side the rays leave from; tracing starts at distance 0, so this
    // offset alone keeps them off their own surface.
    if (!rays.blocked(position + gnormal * (offset * side), dir, reach)) ++open;
  }
  return float(open) / float(n);
}

AmbientOcclusion::AmbientOcclusion(const swd::RayGenContext& c, const swd::RaytracingAccelerationStructure& scene,
                                   float epsilon)
    : c_(c), rays_(c, scene), epsilon_(epsilon) {}

void AmbientOcclusion::load() const {
  // Set even when no record is bound, so the lookup is not repeated.
  loaded_ = true;
  if (const HLSLTexDirtData* d = c_.cbuffer<HLSLTexDirtData>(kRegTexDirt).data) {
    data_ = *d;
    active_ = data_.radius > 0.0f && std::isfinite(data_.radius);
  } else {
    // No record bound: nothing hides anything, and the colours pass through.
    data_.unoccludedColor = {1, 1, 1, 1};
  }
}

float4 AmbientOcclusion::dirtColor(const graph::ShadingContext& c, const float4& unoccluded) const {
  if (!loaded_) load();
  float v = 1.0f;
  if (active_) {
    const float3 p = c.worldPos;
    // Float spacing grows with the coordinates, so the offset does too: a largest coordinate of
    // 200 makes it 200 × epsilon.
    const float scale = std::max({1.0f, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
    // Counting the calls gives several dirt textures in one camera sample different rays, and
    // beginSample restarts the count so that they can be repeated.
    const uint32_t seed = hashWords(pixel_, sample_, 0xA0C0u + calls_++);
    v = occlusionVisibility(data_, rays_, p, c.normal, c.gnormal, epsilon_ * scale, seed);
  }
  return dirtBlend(data_, unoccluded, v);
}

bool TracedOcclusionRays::blocked(const float3& origin, const float3& direction, float tMax) const {
  // The payload must start at zero: a miss signs it 0xA103, while a hit leaves 0, which decodes as
  // None and so reads as blocked.
  shaders::OcclusionPayload payload{};
  // Shapes only bounces see (portals, invisible lights: bits 1 and 3) hide nothing.
  c_.TraceRay(scene_, swd::RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH | swd::RAY_FLAG_SKIP_CLOSEST_HIT_SHADER, 0xF5u,
              kOcclusionRayType, shaders::kHitGroupsPerGeometry, kOcclusionRayType,
              swd::RayDesc{origin, 0.0f, direction, tMax}, payload);
  return shaders::signatureKind(payload.signature) != shaders::ProgramKind::Miss;
}

}  // namespace zedx::tracer
