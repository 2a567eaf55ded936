#pragma once
// Surface shading at the tracer's hits: the bindings of the material, texture and graph
// tables, the hit's BRDF record, its folded or graph inputs and the layered model made
// of them. The closest hit bends the normal by the bump input and records the hit's uv;
// the forward any-hit drops hits by opacity; the shadow any-hit lets the transparent
// part through.
//
// The intersection result's four spare words carry, before the trace, the opacity
// hash's inputs (word 2: pixel x | y << 16, word 3: sample << 4 | depth), and after a
// hit its uv (words 0, 1) and its side (word 2: bit 0 the back of the surface).
#include <swd/raytracing.h>
#include <swd/shader.h>

#include <cstdint>

#include "renderer/shaders/brdf/layered_brdf.h"
#include "renderer/shaders/brdf/material_lookup.h"
#include "renderer/shaders/brdf/shading_options.h"
#include "renderer/shaders/brdf/surface_inputs.h"
#include "renderer/shaders/brdf/texture_table_source.h"
#include "renderer/shaders/graph/graph_eval.h"
#include "renderer/shaders/hlsl_records.h"
#include "renderer/shaders/rt/rt_records.h"
#include "renderer/shaders/texture_fetch.h"

namespace zedx::tracer {

// Registers the shading reads beyond the tracer's own (space 0).
enum ShadingRegister : uint32_t {
  kRegShadingNodes = 23,        // t, s_nodes
  kRegPerlinNoise = 39,         // t, s_perlinNoiseArrs
  kRegClosestNeighbours = 40,   // t, s_closestNeighCubes
  kRegLocalResults = 62,        // u, s_nodes_localResults
  kRegDefaultSampler = 0,       // s, s_defSampler: linear, wrapping
};

inline constexpr uint32_t kBackSideBit = 1;

ShadingOptions shadingOptions(const HLSLOptions& o);

// Everything a dispatch's shading reads, resolved once per program invocation.
class ShadingBindings {
 public:
  ShadingBindings(const swd::ShaderContext& c, const HLSLOptions& options, int32_t localResultsSizePerWarp);
  ShadingBindings(const ShadingBindings&) = delete;
  ShadingBindings& operator=(const ShadingBindings&) = delete;

  const MaterialTables& tables() const { return tables_; }
  const ShadingOptions& options() const { return options_; }
  const TextureSource* textures() const { return &textureSource_; }
  const graph::GraphResources& graphs() const { return graphs_; }
  const HLSLInstanceData* instance(uint32_t id) const { return id < instances_.count ? &instances_.data[id] : nullptr; }
  // The ray generation's occlusion rays for the graphs' dirt textures (none elsewhere).
  void setOcclusion(const graph::OcclusionSource* o) { occlusion_ = o; }
  const graph::OcclusionSource* occlusion() const { return occlusion_; }
  // The noise table's prepared form (graph::prepareNoiseLattice of the bound table).
  void useNoiseLattice(const graph::NoiseLattice* lattice) { graphs_.noiseLattice = lattice; }

 private:
  MaterialTables tables_;
  ShadingOptions options_;
  swd::StructuredBuffer<HLSLInstanceData> instances_;
  TextureTable textureTable_;
  swd::SamplerState sampler_;
  TableTextureSource textureSource_;
  graph::TableTextures graphTextures_;
  graph::GraphResources graphs_;
  const graph::OcclusionSource* occlusion_ = nullptr;
};

// A path slot's graph results as the BRDF inputs read them.
class SlotGraphValues final : public ShadingGraphValues {
 public:
  SlotGraphValues(const graph::LocalResults& results, int32_t pathSlot) : results_(results), slot_(pathSlot) {}
  bool value(int outputSlot, swd::float3& out) const override;

 private:
  const graph::LocalResults& results_;
  int32_t slot_;
};

// The geometry of a triangle hit in world space (positions, normals facing the ray).
struct TriangleGeometry {
  swd::float3 p[3];
  swd::float2 uv[3];
  bool hasUVs = false;
  swd::float3 geomNormal{0, 0, 1};  // unit, facing the ray
  swd::float3 normal{0, 0, 1};      // interpolated, same side as geomNormal
  swd::float2 hitUV{0};
  bool backSide = false;  // the ray met the side opposite the winding's normal
};
bool readTriangle(const swd::HitContext& c, swd::float2 barycentrics, TriangleGeometry& out);

// The BRDF record an instance and face id shade with.
const HLSLBRDFData& hitBRDF(const ShadingBindings& b, uint32_t shaderLink, int32_t faceMtlID);

// The graph context of a hit.
graph::ShadingContext graphContext(const ShadingBindings& b, uint32_t instanceId, swd::float3 position,
                                   swd::float3 normal, swd::float3 geomNormal, swd::float2 uv, swd::float3 direction,
                                   int32_t depth);

// The shading normal of a triangle hit with the record's bump (record or bump graph).
swd::float3 bumpedHitNormal(const ShadingBindings& b, const HLSLBRDFData& brdf, const TriangleGeometry& g,
                            uint32_t instanceId, swd::float3 direction, uint32_t pathSlot);

// One shaded hit: the model and the frame it works in.
struct ShadedHit {
  const HLSLBRDFData* brdf = nullptr;
  LayeredBRDF model;
  ShadingFrame frame;  // about the shading normal, on the side the ray came from
  swd::float3 position{0};
  swd::float3 geomNormal{0};  // facing the incoming ray
  swd::float3 wo{0};          // towards where the ray came from
  swd::float2 uv{0};
  bool inside = false;        // the back side of a refracting surface: in its medium
  swd::float3 emission{0};    // what the hit emits towards wo, when the path sees it
};

// Shades the hit of a forward ray: inputs (graph first when it drives a channel, once
// per hit), then the model.
ShadedHit shadeHit(const ShadingBindings& b, const shaders::HLSLIntersectionResult& hit, swd::float3 origin,
                   swd::float3 direction, HitKind kind, int32_t depth, uint32_t pathSlot);

// The forward any-hit's decision; true when the hit is to be ignored.
bool forwardHitTransparent(const swd::AnyHitContext& c, swd::float2 barycentrics, uint32_t pathSlot);
// What a shadow ray keeps through the hit (1: it passes untouched).
swd::float3 shadowHitTransmittance(const swd::AnyHitContext& c, swd::float2 barycentrics);
// Whether a shadow ray goes on through the hit: with the probability of the mean
// transmittance, decided by a hash of the ray and the primitive (the shadow payload has
// no room for a running product; a queue of shadow rays may keep one instead).
bool shadowHitPasses(const swd::AnyHitContext& c, swd::float2 barycentrics);

}  // namespace zedx::tracer
