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

inline float3 unit(const float3& v) {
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

namespace {

// The cosines and sines of the fixed fans, worked out once: the wall fan's 32 columns
// (-90 to 90 degrees) and the ground ring's 31 rows.
struct Fans {
  float wallCos[32], wallSin[32];
  float ringCos[kCollisionRows], ringSin[kCollisionRows];
  Fans() {
    for (int column = 0; column < 32; ++column) {
      const float a = (-90.0f + 180.0f * float(column) / 31.0f) * kPi / 180.0f;
      wallCos[column] = std::cos(a);
      wallSin[column] = std::sin(a);
    }
    for (int row = 1; row < kCollisionRows; ++row) {
      const float a = 2 * kPi * float(row - 1) / float(kCollisionRows - 1);
      ringCos[row] = std::cos(a);
      ringSin[row] = std::sin(a);
    }
    ringCos[0] = 1.0f;
    ringSin[0] = 0.0f;
  }
};
const Fans& fans() {
  static const Fans f;
  return f;
}

// The direction in the horizontal plane (perpendicular to `up`).
float3 horizontal(const float3& direction, const float3& up) { return unit(direction - up * swd::dot(direction, up)); }

}  // namespace

void collisionSampling(swd::RayGenContext& c) {
  const swd::uint3 i = c.DispatchRaysIndex();
  const uint32_t row = i.y, column = i.x;
  if (row >= uint32_t(kCollisionRows) || column >= uint32_t(kCollisionColumns)) return;
  const HLSLCollisionData* data = c.cbuffer<HLSLCollisionData>(kRegCollisionData).data;
  if (!data) return;
  // The ground query's columns past the two it casts have nothing to write.
  if (data->type == 2 && column > 1) return;
  auto results = c.uav<swd::RWStructuredBuffer<HLSLCollisionResult>>(kRegCollisionResults);
  const uint32_t slot = row * uint32_t(kCollisionColumns) + column;
  const float3 top = xyz(data->top), bottom = xyz(data->bottom);
  // Each column works out only the axes its ray needs: the vertical ones take up or down,
  // the others the forward direction and (the fans) the side to its right.
  const float3 up = unit(xyz(data->up));

  if (data->type == 2) {
    float3 origin = top;
    if (row > 0) {
      const float3 forward = horizontal(xyz(data->direction), up);
      const float3 side = unit(swd::cross(forward, up));
      // Any two horizontal axes will do for the footprint.
      float3 e0 = side, e1 = forward;
      if (!(swd::dot(e0, e0) > 0)) {
        e0 = unit(swd::cross(up, float3{1, 0, 0}));
        if (!(swd::dot(e0, e0) > 0)) e0 = unit(swd::cross(up, float3{0, 1, 0}));
        e1 = swd::cross(up, e0);
      }
      origin = top + (e0 * fans().ringCos[row] + e1 * fans().ringSin[row]) * data->minDistToWalls;
    }
    results.store(slot, cast(c, origin, column == 0 ? up : unit(xyz(data->down))));
    return;
  }
  HLSLCollisionResult r{{0, 0, 0}, kNoHit};
  if (column < 32) {
    const float f = float(row) / float(kCollisionRows - 1);
    const float3 origin = bottom + (top - bottom) * f;
    const float3 forward = horizontal(xyz(data->direction), up);
    const float3 side = unit(swd::cross(forward, up));
    r = cast(c, origin, forward * fans().wallCos[column] + side * fans().wallSin[column]);
  } else if (column == 32) {
    r = cast(c, top, up);
  } else if (column == 33) {
    r = cast(c, top, unit(xyz(data->down)));
  } else if (column == 34) {
    r = cast(c, bottom, horizontal(xyz(data->direction), up));
  }
  results.store(slot, r);
}

}  // namespace zedx::shaders
