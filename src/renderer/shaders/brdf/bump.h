#pragma once
// Bump mapping from three height samples: at uv, uv + (1/1024, 0) and uv + (0, 1/1024),
// or the bump graph's three results (`bumpOutSlot0`, `bumpOutSlotU`, `bumpOutSlotV`),
// with surface tangents from the triangle's positions and uvs. The surface is moved by
// strength * height along the normal, strength = bumpMult * globalBumpMult, and the
// normal follows to first order.
#include <swd/hlsl.h>

#include "renderer/shaders/brdf/shading_options.h"
#include "renderer/shaders/brdf/surface_inputs.h"
#include "renderer/shaders/brdf/texture_input.h"
#include "renderer/shaders/hlsl_records.h"

namespace zedx {

inline constexpr float kBumpDelta = 1.0f / 1024.0f;

struct SurfaceTangents {
  swd::float3 dpdu{0}, dpdv{0};
  bool fromUVs = false;  // false: the uvs were degenerate, an arbitrary frame stands in
};

SurfaceTangents triangleTangents(swd::float3 p0, swd::float3 p1, swd::float3 p2, swd::float2 uv0, swd::float2 uv1,
                                 swd::float2 uv2);

// The normal n (unit) bent by the height differences along u and v.
swd::float3 bumpNormal(swd::float3 n, const SurfaceTangents& t, float h0, float hu, float hv, float strength);

// The bump input's height at a uv (a colour texture gives its intensity).
float bumpHeight(const HLSLBRDFData& brdf, swd::float2 uv, const TextureSource* textures);

// Whether the record's bump can bend a normal: bump mapping on, a strength, and a
// texture or a bump graph to give heights (a constant height bends nothing).
bool bumpBends(const HLSLBRDFData& brdf, const ShadingOptions& options);

// The shading normal of a hit with the record's bump applied (n itself when bump
// mapping is off, the strength is 0 or the height constant). The bump graph is read when
// `useShadingGraphsForBumpAndNormalMaps` is set and it has all three results.
swd::float3 bumpedNormal(const HLSLBRDFData& brdf, const ShadingOptions& options, swd::float3 n,
                         const SurfaceTangents& t, swd::float2 uv, const TextureSource* textures,
                         const ShadingGraphValues* bumpGraph = nullptr);

}  // namespace zedx
