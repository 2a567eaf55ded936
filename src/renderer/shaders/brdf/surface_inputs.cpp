/*
 * Resolves a BRDF record into plain numbers for one hit. Each graph-capable channel first asks the
 * shading graph and falls back to the record's colour or scalar input, after which values are
 * clamped to the ranges the model expects. Refraction is resolved before the reflection's Fresnel
 * IOR, because a locked layer borrows the refraction's. Opacity comes from the record alone.
 */
#include "renderer/shaders/brdf/surface_inputs.h"

#include <algorithm>

#include "renderer/shaders/brdf/microfacet.h"

namespace zedx {
namespace {

// Written as a positive test so that a NaN also ends up as 1.
float positiveIOR(float ior) {
  return ior > 0.0f ? ior : 1.0f;
}

}  // namespace

const HLSLShadingGraphDst& graphOutput(const HLSLShadingGraphData& g, int channel) {
  // The order must match GraphChannel, whose values index this array; channel has to lie in 0 to
  // 8.
  const HLSLShadingGraphDst* outputs[] = {&g.emissiveColor,   &g.diffuseColor, &g.reflColor,
                                          &g.reflGlossiness,  &g.metalness,    &g.reflFresnelIOR,
                                          &g.refractionColor, &g.refractIOR,   &g.refractionGlossiness};
  return *outputs[channel];
}

bool graphDrivesChannel(const ShadingOptions& o, const HLSLBRDFData& brdf, int channel, HitKind kind) {
  if (!o.useShadingGraphs || brdf.graphData.firstNodeOffs < 0) return false;
  if (graphOutput(brdf.graphData, channel).outputSlot < 0) return false;
  return kind == HitKind::kCameraOrSpecular || o.useShadingGraphsForGlossyAndGI;
}

float reflectionRoughness(const HLSLBRDFReflData& layer, float value, float minRefGlossiness) {
  float glossiness = layer.glossinessIsRoughness ? 1.0f - value : value;
  // The floor applies to glossiness even when the input is a roughness: 0.3 becomes glossiness
  // 0.7, a minimum of 0.8 lifts it, and roughness 0.2 comes out.
  glossiness = std::max(glossiness, minRefGlossiness);
  return std::clamp(1.0f - glossiness, 0.0f, 1.0f);
}

SurfaceInputs evalSurfaceInputs(const HLSLBRDFData& brdf, const ShadingOptions& options, const ShadingContext& ctx) {
  const swd::float2 uv = ctx.uv;
  const TextureSource* tex = ctx.textures;
  // A channel from the graph when it drives it and answers; nullopt-like flag otherwise.
  auto graph = [&](int channel, swd::float3& out) {
    // The null test comes first, so a context without a graph is valid; a false answer from
    // value() sends the caller to the record.
    return ctx.graph && graphDrivesChannel(options, brdf, channel, ctx.kind) &&
           ctx.graph->value(graphOutput(brdf.graphData, channel).outputSlot, out);
  };
  auto colour = [&](int channel, const HLSLTextureData& c, const HLSLTextureData* amount) {
    swd::float3 v;
    // A graph value replaces colour and amount together, so the amount is not multiplied in here.
    if (graph(channel, v)) return v;
    v = evalTextureInput(c, uv, tex);
    return amount ? v * evalScalarInput(*amount, uv, tex) : v;
  };
  auto scalar = [&](int channel, const HLSLTextureData& c) {
    swd::float3 v;
    return graph(channel, v) ? v.x : evalScalarInput(c, uv, tex);
  };

  SurfaceInputs s;
  s.emission = colour(kGraphEmissive, brdf.emissiveColor, &brdf.emissiveAmount);
  s.diffuse = colour(kGraphDiffuse, brdf.diffuseColor, &brdf.diffuseAmount);
  s.opacity = std::clamp(evalScalarInput(brdf.opacity, uv, tex), 0.0f, 1.0f);

  const HLSLBRDFReflData& l = brdf.refl1;
  s.reflection = l.enabled != 0 && options.enableRefl != 0;
  if (s.reflection) {
    // The layer's weight is its colour's strength (the largest channel) times its amount,
    // the tint what remains: a black reflection weighs nothing and leaves the diffuse whole.
    swd::float3 v;
    // Stays 1 for a graph value, which carries its strength in its own channels.
    float amount = 1.0f;
    if (!graph(kGraphReflColor, v)) {
      v = evalTextureInput(l.color, uv, tex);
      amount = std::clamp(evalScalarInput(l.amount, uv, tex), 0.0f, 1.0f);
    }
    const float m = std::max({v.x, v.y, v.z});
    s.reflAmount = std::clamp(amount * m, 0.0f, 1.0f);
    // Colour (0.5, 0.25, 0) gives tint (1, 0.5, 0); the test on m avoids dividing by zero for
    // black.
    s.reflTint = m > 0.0f ? v * (1.0f / m) : swd::float3(0.0f);
    s.roughness = reflectionRoughness(l, scalar(kGraphReflGlossiness, l.glossiness), options.minRefGlossiness);
    s.brdfType = std::clamp(l.brdfType, 0, 4);
    s.gtrGamma = l.gtrGamma > 0.0f ? l.gtrGamma : 2.0f;
    s.metalness = std::clamp(scalar(kGraphMetalness, l.metalness), 0.0f, 1.0f);
    s.fresnel = l.fresnelType != 0;
  }

  s.refraction = brdf.hasRefr != 0 && options.enableRefr != 0;
  if (s.refraction) {
    s.refrColor = swd::saturate(colour(kGraphRefractionColor, brdf.refractionColor, nullptr));
    s.refrIOR = positiveIOR(scalar(kGraphRefractIOR, brdf.refractIOR));
    s.refrRoughness = std::clamp(1.0f - scalar(kGraphRefractionGlossiness, brdf.refractionGlossiness), 0.0f, 1.0f);
  }
  if (s.reflection) {
    // With refraction off, s.refrIOR still holds its default, so the locked IOR is evaluated from
    // its channel here; locking thus works whatever `enableRefr` says.
    s.fresnelIOR = l.lockIOR ? (s.refraction ? s.refrIOR : positiveIOR(scalar(kGraphRefractIOR, brdf.refractIOR)))
                             : positiveIOR(scalar(kGraphReflFresnelIOR, l.fresnelIOR));
  }
  return s;
}

// Takes no graph or hit context, so it gives the record's emission even where evalSurfaceInputs
// would use the graph's.
swd::float3 brdfEmission(const HLSLBRDFData& brdf, swd::float2 uv, const TextureSource* textures) {
  return evalTextureInput(brdf.emissiveColor, uv, textures) * evalScalarInput(brdf.emissiveAmount, uv, textures);
}

bool emissionVisible(const HLSLBRDFData& brdf, HitKind kind) {
  return kind == HitKind::kCameraOrSpecular || brdf.emissionAffectsGI != 0;
}

}  // namespace zedx
