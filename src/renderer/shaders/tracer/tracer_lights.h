#pragma once
// The light side of the path tracer: next-event estimation at a hit (every light once, or
// the unbounded lights once plus the tree's samples, then the environment's sample), the
// shadow rays of a path slot queued in `s_shadowRays` / `s_numShadowRays` and traced as
// ray type 0 (a miss lights), and the emission a BRDF ray finds on an emitter's shape or
// in an unbounded light's cone, weighed against the light samples by the power heuristic.
//
// Light samples and BRDF samples of area lights share the estimator as in multi-sample
// MIS: a light chosen with probability P and sampled with pdf p counts n m P p against the
// BRDF pdf, n the number of tree samples (1 for lights sampled once per hit) and m the
// samples per area light (`numAreaLightSamples`; 1 for other lights).

#include <swd/raytracing.h>
#include <swd/shader.h>

#include <cstdint>

#include "renderer/shaders/brdf/layered_brdf.h"
#include "renderer/shaders/brdf/shading_frame.h"
#include "renderer/shaders/hlsl_records.h"
#include "renderer/shaders/texture_fetch.h"
#include "renderer/shaders/lightsampling/hlsl_light_records.h"
#include "renderer/shaders/lightsampling/light_sampling.h"
#include "renderer/shaders/lightsampling/light_tree_sampling.h"

namespace zedx::tracer {

class TracerEnvironment;

enum TracerLightRegister : uint32_t {
  kRegLights = 16,         // t, `s_lights`
  kRegLightTree = 17,      // t, `s_lightTree`
  kRegLightInstances = 18, // t, `s_instances`
  kRegNumShadowRays = 60,  // u, `s_numShadowRays`
  kRegShadowRays = 61,     // u, `s_shadowRays`
};

// One queued shadow ray (64 bytes, `s_shadowRays`): where it goes and what it brings when
// nothing is in the way.
struct HLSLShadowRay {
  swd::float3 origin;
  float tMax;
  swd::float3 direction;
  int32_t lightIdx;  // -1: the environment
  swd::float3 contribution;
  uint32_t pad[5];
};
static_assert(sizeof(HLSLShadowRay) == 64);

// The surface at a hit as the light side sees it.
struct HitSurface {
  swd::float3 position;    // on the surface; shadow rays leave it lifted by `offset`
  swd::float3 normal;      // shading normal, on the side the ray arrived from
  swd::float3 geomNormal;  // likewise
  swd::float3 wo;          // towards where the ray came from
  swd::float3 diffuse;     // the hit's diffuse colour (Lambert without a model)
  const LayeredBRDF* model = nullptr;   // the hit's BRDF, when shaded
  const ShadingFrame* frame = nullptr;  // its frame
  float offset = 0;        // how far off the surface its rays leave (ray_offsets.h)
  LobeSet lobes;           // the lobes the path may still go on by: the pdf's
};

// The surface's response to light from wi: f x |cos|, and the pdf the tracer's BRDF
// sampler gives wi (per solid angle; delta lobes excluded).
struct SurfaceResponse {
  swd::float3 value{0.0f, 0.0f, 0.0f};
  float pdf = 0;
};
// The model's `evalBRDF` as the path tracer samples it: a reflected direction that the
// shading normal bends below the geometric surface is mirrored about that surface, so
// above it the value and pdf of the mirror direction add, and below it only refraction
// answers (light from behind a wall does not leak in). The pdf is that of `s.lobes`.
// Without a model, Lambert with the diffuse colour over the side wo is on, with the
// cosine sampler's pdf.
SurfaceResponse evalSurface(const HitSurface& s, const swd::float3& wi);

// wi mirrored about the plane of unit normal n.
inline swd::float3 mirrorAbout(const swd::float3& wi, const swd::float3& n) {
  return wi - n * (2.0f * swd::dot(wi, n));
}

// The light counts of the frame and the options the light side reads.
struct TracerLightSettings {
  bool enabled = false;
  bool tree = false;
  int32_t treeSamples = 1;
  int32_t rectStrategy = kRectBySolidAngle;
  // Samples per area light (rectangles, discs, spheres); 0: their light comes from BRDF
  // rays alone.
  int32_t areaSamples = 1;
  LightTreeParams treeParams;
  int32_t numLights = 0;
  int32_t numImportantLights = 0;
  int32_t sunLightIdx = -1;
  uint32_t maxShadowRaysPerSlot = 0;
};
TracerLightSettings tracerLightSettings(const HLSLPerFrameData& frame, const HLSLOptions& o,
                                        const HLSLControlData& control);

// The records' patterns as the shaders bind them: light and projector textures through the
// default sampler, IES profiles through `s_iesSampler`, light-texture maps from the
// texture table, the environment for portals.
class TracerLightPatterns final : public LightPatterns {
 public:
  TracerLightPatterns(const swd::ShaderContext& c, const TracerEnvironment* env);
  swd::float4 texture(int32_t slot, swd::float2 uv) const override;
  bool loaded(int32_t slot) const override { return table_.loaded(slot); }
  float profile(int32_t slot, swd::float2 uv) const override;
  ImportanceMapView importanceMap(int32_t slot, int32_t resolution) const override;
  swd::float3 environment(const swd::float3& dir) const override;

