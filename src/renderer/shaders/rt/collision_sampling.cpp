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

namespace {

// What every launch of one dispatch shares: the bindings and the rays' axes, worked out by
// each thread at its first launch of the dispatch instead of at every launch.
struct Setup {
  uint64_t serial = 0;
  const HLSLCollisionData* data = nullptr;
  swd::RWStructuredBuffer<HLSLCollisionResult> results;
  swd::RaytracingAccelerationStructure scene;
  int32_t type = 0;
  float3 top, bottom, up, down, forward;
  float3 wall[32];                 // full query: the fan's directions
  float3 rowOrigin[kCollisionRows];  // full query: the wall rays' origins; ground: the ring
  // Full query: columns 32 to 34 cast the same ray in every row; each thread casts it once.
  bool haveFixed[3] = {};
  HLSLCollisionResult fixed[3];
};

void prepare(swd::RayGenContext& c, Setup& s) {
  s.data = c.cbuffer<HLSLCollisionData>(kRegCollisionData).data;
  if (!s.data) return;
  const HLSLCollisionData& data = *s.data;
  s.results = c.uav<swd::RWStructuredBuffer<HLSLCollisionResult>>(kRegCollisionResults);
  s.scene = c.srv<swd::RaytracingAccelerationStructure>(kRegTlas);
  s.type = data.type;
  for (bool& have : s.haveFixed) have = false;
  s.top = xyz(data.top);
  s.bottom = xyz(data.bottom);
  s.up = unit(xyz(data.up));
  s.down = unit(xyz(data.down));
  s.forward = horizontal(xyz(data.direction), s.up);
  const float3 side = unit(swd::cross(s.forward, s.up));
  const Fans& f = fans();
  if (s.type == 2) {
    // Any two horizontal axes will do for the footprint.
    float3 e0 = side, e1 = s.forward;
    if (!(swd::dot(e0, e0) > 0)) {
      e0 = unit(swd::cross(s.up, float3{1, 0, 0}));
      if (!(swd::dot(e0, e0) > 0)) e0 = unit(swd::cross(s.up, float3{0, 1, 0}));
      e1 = swd::cross(s.up, e0);
    }
    s.rowOrigin[0] = s.top;
    for (int row = 1; row < kCollisionRows; ++row)
      s.rowOrigin[row] = s.top + (e0 * f.ringCos[row] + e1 * f.ringSin[row]) * data.minDistToWalls;
    return;
  }
  for (int column = 0; column < 32; ++column) s.wall[column] = s.forward * f.wallCos[column] + side * f.wallSin[column];
  for (int row = 0; row < kCollisionRows; ++row) {
    const float k = float(row) / float(kCollisionRows - 1);
    s.rowOrigin[row] = s.bottom + (s.top - s.bottom) * k;
  }
}

HLSLCollisionResult cast(swd::RayGenContext& c, const Setup& s, const float3& origin, const float3& direction) {
  HLSLCollisionResult r{{0, 0, 0}, kNoHit};
  if (!(swd::dot(direction, direction) > 0)) return r;
  IntersectionPayload p{};
  p.request = kWantNormal | kSkipMeshIds;
  c.TraceRay(s.scene, swd::RAY_FLAG_NONE, 0xFF, 1, kHitGroupsPerGeometry, 1, swd::RayDesc{origin, 0.0f, direction, 1e30f},
             p);
  const ProgramKind kind = signatureKind(p.signature);
  if (kind != ProgramKind::TriangleHit && kind != ProgramKind::BoxHit) return r;
  r.distance = p.t;
  r.vector = p.normal * -1.0f;  // into the surface
  return r;
}

}  // namespace

void collisionSampling(swd::RayGenContext& c) {
  const swd::uint3 i = c.DispatchRaysIndex();
  const uint32_t row = i.y, column = i.x;
  if (row >= uint32_t(kCollisionRows) || column >= uint32_t(kCollisionColumns)) return;
  // One set-up per thread and dispatch; outside a dispatch (serial 0) every launch its own.
  static thread_local Setup kept, loose;
  const uint64_t serial = c.dispatchSerial();
  Setup& s = serial ? kept : loose;
  if (!serial || s.serial != serial) {
    prepare(c, s);
    s.serial = serial;
  }
  if (!s.data) return;
  const uint32_t slot = row * uint32_t(kCollisionColumns) + column;
  if (s.type == 2) {
    // The ground query's columns past the two it casts have nothing to write.
    if (column > 1) return;
    s.results.store(slot, cast(c, s, s.rowOrigin[row], column == 0 ? s.up : s.down));
    return;
  }
  HLSLCollisionResult r{{0, 0, 0}, kNoHit};
  if (column < 32) {
    r = cast(c, s, s.rowOrigin[row], s.wall[column]);
  } else if (column < 35) {
    const uint32_t k = column - 32;
    if (!s.haveFixed[k]) {
      s.fixed[k] = k == 0 ? cast(c, s, s.top, s.up) : k == 1 ? cast(c, s, s.top, s.down) : cast(c, s, s.bottom, s.forward);
      s.haveFixed[k] = true;
    }
    r = s.fixed[k];
  }
  s.results.store(slot, r);
}

}  // namespace zedx::shaders
