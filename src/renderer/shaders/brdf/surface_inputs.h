#pragma once
// A BRDF record's inputs evaluated at one hit, ready for the layered model.
//
// Choices:
// - diffuse = diffuseColor * diffuseAmount, emission = emissiveColor * emissiveAmount;
// - roughness = 1 - glossiness (the value itself with `glossinessIsRoughness`), after
//   glossiness below `minRefGlossiness` rose to it; the refraction's roughness is
//   1 - `refractionGlossiness` (the minimum is a reflection option);
// - an IOR of 0 or below (the record default where nothing was converted) counts as 1;
// - `enableRefl` 0 drops the reflection layer, `enableRefr` 0 the refraction (its
//   share goes back to diffuse); `amountIsIncidentMult` is not read;
// - with `useShadingGraphs`, a channel whose graph output has a slot (and the record a
//   `firstNodeOffs` of 0 or more) takes the graph's value in place of its colour and
//   amount records, on camera and specular hits, and on every hit with
//   `useShadingGraphsForGlossyAndGI`. A graph reflection value v becomes the amount
//   max(v) and the tint v / max(v), so a grey value splits energy like the records do.
#include <swd/hlsl.h>

#include "renderer/shaders/brdf/shading_options.h"
#include "renderer/shaders/brdf/texture_input.h"
#include "renderer/shaders/hlsl_records.h"

namespace zedx {

// The nine graph outputs of HLSLShadingGraphData, in record order.
enum GraphChannel : int {
  kGraphEmissive,
  kGraphDiffuse,
  kGraphReflColor,
  kGraphReflGlossiness,
  kGraphMetalness,
  kGraphReflFresnelIOR,
  kGraphRefractionColor,
  kGraphRefractIOR,
  kGraphRefractionGlossiness,
  kGraphChannelCount
};

// The values a BRDF's shading graph computed at the hit (the graph interpreter
// answers; without one the records serve).
class ShadingGraphValues {
 public:
  virtual bool value(int outputSlot, swd::float3& out) const = 0;

 protected:
  ~ShadingGraphValues() = default;
};

const HLSLShadingGraphDst& graphOutput(const HLSLShadingGraphData& g, int channel);

// Whether a channel is taken from the graph on a hit of this kind.
bool graphDrivesChannel(const ShadingOptions& o, const HLSLBRDFData& brdf, int channel, HitKind kind);

struct SurfaceInputs {
  swd::float3 emission{0};
  swd::float3 diffuse{0};
  bool reflection = false;
  swd::float3 reflTint{0};
  float reflAmount = 0;
  float roughness = 1;
  int brdfType = 4;
  float gtrGamma = 2;
  float metalness = 0;
  bool fresnel = false;
  float fresnelIOR = 1;
  bool refraction = false;
  swd::float3 refrColor{0};
  float refrIOR = 1;
  float refrRoughness = 0;
  float opacity = 1;
};

struct ShadingContext {
  swd::float2 uv{0};
  const TextureSource* textures = nullptr;
  const ShadingGraphValues* graph = nullptr;
  HitKind kind = HitKind::kCameraOrSpecular;
};

SurfaceInputs evalSurfaceInputs(const HLSLBRDFData& brdf, const ShadingOptions& options, const ShadingContext& ctx);

// Roughness from a glossiness input value under the layer's rules.
float reflectionRoughness(const HLSLBRDFReflData& layer, float value, float minRefGlossiness);

// A BRDF's emission at a uv (light textures, emissive hits).
swd::float3 brdfEmission(const HLSLBRDFData& brdf, swd::float2 uv, const TextureSource* textures);
// Whether a path of this kind sees the emission: always on camera and specular paths,
// on the others only with `emissionAffectsGI`.
bool emissionVisible(const HLSLBRDFData& brdf, HitKind kind);

}  // namespace zedx
