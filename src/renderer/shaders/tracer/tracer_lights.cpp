/*
 * Estimates the light reaching a hit by sampling the lights and the environment, and weighs the
 * emission that a path's own rays run into. Each light sample is first turned into a finished
 * contribution, then queued as a shadow ray in the slot's part of a shared buffer, and added only
 * if the trace finds the light visible. The same densities are used from both sides, when a light
 * is sampled and when a surface ray meets it, so that the two weights share the light between
 * them. A change to how often a light is picked must therefore be made in selectionWeight as well
 * as in directLight.
 */
#include "renderer/shaders/tracer/tracer_lights.h"

#include <algorithm>
#include <cmath>

#include "renderer/shaders/rt/rt_records.h"
#include "renderer/shaders/tracer/ray_offsets.h"
#include "renderer/shaders/tracer/sobol_numbers.h"
#include "renderer/shaders/tracer/tracer_environment.h"
#include "renderer/shaders/tracer/tracer_maths.h"

namespace zedx::tracer {
namespace {

using swd::float3;

// Serves as both the hit group offset and the miss index of the trace, so the shadow programs must
// come first in both tables.
constexpr uint32_t kShadowRayType = 0;
constexpr uint32_t kLightIndexMask = 0x00FFFFFF;
// The instance bit is taken out so that isEmitter does not reject a shape for merely being a light
// instance.
constexpr uint32_t kLightNoRecordBit = kLightInstanceNoRecord & ~kLightInstanceBit;

bool isAreaLight(const HLSLLightData& l) {
  const int32_t type = l.typeAndFlags & kLightTypeMask;
  return type == 7 || type == 8;
}

// Without the flag the factor is 0, which switches off both the light's samples and its weighted
// hits.
float diffuseFactor(const HLSLLightData& l) {
  return (l.typeAndFlags & kLightFlagDiffuse) ? l.diffuseContribution : 0.0f;
}

// Comparisons with NaN are false, so a vector of nothing but zeros, negatives or NaNs counts as
// black and is dropped.
bool black(const float3& v) { return !(v.x > 0.0f || v.y > 0.0f || v.z > 0.0f); }

}  // namespace

// Returns the BRDF times the cosine together with the density of drawing wi from the surface.
// Callers need both from the same lobes, since the density goes into the weight of the value.
SurfaceResponse evalSurface(const HitSurface& s, const float3& wi) {
  SurfaceResponse r;
  if (s.model && s.frame) {
    const float geom = swd::dot(wi, s.geomNormal);
    const bool reflected = swd::dot(wi, s.frame->n) > 0.0f;
    // Below the surface a reflected direction is met only through its mirror.
    if (geom < 0.0f && reflected) return r;
    BRDFEval e = evalBRDF(*s.model, *s.frame, s.wo, wi, s.lobes);
    if (geom > 0.0f) {
      // A direction above the surface also collects what the model gives its mirror image below.
      // With geometric normal (0, 0, 1), shading normal (0.6, 0, 0.8) and wi (0.995, 0, 0.1), the
      // mirror (0.995, 0, -0.1) still has a cosine of about 0.52 to the shading normal, so its
      // value and density are added.
      const float3 m = mirrorAbout(wi, s.geomNormal);
      if (swd::dot(m, s.frame->n) > 0.0f) {
        const BRDFEval folded = evalBRDF(*s.model, *s.frame, s.wo, m, s.lobes);
        e.fcos = e.fcos + folded.fcos;
        e.pdf += folded.pdf;
      }
    }
    r.value = e.fcos;
    r.pdf = e.pdf;
    return r;
  }
  // Plain diffuse fallback when there is no model. Light has to be in front of both normals, and
  // value over density is exactly the diffuse colour.
  const float cosGeom = swd::dot(wi, s.geomNormal);
  const float cosShading = swd::dot(wi, s.normal);
  if (cosGeom <= 0.0f || cosShading <= 0.0f) return r;
  r.value = s.diffuse * (cosShading / kPi);
  r.pdf = cosShading / kPi;
  return r;
}

TracerLightSettings tracerLightSettings(const HLSLPerFrameData& frame, const HLSLOptions& o,
                                        const HLSLControlData& control) {
  TracerLightSettings s;
  s.enabled = o.enableLights != 0;
  s.tree = o.enableLightTree != 0;
  // At least one pick, because the number of picks ends up in a divisor.
  s.treeSamples = std::clamp(o.lightTreeNumSamples, 1, 64);
  // Strategy 1 is clamped to 2 by the frame; read it as 2 here as well.
  s.rectStrategy = o.lightRectSamplingStrategy == kRectByArea ? kRectByArea : kRectBySolidAngle;
  // Zero is allowed: area lights then get no samples and a selection weight of 0, leaving them to
  // be found by surface rays.
  s.areaSamples = std::clamp(o.numAreaLightSamples, 0, 16);
  s.treeParams.evenSplit = o.lightTreeEvenSplitCoeff;
  s.treeParams.clampThreshold = o.lightTreeClampThreshold;
  s.numLights = std::max(frame.numLights, 0);
  s.numImportantLights = std::clamp(frame.numImportantLights, 0, s.numLights);
  s.sunLightIdx = frame.sunLightIdx;
  // The allowance is split over 32 slots: 256 rays give 8 each, and fewer than 32 give 0, meaning
  // no room in the queue.
  s.maxShadowRaysPerSlot = control.maxShadowRaysPerWarp > 0 ? uint32_t(control.maxShadowRaysPerWarp) / 32u : 0u;
  return s;
}

TracerLightPatterns::TracerLightPatterns(const swd::ShaderContext& c, const TracerEnvironment* env)
    : table_(c), linear_(c.sampler(0)), ies_(c.sampler(1)), env_(env) {
  // Light profiles fall back to the linear sampler when no second sampler is bound.
  if (!ies_.desc) ies_ = linear_;
}

swd::float4 TracerLightPatterns::texture(int32_t slot, swd::float2 uv) const { return table_.fetch(slot, linear_, uv); }

float TracerLightPatterns::profile(int32_t slot, swd::float2 uv) const { return table_.fetch(slot, ies_, uv).x; }

ImportanceMapView TracerLightPatterns::importanceMap(int32_t slot, int32_t resolution) const {
  return importanceMapOf(table_, slot, resolution, resolution);
}

float3 TracerLightPatterns::environment(const float3& dir) const {
  return env_ ? env_->radiance(dir) : float3{0.0f, 0.0f, 0.0f};
}

float TracerLights::Random::operator()(uint32_t dim) const { return randomFloat(pixel, sample, dimBase + dim); }

swd::float2 TracerLights::Random::pair(uint32_t dim) const {
  // Apart from the paths' direction pairs, which are numbered by depth.
  return sobolPair(pixel, sample, 0x40000000u ^ (dimBase + dim));
}

TracerLights::TracerLights(const swd::ShaderContext& c, const TracerLightSettings& settings,
                           const TracerEnvironment* env)
    : settings_(settings), env_(env), patterns_(c, env) {
  auto lights = c.srv<swd::StructuredBuffer<HLSLLightData>>(kRegLights);
  auto tree = c.srv<swd::StructuredBuffer<HLSLLightTreeNode>>(kRegLightTree);
  instances_ = c.srv<swd::StructuredBuffer<HLSLInstanceData>>(kRegLightInstances);
  shadowRays_ = c.uav<swd::RWStructuredBuffer<HLSLShadowRay>>(kRegShadowRays);
  numShadowRays_ = c.uav<swd::RWStructuredBuffer<uint32_t>>(kRegNumShadowRays);
  // At least 1, so that an unbound counter buffer does not cause a division by zero below.
  const uint32_t slots = std::max(numShadowRays_.count, 1u);
  // A slot's part of the queue: what the frame allows, within the bound buffer.
  perSlot_ = std::min(settings.maxShadowRaysPerSlot, shadowRays_.count / slots);
  if (settings.enabled && lights.data) {
    lights_ = lights.data;
    // Never past the bound view, whatever the frame's count says.
    lightCount_ = std::min(uint32_t(settings.numLights), lights.count);
  }
  // The unbounded lights occupy the front of the light list. Everything that compares an index
  // with this count relies on that order.
  unbounded_ = std::min(uint32_t(settings.numImportantLights), lightCount_);
  if (settings.tree && tree.data && tree.count > 0) {
    nodes_ = tree.data;
    nodeCount_ = tree.count;
    // The tree only serves lights behind the unbounded ones, so it is left out when there are
    // none.
    useTree_ = lightCount_ > unbounded_;
  }
  envSampled_ = env_ && env_->sampled();
  findPortals();
  // Without room in the queue nothing can be traced.
  if (perSlot_ == 0) {
    lightCount_ = 0;
    envSampled_ = false;
  }
}

// Portals, so escaping rays can be weighed against them (the first few).
void TracerLights::findPortals() {
  portalCount_ = 0;
  for (uint32_t i = 0; i < lightCount_ && portalCount_ < kMaxPortals; ++i)
    if ((lights_[i].typeAndFlags & kLightFlagPortal) && (lights_[i].typeAndFlags & kLightTypeMask) == 7)
      portals_[portalCount_++] = int32_t(i);
}

float TracerLights::selectionWeight(int32_t lightIdx, const float3& p) const {
  const float m = isAreaLight(lights_[lightIdx]) ? float(settings_.areaSamples) : 1.0f;
  if (!useTree_ || uint32_t(lightIdx) < unbounded_) return m;
  const int32_t leaf = lights_[lightIdx].lightTreeNodeIdx;
  return m * float(settings_.treeSamples) *
         lightTreeProbability(nodes_, int32_t(nodeCount_), leaf, p, settings_.treeParams);
}

float3 TracerLights::directLight(swd::RayGenContext& c, const swd::RaytracingAccelerationStructure& scene,
                                 uint32_t slot, const HitSurface& s, const Random& rnd) const {
  float3 total{0, 0, 0};
  if (!active() || slot >= numShadowRays_.count) return total;
  // Slots own separate ranges, so no atomics are needed: with 8 rays per slot, slot 3 uses entries
  // 24 to 31.
  const uint32_t first = slot * perSlot_;
  uint32_t queued = 0;
  // The slot's queue traced as shadow rays: a miss lets the light through.
  auto flush = [&] {
    numShadowRays_.store(slot, queued);
    for (uint32_t i = 0; i < queued; ++i) {
      const HLSLShadowRay ray = shadowRays_.load(first + i);
      // A ray towards an emitting shape may meet its mesh just before the sampled point
      // (the mesh is not the exact shape): those rays want the closest hit, and the
      // light's own shape lets the light through.
      // The environment's rays end on a portal's shape as the portal's own samples do.
      const bool toShape = ray.lightIdx >= 0 ? isAreaLight(lights_[ray.lightIdx]) : portalCount_ > 0;
      shaders::ShadowPayload payload{};
      // For other lights any blocker settles the matter, so the search may end early without a
      // closest hit program, and only a miss can count as lit.
      const uint32_t flags = toShape ? swd::RAY_FLAG_NONE
                                     : swd::RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH | swd::RAY_FLAG_SKIP_CLOSEST_HIT_SHADER;
      c.TraceRay(scene, flags, 0xFF, kShadowRayType, shaders::kHitGroupsPerGeometry, kShadowRayType,
                 swd::RayDesc{ray.origin, 0.0f, ray.direction, ray.tMax}, payload);
      const shaders::ProgramKind kind = shaders::signatureKind(payload.signature);
      bool lit = kind == shaders::ProgramKind::Miss;
      if (!lit && toShape && kind != shaders::ProgramKind::None && payload.instanceId < instances_.count) {
        const uint32_t word = uint32_t(instances_[payload.instanceId].shaderLink);
        const uint32_t hitLight = word & kLightIndexMask;
        // isEmitter comes first because it also proves the index is within the light list before
        // that list is read. A light's ray accepts only its own shape, while an environment ray
        // accepts any portal.
        lit = isEmitter(word) && (ray.lightIdx >= 0 ? hitLight == uint32_t(ray.lightIdx)
                                                    : (lights_[hitLight].typeAndFlags & kLightFlagPortal) != 0);
      }
      if (lit) total = total + ray.contribution;
    }
    queued = 0;
  };
  auto queue = [&](const float3& dir, float dist, const float3& contribution, int32_t lightIdx) {
    if (black(contribution)) return;
    // A full queue is traced before it takes more: more lights than the buffer holds
    // rays per hit still all count.
    if (queued >= perSlot_) flush();
    HLSLShadowRay ray{};
    // Off the side the ray leaves by: light through a refracting surface comes from behind.
    const float side = swd::dot(dir, s.geomNormal) >= 0.0f ? s.offset : -s.offset;
    // The lift follows the side the ray leaves by, or the ray could hit the surface it starts on.
    ray.origin = s.position + s.geomNormal * side;
    ray.direction = dir;
    // Measured from the lifted origin: a light nearer than the lift is not passed.
    ray.tMax = dist >= 1e29f ? 1e30f : shadowRayLength(swd::length(s.position + dir * dist - ray.origin));
    ray.lightIdx = lightIdx;
    ray.contribution = contribution;
    shadowRays_.store(first + queued, ray);
    ++queued;
  };
  uint32_t dim = 0;
  // One sample of a light picked with probability `chosen` out of `n` such picks.
  auto sampleOne = [&](uint32_t idx, float chosen, float n) {
    const HLSLLightData& light = lights_[idx];
    const int32_t samples = isAreaLight(light) ? settings_.areaSamples : 1;
    const float k = diffuseFactor(light);
    for (int32_t j = 0; j < samples; ++j) {
      const swd::float2 uv = rnd.pair(dim);
      const float u = uv.x, v = uv.y;
      // Advanced before the tests, so a sample given up below does not shift the numbers of later
      // ones.
      dim += 2;
      if (k <= 0.0f || chosen <= 0.0f) continue;
      const LightSample ls = sampleLight(light, s.position, u, v, settings_.rectStrategy, &patterns_);
      if (!ls.delta && !(ls.pdf > 0.0f)) continue;
      const SurfaceResponse f = evalSurface(s, ls.dir);
      if (black(f.value)) continue;
      float3 contribution;
      const bool portal = (light.typeAndFlags & kLightFlagPortal) != 0;
      if (ls.delta) {
        // A surface ray cannot meet such a light by chance, so there is no weight, only the
        // division by the expected picks: probability 0.25 over 2 picks doubles the value.
        contribution = f.value * ls.value * (k / (chosen * n));
      } else if (portal) {
        // The environment through the opening: weighed against every way to draw it.
        const float lightPdf = n * float(samples) * chosen * ls.pdf;
        const float others = escapeDensities(s.position, ls.dir);
        // The maximum covers a portal that is missing from the recorded ones, whose own density
        // would otherwise be left out.
        const float denom = f.pdf * f.pdf + std::max(others, lightPdf * lightPdf);
        // This is the squared-density weight already divided by lightPdf. With f.pdf 1, lightPdf 2
        // and no other way to draw it, the weight is 4 / 5 and the factor 2 / 5.
        contribution = f.value * ls.value * (k * lightPdf / denom);
      } else {
        // The sample count is part of the density, so the samples are summed without averaging: 4
        // samples of density 0.5 count as 2.
        const float lightPdf = n * float(samples) * chosen * ls.pdf;
        contribution = f.value * ls.value * (k * powerHeuristic(lightPdf, f.pdf) / lightPdf);
      }
      queue(ls.dir, ls.dist, contribution, int32_t(idx));
    }
  };
  if (!useTree_) {
    for (uint32_t i = 0; i < lightCount_; ++i) sampleOne(i, 1.0f, 1.0f);
  } else {
    // Unbounded lights are sampled with certainty, and the tree's picks are shared among the rest.
    for (uint32_t i = 0; i < unbounded_; ++i) sampleOne(i, 1.0f, 1.0f);
    for (int32_t k = 0; k < settings_.treeSamples; ++k) {
      const LightTreeChoice choice =
          chooseLightFromTree(nodes_, int32_t(nodeCount_), s.position, rnd(dim++), settings_.treeParams);
      // An unbounded light has already had its sample above and would count twice; negative and
      // out-of-range picks are dropped here too.
      if (choice.lightIdx < int32_t(unbounded_) || uint32_t(choice.lightIdx) >= lightCount_) {
        dim += 2;
        continue;
      }
      sampleOne(uint32_t(choice.lightIdx), choice.probability, float(settings_.treeSamples));
    }
  }
  // The environment's sample, the count's "+ 1".
  if (envSampled_) {
    const swd::float2 uv = rnd.pair(dim);
    const EnvSample es = env_->sample(uv.x, uv.y);
    dim += 2;
    if (es.pdf > 0.0f) {
      const SurfaceResponse f = evalSurface(s, es.direction);
      if (!black(f.value)) {
        const float3 radiance = env_->radiance(es.direction);
        // Without portals the environment is the only competitor, and its density is already known
        // from the sample.
        const float others = portalCount_ ? escapeDensities(s.position, es.direction) : es.pdf * es.pdf;
        const float denom = f.pdf * f.pdf + std::max(others, es.pdf * es.pdf);
        // With es.pdf 3, f.pdf 1 and no portals the factor is 3 / 10, the weight 9 / 10 over the
        // density 3. The index -1 marks the ray as the environment's.
        queue(es.direction, 1e30f, f.value * radiance * (es.pdf / denom), -1);
      }
    }
  }
  // Traces what is still queued; without it the last rays would never reach the total.
  flush();
  return total;
}

bool TracerLights::isEmitter(uint32_t shaderLink) const {
  if (!(shaderLink & kLightInstanceBit) || (shaderLink & kLightNoRecordBit)) return false;
  return (shaderLink & kLightIndexMask) < lightCount_;
}

// With weigh off the full radiance is returned, without the diffuse factor. With it on, the result
// is the counterpart of the sample taken in directLight, and brdfPdf must be the density dir was
// drawn with.
float3 TracerLights::emitterHit(uint32_t shaderLink, const float3& p, const float3& dir, float t, float brdfPdf,
                                bool weigh) const {
  if (!isEmitter(shaderLink)) return {0, 0, 0};
  const uint32_t idx = shaderLink & kLightIndexMask;
  const HLSLLightData& light = lights_[idx];
  const LightHit h = evalLightHit(light, p, dir, t, settings_.rectStrategy, &patterns_);
  if (!weigh) return h.radiance;
  const float k = diffuseFactor(light);
  if (k <= 0.0f) return {0, 0, 0};
  const float lightPdf = selectionWeight(int32_t(idx), p) * h.pdf;
  if (light.typeAndFlags & kLightFlagPortal) {
    // The sky through the opening: against the portals' and the environment's samples.
    const float b2 = brdfPdf * brdfPdf;
    const float denom = b2 + std::max(escapeDensities(p, dir), lightPdf * lightPdf);
    // The complement of the portal's sample: with brdfPdf 1 and a light density of 2 it keeps 1 /
    // 5, where the sample took 4 / 5. If all densities are zero there is no competitor and the
    // full share stays.
    return h.radiance * (denom > 0.0f ? k * b2 / denom : k);
  }
  return h.radiance * (k * powerHeuristic(brdfPdf, lightPdf));
}

float3 TracerLights::escapeLight(const float3& p, const float3& dir, float brdfPdf, bool weigh) const {
  float3 sum{0, 0, 0};
  // Only unbounded lights can be met at infinity: with the tree they come first.
  const uint32_t n = useTree_ ? unbounded_ : lightCount_;
  for (uint32_t i = 0; i < n; ++i) {
    const HLSLLightData& light = lights_[i];
    const int32_t type = light.typeAndFlags & kLightTypeMask;
    if (type != 2 && type != 10) continue;
    const LightHit h = evalLightHit(light, p, dir, 1e30f, settings_.rectStrategy);
    if (black(h.radiance)) continue;
    if (!weigh) {
      sum = sum + h.radiance;
      continue;
    }
    // No selection weight is needed, since these lights are sampled exactly once per hit.
    sum = sum + h.radiance * (diffuseFactor(light) * powerHeuristic(brdfPdf, h.pdf));
  }
  return sum;
}

// The sum of squared densities with which the light side could have drawn dir from p, over the
// environment and each recorded portal the ray crosses. Callers add the squared surface density to
// form the denominator of their weights.
float TracerLights::escapeDensities(const float3& p, const float3& dir) const {
  float sum = 0.0f;
  if (envSampled_) {
    const float e = env_->pdf(dir);
    sum += e * e;
  }
  for (int32_t i = 0; i < portalCount_; ++i) {
    const HLSLLightData& light = lights_[portals_[i]];
    float dist;
    // A portal with a zero factor is never sampled, so counting it would take away light that
    // nothing gives back.
    if (diffuseFactor(light) <= 0.0f || !rayCrossesRect(light, p, dir, dist)) continue;
    const LightHit h = evalLightHit(light, p, dir, dist, settings_.rectStrategy, &patterns_);
    const float l = selectionWeight(portals_[i], p) * h.pdf;
    sum += l * l;
  }
  return sum;
}

// The share kept by a surface ray that escapes to the environment. A surface density of 2 against
// an environment density of 1 keeps 4 / 5; with no environment sampling and no portals it keeps
// everything.
float TracerLights::environmentWeight(const float3& p, const float3& dir, float brdfPdf) const {
  if (!envSampled_ && portalCount_ == 0) return 1.0f;
  const float b2 = brdfPdf * brdfPdf;
  const float denom = b2 + escapeDensities(p, dir);
  return denom > 0.0f ? b2 / denom : 1.0f;
}

}  // namespace zedx::tracer
