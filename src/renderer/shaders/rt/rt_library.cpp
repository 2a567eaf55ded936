/*
 * Answers the renderer's rays: the hit, miss and intersection programs write what a ray met into
 * its payload, and one table joins them with the ray-generation and path-tracing programs declared
 * elsewhere to form the shader library. A caller such as rayGenFindDist sets the payload's
 * request, traces, and learns from the signature word which kind of program ran last. Hit programs
 * find their ids, bounds and vertices through the registers of space 1. For boxes,
 * bboxIntersection reports the entry distance and face normal as attributes, and the closest-hit
 * program then carries these into the payload.
 */
#include "renderer/shaders/rt/rt_library.h"

#include <swd/raytracing.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "renderer/shaders/brdf/brdf_calls.h"
#include "renderer/shaders/hlsl_records.h"
#include "renderer/shaders/rt/collision_sampling.h"
#include "renderer/shaders/rt/query_programs.h"
#include "renderer/shaders/rt/rt_records.h"
#include "renderer/shaders/tracer/debug_views.h"
#include "renderer/shaders/tracer/path_tracer.h"
#include "renderer/shaders/tracer/tracer_environment.h"

namespace zedx::shaders {
namespace {

using swd::float3;
using swd::float4;
using swd::uint2;
using TriangleAttributes = swd::BuiltInTriangleIntersectionAttributes;

const HLSLConstGeometryData* geometryConstants(const swd::ShaderContext& c) {
  return c.cbuffer<HLSLConstGeometryData>(kRegGeometryConstants, 1).data;
}

// Without geometry constants both ids become -1, so a payload never keeps the caller's old values
// once this has run.
template <class P>
void hitIds(const swd::HitContext& c, P& p) {
  const HLSLConstGeometryData* g = geometryConstants(c);
  p.blasID = g ? g->blasID : -1;
  p.blasGeomID = g ? g->blasGeomID : -1;
}

// Returns a unit normal in world space, turned to face the incoming ray, so callers need not care
// about triangle winding.
float3 toWorldNormal(const swd::HitContext& c, const float3& n) {
  // Normals go through the inverse transpose: rows of the world-to-object matrix. Kept in
  // scalars (as normalize and dot would compute them): every ray's hit passes here.
  const float* m = c.worldToObject;
  // The indices step by 4 because each row of the matrix holds four floats; the fourth, the
  // translation, must not act on a normal.
  float x = m[0] * n.x + m[4] * n.y + m[8] * n.z;
  float y = m[1] * n.x + m[5] * n.y + m[9] * n.z;
  float z = m[2] * n.x + m[6] * n.y + m[10] * n.z;
  // Scaled by the largest component first: a normal of 1e30 squares past the float range.
  const float big = std::max({std::fabs(x), std::fabs(y), std::fabs(z)});
  // A zero or infinite largest component leaves nothing to divide by. The fixed +Z returned here
  // skips the turn towards the ray below.
  if (!(big > 0.0f) || !std::isfinite(big)) return {0, 0, 1};
  x /= big;
  y /= big;
  z /= big;
  const float k = 1.0f / std::sqrt(x * x + y * y + z * z);
  x *= k;
  y *= k;
  z *= k;
  const float3& d = c.worldDirection;
  // A positive dot product means the normal points along the ray. With d = (0, 0, -1) and a normal
  // of (0, 0, -1) the product is 1, and (0, 0, 1) is returned.
  if (x * d.x + y * d.y + z * d.z > 0) return {-x, -y, -z};
  return {x, y, z};
}

float3 triangleNormal(const swd::HitContext& c) {
  const HLSLConstGeometryData* g = geometryConstants(c);
  if (!g) return {0, 0, 1};
  auto vertices = c.srv<swd::StructuredBuffer<float>>(kRegVertices, 1);
  auto triangles = c.srv<swd::StructuredBuffer<uint32_t>>(kRegTriangles, 1);
  // Vertices are a flat float array with the position in the first three floats of each. With a
  // stride of 8, primitive 5 reads indices 15 to 17, and a vertex index of 12 starts at float 96.
  const uint32_t stride = uint32_t(g->numFloatsPerVertex);
  const uint32_t first = c.PrimitiveIndex() * 3;
  const uint32_t v0 = triangles[first] * stride, v1 = triangles[first + 1] * stride, v2 = triangles[first + 2] * stride;
  const float x0 = vertices[v0], y0 = vertices[v0 + 1], z0 = vertices[v0 + 2];
  const float ax = vertices[v1] - x0, ay = vertices[v1 + 1] - y0, az = vertices[v1 + 2] - z0;
  const float bx = vertices[v2] - x0, by = vertices[v2 + 1] - y0, bz = vertices[v2 + 2] - z0;
  // cross(a, b)
  const float nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
  // A triangle without area, or one so small that the squares underflow to 0, has no usable cross
  // product; the object's z axis stands in for it.
  if (!(nx * nx + ny * ny + nz * nz > 0)) return toWorldNormal(c, float3{0, 0, 1});
  return toWorldNormal(c, float3{nx, ny, nz});
}

// Callables. The parameter names the caller's record in its call table (see
// brdf_calls.h); the program answers with its signature once the record is filled.
template <uint32_t Index>
void callable(swd::CallableContext&, CallableParameter& p) {
  p.signature = signature(ProgramKind::Callable, Index);
}
void callableGGXDir(swd::CallableContext&, CallableParameter& p) {
  // The call has to come first: the incoming signature names the caller's record, and the next
  // line overwrites it.
  runGGXDirCall(p.signature);
  p.signature = signature(ProgramKind::Callable, 0);
}
void callableGGXBRDF(swd::CallableContext&, CallableParameter& p) {
  runGGXBRDFCall(p.signature);
  p.signature = signature(ProgramKind::Callable, 1);
}
// The sampling stage as a miss: a ray that hits nothing (length 0) runs it.
void missSampleBRDF(swd::MissContext&, WordPayload& p) {
  // As in the callables, the record's name must be read out of the word before the answer replaces
  // it.
  runSampleBRDFCall(p.signature);
  p.signature = signature(ProgramKind::Miss, 6);
}

// Misses.
template <uint32_t RayType, class P>
void missWord(swd::MissContext&, P& p) {
  // Only the signature is written. The payload's other fields keep what the caller put there, so
  // they mean nothing until the signature has shown a hit.
  p.signature = signature(ProgramKind::Miss, RayType);
}
// Ray type 0.
template <ProgramKind Kind, class A>
void closestHitShadow(swd::HitContext& c, ShadowPayload& p, const A&) {
  const HLSLConstGeometryData* g = geometryConstants(c);
  const uint32_t blas = g ? uint32_t(g->blasID) & 0xFFu : 0xFFu;
  const uint32_t geom = g ? uint32_t(g->blasGeomID) & 0xFFu : 0xFFu;
  // Both ids share the signature's word, eight bits each: blasID 3 and blasGeomID 2 add
  // 0x02030000. Larger ids lose their upper bits, and 0xFF also results from an id of -1 or from
  // absent constants.
  p.signature = signature(Kind, 0) | blas << 16 | geom << 24;
  p.t = c.RayTCurrent();
  p.instanceId = c.InstanceID();
  p.primitive = c.PrimitiveIndex();
}
// The empty body neither ignores the hit nor ends the search, so the candidate stands and
// traversal goes on to look for a nearer one.
template <class P, class A>
void acceptHit(swd::AnyHitContext&, P&, const A&) {}

// Ray type 1.
void closestHitIntersection(swd::HitContext& c, IntersectionPayload& p, const TriangleAttributes&) {
  p.signature = signature(ProgramKind::TriangleHit, 1);
  p.t = c.RayTCurrent();
  p.instanceId = c.InstanceID();
  p.primitive = c.PrimitiveIndex();
  p.geometryIndex = c.GeometryIndex();
  p.instanceIndex = c.InstanceIndex();
  // The request is the caller's input and must survive until both tests are done. Skipped fields
  // stay as the caller left them; the id queries skip the constants lookup this way, since they
  // need only instanceId.
  if (!(p.request & kSkipMeshIds)) hitIds(c, p);
  if (p.request & kWantNormal) p.normal = triangleNormal(c);
}
void closestHitBoxIntersection(swd::HitContext& c, IntersectionPayload& p, const BoxAttributes& a) {
  p.signature = signature(ProgramKind::BoxHit, 1);
  p.t = c.RayTCurrent();
  p.instanceId = c.InstanceID();
  p.primitive = c.PrimitiveIndex();
  p.geometryIndex = c.GeometryIndex();
  p.instanceIndex = c.InstanceIndex();
  if (!(p.request & kSkipMeshIds)) hitIds(c, p);
  // The attribute is an object-space face normal from bboxIntersection, so no vertex is read, but
  // it still needs the transform and the turn towards the ray.
  if (p.request & kWantNormal) p.normal = toWorldNormal(c, a.normal);
}

// Ray type 4.
void closestHitGizmo(swd::HitContext& c, GizmoPayload& p, const TriangleAttributes&) {
  p.signature = signature(ProgramKind::TriangleHit, 4);
  p.t = c.RayTCurrent();
  p.instanceId = c.InstanceID();
  p.primitive = c.PrimitiveIndex();
  hitIds(c, p);
}

// The entry of an object-space ray into the geometry's bounding box.
void bboxIntersection(swd::IntersectionContext& c) {
  const HLSLConstGeometryData* g = geometryConstants(c);
  if (!g) return;
  const float3 o = c.ObjectRayOrigin(), d = c.ObjectRayDirection();
  const float lo[3] = {g->bboxMin.x, g->bboxMin.y, g->bboxMin.z};
  const float hi[3] = {g->bboxMax.x, g->bboxMax.y, g->bboxMax.z};
  // The slab method: the ray is inside the box between the latest entry and the earliest exit over
  // the three axes. The axis and side of that latest entry are kept for the normal.
  float tNear = -INFINITY, tFar = INFINITY;
  int axis = 0;
  float side = -1;
  for (int i = 0; i < 3; ++i) {
    // A ray parallel to this pair of faces would divide by zero. It misses if it starts outside
    // them; otherwise this axis sets no limit.
    if (d[i] == 0.0f) {
      if (o[i] < lo[i] || o[i] > hi[i]) return;
      continue;
    }
    // With lo = -1, hi = 1, o = 3 and d = -1, t0 is 4 and t1 is 2. The swap makes 2 the entry,
    // through the hi face, so the side becomes +1.
    float t0 = (lo[i] - o[i]) / d[i], t1 = (hi[i] - o[i]) / d[i];
    float s = -1;
    if (t0 > t1) {
      std::swap(t0, t1);
      s = 1;
    }
    // The strict comparison keeps the lower axis when a ray enters exactly through an edge or
    // corner.
    if (t0 > tNear) {
      tNear = t0;
      axis = i;
      side = s;
    }
    tFar = std::min(tFar, t1);
  }
  // Only the entry counts, never the exit: a ray starting inside the box has a negative tNear and
  // reports nothing when its minimum is 0. Comparing these values relies on the object-space ray
  // sharing the world ray's t.
  if (tNear > tFar || tNear < c.RayTMin() || tNear > c.RayTCurrent()) return;
  BoxAttributes a{{0, 0, 0}};
  a.normal[axis] = side;
  c.ReportHit(tNear, 0, a);
}

using swd::anyHitEntry;
using swd::callableEntry;
using swd::closestHitEntry;
using swd::intersectionEntry;
using swd::missEntry;
using swd::rayGenerationEntry;

// Each string is the name its program is exported under, independent of the C++ name. Template
// numbers go into the signature, so they must match what callers expect.
const swd::ShaderEntry kEntries[] = {
    callableEntry<&callableGGXDir>("callableGGXDir"),
    callableEntry<&callableGGXBRDF>("callableGGXBRDF"),
    callableEntry<&callable<2>>("sp_callable_stage_generateCameraRay"),
    rayGenerationEntry<&tracer::updateOverlay>("sp_raygen_stages_updateOverlay"),
    rayGenerationEntry<&tracer::pathTracing>("sp_raygen_stages_pathTracing"),
    rayGenerationEntry<&rayGenFindDist, &rayGenFindDistRows>("rayGenFindDist"),
    rayGenerationEntry<&collisionSampling>("collisionSampling"),
    rayGenerationEntry<&rayGenCreateImportanceMap, &rayGenCreateImportanceMapRows, &rayGenCreateImportanceMapBlocks,
                       &importanceMapWorkRows>("rayGenCreateImportanceMap"),
    rayGenerationEntry<&tracer::bakeLightTexture>("sp_raygen_bakeLightTexture"),
    rayGenerationEntry<&tracer::bakeClearCounters>("sp_raygen_bakeClearCounters"),
    rayGenerationEntry<&tracer::debugClearOutputBuffer>("debugClearOutputBuffer"),
    rayGenerationEntry<&tracer::debugDrawSampleLocations>("debugDrawSampleLocations"),
    rayGenerationEntry<&tracer::debugDrawEnvironmentImportanceMap>("debugDrawEnvironmentImportanceMap"),
    rayGenerationEntry<&tracer::debugDrawEnvironmentImportanceSamples>(
        "debugDrawEnvironmentImportanceSamples"),
    missEntry<&missWord<0, ShadowPayload>>("miss_Shadow"),
    closestHitEntry<&closestHitShadow<ProgramKind::TriangleHit, TriangleAttributes>>("closestHit_Shadow"),
    anyHitEntry<&tracer::anyHitShadowTriangle>("anyhit_Shadow"),
    closestHitEntry<&closestHitShadow<ProgramKind::BoxHit, BoxAttributes>>("closestHit_BBox_Shadow"),
    anyHitEntry<&acceptHit<ShadowPayload, BoxAttributes>>("anyhit_BBox_Shadow"),
    intersectionEntry<&bboxIntersection>("bboxIntersection"),
    missEntry<&missWord<1, IntersectionPayload>>("miss_Intersection"),
    closestHitEntry<&closestHitIntersection>("closestHit_Intersection"),
    anyHitEntry<&acceptHit<IntersectionPayload, TriangleAttributes>>("anyHit_Intersection"),
    closestHitEntry<&closestHitBoxIntersection>("closestHit_BBox_Intersection"),
    missEntry<&missWord<2, WordPayload>>("miss_EvalShadingGraph"),
    missEntry<&missWord<3, OcclusionPayload>>("miss_EvalAmbientOcclusion"),
    missEntry<&missWord<4, GizmoPayload>>("miss_Gizmo"),
    closestHitEntry<&closestHitGizmo>("closestHit_Gizmo"),
    anyHitEntry<&acceptHit<GizmoPayload, TriangleAttributes>>("anyHit_Gizmo"),
    missEntry<&tracer::missForward>("sp_miss_traceForwardRay"),
    closestHitEntry<&tracer::closestHitForwardTriangle>(
        "sp_closestHit_tri_traceForwardRay"),
    anyHitEntry<&tracer::anyHitForwardTriangle>("sp_anyHit_tri_traceForwardRay"),
    closestHitEntry<&tracer::closestHitForwardBox>("sp_closestHit_bbox_traceForwardRay"),
    missEntry<&missSampleBRDF>("sp_miss_stage_sampleBRDF"),
    missEntry<&missWord<7, WordPayload>>("sp_miss_stage_evalLight_chooseForwardRay"),
    missEntry<&missWord<8, WordPayload>>("sp_miss_stage_evalLightTree_chooseForwardRay"),
    missEntry<&missWord<9, WordPayload>>("sp_miss_stage_evalLightTreeMulti_chooseForwardRay"),
};
// Adding or removing an entry stops compilation until this count is changed too.
static_assert(sizeof(kEntries) / sizeof(kEntries[0]) == 37);

const swd::ShaderLibrary kLibrary = swd::makeLibrary(kEntries);

}  // namespace

// Hands out a reference to the one library object, which this file owns; callers must not free it.
const swd::ShaderLibrary& rayTracingLibrary() {
  return kLibrary;
}

}  // namespace zedx::shaders
