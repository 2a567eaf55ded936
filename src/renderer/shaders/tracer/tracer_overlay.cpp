/*
 * Works out the overlay colour of one pixel by asking its sources in a fixed order, where the
 * first that answers wins: the gizmo structure, the band outline, then the highlighted objects of
 * the scene. One camera ray through the pixel's centre serves both traces. The second trace runs
 * only when the first two sources gave nothing and a highlight mode is set. A transparent zero
 * means nothing is drawn here.
 */
#include "renderer/shaders/tracer/tracer_overlay.h"

#include "renderer/shaders/rt/rt_records.h"
#include "renderer/shaders/tracer/path_tracer.h"
#include "renderer/shaders/tracer/tracer_maths.h"

namespace zedx::tracer {
namespace {

using swd::float4;

// Each ray type goes into TraceRay twice, as the hit group offset and as the miss shader index, so
// both tables must follow the same numbering.
constexpr uint32_t kGizmoRayType = 4;
constexpr uint32_t kIntersectionRayType = 1;
constexpr uint32_t kPaletteMask = 0xFFFFFF;

// Corners are inclusive and a negative first corner means no band. With corners (10, 5) and (20,
// 8), pixel (10, 6) is on the outline and (11, 6) is inside it.
bool onBandOutline(const HLSLGizmoGlobals& g, const swd::uint2& p) {
  if (g.selectX0 < 0 || g.selectY0 < 0) return false;
  const int32_t x = int32_t(p.x), y = int32_t(p.y);
  if (x < g.selectX0 || x > g.selectX1 || y < g.selectY0 || y > g.selectY1) return false;
  return x == g.selectX0 || x == g.selectX1 || y == g.selectY0 || y == g.selectY1;
}

}  // namespace

float4 overlayColour(swd::RayGenContext& c, const HLSLPerFrameData& frame, const swd::uint2& pixel) {
  const HLSLGizmoGlobals* globals = c.cbuffer<HLSLGizmoGlobals>(kRegGizmoGlobals).data;
  const CameraRay ray = cameraRay(frame.cam, float(pixel.x) + 0.5f, float(pixel.y) + 0.5f, {0.5f, 0.5f});
  const swd::RayDesc desc{ray.origin, 0.0f, ray.direction, 1e30f};

  auto gizmos = c.srv<swd::RaytracingAccelerationStructure>(kRegTlasGizmos);
  shaders::GizmoPayload payload{};
  c.TraceRay(gizmos, swd::RAY_FLAG_NONE, 0xFF, kGizmoRayType, shaders::kHitGroupsPerGeometry, kGizmoRayType, desc,
             payload);
  if (shaders::signatureKind(payload.signature) == shaders::ProgramKind::TriangleHit) {
    if (!globals) return {1, 1, 1, 1};
    auto instances = c.srv<swd::StructuredBuffer<HLSLInstanceData>>(kRegGizmoInstances);
    uint32_t index = 0;
    // An instance beyond the buffer keeps index 0 and so takes the first palette entry.
    if (payload.instanceId < instances.count)
      index = uint32_t(instances[payload.instanceId].shaderLink) & kPaletteMask;
    return index < 18 ? globals->palette[index] : float4{0, 0, 0, 0};
  }
  if (!globals) return {0, 0, 0, 0};
  if (onBandOutline(*globals, pixel)) return globals->palette[14];
  if (globals->highlightMode == 0) return {0, 0, 0, 0};
  // Highlighted objects of the main structure: only their instances carry the bit.
  auto scene = c.srv<swd::RaytracingAccelerationStructure>(kRegTlas);
  shaders::IntersectionPayload hit{};
  hit.request = shaders::kSkipMeshIds;
  // The mask makes traversal pass over instances without the highlight bit, so an unhighlighted
  // object never hides a highlighted one behind it.
  c.TraceRay(scene, swd::RAY_FLAG_NONE, kHighlightMaskBit, kIntersectionRayType, shaders::kHitGroupsPerGeometry,
             kIntersectionRayType, desc, hit);
  const shaders::ProgramKind kind = shaders::signatureKind(hit.signature);
  if (kind != shaders::ProgramKind::TriangleHit && kind != shaders::ProgramKind::BoxHit) return {0, 0, 0, 0};
  return int32_t(hit.instanceId) == globals->hoveredID ? globals->palette[9] : globals->palette[13];
}

}  // namespace zedx::tracer
