/*
 * Turns ray hits into what the path tracer shades with. readTriangle rebuilds the triangle in
 * world space and settles which side the ray sees, bumpedHitNormal bends the normal, and shadeHit
 * takes a recorded intersection to a layered BRDF, a frame and emission. The any-hit functions at
 * the end decide from opacity whether a ray goes on through a surface. ShadingBindings gathers the
 * bound resources for all of these. Shading graphs leave their outputs in a results buffer
 * addressed by path slot, so a graph has to run before SlotGraphValues reads that slot.
 */
#include "renderer/shaders/tracer/surface_shading.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "renderer/shaders/brdf/bump.h"
#include "renderer/shaders/brdf/opacity.h"
#include "renderer/shaders/tracer/path_tracer.h"
#include "renderer/shaders/tracer/tracer_maths.h"

namespace zedx::tracer {
namespace {

using shaders::HLSLIntersectionResult;
using swd::float2;
using swd::float3;


// n unit in world space; `fallback` where n has no direction (zero or not finite).
float3 toWorldNormal(const swd::HitContext& c, const float3& n, const float3& fallback) {
  // Normals go through the inverse transpose: the columns of the world-to-object rows.
  const float3 u = unitOr(n, float3{0, 0, 0});
  if (u.x == 0.0f && u.y == 0.0f && u.z == 0.0f) return fallback;
  // For an object stretched by 2 in x, world-to-object is diag(0.5, 1, 1), and a normal along (1,
  // 1, 0) turns to (0.5, 1, 0): still perpendicular to the stretched surface, which the forward
  // matrix would not give.
  float3 w;
  for (int i = 0; i < 3; ++i)
    w[i] = c.WorldToObject3x4(0, i) * u.x + c.WorldToObject3x4(1, i) * u.y + c.WorldToObject3x4(2, i) * u.z;
  return unitOr(w, fallback);
}

float3 toWorldPoint(const swd::HitContext& c, const float3& p) {
  return swd::HitContext::objectPoint(c.objectToWorld, p);
}

// The hit's shader link and face id, as the closest hit records them.
void hitIdentity(const swd::HitContext& c, uint32_t& shaderLink, int32_t& faceMtlID) {
  // A negative faceMtlID in the geometry constants means the ids vary by triangle and come from a
  // buffer indexed by primitive. An instance id past the table gives link 0, and absent constants
  // give face id 0.
  const HLSLConstGeometryData* g = c.cbuffer<HLSLConstGeometryData>(kRegGeometryConstants, 1).data;
  auto instances = c.srv<swd::StructuredBuffer<HLSLInstanceData>>(kRegInstances);
  shaderLink = c.InstanceID() < instances.count ? uint32_t(instances[c.InstanceID()].shaderLink) : 0u;
  faceMtlID = 0;
  if (g) {
    faceMtlID = g->faceMtlID;
    if (g->faceMtlID < 0)
      faceMtlID = c.srv<swd::StructuredBuffer<int32_t>>(kRegFaceMaterialIds, 1)[c.PrimitiveIndex()];
  }
}

float2 hitUVOnly(const swd::HitContext& c, float2 barycentrics) {
  TriangleGeometry g;
  readTriangle(c, barycentrics, g);
  return g.hitUV;
}

float meanOf(float3 v) { return (v.x + v.y + v.z) * (1.0f / 3.0f); }

}  // namespace

ShadingOptions shadingOptions(const HLSLOptions& o) {
  ShadingOptions s;
  s.useShadingGraphs = o.useShadingGraphs;
  s.useShadingGraphsForGlossyAndGI = o.useShadingGraphsForGlossyAndGI;
  s.useShadingGraphsForBumpAndNormalMaps = o.useShadingGraphsForBumpAndNormalMaps;
  s.enableRefl = o.enableRefl;
  s.minRefGlossiness = o.minRefGlossiness;
  s.enableRefr = o.enableRefr;
  s.enableBumpMapping = o.enableBumpMapping;
  s.enableTranspShadows = o.enableTranspShadows;
  s.enableClipOpacityMaps = o.enableClipOpacityMaps;
  s.globalBumpMult = o.globalBumpMult;
  return s;
}

// Members are initialised in the order the class declares them, so the texture table and sampler
// must stay declared ahead of the two texture sources built from them.
ShadingBindings::ShadingBindings(const swd::ShaderContext& c, const HLSLOptions& options,
                                 int32_t localResultsSizePerWarp)
    : options_(shadingOptions(options)),
      instances_(c.srv<swd::StructuredBuffer<HLSLInstanceData>>(kRegInstances)),
      textureTable_(c),
      sampler_(c.sampler(kRegDefaultSampler)),
      textureSource_(textureTable_, sampler_),
      graphTextures_(textureTable_, sampler_) {
  auto mtls = c.srv<swd::StructuredBuffer<HLSLMaterialData>>(kRegMaterials);
  auto brdfs = c.srv<swd::StructuredBuffer<HLSLBRDFData>>(kRegBRDFs);
  tables_ = {mtls.data, mtls.count, brdfs.data, brdfs.count};
  auto nodes = c.srv<swd::StructuredBuffer<int32_t>>(kRegShadingNodes);
  auto noise = c.srv<swd::StructuredBuffer<uint32_t>>(kRegPerlinNoise);
  auto cubes = c.srv<swd::StructuredBuffer<int32_t>>(kRegClosestNeighbours);
  auto local = c.uav<swd::RWStructuredBuffer<uint32_t>>(kRegLocalResults);
  graphs_.nodes = nodes.data;
  // Counts are unsigned in the views and signed in the graph code; the clamp keeps a huge one from
  // turning negative.
  graphs_.nodeCount = int32_t(std::min<uint32_t>(nodes.count, INT32_MAX));
  // A noise or neighbour table shorter than its full size is passed as null, so graph code has one
  // null test to make and not a bound for each lookup.
  graphs_.noise = noise.count >= uint32_t(graph::kNoiseTableWords) ? noise.data : nullptr;
  graphs_.neighbours = cubes.count >= uint32_t(4 * graph::kNeighbourCubes) ? cubes.data : nullptr;
  // This points into the object itself, so graphs_ is good only while this ShadingBindings stays
  // alive and in place.
  graphs_.textures = &graphTextures_;
  graphs_.results = {local.data, int32_t(std::min<uint32_t>(local.count, INT32_MAX)), localResultsSizePerWarp};
}

// A vector output takes three consecutive result slots. A negative slot means the graph has no
// such output, and `out` is left untouched.
bool SlotGraphValues::value(int outputSlot, float3& out) const {
  if (outputSlot < 0) return false;
  out = {graph::localResult(results_, slot_, outputSlot), graph::localResult(results_, slot_, outputSlot + 1),
         graph::localResult(results_, slot_, outputSlot + 2)};
  return true;
}

// Vertices are packed floats: position, then a normal if present, then uv if present. With normals
// the uv starts at float 6 and needs a stride of 8; without them it starts at 3 and needs 5. The
// flags count only if the stride has room. On false, `out` has not been written.
bool readTriangle(const swd::HitContext& c, float2 barycentrics, TriangleGeometry& out) {
  const HLSLConstGeometryData* g = c.cbuffer<HLSLConstGeometryData>(kRegGeometryConstants, 1).data;
  if (!g || g->numFloatsPerVertex < 3) return false;
  auto vertices = c.srv<swd::StructuredBuffer<float>>(kRegVertices, 1);
  auto triangles = c.srv<swd::StructuredBuffer<uint32_t>>(kRegTriangles, 1);
  const uint32_t stride = uint32_t(g->numFloatsPerVertex);
  const bool normals = g->hasNormals && stride >= 6;
  const uint32_t uvAt = normals ? 6 : 3;
  out.hasUVs = g->hasUVs && stride >= uvAt + 2;
  // Barycentrics weigh the second and third corners, and the first takes the rest: (0.25, 0.5)
  // gives weights 0.25, 0.25, 0.5.
  const float w[3] = {1.0f - barycentrics.x - barycentrics.y, barycentrics.x, barycentrics.y};
  float3 objectNormal{0, 0, 0};
  out.hitUV = {0, 0};
  for (uint32_t k = 0; k < 3; ++k) {
    const uint32_t v = triangles[c.PrimitiveIndex() * 3 + k] * stride;
    out.p[k] = toWorldPoint(c, {vertices[v], vertices[v + 1], vertices[v + 2]});
    if (normals) objectNormal = objectNormal + float3{vertices[v + 3], vertices[v + 4], vertices[v + 5]} * w[k];
    out.uv[k] = out.hasUVs ? float2{vertices[v + uvAt], vertices[v + uvAt + 1]} : float2{0, 0};
    out.hitUV = out.hitUV + out.uv[k] * w[k];
  }
  // The corners are already in world space, so this normal needs no inverse transpose. A triangle
  // without area gets +z in place of a division by zero.
  const float3 n = swd::cross(out.p[1] - out.p[0], out.p[2] - out.p[0]);
  const float len = swd::length(n);
  float3 geom = len > 0.0f ? n * (1.0f / len) : float3{0, 0, 1};
  // The side: of the vertex normals where there are any (they say where outside is
  // whatever the winding), else of the winding.
  const float3 s = normals ? toWorldNormal(c, objectNormal, geom) : geom;
  // The side is taken before any flip, since the lines below turn both normals toward the ray.
  // With a ray along -z, vertex normals +z and a winding that gives -z, the hit counts as front:
  // geom flips to +z and the shading normal stays.
  out.backSide = swd::dot(s, c.WorldRayDirection()) > 0.0f;
  if (swd::dot(geom, c.WorldRayDirection()) > 0.0f) geom = -geom;
  out.geomNormal = geom;
  out.normal = swd::dot(s, geom) >= 0.0f ? s : -s;
  return true;
}

const HLSLBRDFData& hitBRDF(const ShadingBindings& b, uint32_t shaderLink, int32_t faceMtlID) {
  return lookupBRDF(b.tables(), shaderLink, faceMtlID);
}

// Without an instance record the object position stays equal to the world position. The
// barycentrics are passed as zeros, and depth serves as both ray depth and path length.
graph::ShadingContext graphContext(const ShadingBindings& b, uint32_t instanceId, float3 position, float3 normal,
                                   float3 geomNormal, float2 uv, float3 direction, int32_t depth) {
  graph::ShadingContext g;
  g.worldPos = position;
  g.objectPos = position;
  g.normal = normal;
  g.gnormal = geomNormal;
  g.uvw = {uv.x, uv.y, 0};
  g.viewDir = direction;
  g.barycentrics = {0, 0, 0};
  g.rayDepth = depth;
  g.pathLength = depth;
  g.instanceId = int32_t(instanceId);
  g.occlusion = b.occlusion();
  if (const HLSLInstanceData* in = b.instance(instanceId)) {
    // Rows of the object-to-world matrix: the axes are the columns.
    for (int r = 0; r < 3; ++r) {
      // Three rows of four: the axes fill columns 0 to 2, and the translation goes to elements 3,
      // 7 and 11.
      for (int k = 0; k < 3; ++k) g.objectToWorld[r * 4 + k] = in->objToWorldTm[r][k];
      g.objectToWorld[r * 4 + 3] = in->objToWorldOffs[r];
    }
    g.objectPos = swd::mul(in->worldToObjTm, position) + in->worldToObjOffs;
  }
  return g;
}

float3 bumpedHitNormal(const ShadingBindings& b, const HLSLBRDFData& brdf, const TriangleGeometry& g,
                       uint32_t instanceId, float3 direction, uint32_t pathSlot) {
  const ShadingOptions& o = b.options();
  if (!bumpBends(brdf, o)) return g.normal;  // no tangents for a bump that bends nothing
  const SurfaceTangents tangents = triangleTangents(g.p[0], g.p[1], g.p[2], g.uv[0], g.uv[1], g.uv[2]);
  // Reads nothing yet: it looks into the slot when asked, so it may be made before the graph runs.
  // bumpedNormal must use it before another graph writes to the same slot.
  const SlotGraphValues values(b.graphs().results, int32_t(pathSlot));
  // Stays null unless the option is on and the material has a bump graph; bumpedNormal then works
  // without graph values.
  const ShadingGraphValues* bumpGraph = nullptr;
  if (o.useShadingGraphsForBumpAndNormalMaps && brdf.bumpFirstNodeOffs >= 0) {
    const float3 position = g.p[0];  // the graph's bump copies move by uv, not by position
    const graph::ShadingContext ctx =
        graphContext(b, instanceId, position, g.normal, g.geomNormal, g.hitUV, direction, 0);
    graph::EvalShadingGraphPayload payload{brdf.bumpFirstNodeOffs};
    graph::miss_EvalShadingGraph(b.graphs(), ctx, int32_t(pathSlot), payload);
    bumpGraph = &values;
  }
  // The bump moves the surface along the side the ray sees.
  return bumpedNormal(brdf, o, g.normal, tangents, g.hitUV, b.textures(), bumpGraph);
}

// The order matters: the graph fills the slot, evalSurfaceInputs reads it through ctx.graph, and
// the BRDF is built from those inputs. ctx.graph points to a local, so ctx must not outlive the
// call. s.brdf refers to the material record and does not copy it.
ShadedHit shadeHit(const ShadingBindings& b, const HLSLIntersectionResult& hit, float3 origin, float3 direction,
                   HitKind kind, int32_t depth, uint32_t pathSlot) {
  ShadedHit s;
  const HLSLBRDFData& brdf = hitBRDF(b, hit.shaderLink, hit.faceMtlID);
  s.brdf = &brdf;
  s.position = origin + direction * hit.t;
  s.geomNormal = hit.geomNormal;
  s.wo = -direction;
  // The record carries the uv as raw float bits in two integer fields. NaN or infinite coordinates
  // become 0 before a texture lookup sees them.
  s.uv = {std::bit_cast<float>(hit.pad[0]), std::bit_cast<float>(hit.pad[1])};
  if (!std::isfinite(s.uv.x) || !std::isfinite(s.uv.y)) s.uv = {0, 0};
  const bool backSide = (hit.pad[2] & kBackSideBit) != 0;

  const SlotGraphValues values(b.graphs().results, int32_t(pathSlot));
  ShadingContext ctx;
  ctx.uv = s.uv;
  ctx.textures = b.textures();
  ctx.kind = kind;
  const ShadingOptions& o = b.options();
  // Camera and specular hits run the graph whenever graphs are on; other kinds of hit need the
  // glossy and GI option as well.
  if (o.useShadingGraphs && brdf.graphData.firstNodeOffs >= 0 &&
      (kind == HitKind::kCameraOrSpecular || o.useShadingGraphsForGlossyAndGI)) {
    const graph::ShadingContext g =
        graphContext(b, hit.instanceId, s.position, hit.normal, hit.geomNormal, s.uv, direction, depth);
    graph::EvalShadingGraphPayload payload{brdf.graphData.firstNodeOffs};
    graph::miss_EvalShadingGraph(b.graphs(), g, int32_t(pathSlot), payload);
    ctx.graph = &values;
  }
  const SurfaceInputs inputs = evalSurfaceInputs(brdf, o, ctx);
  // Seeing the back is not enough: a material without refraction has no interior, so its back side
  // is shaded as an outside. This is set first because makeLayeredBRDF takes it.
  s.inside = backSide && inputs.refraction;
  s.model = makeLayeredBRDF(inputs, s.inside);
  s.frame = facingFrame(hit.normal, s.wo);
  if (emissionVisible(brdf, kind)) s.emission = inputs.emission;
  return s;
}

// True lets the ray continue as if the surface were not there. Without options the hit counts as
// opaque.
bool forwardHitTransparent(const swd::AnyHitContext& c, float2 barycentrics, uint32_t pathSlot) {
  const HLSLOptions* options = c.cbuffer<HLSLOptions>(kRegOptions).data;
  if (!options) return false;
  uint32_t shaderLink = 0;
  int32_t faceMtlID = 0;
  hitIdentity(c, shaderLink, faceMtlID);
  const HLSLControlData* control = c.cbuffer<HLSLControlData>(kRegControl).data;
  const ShadingBindings b(c, *options, control ? control->localResultsSizePerWarp : 0);
  const HLSLBRDFData& brdf = hitBRDF(b, shaderLink, faceMtlID);
  const float opacity = std::clamp(evalScalarInput(brdf.opacity, hitUVOnly(c, barycentrics), b.textures()), 0.0f, 1.0f);
  // Fully opaque surfaces leave here, before the path's record is loaded.
  if (opacity >= 1.0f) return false;
  auto results = c.uav<swd::RWStructuredBuffer<HLSLIntersectionResult>>(kRegIntersectionResult);
  const HLSLIntersectionResult slot = results.load(pathSlot);
  // During the trace pad[2] holds the pixel, not the side bit shadeHit reads from it: 0x00050003
  // is pixel (3, 5). pad[3] packs two numbers, the lower in 4 bits: 0x27 gives 2 and 7. Whoever
  // starts the ray must have filled both.
  const swd::uint2 pixel{slot.pad[2] & 0xFFFFu, slot.pad[2] >> 16};
  const float hash = opacityHash(pixel, slot.pad[3] >> 4, slot.pad[3] & 15u);
  return forwardHitIgnored(opacity, hash, b.options());
}

// The share of light let through, by channel; zero, a full block, when there are no options.
float3 shadowHitTransmittance(const swd::AnyHitContext& c, float2 barycentrics) {
  const HLSLOptions* options = c.cbuffer<HLSLOptions>(kRegOptions).data;
  if (!options) return float3(0.0f);
  uint32_t shaderLink = 0;
  int32_t faceMtlID = 0;
  hitIdentity(c, shaderLink, faceMtlID);
  // A result size of 0 will do, as no graph runs here: the tables, textures and options are all
  // that is used.
  const ShadingBindings b(c, *options, 0);
  const HLSLBRDFData& brdf = hitBRDF(b, shaderLink, faceMtlID);
  return shadowTransmittance(brdf, hitUVOnly(c, barycentrics), b.textures(), b.options());
}

// Turns partial transmittance into a yes or no whose average is right: a mean of 0.25 passes for
// about a quarter of the hash values. The channels are averaged, so a coloured surface dims this
// ray without tinting it.
bool shadowHitPasses(const swd::AnyHitContext& c, float2 barycentrics) {
  const float through = meanOf(shadowHitTransmittance(c, barycentrics));
  if (through <= 0.0f) return false;
  if (through >= 1.0f) return true;
  const float3 o = c.WorldRayOrigin(), d = c.WorldRayDirection();
  // Hashing the bits of the ray, primitive and instance makes the answer repeatable for the same
  // hit, whatever order hits arrive in, while stacked surfaces along one ray draw different
  // numbers.
  const uint32_t h = hashWords(std::bit_cast<uint32_t>(o.x) ^ std::bit_cast<uint32_t>(d.y),
                               std::bit_cast<uint32_t>(o.y) ^ std::bit_cast<uint32_t>(d.z) ^ c.PrimitiveIndex(),
                               std::bit_cast<uint32_t>(o.z) ^ std::bit_cast<uint32_t>(d.x) ^ c.InstanceID());
  // The top 24 bits fit a float exactly, so the number stays below 1 and no rounding shifts the
  // odds.
  return float(h >> 8) * (1.0f / 16777216.0f) < through;
}

}  // namespace zedx::tracer
