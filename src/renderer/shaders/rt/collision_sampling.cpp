#include "renderer/shaders/rt/collision_sampling.h"

#include <cmath>

#include "renderer/shaders/hlsl_records.h"
#include "renderer/shaders/rt/rt_library.h"
#include "renderer/shaders/rt/rt_records.h"

namespace zedx::shaders {
namespace {

using swd::float3;

constexpr float kNoHit = 1e27f;
constexpr float kPi = 3.14159265358979323846f;

float3 xyz(const swd::float4& v) { return {v.x, v.y, v.z}; }

float3 unit(const float3& v) {
  const float l = std::sqrt(swd::dot(v, v));
  return l > 0 ? v * (1.0f / l) : v;
}

HLSLCollisionResult cast(swd::RayGenContext& c, const float3& origin, const float3& direction) {
  HLSLCollisionResult r{{0, 0, 0}, kNoHit};
  if (!(swd::dot(direction, direction) > 0)) return r;
  auto scene = c.srv<swd::RaytracingAccelerationStructure>(kRegTlas);
  IntersectionPayload p{};
  p.request = kWantNormal | kSkipMeshIds;
  c.TraceRay(scene, swd::RAY_FLAG_NONE, 0xFF, 1, kHitGroupsPerGeometry, 1, swd::RayDesc{origin, 0.0f, direction, 1e30f},
             p);
  const ProgramKind kind = signatureKind(p.signature);
  if (kind != ProgramKind::TriangleHit && kind != ProgramKind::BoxHit) return r;
  r.distance = p.t;
  r.vector = p.normal * -1.0f;  // into the surface
  return r;
}

}  // namespace

void collisionSampling(swd::RayGenContext& c) {
  const HLSLCollisionData* data = c.cbuffer<HLSLCollisionData>(kRegCollisionData).data;
  if (!data) return;
  auto results = c.uav<swd::RWStructuredBuffer<HLSLCollisionResult>>(kRegCollisionResults);
  const swd::uint3 i = c.DispatchRaysIndex();
  const uint32_t row = i.y, column = i.x;
  if (row >= uint32_t(kCollisionRows) || column >= uint32_t(kCollisionColumns)) return;
  const uint32_t slot = row * uint32_t(kCollisionColumns) + column;
  const float3 up = unit(xyz(data->up)), down = unit(xyz(data->down));
  const float3 top = xyz(data->top), bottom = xyz(data->bottom);
  // The direction in the horizontal plane, and the horizontal side to its right.
  float3 forward = xyz(data->direction);
  forward = unit(forward - up * swd::dot(forward, up));
  const float3 side = unit(swd::cross(forward, up));

  if (data->type == 2) {
    float3 origin = top;
    if (row > 0) {
      const float a = 2 * kPi * float(row - 1) / float(kCollisionRows - 1);
      // Any two horizontal axes will do for the footprint.
      float3 e0 = side, e1 = forward;
      if (!(swd::dot(e0, e0) > 0)) {
        e0 = unit(swd::cross(up, float3{1, 0, 0}));
        if (!(swd::dot(e0, e0) > 0)) e0 = unit(swd::cross(up, float3{0, 1, 0}));
        e1 = swd::cross(up, e0);
      }
      origin = top + (e0 * std::cos(a) + e1 * std::sin(a)) * data->minDistToWalls;
    }
    if (column <= 1) results.store(slot, cast(c, origin, column == 0 ? up : down));
    return;
  }
  const float f = float(row) / float(kCollisionRows - 1);
  const float3 origin = bottom + (top - bottom) * f;
  HLSLCollisionResult r{{0, 0, 0}, kNoHit};
  if (column < 32) {
    const float a = (-90.0f + 180.0f * float(column) / 31.0f) * kPi / 180.0f;
    r = cast(c, origin, forward * std::cos(a) + side * std::sin(a));
  } else if (column == 32) {
    r = cast(c, top, up);
  } else if (column == 33) {
    r = cast(c, top, down);
  } else if (column == 34) {
    r = cast(c, bottom, forward);
  }
  results.store(slot, r);
}

}  // namespace zedx::shaders