 private:
  TextureTable table_;
  swd::SamplerState linear_, ies_;
  const TracerEnvironment* env_;
};

// The bounds a record index must stay under: the counts of the frame and the bound views.
class TracerLights {
 public:
  // Built once per worker and dispatch (it scans the lights for portals).
  TracerLights(const swd::ShaderContext& c, const TracerLightSettings& settings, const TracerEnvironment* env);

  // Whether lights or an environment sample can light a hit.
  bool active() const { return lightCount_ > 0 || envSampled_; }
  uint32_t lightCount() const { return lightCount_; }

  // Random numbers of the light side: dimension `dim` of this path vertex.
  struct Random {
    uint32_t pixel, sample, dimBase;
    float operator()(uint32_t dim) const;
    // Dimensions dim and dim + 1 as a low-discrepancy pair (sobol_numbers.h).
    swd::float2 pair(uint32_t dim) const;
  };

  // Queues the hit's shadow rays into the slot's part of the buffer, traces them (ray
  // type 0) and answers the light that reaches the surface.
  swd::float3 directLight(swd::RayGenContext& c, const swd::RaytracingAccelerationStructure& scene, uint32_t slot,
                          const HitSurface& s, const Random& rnd) const;

  // A BRDF ray from p along dir (BRDF pdf given) that hit a shape whose instance word is
  // `shaderLink` at distance t: the light's radiance, weighed (0 for a non-emitter).
  bool isEmitter(uint32_t shaderLink) const;
  swd::float3 emitterHit(uint32_t shaderLink, const swd::float3& p, const swd::float3& dir, float t, float brdfPdf,
                         bool weigh) const;
  // A ray that left the scene: the unbounded lights' cones it falls in (sun disc, soft
  // directional lights), weighed.
  swd::float3 escapeLight(const swd::float3& p, const swd::float3& dir, float brdfPdf, bool weigh) const;
  // The weight of the environment's radiance on an escaping BRDF ray from p: against the
  // environment's sample and the portals the ray leaves through.
  float environmentWeight(const swd::float3& p, const swd::float3& dir, float brdfPdf) const;

 private:
  // The probability that a light sample at p picks the record (tree or once per hit), times
  // the number of such samples.
  float selectionWeight(int32_t lightIdx, const swd::float3& p) const;
  // Sum of the squared sample densities of the strategies that can draw the escaping
  // direction: the environment's sample and each portal it passes through.
  float escapeDensities(const swd::float3& p, const swd::float3& dir) const;

  static constexpr int kMaxPortals = 16;
  void findPortals();

  const HLSLLightData* lights_ = nullptr;
  uint32_t lightCount_ = 0;
  const HLSLLightTreeNode* nodes_ = nullptr;
  uint32_t nodeCount_ = 0;
  uint32_t unbounded_ = 0;  // the first records, sampled once per hit with the tree
  bool useTree_ = false;
  TracerLightSettings settings_;
  const TracerEnvironment* env_ = nullptr;
  bool envSampled_ = false;
  swd::StructuredBuffer<HLSLInstanceData> instances_;
  swd::RWStructuredBuffer<HLSLShadowRay> shadowRays_;
  swd::RWStructuredBuffer<uint32_t> numShadowRays_;
  uint32_t perSlot_ = 0;
  TracerLightPatterns patterns_;
  int32_t portals_[kMaxPortals];
  int32_t portalCount_ = 0;
};

}  // namespace zedx::tracer
